#include "clsSingleInstance.h"

#include <unistd.h>

#include <QDir>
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
    // No private runtime folder: a per-user name in the shared temporary folder.
    return QDir::tempPath() + QStringLiteral("/velconfig-%1.lock").arg(::getuid());
}

clsSingleInstance::clsSingleInstance(const QString &strLockPath) : m_lock(strLockPath)
{
    // The lock is held for the whole run, however long: only a dead holder makes it stale.
    m_lock.setStaleLockTime(0);
}

bool clsSingleInstance::Acquire()
{
    if (m_lock.isLocked() || m_lock.tryLock(0))
        return true;
    return m_lock.error() != QLockFile::LockFailedError;
}
