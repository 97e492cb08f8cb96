#pragma once

#include <memory>

#include <QProcess>
#include <QString>
#include <QStringList>

#include "clsPrivateBus.h"

// A private D-Bus daemon with a fake systemd manager on it (fake_systemd), for as long as it
// lives; DBUS_SYSTEM_BUS_ADDRESS points at it meanwhile and is put back afterwards. Link the
// test with velfakesystemd.
//
//     clsFakeSystemd systemd;
//     QVERIFY2(systemd.Start(), qPrintable(systemd.Error()));
//     QVERIFY(systemd.SetUnit("vel.service", "active"));
class clsFakeSystemd
{
public:
    clsFakeSystemd() = default;
    ~clsFakeSystemd();
    clsFakeSystemd(const clsFakeSystemd &) = delete;
    clsFakeSystemd &operator=(const clsFakeSystemd &) = delete;

    // Starts the bus and the manager; false with Error() set when either did not come up.
    bool Start();
    QString Error() const { return m_error; }
    QString Address() const { return m_bus.Address(); }

    // The unit's state: "missing" (not loaded, LoadState "not-found"), "gone" (unknown even to
    // LoadUnit), "broken" (its properties cannot be read) or an ActiveState ("inactive",
    // "failed", "activating", "active", "deactivating", "reloading", ...).
    bool SetUnit(const QString &unit, const QString &state);
    QString UnitState(const QString &unit);
    // How long a start stays "activating", a stopped unit stays running before it begins to
    // stop, and stays "deactivating"; -1 for a start or stop that never ends.
    bool SetTimes(int startMs, int stopBeginMs, int stopMs);
    // Whether StartUnit and StopUnit answer with an access-denied error.
    bool SetRefuse(bool bStart, bool bStop);
    // Makes StartUnit (bStart) and StopUnit (bStop) answer with that D-Bus error and message.
    bool SetRefusal(bool bStart, bool bStop, const QString &error, const QString &message);
    // How the start and stop jobs that change a unit end: "done" (the default), or "failed",
    // "timeout", "dependency", ..., which leaves a started unit "failed".
    bool SetJobResult(const QString &result);
    // The manager calls received: "StartUnit vel.service replace [interactive]", ...
    QStringList Calls();
    // Only the StartUnit and StopUnit calls.
    QStringList JobCalls();
    bool ClearCalls();

    // Ends the manager and leaves the bus running (the manager is then unreachable).
    void StopManager();

private:
    bool Control(const QString &method, const QVariantList &args, QVariant *result = nullptr);

    clsPrivateBus m_bus;
    QProcess m_manager;
    QString m_error;
};
