#pragma once

// What the history's files reach of the store's connection. Private to src/store.

#include <sqlite3.h>

#include "clsSqliteStore.h"

struct clsStoreHistoryAccess
{
    // The store's connection for reading (null for a store with no file or no tables yet).
    static qint32 Connect(sqlite3 **db)
    {
        clsSqliteStore &store = clsSqliteStore::Instance();
        *db = nullptr;
        const qint32 rc = store.connect(false);
        if (rc == clsSqliteStore::kNoDatabase)
            return 0;
        if (rc == 0 && store.m_bHasSchema)
            *db = store.m_db;
        return rc;
    }
    // A row of regmeta, inside the open write unit.
    static qint32 SetMeta(const char *name, qint64 value)
    {
        clsSqliteStore &store = clsSqliteStore::Instance();
        if (!store.m_db)
            return ERROR_INVALID_HANDLE;
        sqlite3_stmt *s = nullptr;
        int rc = sqlite3_prepare_v2(store.m_db,
                                    "INSERT INTO regmeta(name, value) VALUES(?1, ?2)"
                                    " ON CONFLICT(name) DO UPDATE SET value=excluded.value",
                                    -1, &s, nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
            sqlite3_bind_int64(s, 2, value);
            rc = sqlite3_step(s);
        }
        sqlite3_finalize(s);
        return rc == SQLITE_DONE ? 0 : store.failed(rc);
    }
};
