#include "modStoreUnit.h"

#include <QFileInfo>

#include "clsRegKey.h"
#include "clsSqliteStore.h"

qint32 StoreChangeCounter(qint64 *plChange)
{
    return clsSqliteStore::Instance().ChangeCounter(plChange);
}

void SetStoreWriter(const QString &program, const QString &comment, qint64 uid, bool journal)
{
    clsSqliteStore::Instance().SetWriter(program, comment, uid, journal);
}

void CloseStore()
{
    clsSqliteStore::Instance().Reopen();
}

QString StorePath()
{
    return clsSqliteStore::Instance().Path();
}

bool StoreFileMissing()
{
    const qint32 lResult = clsSqliteStore::Instance().CheckFileExists();
    return lResult == ERROR_CANTOPEN || lResult == ERROR_PATH_NOT_FOUND;
}

qint32 StoreTreeFault(bool bAnySize)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    if (!bAnySize && QFileInfo(store.Path()).size() > clsSqliteStore::kVerifiedWriteBytes)
        return ERROR_SUCCESS;
    QStringList findings;
    return store.VerifyTree(&findings);
}

QString StoreFailureText(qint32 lResult)
{
    if (lResult == srValueNotWritten)
        return QStringLiteral("a value could not be written (store %1)")
            .arg(clsSqliteStore::Instance().Path());
    return clsSqliteStore::Instance().FailureText(lResult);
}
