#pragma once

#include <QString>

// How the service manager answered a start or a stop: accepted, or refused or failed with the
// manager's own words, so that the user is told why.
struct clsServiceResult
{
    bool m_bAccepted = false;
    // The manager's D-Bus error ("org.freedesktop.systemd1.NoSuchUnit") and its message, as they
    // came; both "" when it answered.
    QString m_strErrorName;
    QString m_strMessage;
    // The result of the job that ended otherwise than "done" ("failed", "timeout",
    // "dependency", ...); "" when none did.
    QString m_strJobResult;
    // A stop that was still going on when the wait for it ended.
    bool m_bStillStopping = false;

    static clsServiceResult Accepted() { return clsServiceResult{true, {}, {}, {}, false}; }
    static clsServiceResult Error(const QString &name, const QString &message)
    {
        return clsServiceResult{false, name, message, {}, false};
    }
};

// The operating system's service manager as the service commands need it: start, stop and the
// state of one named service. One implementation per platform; modService uses the current one.
class IServiceManager
{
public:
    virtual ~IServiceManager() = default;

    // Accepted when the manager took the start request and its job did not fail; waits for the
    // job a bounded time, not for the service to run.
    virtual clsServiceResult Start(const QString &name) = 0;
    // Accepted when the service was stopped (or was not running); waits while it stops, bounded.
    virtual clsServiceResult Stop(const QString &name) = 0;
    // -1 manager unreachable, -2 not installed, 0 state unknown, 1 stopped, 2 start pending,
    // 3 stop pending, 4 running.
    virtual qint32 State(const QString &name) = 0;
};

// The manager in force for this process; the systemd one unless another was installed.
IServiceManager &ServiceManager();
// Installs a manager (not owned; nullptr restores the systemd one). Returns the previous one.
IServiceManager *SetServiceManager(IServiceManager *manager);
