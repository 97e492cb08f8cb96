/*
 * Turns a path into an open folder descriptor and a name in it, following links in the last part
 * one at a time, and later tells whether that name still holds the same file. Resolve and Locate
 * both run Find and differ only in whether mayFollow may refuse a link. Find stores its result
 * only once it succeeds, so a failed call leaves an earlier result in place. Unchanged needs a
 * successful call first, since it works on the stored folder, name, device and inode.
 */
#include "clsFileTarget.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace {

// As the kernel allows in one path (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

bool fail(QString *error, const QString &strWhy)
{
    if (error)
        *error = strWhy;
    return false;
}

QString systemError(int lErrno)
{
    return QString::fromLocal8Bit(std::strerror(lErrno));
}

// Whether this program follows a link with status link in the folder with status folder.
bool mayFollow(const struct stat &link, const struct stat &folder, QString *error)
{
    const uid_t euid = ::geteuid();
    // This is the case of a folder like /tmp with mode 1777: there a link must belong to this user
    // or to the folder's owner.
    if ((folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH) && link.st_uid != euid &&
        link.st_uid != folder.st_uid)
        return fail(error, QStringLiteral("it is a link that another user made in a folder all "
                                          "may write"));
    // getuid is the real user, which can differ from the effective one: with effective root and
    // real user 1000, links of 0 and 1000 are followed.
    if (euid == 0 && link.st_uid != 0 && link.st_uid != ::getuid())
        return fail(error, QStringLiteral("it is a link that another user made, which root does "
                                          "not follow"));
    return true;
}

} // namespace

clsFileTarget::~clsFileTarget()
{
    if (m_lFolder >= 0)
        ::close(m_lFolder);
}

bool clsFileTarget::Resolve(const QString &strPath, QString *error)
{
    return Find(strPath, true, error);
}

bool clsFileTarget::Locate(const QString &strPath, QString *error)
{
    return Find(strPath, false, error);
}

bool clsFileTarget::Find(const QString &strPath, bool bTrustedLinksOnly, QString *error)
{
    QByteArray path = QFile::encodeName(strPath);
    QString strShown = strPath;
    int lBase = AT_FDCWD; // what a relative path is relative to: at first the working folder
    for (int lLinks = 0;; ++lLinks) {
        const qsizetype slash = path.lastIndexOf('/');
        // "a/b.txt" splits into "a" and "b.txt", "/x" into "/" and "x", a bare "x" into "." and
        // "x"; a trailing slash leaves the name empty, which is refused below.
        const QByteArray folder = slash < 0    ? QByteArray(".")
                                  : slash == 0 ? QByteArray("/")
                                               : path.left(slash);
        const QByteArray name = path.mid(slash + 1);
        const int lFolder = ::openat(lBase, folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // Saved at once, as the close below may change errno. lBase, the previous link's folder,
        // is no longer needed once this open has been tried.
        const int lOpenErrno = errno;
        if (lBase != AT_FDCWD)
            ::close(lBase);
        if (lFolder < 0 && lLinks > 0 && (lOpenErrno == ENOENT || lOpenErrno == ENOTDIR))
            return fail(
                error,
                QStringLiteral("it is a link to %1, whose folder does not exist").arg(strShown));
        if (lFolder < 0)
            return fail(error, systemError(lOpenErrno));
        lBase = lFolder;
        struct stat st;
        if (name.isEmpty() || name == "." || name == "..") {
            ::close(lBase);
            return fail(error, QStringLiteral("it is not a regular file"));
        }
        if (::fstatat(lFolder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) {
                const int lErrno = errno;
                ::close(lBase);
                return fail(error, systemError(lErrno));
            }
            m_bExists = false;
        } else if (S_ISLNK(st.st_mode)) {
            struct stat folderStatus;
            char target[4096];
            const ssize_t n = ::readlinkat(lFolder, name.constData(), target, sizeof target);
            // readlinkat adds no terminator and cuts a long target silently, so a full buffer
            // counts as failure. mayFollow comes last because it needs folderStatus filled in and
            // writes its own reason to error.
            if (lLinks == kMaxLinks || n <= 0 || size_t(n) == sizeof target ||
                ::fstat(lFolder, &folderStatus) != 0 ||
                (bTrustedLinksOnly && !mayFollow(st, folderStatus, error))) {
                ::close(lBase);
                if (lLinks == kMaxLinks || n <= 0 || size_t(n) == sizeof target)
                    return fail(error, QStringLiteral("its links cannot be followed"));
                return false;
            }
            path = QByteArray(target, n);
            const QString strTarget = QFile::decodeName(path);
            strShown = path.startsWith('/')
                           ? strTarget
                           : strShown.left(strShown.lastIndexOf(u'/') + 1) + strTarget;
            continue; // the target is looked up relative to the link's folder
        } else if (!S_ISREG(st.st_mode)) {
            ::close(lBase);
            return fail(error, QStringLiteral("it is not a regular file"));
        } else {
            m_bExists = true;
            m_lDevice = st.st_dev;
            m_lInode = st.st_ino;
        }
        if (m_lFolder >= 0)
            ::close(m_lFolder);
        // Ownership of the descriptor passes to the object, which closes it on the next success or
        // in the destructor.
        m_lFolder = lFolder;
        m_name = name;
        m_strPath = strShown;
        return true;
    }
}

bool clsFileTarget::Unchanged(struct stat *pFound, QString *error) const
{
    const QString strChanged =
        QStringLiteral("it was replaced by another file while it was being written");
    // O_PATH opens no device or pipe (nothing blocks) and, with O_NOFOLLOW, a link as itself.
    const int fd = ::openat(m_lFolder, m_name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Nothing was there and nothing is there now. pFound stays unwritten, so a caller may read
        // it only when Exists is true.
        if (errno == ENOENT && !m_bExists)
            return true;
        return fail(error, errno == ENOENT ? strChanged : systemError(errno));
    }
    struct stat st;
    // A file that appeared where none was found counts as a change too, since m_bExists is then
    // false.
    const bool bSame = ::fstat(fd, &st) == 0 && m_bExists && S_ISREG(st.st_mode) &&
                       st.st_dev == m_lDevice && st.st_ino == m_lInode;
    ::close(fd);
    if (!bSame)
        return fail(error, strChanged);
    if (pFound)
        *pFound = st;
    return true;
}
