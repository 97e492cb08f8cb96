#pragma once

#include <pwd.h>
#include <unistd.h>

#include <QFile>

#include "TempStore.h"
#include "clsSqliteStore.h"

// Makes the store one that this process may read but not write, the way a root-owned store is
// for an account without the administrator right: the file and its folder lose their write
// bits and, when the test runs as root (who writes anyway), the process acts as "nobody" until
// this ends.
class clsReadOnlyStore
{
public:
    explicit clsReadOnlyStore(const TempStore &store) : m_store(store)
    {
        const QFile::Permissions read =
            QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
        const QFile::Permissions enter =
            QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
        QFile::setPermissions(store.path(), read);
        QFile::setPermissions(store.dirPath(), read | enter);
        if (::geteuid() == 0) {
            const passwd *nobody = ::getpwnam("nobody");
            if (!nobody || ::setresgid(nobody->pw_gid, nobody->pw_gid, 0) != 0)
                return;
            if (::setresuid(nobody->pw_uid, nobody->pw_uid, 0) != 0) {
                ::setresgid(0, 0, 0);
                return;
            }
            m_bAsNobody = true;
        }
        clsSqliteStore::Instance().Reopen();
    }
    ~clsReadOnlyStore()
    {
        if (m_bAsNobody) {
            ::setresuid(0, 0, 0);
            ::setresgid(0, 0, 0);
        }
        QFile::setPermissions(m_store.dirPath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(m_store.path(), QFile::ReadOwner | QFile::WriteOwner);
        clsSqliteStore::Instance().Reopen();
    }
    clsReadOnlyStore(const clsReadOnlyStore &) = delete;
    clsReadOnlyStore &operator=(const clsReadOnlyStore &) = delete;

    // Why the store cannot be made read-only here, or "".
    QString SkipReason() const
    {
        if (::geteuid() == 0)
            return QStringLiteral("cannot act as \"nobody\"");
        if (::access(QFile::encodeName(m_store.path()).constData(), R_OK) != 0)
            return QStringLiteral("the store's folder cannot be read by the test's account");
        return QString();
    }

private:
    const TempStore &m_store;
    bool m_bAsNobody = false;
};
