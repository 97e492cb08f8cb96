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

// The name as folded equals folded: bytewise for ASCII, the common case, by FoldCase otherwise.
inline bool foldsTo(QByteArrayView name, QByteArrayView folded)
{
    if (std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; })) {
        if (name.size() != folded.size())
            return false;
        for (qsizetype i = 0; i < name.size(); ++i) {
            const char c = name[i];
            if ((c >= 'a' && c <= 'z' ? char(c - 32) : c) != folded[i])
                return false;
        }
        return true;
    }
    return clsSqliteStore::FoldCase(clsSqliteStore::FromUtf8(name)).toUtf8() == folded;
}

inline bool journalLeft(const std::string &dbPath)
{
    struct stat st;
    return ::stat((dbPath + "-journal").c_str(), &st) == 0 && st.st_size > 0;
}

} // namespace sqliteStore

// The full path CreateKey makes, level by level: level k is the key k levels below the root,
// those up to baseDepth the parent's. Folding never makes or removes a '\', so the path of each
// level is a prefix of the folded path and each key's own name the piece after its separator.
struct clsSqliteStore::PathLevels
{
    QByteArray folded;           // the folded full path, UTF-8
    QByteArray names;            // the path below the parent as given, UTF-8
    std::vector<qsizetype> ends; // ends[k]: where the path of level k + 1 ends in folded
    std::vector<qint64> ids;     // ids[k]: the key of level k + 1, -1 unknown
    int baseDepth = 0;
    int depth = 0;

    // False when the folded path does not have as many levels as the path given.
    bool split(const QString &foldedPath, QStringView sub, int parentDepth, int parts)
    {
        folded = foldedPath.toUtf8();
        names = sub.toUtf8();
        baseDepth = parentDepth;
        depth = parentDepth + parts;
        ends.reserve(size_t(depth));
        for (qsizetype i = 0; i < folded.size() && depth > 0; ++i)
            if (folded[i] == '\\')
                ends.push_back(i);
        if (depth > 0)
            ends.push_back(folded.size());
        ids.assign(size_t(depth), -1);
        return ends.size() == size_t(depth);
    }
    QByteArrayView levelPath(int level) const
    {
        return QByteArrayView(folded).first(level == 0 ? 0 : ends[size_t(level - 1)]);
    }
    // The folded name of the key of that level.
    QByteArrayView leafOf(int level) const
    {
        return levelPath(level).sliced(level == 1 ? 0 : ends[size_t(level - 2)] + 1);
    }
    // Where the name of the key below level starts in names.
    qsizetype nameStart(int level) const
    {
        qsizetype from = 0;
        for (int k = baseDepth + 1; k <= level; ++k)
            from = names.indexOf('\\', from) + 1;
        return from;
    }
    // The name that starts at *from in names, *from then the start of the next.
    QByteArrayView nextName(qsizetype *from) const
    {
        qsizetype to = names.indexOf('\\', *from);
        if (to < 0)
            to = names.size();
        const QByteArrayView name = QByteArrayView(names).sliced(*from, to - *from);
        *from = to + 1;
        return name;
    }
};
