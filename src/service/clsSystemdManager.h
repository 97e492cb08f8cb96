#pragma once

#include <QString>

#include "IServiceManager.h"

// Services as systemd units ("Vel" is vel.service), reached over D-Bus on the system bus.
// Every call connects afresh, so DBUS_SYSTEM_BUS_ADDRESS is honoured each time it is read. A
// start or stop runs a local event loop while it waits for its job, where systemd's signals
// arrive: the window runs it off its GUI thread, whose other events must not run meanwhile.
class clsSystemdManager : public IServiceManager
{
public:
    static constexpr int kDefaultStopLimitMs = 60000;
    static constexpr int kDefaultStartLimitMs = 10000;
    static constexpr int kPollIntervalMs = 5;

    clsServiceResult Start(const QString &name) override;
    clsServiceResult Stop(const QString &name) override;
    qint32 State(const QString &name) override;

    // How long Stop waits at most for the unit to leave its stopping state.
    int StopLimit() const { return m_stopLimitMs; }
    void SetStopLimit(int ms) { m_stopLimitMs = ms; }
    // How long Start waits at most for its job to end; a job still running then is taken as a
    // start under way.
    int StartLimit() const { return m_startLimitMs; }
    void SetStartLimit(int ms) { m_startLimitMs = ms; }

    // "Vel" -> "vel.service".
    static QString UnitName(const QString &name);
    // The system bus: $DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
    static QString SystemBusAddress();

private:
    int m_stopLimitMs = kDefaultStopLimitMs;
    int m_startLimitMs = kDefaultStartLimitMs;
};
