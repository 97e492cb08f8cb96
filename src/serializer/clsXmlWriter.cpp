#include "clsXmlWriter.h"

namespace {

const QString kLineEnd = QStringLiteral("\r\n");

void appendIndent(QString &out, int depth)
{
    for (int i = 0; i < depth; ++i)
        out += u'\t';
}

// Letters, digits and "_-.:" (not first: digits, "-", "."), and any non-ASCII character: the
// names an object description uses, checked loosely but enough to keep the markup intact.
bool isXmlName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' ||
                            c == u':' || c >= 0x80;
        const bool other = (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
        if (!(letter || (i > 0 && other)))
            return false;
    }
    return true;
}

} // namespace

void clsXmlWriter::OpenStartTag(const QString &strName)
{
    if (m_strInvalidName.isEmpty() && !isXmlName(strName))
        m_strInvalidName = strName;
    if (m_bStartOpen) {
        m_strOut += u'>';
        m_strOut += kLineEnd;
    }
    if (!m_bAfterText)
        appendIndent(m_strOut, m_lDepth);
    m_strOut += u'<';
    m_strOut += strName;
    m_bStartOpen = true;
    m_bAfterText = false;
    ++m_lDepth;
}

void clsXmlWriter::StartValueElement(const QString &strName, bool bString)
{
    OpenStartTag(strName);
    if (bString)
        m_strOut += QLatin1String(" VT=\"8\"");
}

void clsXmlWriter::StartElement(const QString &strName, const QList<Attribute> &attributes)
{
    OpenStartTag(strName);
    for (const Attribute &a : attributes) {
        m_strOut += u' ';
        m_strOut += a.name;
        m_strOut += QLatin1String("=\"");
        AppendEscaped(a.value, true);
        m_strOut += u'"';
    }
}

void clsXmlWriter::Text(const QString &strText)
{
    if (strText.isEmpty())
        return;
    if (m_bStartOpen) {
        m_strOut += u'>';
        m_bStartOpen = false;
    }
    AppendEscaped(strText, false);
    m_bAfterText = true;
}

void clsXmlWriter::EndElement(const QString &strName)
{
    --m_lDepth;
    if (m_bStartOpen) {
        m_strOut += QLatin1String("/>");
    } else {
        if (!m_bAfterText)
            appendIndent(m_strOut, m_lDepth);
        m_strOut += QLatin1String("</");
        m_strOut += strName;
        m_strOut += u'>';
    }
    m_strOut += kLineEnd;
    m_bStartOpen = false;
    m_bAfterText = false;
}

void clsXmlWriter::AppendEscaped(const QString &strText, bool bAttribute)
{
    const QChar *p = strText.constData();
    const qsizetype n = strText.size();
    qsizetype runStart = 0;
    auto flush = [&](qsizetype end) {
        if (end > runStart)
            m_strOut.append(p + runStart, end - runStart);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = p[i].unicode();
        const char *replacement = nullptr;
        if (c >= 0x20 && c < 0xD800 && c != u'&' && c != u'<' && c != u'>' && c != u'"')
            continue;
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
            if (bAttribute)
                replacement = "&quot;";
            break;
        // An attribute value's line breaks and tabs would come back as spaces otherwise.
        case u'\t':
            if (bAttribute)
                replacement = "&#9;";
            break;
        case u'\n':
            if (bAttribute)
                replacement = "&#10;";
            break;
        case u'\r':
            if (bAttribute)
                replacement = "&#13;";
            break;
        default: {
            char32_t invalid = 0;
            if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) {
                invalid = c;
            } else if (QChar::isHighSurrogate(c)) {
                if (i + 1 < n && QChar::isLowSurrogate(p[i + 1].unicode())) {
                    ++i; // a well-formed pair
                    continue;
                }
                invalid = c;
            } else if (QChar::isLowSurrogate(c)) {
                invalid = c;
            } else {
                continue; // U+E000..U+FFFD
            }
            if (m_cInvalid == 0)
                m_cInvalid = invalid;
            flush(i);
            runStart = i + 1;
            continue;
        }
        }
        if (!replacement)
            continue;
        flush(i);
        m_strOut += QLatin1String(replacement);
        runStart = i + 1;
    }
    flush(n);
}
