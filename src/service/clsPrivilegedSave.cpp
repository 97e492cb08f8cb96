#include "clsPrivilegedSave.h"

#include <algorithm>
#include <atomic>
#include <sys/stat.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include "clsSystemdManager.h"
#include "modPrivilegedSave.h"

namespace {

// Translated when shown, not at start-up, before the translation is installed.
QString notSaved(const QString &why)
{
    return QCoreApplication::translate("clsPrivilegedSave", "The settings could not be saved: %1")
        .arg(why);
}

QString unreachableBecause(const QString &why)
{
    return QCoreApplication::translate("clsPrivilegedSave",
                                       "the settings service could not be reached: %1")
        .arg(why);
}

bool fail(const QString &why, QString *error)
{
    if (error)
        *error = why;
    return false;
}

// Why the helper could not be asked, from the bus's error; timedOut when our wait ran out.
// *unreachable tells whether the bus or the helper was out of reach.
QString reasonOf(const QDBusMessage &reply, bool timedOut, bool *unreachable)
{
    const QString name = reply.errorName();
    const QString detail = reply.errorMessage().isEmpty() ? name : reply.errorMessage();
    *unreachable = true;
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Spawn.ServiceNotFound"))
        return unreachableBecause(QCoreApplication::translate(
            "clsPrivilegedSave", "velconfig-helper, which saves the settings for users who cannot "
                                 "write the store, is not installed."));
    if (name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return unreachableBecause(
            QCoreApplication::translate("clsPrivilegedSave",
                                        "velconfig-helper could not be started (%1).")
                .arg(detail));
    if (name == QLatin1String("org.freedesktop.DBus.Error.AccessDenied"))
        return unreachableBecause(
            QCoreApplication::translate(
                "clsPrivilegedSave",
                "the system bus does not let this user ask velconfig-helper (%1).")
                .arg(detail));
    *unreachable = false;
    // The bus says NoReply both when our wait runs out and when the helper ends unanswered.
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return notSaved(
            timedOut ? QCoreApplication::translate("clsPrivilegedSave",
                                                   "velconfig-helper did not answer in time.")
                     : QCoreApplication::translate("clsPrivilegedSave",
                                                   "velconfig-helper ended without answering (%1).")
                           .arg(detail));
    return notSaved(
        QCoreApplication::translate("clsPrivilegedSave", "velconfig-helper failed (%1).")
            .arg(detail));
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

// One call to the helper, waited for with the window repainting but taking no user input; its
// reply, or why there was none (*unreachable: the helper was out of reach).
bool callHelper(QDBusConnection &bus, const QDBusMessage &call, int timeoutMs, QDBusMessage *reply,
                bool *unreachable, QString *error)
{
    QElapsedTimer waited;
    waited.start();
    QDBusPendingCallWatcher watcher(bus.asyncCall(call, timeoutMs));
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    *reply = watcher.reply();
    if (reply->type() == QDBusMessage::ReplyMessage)
        return true;
    // Qt's coarse timers may end the wait up to 5% early.
    return fail(reasonOf(*reply, waited.elapsed() * 20 >= qint64(timeoutMs) * 19, unreachable),
                error);
}

// Whether two paths name one file: by device and inode where both can be looked at, else by
// their absolute, cleaned paths.
bool sameFile(const QString &a, const QString &b)
{
    struct stat sa;
    struct stat sb;
    if (::stat(QFile::encodeName(a).constData(), &sa) == 0 &&
        ::stat(QFile::encodeName(b).constData(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return QDir::cleanPath(QFileInfo(a).absoluteFilePath()) ==
           QDir::cleanPath(QFileInfo(b).absoluteFilePath());
}

QString unreadable(const QDBusMessage &reply)
{
    return notSaved(
        QCoreApplication::translate("clsPrivilegedSave",
                                    "velconfig-helper gave an answer that cannot be read (%1).")
            .arg(reply.signature()));
}

QDBusMessage helperCall(const QString &method)
{
    return QDBusMessage::createMethodCall(PrivilegedSave::kBusName, PrivilegedSave::kObjectPath,
                                          PrivilegedSave::kInterface, method);
}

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

bool clsPrivilegedSave::Save(const QByteArray &document, const QString &store, qint64 loadedChange,
                             qint64 *change, qint32 *result, QString *error)
{
    if (change)
        *change = -1;
    if (result)
        *result = -1;
    bool unreachable = true;
    const auto unanswered = [&] {
        if (result && unreachable)
            *result = qint32(PrivilegedSave::Result::Unreachable);
        return false;
    };
    clsBusScope bus;
    if (!bus.Connection().isConnected()) {
        fail(unreachableBecause(QCoreApplication::translate(
                                    "clsPrivilegedSave", "the system bus cannot be reached (%1).")
                                    .arg(bus.Connection().lastError().message())),
             error);
        return unanswered();
    }
    // The helper writes the store its own environment names; settings read from another one
    // (a second engine's) would silently replace that store's.
    QDBusMessage reply;
    if (!callHelper(bus.Connection(), helperCall(PrivilegedSave::kStoreMethod),
                    std::min(m_lTimeoutMs, kStoreTimeoutMs), &reply, &unreachable, error))
        return unanswered();
    if (reply.signature() != QLatin1String("s"))
        return fail(unreadable(reply), error);
    const QString helperStore = reply.arguments().constFirst().toString();
    if (!sameFile(store, helperStore))
        return fail(notSaved(QCoreApplication::translate(
                                 "clsPrivilegedSave",
                                 "velconfig-helper writes the store %1, not the store %2 they were "
                                 "read from.")
                                 .arg(helperStore, store)),
                    error);

    QDBusMessage call = helperCall(PrivilegedSave::kSaveMethod);
    call << document << loadedChange;
    call.setInteractiveAuthorizationAllowed(true);
    // The window keeps repainting while polkit asks for the password; input waits.
    if (!callHelper(bus.Connection(), call, m_lTimeoutMs, &reply, &unreachable, error))
        return unanswered();
    const QList<QVariant> args = reply.arguments();
    if (reply.signature() != QLatin1String("isx"))
        return fail(unreadable(reply), error);
    if (result)
        *result = args.at(0).toInt();
    if (args.at(0).toInt() == qint32(PrivilegedSave::Result::Saved)) {
        if (change)
            *change = args.at(2).toLongLong();
        return true;
    }
    // The helper speaks English; its own reasons are shown in the user's language.
    const QString message = args.at(1).toString();
    return fail(message.isEmpty() ? notSaved(QCoreApplication::translate(
                                        "clsPrivilegedSave", "velconfig-helper gave no reason."))
                                  : PrivilegedSave::LocalReason(args.at(0).toInt(), message,
                                                                {helperStore, store}),
                error);
}
