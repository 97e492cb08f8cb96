/*
 * Keeps a process-wide list of settings stores and tells whether a file about to be replaced is
 * one of them or a side file. ProtectStore fills the list, so it must run before the Allows calls
 * that should honour it. Allows locates each store afresh and compares the target with its four
 * names, by folder and name or by file identity; the first match refuses.
 */
#include "modProtectedFiles.h"

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QStringList>

#include "clsFileTarget.h"

namespace modProtectedFiles {
namespace {

std::mutex g_mutex;
QStringList g_stores;

// The database itself first, then what SQLite makes beside it under its name.
const char *const kNameEndings[] = {"", "-journal", "-wal", "-shm"};

bool sameFile(const struct stat &a, const struct stat &b)
{
    // Inode numbers repeat across file systems, so the device must match too.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

void ProtectStore(const QString &strPath)
{
    if (strPath.isEmpty())
        return;
    const std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_stores.contains(strPath))
        g_stores.append(strPath);
}

bool Allows(const clsFileTarget &target, QString *error)
{
    // A copy, so the lock is not held during the file system calls below.
    QStringList stores;
    {
        const std::lock_guard<std::mutex> lock(g_mutex);
        stores = g_stores;
    }
    struct stat folder;
    if (stores.isEmpty() || ::fstat(target.Folder(), &folder) != 0)
        return true;
    for (const QString &store : std::as_const(stores)) {
        // Looked up now: the store may have been made, moved or linked elsewhere since.
        clsFileTarget found;
        struct stat storeFolder;
        if (!found.Locate(store, nullptr) || ::fstat(found.Folder(), &storeFolder) != 0)
            continue;
        // Folder and name also match a file that does not exist yet, such as s.db-wal before
        // SQLite makes it; the identity test needs an existing target.
        const bool bSameFolder = sameFile(folder, storeFolder);
        for (const char *ending : kNameEndings) {
            const QByteArray name = found.Name() + ending;
            struct stat st;
            // A hard link is the same file under another name.
            if (!(bSameFolder && name == target.Name()) &&
                !(target.Exists() &&
                  ::fstatat(found.Folder(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  target.IsFound(st)))
                continue;
            // The first ending is empty, so *ending is 0 for the store itself and '-' for a side
            // file.
            if (error)
                *error = (*ending ? QCoreApplication::translate(
                                        "modProtectedFiles",
                                        "the file is one of the settings store's journal files "
                                        "(store %1): write the export to another file")
                                  : QCoreApplication::translate(
                                        "modProtectedFiles",
                                        "the file is the settings store itself (store %1): write "
                                        "the export to another file"))
                             .arg(store);
            return false;
        }
    }
    return true;
}

} // namespace modProtectedFiles
