/*
 * Passes the settings model's store calls on to the one clsSqliteStore instance, adding a size
 * limit for the tree check and failure texts in the user's language.
 */
#include "modStoreUnit.h"

#include <QFileInfo>

#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "modTranslations.h"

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
    // Both codes count as missing; any other failure does not, so it is not taken for an empty
    // store.
    const qint32 lResult = clsSqliteStore::Instance().CheckFileExists();
    return lResult == ERROR_CANTOPEN || lResult == ERROR_PATH_NOT_FOUND;
}

qint32 StoreTreeFault(bool bAnySize)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    // Success here can also mean that the store was too large to check. A missing file has size 0
    // and goes on to VerifyTree.
    if (!bAnySize && QFileInfo(store.Path()).size() > clsSqliteStore::kVerifiedWriteBytes)
        return ERROR_SUCCESS;
    QStringList findings;
    return store.VerifyTree(&findings);
}

QString StoreFailureText(qint32 lResult)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    const QString text =
        lResult == srValueNotWritten
            ? QStringLiteral("a value could not be written (store %1)").arg(store.Path())
            : store.FailureText(lResult);
    // The store speaks English, as velreg and the helper do; the window and the headless run
    // say it in the user's language.
    return modTranslations::LocalStoreReason(text, {store.Path()});
}
