#pragma once

// What the history's files reach of the store's connection. Private to src/store.

#include <sqlite3.h>

#include "clsSqliteStore.h"
#include "clsSqliteStore_p.h"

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
    // A statement of the store's cache for its open connection: prepared once per connection,
    // reset by the caller (StmtGuard), finalized when the connection closes.
    static qint32 Prepare(const char *sql, sqlite3_stmt **s)
    {
        return clsSqliteStore::Instance().stmt(sql, s);
    }
    // A row of regmeta, inside the open write unit.
    static qint32 SetMeta(const char *name, qint64 value)
    {
        clsSqliteStore &store = clsSqliteStore::Instance();
        if (!store.m_db)
            return ERROR_INVALID_HANDLE;
        sqlite3_stmt *s = nullptr;
        if (const qint32 e = store.stmt("INSERT INTO regmeta(name, value) VALUES(?1, ?2)"
                                        " ON CONFLICT(name) DO UPDATE SET value=excluded.value",
                                        &s))
            return e;
        sqliteStore::StmtGuard guard(s);
        sqlite3_bind_text(s, 1, name, -1, SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, value);
        return store.stepDone(s);
    }
};
