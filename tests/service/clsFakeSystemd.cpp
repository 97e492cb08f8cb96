#include "clsFakeSystemd.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QFile>

namespace {

const QString kControlInterface = QStringLiteral("org.velconfig.FakeSystemd");
constexpr int kStartLimitMs = 10000;

// Our children die with the test even when it crashes.
void DieWithParent(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// The first line the process prints, within the limit; "" when none came.
QString FirstLine(QProcess &process, const QDeadlineTimer &deadline)
{
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return QString();
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

} // namespace

clsFakeSystemd::clsFakeSystemd()
    : m_bHadPrevious(qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS")),
      m_previous(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"))
{
    static int s_count = 0;
    m_connectionName = QStringLiteral("fake-systemd-control-%1").arg(++s_count);
}

clsFakeSystemd::~clsFakeSystemd()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
    Finish(m_manager);
    Finish(m_daemon);
    if (m_bHadPrevious)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_previous);
    else
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

void clsFakeSystemd::Finish(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(5000);
}

bool clsFakeSystemd::Start()
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write %1").arg(config);
        return false;
    }
    // Anyone on this private bus may own any name and talk to anyone.
    file.write(
        QStringLiteral(
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(m_dir.filePath(QStringLiteral("bus")))
            .toUtf8());
    file.close();

    const QDeadlineTimer deadline(kStartLimitMs);
    DieWithParent(m_daemon);
    // Its stderr is kept for the failure message (it also warns about fd limits when root).
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    m_address = FirstLine(m_daemon, deadline);
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon did not start: %1 %2")
                      .arg(m_daemon.errorString(),
                           QString::fromLocal8Bit(m_daemon.readAllStandardError()));
        return false;
    }
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());

    DieWithParent(m_manager);
    m_manager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_manager.start(QStringLiteral(VEL_FAKE_SYSTEMD_EXE), {});
    if (FirstLine(m_manager, deadline) != QLatin1String("ready")) {
        m_error = QStringLiteral("fake_systemd did not start: %1").arg(m_manager.errorString());
        return false;
    }
    return true;
}

bool clsFakeSystemd::Control(const QString &method, const QVariantList &args, QVariant *result)
{
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.systemd1"),
                                                       QStringLiteral("/org/freedesktop/systemd1"),
                                                       kControlInterface, method);
    call.setArguments(args);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_error = reply.errorMessage();
        return false;
    }
    if (result)
        *result = reply.arguments().value(0);
    return true;
}

bool clsFakeSystemd::SetUnit(const QString &unit, const QString &state)
{
    return Control(QStringLiteral("SetUnit"), {unit, state});
}

QString clsFakeSystemd::UnitState(const QString &unit)
{
    QVariant state;
    return Control(QStringLiteral("UnitState"), {unit}, &state) ? state.toString() : QString();
}

bool clsFakeSystemd::SetTimes(int startMs, int stopBeginMs, int stopMs)
{
    return Control(QStringLiteral("SetTimes"), {startMs, stopBeginMs, stopMs});
}

bool clsFakeSystemd::SetRefuse(bool bStart, bool bStop)
{
    return Control(QStringLiteral("SetRefuse"), {bStart, bStop});
}

QStringList clsFakeSystemd::Calls()
{
    QVariant calls;
    return Control(QStringLiteral("Calls"), {}, &calls) ? calls.toStringList() : QStringList();
}

QStringList clsFakeSystemd::JobCalls()
{
    QStringList jobs;
    for (const QString &call : Calls())
        if (call.startsWith(QLatin1String("StartUnit ")) ||
            call.startsWith(QLatin1String("StopUnit ")))
            jobs << call;
    return jobs;
}

bool clsFakeSystemd::ClearCalls()
{
    return Control(QStringLiteral("ClearCalls"), {});
}

void clsFakeSystemd::StopManager()
{
    Finish(m_manager);
}
