#include "clsPrivilegedSave.h"

#include <atomic>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QElapsedTimer>
#include <QEventLoop>

#include "clsSystemdManager.h"
#include "modPrivilegedSave.h"

namespace {

const QString kNotSaved = QStringLiteral("The settings could not be saved: ");

bool fail(const QString &why, QString *error)
{
    if (error)
        *error = why;
    return false;
}

// Why the helper could not be asked, from the bus's error; bTimedOut when our wait ran out.
QString reasonOf(const QDBusMessage &reply, bool bTimedOut)
{
    const QString name = reply.errorName();
    const QString detail = reply.errorMessage().isEmpty() ? name : reply.errorMessage();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Spawn.ServiceNotFound"))
        return kNotSaved + QStringLiteral("velconfig-helper, which saves them for users who cannot "
                                          "write the store, is not installed.");
    if (name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return kNotSaved +
               QStringLiteral("velconfig-helper could not be started (%1).").arg(detail);
    // The bus says NoReply both when our wait runs out and when the helper ends unanswered.
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return kNotSaved + (bTimedOut ? QStringLiteral("velconfig-helper did not answer in time.")
                                      : QStringLiteral("velconfig-helper ended without "
                                                       "answering (%1).")
                                            .arg(detail));
    if (name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))
        return kNotSaved +
               QStringLiteral("the system bus does not let this user ask velconfig-helper (%1).")
                   .arg(detail);
    return kNotSaved + QStringLiteral("velconfig-helper failed (%1).").arg(detail);
}

// A private connection for one save, closed when it ends, so that the address is read afresh.
class clsBusScope
{
public:
    clsBusScope()
        : m_strName(QStringLiteral("velconfig-privileged-save-%1").arg(++s_counter)),
          m_cConnection(
              QDBusConnection::connectToBus(clsSystemdManager::SystemBusAddress(), m_strName))
    {
    }
    ~clsBusScope() { QDBusConnection::disconnectFromBus(m_strName); }
    clsBusScope(const clsBusScope &) = delete;
    clsBusScope &operator=(const clsBusScope &) = delete;

    QDBusConnection &Connection() { return m_cConnection; }

private:
    static inline std::atomic<int> s_counter = 0;
    QString m_strName;
    QDBusConnection m_cConnection;
};

clsPrivilegedSave g_helperClient;
IPrivilegedSave *g_pPrivilegedSaver = &g_helperClient;

} // namespace

IPrivilegedSave &PrivilegedSaver()
{
    return *g_pPrivilegedSaver;
}

IPrivilegedSave *SetPrivilegedSaver(IPrivilegedSave *saver)
{
    IPrivilegedSave *previous = g_pPrivilegedSaver;
    g_pPrivilegedSaver = saver ? saver : &g_helperClient;
    return previous;
}

bool clsPrivilegedSave::Save(const QByteArray &document, qint64 lLoadedChange, qint64 *plChange,
                             qint32 *plResult, QString *error)
{
    if (plChange)
        *plChange = -1;
    if (plResult)
        *plResult = -1;
    clsBusScope bus;
    if (!bus.Connection().isConnected())
        return fail(kNotSaved + QStringLiteral("the system bus cannot be reached (%1).")
                                    .arg(bus.Connection().lastError().message()),
                    error);
    QDBusMessage call =
        QDBusMessage::createMethodCall(PrivilegedSave::kBusName, PrivilegedSave::kObjectPath,
                                       PrivilegedSave::kInterface, PrivilegedSave::kSaveMethod);
    call << document << lLoadedChange;
    call.setInteractiveAuthorizationAllowed(true);

    // The window keeps repainting while polkit asks for the password; input waits.
    QElapsedTimer waited;
    waited.start();
    QDBusPendingCallWatcher watcher(bus.Connection().asyncCall(call, m_lTimeoutMs));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    const QDBusMessage reply = watcher.reply();
    if (reply.type() != QDBusMessage::ReplyMessage)
        // Qt's coarse timers may end the wait up to 5% early.
        return fail(reasonOf(reply, waited.elapsed() * 20 >= qint64(m_lTimeoutMs) * 19), error);
    const QList<QVariant> args = reply.arguments();
    if (reply.signature() != QLatin1String("isx"))
        return fail(kNotSaved + QStringLiteral("velconfig-helper gave an answer that cannot be "
                                               "read (%1).")
                                    .arg(reply.signature()),
                    error);
    if (plResult)
        *plResult = args.at(0).toInt();
    if (args.at(0).toInt() == qint32(PrivilegedSave::Result::Saved)) {
        if (plChange)
            *plChange = args.at(2).toLongLong();
        return true;
    }
    const QString message = args.at(1).toString();
    return fail(message.isEmpty() ? kNotSaved + QStringLiteral("velconfig-helper gave no reason.")
                                  : message,
                error);
}
