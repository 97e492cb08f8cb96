#pragma once

#include <QString>

class clsFileTarget;

// The files no export may replace: the settings store and the files SQLite keeps beside it (its
// rollback journal, or the log and index of WAL mode). A program names its store once, before
// it writes any file; clsSafeFile then refuses to write over any of them, whatever name or link
// leads there.
namespace modProtectedFiles {

// Adds the store at strPath; its links are followed when a target is checked, as SQLite
// follows them.
void ProtectStore(const QString &strPath);

// False with *error naming both when target (found by clsFileTarget::Resolve) is a protected
// store or one of its side files: the same folder and name, or the same device and inode.
bool Allows(const clsFileTarget &target, QString *error);

} // namespace modProtectedFiles
