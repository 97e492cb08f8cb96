#include "clsSingleInstance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

void dropMessage(QtMsgType, const QMessageLogContext &, const QString &) {}

// QStandardPaths warns on stderr when XDG_RUNTIME_DIR is unset (cron, su); a headless run
// must not print that noise, and the folder it falls back to is just as good.
QString quietRuntimeFolder()
{
    const QtMessageHandler previous = qInstallMessageHandler(dropMessage);
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    qInstallMessageHandler(previous);
    return folder;
}

} // namespace

QString clsSingleInstance::DefaultLockPath()
{
    const QString folder = quietRuntimeFolder();
    if (!folder.isEmpty())
        return folder + QStringLiteral("/velconfig.lock");
    // No private runtime folder (another user may have taken the name Qt falls back to): for
    // root a folder only root may write, for others a per-user name in the shared temporary
    // folder, where a lock another user planted is not obeyed (Acquire).
    if (::geteuid() == 0)
        return QStringLiteral("/run/velconfig.lock");
    return QDir::tempPath() + QStringLiteral("/velconfig-%1.lock").arg(::getuid());
}

clsSingleInstance::clsSingleInstance(const QString &strLockPath)
    : m_strPath(strLockPath), m_lock(strLockPath)
{
    // The lock is held for the whole run, however long: only a dead holder makes it stale.
    m_lock.setStaleLockTime(0);
}

bool clsSingleInstance::Acquire()
{
    if (m_lock.isLocked())
        return true;
    // A lock file of another user (or no file at all) says nothing about this user's copies:
    // obeyed, it would let that user keep this one out.
    struct stat st;
    if (::lstat(QFile::encodeName(m_strPath).constData(), &st) == 0 &&
        (st.st_uid != ::geteuid() || !S_ISREG(st.st_mode)))
        return true;
    if (m_lock.tryLock(0))
        return true;
    return m_lock.error() != QLockFile::LockFailedError;
}
