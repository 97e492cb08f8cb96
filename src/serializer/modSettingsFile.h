#pragma once

#include <QByteArray>
#include <QString>

// Settings files as bytes: reading one whole, and the encoding its XML declaration names.
namespace modSettingsFile {

// What the file holds, refused when it is larger than lLimit bytes or no regular file.
bool ReadWholeFile(const QString &strPath, qint64 lLimit, QByteArray &bytes, QString *error);
// The encoding name as the UTF-8 mode finds it: the declaration must start within the first
// two bytes and end within the first 102; "" when it does not, or the file is shorter.
QString DetectEncoding(const QByteArray &bytes);
// The encoding that the XML declaration at the start of the file names (after a UTF-8
// byte-order mark, if any); "" when there is no declaration or it names none.
QString DeclaredEncoding(const QByteArray &bytes);

} // namespace modSettingsFile
