#pragma once

#include <QString>

#include "IServiceManager.h"

// Services as systemd units ("Vel" is vel.service), reached over D-Bus on the system bus.
// Every call connects afresh, so DBUS_SYSTEM_BUS_ADDRESS is honoured each time it is read.
class clsSystemdManager : public IServiceManager
{
public:
    static constexpr int kDefaultStopLimitMs = 60000;
    static constexpr int kPollIntervalMs = 5;

    bool Start(const QString &name) override;
    bool Stop(const QString &name) override;
    qint32 State(const QString &name) override;

    // How long Stop waits at most for the unit to leave its stopping state.
    int StopLimit() const { return m_stopLimitMs; }
    void SetStopLimit(int ms) { m_stopLimitMs = ms; }

    // "Vel" -> "vel.service".
    static QString UnitName(const QString &name);
    // The system bus: $DBUS_SYSTEM_BUS_ADDRESS, else the standard socket.
    static QString SystemBusAddress();

private:
    int m_stopLimitMs = kDefaultStopLimitMs;
};
