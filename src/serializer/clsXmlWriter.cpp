#include "clsXmlWriter.h"

#include <algorithm>
#include <array>
#include <cstring>

#include <expat.h>

namespace {

// What an ASCII character is to the writer: may start a name, may continue one, needs a look
// in text, needs a look in an attribute value.
enum : quint8 { NameStart = 1, NameChar = 2, LookInText = 4, LookInAttribute = 8 };

constexpr std::array<quint8, 128> kAscii = [] {
    std::array<quint8, 128> t{};
    for (int c = 0; c < 0x20; ++c)
        t[c] = LookInText | LookInAttribute;
    // Line breaks and tabs stay as they are in text; in a value they would come back as spaces.
    // A line break in text is looked at all the same: it is counted.
    t['\t'] = LookInAttribute;
    for (char c : {'&', '<', '>'})
        t[c] = LookInText | LookInAttribute;
    t['"'] = LookInAttribute;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] = NameStart | NameChar;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] = NameStart | NameChar;
    for (char c : {'_', ':'})
        t[c] = NameStart | NameChar;
    for (int c = '0'; c <= '9'; ++c)
        t[c] = NameChar;
    for (char c : {'-', '.'})
        t[c] = NameChar;
    return t;
}();

// Below U+D800 every non-ASCII character is written as it is; from there on surrogates and
// U+FFFE/U+FFFF need a look.
inline bool needsLook(char16_t c, quint8 look)
{
    return c < 0x80 ? (kAscii[c] & look) != 0 : c >= 0xD800;
}

const char16_t *chars(const QString &s)
{
    return reinterpret_cast<const char16_t *>(s.constData());
}

// Whether the reader takes the name: a name with characters beyond ASCII is asked of expat
// itself, whose name rules are the ones a document must pass to be read back.
bool readerAcceptsName(const QString &name)
{
    const QByteArray document = '<' + name.toUtf8() + "/>";
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser)
        return false;
    const bool ok = XML_Parse(parser, document.constData(), static_cast<int>(document.size()), 1) ==
                    XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

// ASCII names: letters, digits and "_-.:" (not first: digits, "-", "."); others as the reader
// takes them. An empty name is none.
bool isXmlName(const QString &name)
{
    const qsizetype n = name.size();
    if (n == 0)
        return false;
    const char16_t *p = chars(name);
    if (p[0] < 0x80 && !(kAscii[p[0]] & NameStart))
        return false;
    // Every element start checks its name: one test per character, no branch.
    bool bad = false;
    bool beyondAscii = p[0] >= 0x80;
    for (qsizetype i = 1; i < n; ++i) {
        bad |= p[i] < 0x80 && !(kAscii[p[i] & 0x7F] & NameChar);
        beyondAscii |= p[i] >= 0x80;
    }
    return !bad && (!beyondAscii || readerAcceptsName(name));
}

// Where the run from i on that is written as it is ends. Four characters at a time while they
// are ASCII: each 16-bit lane then holds less than 0x80, so adding to it never carries into the
// next lane. A lane that needs a look stops the fast part; the slow part finds which one.
qsizetype plainRunEnd(const char16_t *p, qsizetype i, qsizetype n, quint8 look)
{
    constexpr quint64 kLanes = 0x0001000100010001ULL;
    constexpr quint64 kBit7 = 0x80 * kLanes, kLow7 = 0x7F * kLanes;
    const auto lanesEqual = [](quint64 x, char c) { return ~((x ^ (c * kLanes)) + kLow7) & kBit7; };
    const bool bAttribute = look & LookInAttribute;
    for (; i + 4 <= n; i += 4) {
        quint64 x;
        std::memcpy(&x, p + i, sizeof x);
        if (x & 0xFF80FF80FF80FF80ULL)
            break;
        quint64 hit = ~(x + 0x60 * kLanes) & kBit7; // below 0x20
        hit |= lanesEqual(x, '&') | lanesEqual(x, '<') | lanesEqual(x, '>');
        if (bAttribute)
            hit |= lanesEqual(x, '"');
        if (hit)
            break;
    }
    while (i < n && !needsLook(p[i], look))
        ++i;
    return i;
}

// Copies the bytes [from, from + size) to: a first and a last block of `block` bytes that may
// overlap, for block <= size <= 2 * block. Constant sizes, so no call is made.
template <size_t block> inline void copyEnds(char *to, const char *from, size_t size)
{
    char first[block], last[block];
    std::memcpy(first, from, block);
    std::memcpy(last, from + size - block, block);
    std::memcpy(to, first, block);
    std::memcpy(to + size - block, last, block);
}

char16_t *copyText(char16_t *w, const char16_t *p, qsizetype n)
{
    // Names and most values are short: copied in place rather than through a call.
    const size_t size = static_cast<size_t>(n) * sizeof(char16_t);
    char *to = reinterpret_cast<char *>(w);
    const char *from = reinterpret_cast<const char *>(p);
    if (size > 64)
        std::memcpy(to, from, size);
    else if (size >= 32)
        copyEnds<32>(to, from, size);
    else if (size >= 16)
        copyEnds<16>(to, from, size);
    else if (size >= 8)
        copyEnds<8>(to, from, size);
    else if (size >= 4)
        copyEnds<4>(to, from, size);
    else if (size == 2)
        *w = *p;
    return w + n;
}

char16_t *copyText(char16_t *w, const QString &s)
{
    return copyText(w, chars(s), s.size());
}

char16_t *copyText(char16_t *w, QLatin1StringView s)
{
    for (const char c : s)
        *w++ = static_cast<uchar>(c);
    return w;
}

char16_t *copyIndent(char16_t *w, int depth)
{
    for (int i = 0; i < depth; ++i)
        *w++ = u'\t';
    return w;
}

char16_t *copyLineEnd(char16_t *w)
{
    *w++ = u'\r';
    *w++ = u'\n';
    return w;
}

// "</name>" and the line end.
char16_t *copyEndTag(char16_t *w, const QString &strName)
{
    *w++ = u'<';
    *w++ = u'/';
    w = copyText(w, strName);
    *w++ = u'>';
    return copyLineEnd(w);
}

} // namespace

char16_t *clsXmlWriter::Grow(qsizetype count)
{
    m_strOut.resize(std::max({m_lUsed + count, m_strOut.size() * 2, qsizetype(4096)}));
    m_pBuffer = reinterpret_cast<char16_t *>(m_strOut.data());
    return m_pBuffer + m_lUsed;
}

void clsXmlWriter::Reserve(qsizetype size)
{
    // A little more than asked: untouched room costs no memory, a regrowth copies everything.
    const qsizetype wanted = size + size / 8;
    if (wanted > m_strOut.size())
        Room(wanted - m_lUsed);
}

void clsXmlWriter::Raw(const QString &strText)
{
    Commit(copyText(Room(strText.size()), strText));
    Pass();
}

void clsXmlWriter::PassToSink(bool bAll)
{
    qsizetype n = m_lUsed;
    if (!bAll && n > 0 && QChar::isHighSurrogate(m_pBuffer[n - 1]))
        --n; // kept with the low surrogate that may follow
    if (n > 0)
        m_fnSink(QStringView(m_pBuffer, n));
    m_lPassed += n;
    std::memmove(m_pBuffer, m_pBuffer + n, (m_lUsed - n) * sizeof(char16_t));
    m_lUsed -= n;
}

QString clsXmlWriter::TakeOutput()
{
    if (m_fnSink && m_pBuffer)
        PassToSink(true);
    m_strOut.resize(m_lUsed);
    m_pBuffer = nullptr;
    m_lUsed = 0;
    return std::move(m_strOut);
}

void clsXmlWriter::CheckName(const QString &strName)
{
    if (m_bInvalidName)
        return; // the first invalid name is the one reported
    // An empty name is never valid, and its (static) characters are those of the empty slots.
    if (strName.isEmpty()) {
        m_bInvalidName = true;
        return;
    }
    // Open addressing by where the characters are; the high bits of the product mix best.
    quintptr slot = (reinterpret_cast<quintptr>(strName.constData()) * 0x9E3779B97F4A7C15ULL) >>
                    (sizeof(quintptr) * 8 - 7);
    static_assert(kCheckedSlots == 128, "the shift above picks 7 bits");
    for (;; slot = (slot + 1) % kCheckedSlots) {
        const QString &checked = m_aCheckedNames[slot];
        if (checked.isEmpty())
            break;
        if (checked.constData() == strName.constData() && checked.size() == strName.size())
            return;
    }
    CheckNewName(strName, slot);
}

void clsXmlWriter::CheckNewName(const QString &strName, quintptr slot)
{
    if (!isXmlName(strName)) {
        m_bInvalidName = true;
        m_strInvalidName = strName;
        return;
    }
    // Half full at most, so that a search always ends soon at an empty slot.
    if (++m_lCheckedNames > kCheckedSlots / 2) {
        for (QString &checked : m_aCheckedNames)
            checked.clear();
        m_lCheckedNames = 1;
    }
    m_aCheckedNames[slot] = strName;
}

void clsXmlWriter::OpenStartTag(const QString &strName)
{
    Commit(BeginTag(strName, false, 0));
    m_bStartOpen = true;
    m_bAfterText = false;
    ++m_lDepth;
}

char16_t *clsXmlWriter::BeginTag(const QString &strName, bool bString, qsizetype extra)
{
    CheckName(strName);
    const QLatin1StringView vt(" VT=\"8\"");
    char16_t *w = Room(3 + std::max(m_lDepth, 0) + 1 + strName.size() + vt.size() + extra);
    if (m_bStartOpen) {
        *w++ = u'>';
        w = copyLineEnd(w);
    }
    if (!m_bAfterText)
        w = copyIndent(w, m_lDepth);
    *w++ = u'<';
    w = copyText(w, strName);
    if (bString)
        w = copyText(w, vt);
    return w;
}

void clsXmlWriter::ValueElement(const QString &strName, bool bString, QLatin1StringView strText)
{
    m_lSplits = 0;
    // Room for the text and the end tag at once: a number or a Boolean is short.
    char16_t *w = BeginTag(strName, bString, 1 + strText.size() + 3 + strName.size() + 2);
    if (strText.isEmpty()) {
        w = copyLineEnd(copyText(w, QLatin1StringView("/>")));
    } else {
        *w++ = u'>';
        w = copyEndTag(copyText(w, strText), strName);
    }
    Commit(w);
    m_bStartOpen = false;
    m_bAfterText = false;
    Pass();
}

void clsXmlWriter::ValueElement(const QString &strName, bool bString, const QString &strText)
{
    if (strText.isEmpty()) {
        ValueElement(strName, bString, QLatin1StringView());
        return;
    }
    char16_t *w = BeginTag(strName, bString, 1);
    *w++ = u'>';
    Commit(w);
    m_lSplits = 0;
    AppendEscaped(strText, false);
    Commit(copyEndTag(Room(3 + strName.size() + 2), strName));
    m_bStartOpen = false;
    m_bAfterText = false;
    Pass();
}

void clsXmlWriter::StartElement(const QString &strName, const Attribute *attributes,
                                qsizetype count)
{
    OpenStartTag(strName);
    for (qsizetype i = 0; i < count; ++i) {
        const Attribute &a = attributes[i];
        char16_t *w = Room(a.name.size() + 3);
        *w++ = u' ';
        w = copyText(w, a.name);
        *w++ = u'=';
        *w++ = u'"';
        Commit(w);
        AppendEscaped(a.value, true);
        w = Room(1);
        *w++ = u'"';
        Commit(w);
    }
    Pass();
}

void clsXmlWriter::EndElement(const QString &strName)
{
    --m_lDepth;
    if (m_bStartOpen) {
        Commit(copyLineEnd(copyText(Room(4), QLatin1StringView("/>"))));
    } else {
        char16_t *w = Room(std::max(m_lDepth, 0) + 3 + strName.size() + 2);
        if (!m_bAfterText)
            w = copyIndent(w, m_lDepth);
        Commit(copyEndTag(w, strName));
    }
    m_bStartOpen = false;
    m_bAfterText = false;
    Pass();
}

void clsXmlWriter::AppendEscaped(const QString &strText, bool bAttribute)
{
    const char16_t *p = chars(strText);
    const qsizetype n = strText.size();
    const quint8 look = bAttribute ? LookInAttribute : LookInText;
    qsizetype i = 0;
    while (i < n) {
        // A run that is written as it is: most values are one such run.
        const qsizetype end = plainRunEnd(p, i, n, look);
        if (end > i)
            Commit(copyText(Room(end - i), p + i, end - i));
        if (end == n)
            return;
        i = end;
        const char16_t c = p[i];
        const char *replacement = nullptr;
        char32_t invalid = 0;
        switch (c) {
        case u'&':
            replacement = "&amp;";
            break;
        case u'<':
            replacement = "&lt;";
            break;
        case u'>':
            replacement = "&gt;";
            break;
        case u'"':
            replacement = "&quot;";
            break;
        case u'\t':
            replacement = "&#9;";
            break;
        case u'\n':
        case u'\r':
            if (!bAttribute) {
                Commit(copyText(Room(1), p + i, 1)); // a line break stays one in text
                ++m_lSplits;
                ++i;
                continue;
            }
            replacement = c == u'\n' ? "&#10;" : "&#13;";
            break;
        default:
            if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
                Commit(copyText(Room(2), p + i, 2)); // a well-formed pair
                i += 2;
                continue;
            }
            if (c < 0x20 || c == 0xFFFE || c == 0xFFFF || QChar::isSurrogate(c))
                invalid = c;
            break;
        }
        if (replacement) {
            if (!bAttribute)
                ++m_lSplits; // & < >
            const QLatin1StringView r(replacement);
            Commit(copyText(Room(r.size()), r));
        } else if (invalid == 0) {
            Commit(copyText(Room(1), p + i, 1)); // U+E000..U+FFFD
        } else if (m_cInvalid == 0) {
            m_cInvalid = invalid;
        }
        ++i;
    }
}
