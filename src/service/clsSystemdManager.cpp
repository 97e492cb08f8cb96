#include "clsSystemdManager.h"

#include <atomic>
#include <memory>

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>

#include "clsSystemdJobWatch.h"

namespace {

const QString kSystemd = QStringLiteral("org.freedesktop.systemd1");
const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManagerInterface = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnitInterface = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kNoSuchUnit = QStringLiteral("org.freedesktop.systemd1.NoSuchUnit");

// A start or stop may wait for polkit to ask the user for a password.
constexpr int kJobCallTimeoutMs = 120000;
constexpr int kQueryTimeoutMs = 25000;

// One private connection for one operation, closed when it ends.
class clsBusSession
{
public:
    clsBusSession()
        : m_name(QStringLiteral("velconfig-service-%1").arg(++s_counter)),
          m_connection(QDBusConnection::connectToBus(clsSystemdManager::SystemBusAddress(), m_name))
    {
    }
    ~clsBusSession() { QDBusConnection::disconnectFromBus(m_name); }
    clsBusSession(const clsBusSession &) = delete;
    clsBusSession &operator=(const clsBusSession &) = delete;

    bool IsConnected() const { return m_connection.isConnected(); }
    QDBusConnection &Connection() { return m_connection; }
    // Why the bus could not be reached, as the bus library says it.
    clsServiceResult ConnectionFailure() const
    {
        const QDBusError error = m_connection.lastError();
        return clsServiceResult::Error(error.name(), error.message());
    }

    QDBusMessage CallManager(const QString &method, const QVariantList &args, int timeoutMs)
    {
        return Call(kManagerPath, kManagerInterface, method, args, timeoutMs);
    }

    // A property of the unit interface; false when it could not be read as text.
    bool UnitProperty(const QString &unitPath, const QString &property, QString *value)
    {
        const QDBusMessage reply = Call(unitPath, kPropertiesInterface, QStringLiteral("Get"),
                                        {kUnitInterface, property}, kQueryTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return false;
        const QVariant v = reply.arguments().constFirst().value<QDBusVariant>().variant();
        if (v.metaType().id() != QMetaType::QString)
            return false;
        *value = v.toString();
        return true;
    }

private:
    QDBusMessage Call(const QString &path, const QString &interface, const QString &method,
                      const QVariantList &args, int timeoutMs)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kSystemd, path, interface, method);
        message.setArguments(args);
        message.setInteractiveAuthorizationAllowed(true);
        return m_connection.call(message, QDBus::Block, timeoutMs);
    }

    static inline std::atomic<int> s_counter = 0;
    QString m_name;
    QDBusConnection m_connection;
};

bool IsReply(const QDBusMessage &reply)
{
    return reply.type() == QDBusMessage::ReplyMessage;
}

clsServiceResult ErrorOf(const QDBusMessage &reply)
{
    return clsServiceResult::Error(reply.errorName(), reply.errorMessage());
}

// systemd sends its job signals only while some client has subscribed.
std::unique_ptr<clsSystemdJobWatch> Watch(clsBusSession &bus)
{
    auto watch = std::make_unique<clsSystemdJobWatch>(bus.Connection());
    bus.CallManager(QStringLiteral("Subscribe"), {}, kQueryTimeoutMs);
    return watch;
}

clsServiceResult JobFailure(const QString &jobResult)
{
    clsServiceResult result;
    result.m_strJobResult = jobResult;
    return result;
}

QString ObjectPathOf(const QDBusMessage &reply)
{
    if (!IsReply(reply) || reply.arguments().isEmpty())
        return QString();
    return reply.arguments().constFirst().value<QDBusObjectPath>().path();
}

// The unit's object path, loading the unit when it is not loaded; "" with *state set to -1
// (manager unusable) or -2 (no such unit).
QString FindUnit(clsBusSession &bus, const QString &unit, qint32 *state)
{
    QDBusMessage reply = bus.CallManager(QStringLiteral("GetUnit"), {unit}, kQueryTimeoutMs);
    // A unit that exists but is not loaded at the moment is only known to LoadUnit.
    if (reply.type() == QDBusMessage::ErrorMessage && reply.errorName() == kNoSuchUnit)
        reply = bus.CallManager(QStringLiteral("LoadUnit"), {unit}, kQueryTimeoutMs);
    const QString path = ObjectPathOf(reply);
    if (path.isEmpty())
        *state = reply.errorName() == kNoSuchUnit ? -2 : -1;
    return path;
}

qint32 StateOfActiveState(const QString &activeState)
{
    if (activeState == QLatin1String("inactive") || activeState == QLatin1String("failed"))
        return 1;
    if (activeState == QLatin1String("activating"))
        return 2;
    if (activeState == QLatin1String("deactivating"))
        return 3;
    if (activeState == QLatin1String("active") || activeState == QLatin1String("reloading") ||
        activeState == QLatin1String("refreshing"))
        return 4;
    return 0;
}

} // namespace

QString clsSystemdManager::UnitName(const QString &name)
{
    return name.toLower() + QStringLiteral(".service");
}

QString clsSystemdManager::SystemBusAddress()
{
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    return address.isEmpty() ? QStringLiteral("unix:path=/var/run/dbus/system_bus_socket")
                             : address;
}

clsServiceResult clsSystemdManager::Start(const QString &name)
{
    clsBusSession bus;
    if (!bus.IsConnected())
        return bus.ConnectionFailure();
    const std::unique_ptr<clsSystemdJobWatch> watch = Watch(bus);
    const QDBusMessage reply =
        bus.CallManager(QStringLiteral("StartUnit"), {UnitName(name), QStringLiteral("replace")},
                        kJobCallTimeoutMs);
    if (!IsReply(reply))
        return ErrorOf(reply);
    // A job that outlasts the bound is a start under way, which the state then shows.
    QString jobResult;
    if (watch->WaitFor(ObjectPathOf(reply), m_startLimitMs, &jobResult) &&
        jobResult != QLatin1String("done"))
        return JobFailure(jobResult);
    return clsServiceResult::Accepted();
}

clsServiceResult clsSystemdManager::Stop(const QString &name)
{
    clsBusSession bus;
    if (!bus.IsConnected())
        return bus.ConnectionFailure();
    const QString unit = UnitName(name);
    const std::unique_ptr<clsSystemdJobWatch> watch = Watch(bus);
    // A refused stop (no right, manual stop not allowed, no such unit) is a failure.
    const QDBusMessage reply = bus.CallManager(
        QStringLiteral("StopUnit"), {unit, QStringLiteral("replace")}, kJobCallTimeoutMs);
    if (!IsReply(reply))
        return ErrorOf(reply);
    const QString job = ObjectPathOf(reply);

    qint32 state = 0;
    const QString path = FindUnit(bus, unit, &state);
    if (path.isEmpty())
        return clsServiceResult::Accepted(); // the unit went away with its stop
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        QString jobResult;
        if (watch->Ended(job, &jobResult))
            return jobResult == QLatin1String("done") ? clsServiceResult::Accepted()
                                                      : JobFailure(jobResult);
        QString activeState;
        if (!bus.UnitProperty(path, QStringLiteral("ActiveState"), &activeState))
            return clsServiceResult::Accepted(); // nothing more can be learnt; it was accepted
        // The stop job may not have begun yet, so a unit still running is waited for too.
        const qint32 s = StateOfActiveState(activeState);
        if (s != 2 && s != 3 && s != 4)
            return watch->Ended(job, &jobResult) && jobResult != QLatin1String("done")
                       ? JobFailure(jobResult)
                       : clsServiceResult::Accepted();
        if (elapsed.elapsed() >= m_stopLimitMs) {
            // Still running or stopping: never report that as stopped.
            clsServiceResult result;
            result.m_bStillStopping = true;
            return result;
        }
        watch->WaitFor(job, kPollIntervalMs, &jobResult);
    }
}

qint32 clsSystemdManager::State(const QString &name)
{
    clsBusSession bus;
    if (!bus.IsConnected())
        return -1;
    qint32 state = 0;
    const QString path = FindUnit(bus, UnitName(name), &state);
    if (path.isEmpty())
        return state;
    QString loadState;
    if (!bus.UnitProperty(path, QStringLiteral("LoadState"), &loadState))
        return 0;
    if (loadState == QLatin1String("not-found"))
        return -2;
    QString activeState;
    if (!bus.UnitProperty(path, QStringLiteral("ActiveState"), &activeState))
        return 0;
    return StateOfActiveState(activeState);
}
