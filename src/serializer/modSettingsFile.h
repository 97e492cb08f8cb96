#pragma once

#include <QByteArray>
#include <QString>

// Settings files as bytes: reading one whole, keeping a replaced file's owner, and the encoding
// its XML declaration names.
namespace modSettingsFile {

// What the file holds, refused when it is larger than lLimit bytes.
bool ReadWholeFile(const QString &strPath, qint64 lLimit, QByteArray &bytes, QString *error);
// True when strPath, after its links, names no file yet or a regular file: the only files an
// export replaces (a device or a pipe would be replaced by a plain file, not written to).
bool Replaceable(const QString &strPath, QString *error);
// True when replacing strPath follows no link that the kernel refuses to follow for a plain
// write (fs.protected_symlinks): one in a folder that all may write and that has the sticky
// bit (such as /tmp), owned by neither this user nor the folder's owner. The replacing renames
// a file over the link's target itself, which the kernel does not guard.
bool LinksSafeToFollow(const QString &strPath, QString *error);
// Gives the open file fd, which is to replace the file at strPath, that file's owner, group and
// mode. False only when root cannot keep them; another user keeps what it may.
bool KeepOwnerAndMode(const QString &strPath, int fd, QString *error);
// The encoding name as the UTF-8 mode finds it: the declaration must start within the first
// two bytes and end within the first 102; "" when it does not, or the file is shorter.
QString DetectEncoding(const QByteArray &bytes);
// The encoding that the XML declaration at the start of the file names (after a UTF-8
// byte-order mark, if any); "" when there is no declaration or it names none.
QString DeclaredEncoding(const QByteArray &bytes);

} // namespace modSettingsFile
