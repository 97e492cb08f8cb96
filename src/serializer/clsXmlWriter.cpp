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
    // LF and tabs stay as they are in text; in a value they would come back as spaces. CR is
    // written as a reference everywhere: a parser makes a CR it reads LF.
    t['\t'] = LookInAttribute;
    t['\n'] = LookInAttribute;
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
    if (name.isEmpty())
        return false;
    bool beyondAscii = false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        if (c >= 0x80)
            beyondAscii = true;
        else if (!(kAscii[c] & (i == 0 ? NameStart : NameChar)))
            return false;
    }
    return !beyondAscii || readerAcceptsName(name);
}

// needsLook without branches or a table, so that a loop over it needs neither.
inline bool needsLookAt(char16_t c, bool bAttribute)
{
    return ((c < 0x20) & (((c != u'\t') & (c != u'\n')) | bAttribute)) | (c == u'&') | (c == u'<') |
           (c == u'>') | ((c == u'"') & bAttribute) | (c >= 0xD800);
}

// Where the run from i on that is written as it is ends. Eight characters at a time are tested
// together, with no exit between them, which the compiler turns into vector code; the eight
// that hold the end are then looked at one by one.
qsizetype plainRunEnd(const char16_t *p, qsizetype i, qsizetype n, quint8 look)
{
    const bool bAttribute = look == LookInAttribute;
    for (; i + 8 <= n; i += 8) {
        unsigned lAny = 0;
        for (int k = 0; k < 8; ++k)
            lAny |= needsLookAt(p[i + k], bAttribute);
        if (lAny)
            break;
    }
    while (i < n && !needsLook(p[i], look))
        ++i;
    return i;
}

char16_t *copyText(char16_t *w, const char16_t *p, qsizetype n)
{
    std::memcpy(w, p, static_cast<size_t>(n) * sizeof(char16_t));
    return w + n;
}

char16_t *copyText(char16_t *w, QStringView s)
{
    return copyText(w, s.utf16(), s.size());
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
char16_t *copyEndTag(char16_t *w, QStringView strName)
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
    if (size > m_strOut.size()) {
        m_strOut.resize(size);
        m_pBuffer = reinterpret_cast<char16_t *>(m_strOut.data());
    }
}

void clsXmlWriter::Raw(QStringView text)
{
    Commit(copyText(Room(text.size()), text));
    Pass();
}

void clsXmlWriter::PassToSink(bool bAll)
{
    qsizetype n = m_lUsed;
    if (!bAll && n > 0 && QChar::isHighSurrogate(m_pBuffer[n - 1]))
        --n; // kept with the low surrogate that may follow
    if (n > 0)
        m_fnSink(QStringView(m_pBuffer, n));
    std::memmove(m_pBuffer, m_pBuffer + n, (m_lUsed - n) * sizeof(char16_t));
    m_lUsed -= n;
}

QString clsXmlWriter::TakeOutput()
{
    if (m_fnSink && m_pBuffer)
        PassToSink(true);
    m_strOut.resize(m_lUsed);
    if (m_strOut.capacity() > 2 * m_lUsed)
        m_strOut.squeeze(); // room made for a larger document stays here, not with the text
    m_pBuffer = nullptr;
    m_lUsed = 0;
    return std::move(m_strOut);
}

bool clsXmlWriter::IsXmlName(const QString &strName)
{
    return isXmlName(strName);
}

bool clsXmlWriter::CheckName(const QString &strName)
{
    if (isXmlName(strName))
        return true;
    if (!m_bInvalidName) {
        m_bInvalidName = true; // the first invalid name is the one reported
        m_strInvalidName = strName;
    }
    return false;
}

void clsXmlWriter::OpenStartTag(const QString &strName)
{
    CheckName(strName);
    Commit(BeginTag(strName, false, 0));
    m_bStartOpen = true;
    ++m_lDepth;
}

char16_t *clsXmlWriter::BeginTag(const QString &strName, bool bString, qsizetype extra)
{
    const QLatin1StringView vt(" VT=\"8\"");
    char16_t *w = Room(3 + std::max(m_lDepth, 0) + 1 + strName.size() + vt.size() + extra);
    if (m_bStartOpen) {
        *w++ = u'>';
        w = copyLineEnd(w);
    }
    w = copyIndent(w, m_lDepth);
    *w++ = u'<';
    w = copyText(w, strName);
    if (bString)
        w = copyText(w, vt);
    return w;
}

void clsXmlWriter::ValueElement(const QString &strName, bool bString, QStringView text)
{
    char16_t *w = BeginTag(strName, bString, 1);
    if (text.isEmpty()) {
        Commit(copyLineEnd(copyText(w, QLatin1StringView("/>"))));
    } else {
        *w++ = u'>';
        Commit(w);
        // Text of spaces only is read as no text; a space written as a reference is one.
        if (text.front() == u' ' && text.count(u' ') == text.size()) {
            Commit(copyText(Room(5), QLatin1StringView("&#32;")));
            text = text.sliced(1);
        }
        AppendEscaped(text, false);
        Commit(copyEndTag(Room(3 + strName.size() + 2), strName));
    }
    m_bStartOpen = false;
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
        w = copyIndent(w, m_lDepth);
        Commit(copyEndTag(w, strName));
    }
    m_bStartOpen = false;
    Pass();
}

void clsXmlWriter::AppendEscaped(QStringView text, bool bAttribute)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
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
            replacement = "&#10;"; // in an attribute value; text keeps LF as it is
            break;
        case u'\r':
            replacement = "&#13;";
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
