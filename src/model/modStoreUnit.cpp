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
    m_bOpen = lResult == 0;
    return lResult;
}

qint32 clsStoreWriteUnit::Commit(qint64 *plChange)
{
    qint32 lResult = StoreChangeCounter(plChange);
    if (lResult != 0)
        return lResult;
    lResult = clsSqliteStore::Instance().CommitTransaction();
    if (lResult == 0)
        m_bOpen = false;
    return lResult;
}

clsStoreReadUnit::clsStoreReadUnit() : m_lResult(clsSqliteStore::Instance().BeginRead()) {}

clsStoreReadUnit::~clsStoreReadUnit()
{
    if (m_lResult == 0)
        clsSqliteStore::Instance().EndRead();
}

qint32 StoreChangeCounter(qint64 *plChange)
{
    *plChange = -1;
    return 0;
}

QString StorePath()
{
    return clsSqliteStore::Instance().Path();
}

QString StoreFailureText(qint32 lResult)
{
    if (lResult == -1)
        return QStringLiteral("a value could not be written (store %1)")
            .arg(clsSqliteStore::Instance().Path());
    return QStringLiteral("%1 (store %2)")
        .arg(clsSqliteStore::ErrorText(lResult), clsSqliteStore::Instance().Path());
}
