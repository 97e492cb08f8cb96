#pragma once

#include <QByteArray>
#include <QString>

// The encoding a settings file's XML declaration names.
namespace modSettingsFile {

// The encoding name as the UTF-8 mode finds it: the declaration must start within the first
// two bytes and end within the first 102; "" when it does not, or the file is shorter.
QString DetectEncoding(const QByteArray &bytes);
// The encoding that the XML declaration at the start of the file names (after a UTF-8
// byte-order mark, if any); "" when there is no declaration or it names none.
QString DeclaredEncoding(const QByteArray &bytes);

} // namespace modSettingsFile
