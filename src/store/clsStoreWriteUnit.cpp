#include "clsStoreWriteUnit.h"

#include "clsSqliteStore.h"

clsStoreWriteUnit::~clsStoreWriteUnit()
{
    if (m_bOpen)
        clsSqliteStore::Instance().RollbackTransaction();
}

qint32 clsStoreWriteUnit::Begin()
{
    const qint32 lResult = clsSqliteStore::Instance().BeginTransaction();
    m_bOpen = lResult == 0;
    return lResult;
}

qint32 clsStoreWriteUnit::Commit(qint64 *plChange)
{
    // Committed or undone by the store, the unit is over either way.
    m_bOpen = false;
    return clsSqliteStore::Instance().CommitTransaction(plChange);
}
