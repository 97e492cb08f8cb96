#pragma once

#include <QString>

#include "clsRegKey.h"
#include "clsStoreOperation.h"
#include "clsStoreReadUnit.h"
#include "clsStoreWriteUnit.h"

// The store work the settings model does as one unit: a Save is one write transaction, a load
// one read snapshot, and each notes the store's change counter so that a Save can tell whether
// another program wrote after the load.

// The result of a Save that found the store changed since the model was read.
inline constexpr qint32 kStoreChangedMeanwhile = srStoreChangedMeanwhile;

// The store's change counter in the current transaction; 0 for a store that does not exist.
qint32 StoreChangeCounter(qint64 *plChange);

// The store file in use.
QString StorePath();
// Who this process's writes are recorded as in the store's history: the program, a comment
// and, for a service writing for a caller, the caller's uid (-1: this process's). With
// journal, each write is also logged to the system journal, where one runs.
void SetStoreWriter(const QString &program, const QString &comment = QString(), qint64 uid = -1,
                    bool journal = false);
// Closes the store file; the next use opens it again (it may have been replaced meanwhile).
void CloseStore();
// The store file or its folder does not exist: a read sees an empty store then.
bool StoreFileMissing();
// 0 when the store's key tree keeps its rules (every key below its parent, at the path its name
// gives) or there is no store; else ERROR_REGISTRY_CORRUPT naming a broken key, or why the tree
// could not be read. One pass over the keys; unless bAnySize, only for a store small enough for
// a write to check it whole (clsSqliteStore::kVerifiedWriteBytes), so that a load of a store
// with a million keys does not pay a pass over all of them.
qint32 StoreTreeFault(bool bAnySize);
// A store failure in a few words, with the store's path ("disk full (store /var/...)").
QString StoreFailureText(qint32 lResult);
