/*
 * Scopes for store transactions and read snapshots, plus a few direct queries to the store. In
 * both units m_bOpen records whether there is something left to end, so leaving the scope early,
 * even by an exception, still closes it.
 */
#include "modStoreUnit.h"

#include "clsRegKey.h"
#include "clsSqliteStore.h"

clsStoreWriteUnit::~clsStoreWriteUnit()
{
    if (m_bOpen)
        clsSqliteStore::Instance().RollbackTransaction();
}

qint32 clsStoreWriteUnit::Begin()
{
    const qint32 lResult = clsSqliteStore::Instance().BeginTransaction();
    // A failed begin leaves the unit closed, so the destructor does not roll back a transaction
    // this unit never started.
    m_bOpen = lResult == 0;
    return lResult;
}

qint32 clsStoreWriteUnit::Commit(qint64 *plChange)
{
    // Committed or undone by the store, the unit is over either way.
    m_bOpen = false;
    return clsSqliteStore::Instance().CommitTransaction(plChange);
}

clsStoreReadUnit::clsStoreReadUnit() : m_lResult(clsSqliteStore::Instance().BeginRead())
{
    m_bOpen = m_lResult == 0;
}

clsStoreReadUnit::~clsStoreReadUnit()
{
    End();
}

// Can be called repeatedly: only the first call ends the read, later ones return the same code. If
// the read never began, that is the code from BeginRead.
qint32 clsStoreReadUnit::End()
{
    if (m_bOpen) {
        m_bOpen = false;
        m_lResult = clsSqliteStore::Instance().EndRead();
    }
    return m_lResult;
}

qint32 StoreChangeCounter(qint64 *plChange)
{
    return clsSqliteStore::Instance().ChangeCounter(plChange);
}

QString StorePath()
{
    return clsSqliteStore::Instance().Path();
}

QString StoreFailureText(qint32 lResult)
{
    // The engine's write returns -1 when a provider fails without giving a store code.
    if (lResult == -1)
        return QStringLiteral("a value could not be written (store %1)")
            .arg(clsSqliteStore::Instance().Path());
    return clsSqliteStore::Instance().FailureText(lResult);
}
