/*
 * Finds the encoding name in a settings file's XML declaration in two independent ways, a loose
 * text search over a fixed window of bytes and a strict match of the declaration's grammar; both
 * give an empty string when they find no name.
 */
#include "modSettingsFile.h"

#include <algorithm>

#include <QRegularExpression>

#include "modTextEncoding.h"

namespace modSettingsFile {

QString DetectEncoding(const QByteArray &bytes)
{
    if (bytes.size() < 102)
        return QString();
    if (bytes.at(1) != '?' && bytes.at(0) != '<')
        return QString();
    QString head;
    // Not strict, so a character cut in two at the window's end does not stop the search.
    modTextEncoding::DecodeShiftJis(bytes.mid(2, 100), head, false);
    const qsizetype at = head.indexOf(QLatin1String("encoding="), 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    const qsizetype start = at + 9 + 1; // skip the opening quote
    const qsizetype close = head.indexOf(QLatin1String("?>"), start);
    if (close < 0 || close - 1 < start)
        return QString();
    // For encoding="UTF-8"?> found at 0, start is 10 and close 16, which leaves 5 characters.
    return head.mid(start, close - 1 - start); // without the closing quote
}

QString DeclaredEncoding(const QByteArray &bytes)
{
    QByteArrayView head(bytes);
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.sliced(3);
    // A declaration is ASCII in both encodings and short; the XML rules for its parts.
    head = head.first(std::min<qsizetype>(head.size(), 1024));
    // The white space check keeps out longer targets such as <?xml-stylesheet.
    if (!head.startsWith("<?xml") || head.size() < 6 ||
        !QByteArrayView(" \t\r\n").contains(head[5]))
        return QString();
    const qsizetype end = head.indexOf("?>");
    if (end < 0)
        return QString();
    static const QRegularExpression encoding(QStringLiteral(
        R"re(^<\?xml[ \t\r\n]+version[ \t\r\n]*=[ \t\r\n]*(?:"[^"]*"|'[^']*')[ \t\r\n]+encoding[ \t\r\n]*=[ \t\r\n]*(?:"([A-Za-z][A-Za-z0-9._-]*)"|'([A-Za-z][A-Za-z0-9._-]*)'))re"));
    // Cut before "?>", so the match cannot run on into the document.
    const QRegularExpressionMatch match = encoding.match(QString::fromLatin1(head.first(end)));
    if (!match.hasMatch())
        return QString();
    // Only the group of the quote style used is filled.
    return match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
}

} // namespace modSettingsFile
