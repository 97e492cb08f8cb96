#pragma once

#include <QLockFile>
#include <QString>

// The per-user lock that keeps a second copy of the program from running. The lock lives in
// the user's runtime folder and is held for as long as this object lives.
class clsSingleInstance
{
public:
    // "velconfig.lock" in the user's runtime folder; without one, /run/velconfig.lock for root
    // and velconfig-UID.lock in the temporary folder for others.
    static QString DefaultLockPath();

    explicit clsSingleInstance(const QString &strLockPath = DefaultLockPath());

    // False when a live copy holds the lock. True when this process now holds it, also after
    // taking over a lock left by a copy that died, and when no lock file can be made at all
    // (a missing or unusable runtime folder must not keep the administrator out), and when the
    // lock file there belongs to another user.
    bool Acquire();

private:
    QString m_strPath;
    QLockFile m_lock;
};
