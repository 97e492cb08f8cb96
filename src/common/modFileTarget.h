#pragma once

#include <QString>

// Checks on a file that an export is about to replace by renaming a new file over it.
namespace modFileTarget {

// True when strPath, after its links, names no file yet or a regular file: the only files an
// export replaces (a device or a pipe would be replaced by a plain file, not written to).
bool Replaceable(const QString &strPath, QString *error);
// True when replacing strPath follows no link that the kernel refuses to follow for a plain
// write (fs.protected_symlinks): one in a folder that all may write and that has the sticky
// bit (such as /tmp), owned by neither this user nor the folder's owner. The replacing renames
// a file over the link's target itself, which the kernel does not guard.
bool LinksSafeToFollow(const QString &strPath, QString *error);
// Both: whether an export may replace strPath; if not, *error says why.
inline bool MayReplace(const QString &strPath, QString *error)
{
    return LinksSafeToFollow(strPath, error) && Replaceable(strPath, error);
}

} // namespace modFileTarget
