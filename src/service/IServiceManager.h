#pragma once

#include <QString>

// The operating system's service manager as the service commands need it: start, stop and the
// state of one named service. One implementation per platform; modService uses the current one.
class IServiceManager
{
public:
    virtual ~IServiceManager() = default;

    // True when the manager accepted the start request; does not wait for the service to run.
    virtual bool Start(const QString &name) = 0;
    // True when the service was stopped (or was not running); waits while it stops, bounded.
    virtual bool Stop(const QString &name) = 0;
    // -1 manager unreachable, -2 not installed, 0 state unknown, 1 stopped, 2 start pending,
    // 3 stop pending, 4 running.
    virtual qint32 State(const QString &name) = 0;
};

// The manager in force for this process; the systemd one unless another was installed.
IServiceManager &ServiceManager();
// Installs a manager (not owned; nullptr restores the systemd one). Returns the previous one.
IServiceManager *SetServiceManager(IServiceManager *manager);
