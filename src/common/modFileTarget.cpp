/*
 * Tests whether an export may put a new file in place of a path. One check looks at the file the
 * path ends at, the other walks the chain of links leading there; both give their reason through
 * an optional error pointer.
 */
#include "modFileTarget.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace modFileTarget {

bool Replaceable(const QString &strPath, QString *error)
{
    struct stat st;
    // stat follows links, so a dangling link counts as no file yet.
    if (::stat(QFile::encodeName(strPath).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return true;
    if (error)
        *error = QStringLiteral("it is not a regular file");
    return false;
}

bool LinksSafeToFollow(const QString &strPath, QString *error)
{
    // The links QSaveFile follows, as it follows them.
    QFileInfo link(strPath);
    // The limit ends the walk when links form a loop.
    for (int i = 0; i < 128 && link.isSymLink(); ++i) {
        struct stat st;
        struct stat folder;
        if (::lstat(QFile::encodeName(link.absoluteFilePath()).constData(), &st) == 0 &&
            ::stat(QFile::encodeName(link.absolutePath()).constData(), &folder) == 0 &&
            (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && st.st_uid != ::geteuid() &&
            st.st_uid != folder.st_uid) {
            if (error)
                *error = QStringLiteral("it is a link that another user made in a folder all "
                                        "may write");
            return false;
        }
        link.setFile(link.symLinkTarget());
    }
    return true;
}

} // namespace modFileTarget
