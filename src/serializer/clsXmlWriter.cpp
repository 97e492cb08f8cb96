#include "clsXmlWriter.h"

#include <array>

#include <expat.h>

namespace {

// What an ASCII character is to the writer: may start a name, may continue one, is written as
// it is in text, is written as it is in an attribute value.
enum : quint8 { NameStart = 1, NameChar = 2, PlainInText = 4, PlainInAttribute = 8 };

constexpr std::array<quint8, 128> kAscii = [] {
    std::array<quint8, 128> t{};
    for (int c = 0x20; c < 0x80; ++c)
        t[c] = PlainInText | PlainInAttribute;
    // A tab stays one in text; in a value it would come back as a space.
    t['\t'] = PlainInText;
    for (char c : {'&', '<', '>'})
        t[c] = 0;
    t['"'] = PlainInText;
    for (int c = 'a'; c <= 'z'; ++c)
        t[c] |= NameStart | NameChar;
    for (int c = 'A'; c <= 'Z'; ++c)
        t[c] |= NameStart | NameChar;
    for (char c : {'_', ':'})
        t[c] |= NameStart | NameChar;
    for (int c = '0'; c <= '9'; ++c)
        t[c] |= NameChar;
    for (char c : {'-', '.'})
        t[c] |= NameChar;
    return t;
}();

// Below U+D800 every non-ASCII character is written as it is; from there on surrogates and
// U+FFFE/U+FFFF need a look.
bool isPlain(char16_t c, quint8 plain)
{
    return c < 0x80 ? (kAscii[c] & plain) != 0 : c < 0xD800;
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

} // namespace

void clsXmlWriter::Raw(QStringView text)
{
    m_strOut.append(text);
    Pass();
}

void clsXmlWriter::Pass(bool bAll)
{
    if (!m_fnSink || (!bAll && m_strOut.size() < kPieceSize))
        return;
    qsizetype n = m_strOut.size();
    if (!bAll && n > 0 && m_strOut.at(n - 1).isHighSurrogate())
        --n; // kept with the low surrogate that may follow
    if (n > 0)
        m_fnSink(QStringView(m_strOut).first(n));
    m_lPassed += n;
    m_strOut.remove(0, n); // keeps the buffer for the next piece
}

QString clsXmlWriter::TakeOutput()
{
    Pass(true);
    return std::move(m_strOut);
}

void clsXmlWriter::CheckName(const QString &strName)
{
    if (m_bInvalidName || isXmlName(strName))
        return; // the first invalid name is the one reported
    m_bInvalidName = true;
    m_strInvalidName = strName;
}

void clsXmlWriter::Indent(int depth)
{
    for (int i = 0; i < depth; ++i)
        m_strOut.append(u'\t');
}

void clsXmlWriter::BeginTag(const QString &strName)
{
    CheckName(strName);
    if (m_bStartOpen)
        m_strOut.append(QLatin1StringView(">\r\n"));
    Indent(m_lDepth);
    m_strOut.append(u'<');
    m_strOut.append(strName);
}

void clsXmlWriter::StartElement(const QString &strName, const QList<Attribute> &attributes)
{
    BeginTag(strName);
    m_bStartOpen = true;
    ++m_lDepth;
    for (const Attribute &a : attributes) {
        m_strOut.append(u' ');
        m_strOut.append(a.name);
        m_strOut.append(QLatin1StringView("=\""));
        AppendEscaped(a.value, true);
        m_strOut.append(u'"');
    }
    Pass();
}

void clsXmlWriter::ValueElement(const QString &strName, bool bString, QStringView text)
{
    BeginTag(strName);
    if (bString)
        m_strOut.append(QLatin1StringView(" VT=\"8\""));
    if (text.isEmpty()) {
        m_strOut.append(QLatin1StringView("/>\r\n"));
    } else {
        m_strOut.append(u'>');
        AppendEscaped(text, false);
        m_strOut.append(QLatin1StringView("</"));
        m_strOut.append(strName);
        m_strOut.append(QLatin1StringView(">\r\n"));
    }
    m_bStartOpen = false;
    Pass();
}

void clsXmlWriter::EndElement(const QString &strName)
{
    --m_lDepth;
    if (m_bStartOpen) {
        m_strOut.append(QLatin1StringView("/>\r\n"));
    } else {
        Indent(m_lDepth);
        m_strOut.append(QLatin1StringView("</"));
        m_strOut.append(strName);
        m_strOut.append(QLatin1StringView(">\r\n"));
    }
    m_bStartOpen = false;
    Pass();
}

void clsXmlWriter::AppendEscaped(QStringView text, bool bAttribute)
{
    const quint8 plain = bAttribute ? PlainInAttribute : PlainInText;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        // A run that is written as it is: most values are one such run.
        const qsizetype start = i;
        while (i < n && isPlain(text[i].unicode(), plain))
            ++i;
        m_strOut.append(text.sliced(start, i - start));
        if (i == n)
            return;
        const char16_t c = text[i].unicode();
        QLatin1StringView replacement;
        switch (c) {
        case u'&':
            replacement = QLatin1StringView("&amp;");
            break;
        case u'<':
            replacement = QLatin1StringView("&lt;");
            break;
        case u'>':
            replacement = QLatin1StringView("&gt;");
            break;
        case u'"':
            replacement = QLatin1StringView("&quot;");
            break;
        case u'\t':
            replacement = QLatin1StringView("&#9;");
            break;
        case u'\n':
        case u'\r':
            if (!bAttribute) {
                m_strOut.append(QChar(c)); // a line break stays one in text
                ++i;
                continue;
            }
            replacement = c == u'\n' ? QLatin1StringView("&#10;") : QLatin1StringView("&#13;");
            break;
        default:
            if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
                m_strOut.append(text.sliced(i, 2)); // a well-formed pair
                i += 2;
                continue;
            }
            if (c < 0x20 || c == 0xFFFE || c == 0xFFFF || QChar::isSurrogate(c)) {
                if (m_cInvalid == 0)
                    m_cInvalid = c;
            } else {
                m_strOut.append(QChar(c)); // U+E000..U+FFFD
            }
            ++i;
            continue;
        }
        m_strOut.append(replacement);
        ++i;
    }
}
