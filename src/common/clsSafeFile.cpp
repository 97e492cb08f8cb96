/*
 * Writes a file by filling a new one in the same folder and renaming it over the target, so
 * readers see either the old content or the complete new one. Open finds the target and makes the
 * new file, writes go through writeData, and Commit puts the result in place; close or destruction
 * without Commit discards it. m_lFd and m_newName tell what still needs clearing up, and the
 * recorded device and inode tell whether the new name still refers to the file made here.
 */
#include "clsSafeFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRandomGenerator>

#include "modProtectedFiles.h"

namespace {

constexpr int kNameTries = 64;

} // namespace

clsSafeFile::clsSafeFile(const QString &strPath) : m_strPath(strPath) {}

clsSafeFile::~clsSafeFile()
{
    RemoveNew();
}

bool clsSafeFile::Fail(int lErrno, QString *error)
{
    if (error) {
        if (lErrno == ENOSPC || lErrno == EDQUOT)
            *error = QStringLiteral("the disk is full (file %1)").arg(m_strPath);
        else
            *error = QString::fromLocal8Bit(std::strerror(lErrno));
    }
    return false;
}

bool clsSafeFile::Open(QString *error)
{
    if (isOpen() || m_lFd >= 0)
        return true;
    m_strWriteError.clear();
    if (!m_cTarget.Resolve(m_strPath, error) || !modProtectedFiles::Allows(m_cTarget, error))
        return false;
    if (m_cFoundHook)
        m_cFoundHook();
    struct stat found;
    // Runs after the hook, so a change made meanwhile is noticed. found is filled only when a file
    // exists, which is why its uses below depend on bReplaces.
    if (!m_cTarget.Unchanged(&found, error))
        return false;
    const bool bReplaces = m_cTarget.Exists();
    const int lFolder = m_cTarget.Folder();
    for (int i = 0; i < kNameTries && m_lFd < 0; ++i) {
        // Same folder, hence same file system, which renameat requires. O_EXCL fails on a taken
        // name, and only that failure (EEXIST) leads to another try.
        m_newName =
            m_cTarget.Name() + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        // Private until it has the replaced file's owner and mode.
        m_lFd =
            ::openat(lFolder, m_newName.constData(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bReplaces ? 0600 : 0666);
        if (m_lFd < 0 && errno != EEXIST)
            break;
    }
    if (m_lFd < 0) {
        const int lErrno = errno;
        m_newName.clear();
        return Fail(lErrno, error);
    }
    struct stat made = {};
    bool ok = ::fstat(m_lFd, &made) == 0;
    m_lDevice = made.st_dev;
    m_lInode = made.st_ino;
    // Ownership comes before the mode, so a replacement stays at 0600 until its owner has been
    // dealt with. The mode is then masked: 04755 & 0777 leaves 0755.
    if (ok && bReplaces && (made.st_uid != found.st_uid || made.st_gid != found.st_gid) &&
        ::fchown(m_lFd, found.st_uid, found.st_gid) != 0 && ::geteuid() == 0)
        ok = false; // another user keeps its own ownership; root must keep the file's
    // Only the permission bits: a set-user or set-group bit would make the export a program.
    if (ok && bReplaces && ::fchmod(m_lFd, found.st_mode & 0777) != 0)
        ok = false;
    if (!ok) {
        const int lErrno = errno;
        RemoveNew();
        if (error)
            *error = QStringLiteral("its owner and mode could not be kept: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(lErrno)));
        return false;
    }
    return QIODevice::open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

qint64 clsSafeFile::readData(char *data, qint64 maxlen)
{
    Q_UNUSED(data)
    Q_UNUSED(maxlen)
    return -1;
}

qint64 clsSafeFile::writeData(const char *data, qint64 len)
{
    qint64 lDone = 0;
    while (lDone < len) {
        const ssize_t n = ::write(m_lFd, data + lDone, size_t(len - lDone));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes is taken as a full disk, as repeating it might never end. The error
        // is kept so that Commit fails even if the caller ignored the result of a write.
        if (n <= 0) {
            Fail(n < 0 ? errno : ENOSPC, &m_strWriteError);
            setErrorString(m_strWriteError);
            return -1;
        }
        lDone += n;
    }
    return lDone;
}

bool clsSafeFile::Commit(QString *error)
{
    if (m_lFd < 0)
        return false;
    if (!m_strWriteError.isEmpty()) {
        if (error)
            *error = m_strWriteError;
        close();
        return false;
    }
    const int lFolder = m_cTarget.Folder();
    const auto fail = [this](int lErrno, QString *why) {
        Fail(lErrno, why);
        close();
        return false;
    };
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (::fsync(m_lFd) != 0)
        return fail(errno, error);
    // The rename works on names: both must still be what this file found and made.
    struct stat st;
    if (::fstatat(lFolder, m_newName.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_dev != m_lDevice || st.st_ino != m_lInode) {
        if (error)
            *error = QStringLiteral("its new file was changed by another program");
        close();
        return false;
    }
    if (!m_cTarget.Unchanged(nullptr, error)) {
        close();
        return false;
    }
    if (::renameat(lFolder, m_newName.constData(), lFolder, m_cTarget.Name().constData()) != 0)
        return fail(errno, error);
    // From here the new file is the target. Clearing the name keeps RemoveNew from looking for it
    // again.
    m_newName.clear();
    ::close(m_lFd);
    m_lFd = -1;
    QIODevice::close();
    // The rename itself durable too; a folder that cannot be read for it keeps the file all
    // the same.
    const int lSync = ::openat(lFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // fsync does not work on the O_PATH descriptor that m_cTarget holds, which is why the folder
    // was opened again for reading.
    if (lSync >= 0) {
        ::fsync(lSync);
        ::close(lSync);
    }
    return true;
}

void clsSafeFile::close()
{
    RemoveNew();
    if (isOpen())
        QIODevice::close();
}

void clsSafeFile::RemoveNew()
{
    if (m_lFd >= 0) {
        ::close(m_lFd);
        m_lFd = -1;
    }
    if (!m_newName.isEmpty()) {
        // Only the file made here: a name another program put in its place stays.
        struct stat st;
        if (::fstatat(m_cTarget.Folder(), m_newName.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == m_lDevice && st.st_ino == m_lInode)
            ::unlinkat(m_cTarget.Folder(), m_newName.constData(), 0);
        m_newName.clear();
    }
}
