#pragma once

// What the files of clsSqliteStore share: constants, statement guards and bind helpers. Private
// to src/store.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <QFile>
#include <QStringDecoder>
#include <QtEndian>

#include <sqlite3.h>

#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "modChecksumVfs.h"

namespace sqliteStore {

// A key's place in export order: its folded path with U+0001 for the separator.
#define kTreeOrder "replace(folded, '\\', char(1))"
#define kTreeOrderOfK "replace(k.folded, '\\', char(1))"

inline constexpr char kDefaultPath[] = "/var/lib/vel/registry.db";
// How to go on from a damaged store, in every message that reports one.
inline constexpr char kDamageAdvice[] =
    "run \"velreg check\" to see what is affected, \"velreg salvage "
    "FILE.reg\" to save what can still be read, or restore the store "
    "from a backup";
// The first bytes of every SQLite database file.
inline constexpr char kSqliteMagic[] = "SQLite format 3";
inline constexpr qsizetype kHeaderBytes = 100;
inline constexpr int kBusyTimeoutMs = 5000;
inline constexpr int kMaxKeyNameLength = 255;
inline constexpr qint64 kRootId = 0;

// Resets a cached statement when the operation that used it returns.
class StmtGuard
{
public:
    explicit StmtGuard(sqlite3_stmt *s) : m_s(s) {}
    ~StmtGuard()
    {
        if (m_s) {
            sqlite3_reset(m_s);
            sqlite3_clear_bindings(m_s);
        }
    }
    StmtGuard(const StmtGuard &) = delete;
    StmtGuard &operator=(const StmtGuard &) = delete;

private:
    sqlite3_stmt *m_s;
};

inline void bindText(sqlite3_stmt *s, int index, QByteArrayView utf8)
{
    // Never a null pointer: SQLite binds that as NULL, not as the empty text.
    sqlite3_bind_text(s, index, utf8.isNull() ? "" : utf8.data(), int(utf8.size()), SQLITE_STATIC);
}

inline QString columnText(sqlite3_stmt *s, int col)
{
    return clsSqliteStore::FromUtf8(QByteArrayView(
        reinterpret_cast<const char *>(sqlite3_column_text(s, col)), sqlite3_column_bytes(s, col)));
}

// The column's text as its UTF-8 bytes, valid until the next step.
inline QByteArrayView columnBytes(sqlite3_stmt *s, int col)
{
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(s, col));
    return QByteArrayView(text, sqlite3_column_bytes(s, col));
}

// The column's bytes as stored, valid until the next step.
inline QByteArrayView columnBlob(sqlite3_stmt *s, int col)
{
    const char *data = static_cast<const char *>(sqlite3_column_blob(s, col));
    return QByteArrayView(data, sqlite3_column_bytes(s, col));
}

inline std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// The reason a file or folder cannot be written, from access()'s errno.
inline qint32 writeRefusal(int err)
{
    return err == EROFS ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED;
}

// A name holding U+0000 or U+0001 would sort against the separator of kTreeOrder.
inline bool hasControlName(QByteArrayView utf8)
{
    return utf8.contains('\0') || utf8.contains('\x01');
}

inline bool journalLeft(const std::string &dbPath)
{
    struct stat st;
    return ::stat((dbPath + "-journal").c_str(), &st) == 0 && st.st_size > 0;
}

} // namespace sqliteStore
