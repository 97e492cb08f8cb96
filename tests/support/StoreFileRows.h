#pragma once

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

#include "modChecksumVfs.h"

// The first column of every row sql gives on the store file at path, read with SQLite alone
// (no checksum layer), so a test can look at the pages and rows of a damaged file.
inline QList<qint64> StoreFileColumn(const QString &path, const char *sql)
{
    QList<qint64> values;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK)
            while (sqlite3_step(s) == SQLITE_ROW)
                values.append(sqlite3_column_int64(s, 0));
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return values;
}

// Runs each statement on the store file at path through the checksum layer, as every writer of a
// store must, in a connection of its own: what another program does to the file. False, with
// the statement and SQLite's message on the test log, at the first that fails.
inline bool StoreFileExecute(const QString &path, const QStringList &sql)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE,
                              modChecksumVfs::Register()) == SQLITE_OK;
    for (const QString &statement : sql) {
        if (ok && sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr) !=
                      SQLITE_OK) {
            qWarning("%s: %s", qPrintable(statement), sqlite3_errmsg(db));
            ok = false;
        }
    }
    sqlite3_close(db);
    return ok;
}
