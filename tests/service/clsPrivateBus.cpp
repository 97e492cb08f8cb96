/*
 * Runs a dbus-daemon as a child process and points DBUS_SYSTEM_BUS_ADDRESS at it. Start writes the
 * configuration, launches the daemon and takes the address from the first line it prints.
 * StartPeer relies on that variable being set and Call on the stored address, so both come after
 * Start. The destructor drops the control connection, ends the daemon and restores the variable.
 */
#include "clsPrivateBus.h"

#include <signal.h>
#include <sys/prctl.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>

namespace {

constexpr int kStartLimitMs = 10000;

// Our children die with the test even when it crashes.
void DieWithParent(QProcess &process)
{
    // The modifier runs in the child between fork and exec, and the signal setting survives a
    // plain exec. It has to be installed before start().
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// The first line the process prints, within the limit; "" when none came.
QString FirstLine(QProcess &process, const QDeadlineTimer &deadline)
{
    // A complete line is looked for first, so output from a process that has already exited is
    // still returned.
    while (!process.canReadLine()) {
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            return QString();
        // At least 1 ms, because a negative timeout would make waitForReadyRead wait without
        // limit.
        process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
    }
    return QString::fromUtf8(process.readLine()).trimmed();
}

} // namespace

clsPrivateBus::clsPrivateBus()
    : m_bHadPrevious(qEnvironmentVariableIsSet("DBUS_SYSTEM_BUS_ADDRESS")),
      m_previous(qgetenv("DBUS_SYSTEM_BUS_ADDRESS"))
{
    // Qt keeps connections by name for the whole process, and connectToBus returns an existing one
    // of the same name. A number per object ("private-bus-control-1", then "-2") keeps a later bus
    // from getting the connection of an earlier one.
    static int s_count = 0;
    m_connectionName = QStringLiteral("private-bus-control-%1").arg(++s_count);
}

clsPrivateBus::~clsPrivateBus()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
    Finish(m_daemon);
    if (m_bHadPrevious)
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_previous);
    else
        qunsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

void clsPrivateBus::Finish(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    // SIGKILL cannot be ignored, so the wait of up to 5 s is only for the process to be reaped.
    process.kill();
    process.waitForFinished(5000);
}

bool clsPrivateBus::Start(const QString &serviceDir, const QString &policy,
                          const QProcessEnvironment &environment)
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
    const QString services =
        serviceDir.isEmpty() ? QString()
                             : QStringLiteral("  <servicedir>%1</servicedir>\n").arg(serviceDir);
    file.write(
        QStringLiteral(
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
%2%3</busconfig>
)")
            .arg(m_dir.filePath(QStringLiteral("bus")), services,
                 policy.isEmpty() ? QStringLiteral(R"(  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
)")
                                  : policy)
            .toUtf8());
    file.close();

    DieWithParent(m_daemon);
    m_daemon.setProcessEnvironment(environment);
    // Its stderr is kept for the failure message (it also warns about fd limits when root).
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address")});
    m_address = FirstLine(m_daemon, QDeadlineTimer(kStartLimitMs));
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon did not start: %1 %2")
                      .arg(m_daemon.errorString(),
                           QString::fromLocal8Bit(m_daemon.readAllStandardError()));
        return false;
    }
    // Set only once the daemon is up, so a failed Start leaves the variable alone. Peers inherit
    // it from this process.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

bool clsPrivateBus::StartPeer(QProcess &process, const QString &program, const QStringList &args)
{
    DieWithParent(process);
    // Only stderr is passed through, so a peer's messages show in the test's output while its
    // stdout stays readable for "ready".
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, args);
    if (FirstLine(process, QDeadlineTimer(kStartLimitMs)) != QLatin1String("ready")) {
        m_error = QStringLiteral("%1 did not start: %2").arg(program, process.errorString());
        return false;
    }
    return true;
}

bool clsPrivateBus::Call(const QString &service, const QString &path, const QString &interface,
                         const QString &method, const QVariantList &args, QVariant *result,
                         QString *error)
{
    // The first call opens the connection; later ones get the same one back by its name.
    QDBusConnection bus = QDBusConnection::connectToBus(m_address, m_connectionName);
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(args);
    const QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        if (error)
            *error = reply.errorMessage();
        return false;
    }
    // A reply without arguments gives an invalid QVariant. After a failure *result keeps its old
    // value.
    if (result)
        *result = reply.arguments().value(0);
    return true;
}
