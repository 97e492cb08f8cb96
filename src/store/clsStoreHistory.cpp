// The history's capture: SQLite's pre-update hook notes what a write transaction changes in
// the store's tables; the write turns that into one revision before it commits.
#include "clsStoreHistory.h"

#include <algorithm>
#include <limits>
#include <pwd.h>
#include <unistd.h>
#include <unordered_map>
#include <zlib.h>

#include <QDataStream>
#include <QDateTime>
#include <QHash>

#include <sqlite3.h>

#include "clsSqliteStore_p.h"
#include "clsStoreHistory_p.h"
#include "modStoreJournal.h"

using sqliteStore::StmtGuard;

namespace {

// Columns as every layout of the store has them (leaf came last, by ALTER TABLE).
enum KeyColumn { kcParent = 1, kcName = 2, kcFolded = 3 };
enum ValueColumn { vcKey = 1, vcName = 2, vcFolded = 3, vcType = 4, vcData = 5 };

const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS reghistory(rev INTEGER PRIMARY KEY, time INTEGER NOT NULL,"
    " uid INTEGER NOT NULL, user TEXT NOT NULL, program TEXT NOT NULL, comment TEXT NOT NULL,"
    " changes INTEGER NOT NULL, bytes INTEGER NOT NULL, data BLOB NOT NULL)";
const char kInsertRevision[] =
    "INSERT OR REPLACE INTO reghistory(rev, time, uid, user, program, comment, changes, bytes,"
    " data) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
// A key, and one with its parent: the path of most keys a write touches comes from two levels.
const char kKeyOnly[] = "SELECT parent, name, folded FROM regkey WHERE id=?1";
const char kKeyRow[] = "SELECT k.parent, k.name, k.folded, p.parent, p.name FROM regkey k"
                       " LEFT JOIN regkey p ON p.id=k.parent AND p.id<>0 WHERE k.id=?1";
const char kCreatedKeys[] = "SELECT parent, name, folded FROM regkey WHERE id>?1 AND parent<=?1";
// regmeta holds a handful of rows: all of them is the simplest read of the bounds.
const char kMeta[] = "SELECT name, value FROM regmeta";
const char kCountKept[] = "SELECT count(*), coalesce(sum(bytes), 0) FROM reghistory";
const char kOldestFirst[] = "SELECT rev, bytes FROM reghistory ORDER BY rev";
const char kDropOldest[] = "DELETE FROM reghistory WHERE rev IN (SELECT rev FROM reghistory"
                           " WHERE rev<?2 ORDER BY rev LIMIT ?1) RETURNING bytes";
const char kFileBytes[] =
    "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()";

qint32 mapped(sqlite3 *db, int rc)
{
    return clsSqliteStore::MapSqliteError(rc, sqlite3_system_errno(db));
}

QByteArray bytesOf(sqlite3_value *v)
{
    return QByteArray(static_cast<const char *>(sqlite3_value_blob(v)), sqlite3_value_bytes(v));
}

void bindBlob(sqlite3_stmt *s, int index, const QByteArray &data)
{
    sqlite3_bind_blob(s, index, data.isEmpty() ? "" : data.constData(), int(data.size()),
                      SQLITE_TRANSIENT);
}

void bindString(sqlite3_stmt *s, int index, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    sqlite3_bind_text(s, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// qCompress's format (the length, big-endian, then a zlib stream), which qUncompress reads,
// with a window no larger than the data: qCompress sets up its full one for every call, 45 us
// of a revision of a few hundred bytes, against 3 us for this at the same size of output.
// Level 1: a Save of 1,000 changed values packs in half the time of level 6, and a bulk
// import's history stays near 1% of the store (0.9% at level 6).
QByteArray pack(const QByteArray &raw)
{
    int windowBits = 9;
    while (windowBits < 15 && (qsizetype(1) << windowBits) < raw.size())
        ++windowBits;
    z_stream z{};
    if (raw.size() > qsizetype(std::numeric_limits<uInt>::max() / 2) ||
        deflateInit2(&z, 1, Z_DEFLATED, windowBits, std::max(1, windowBits - 7),
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return qCompress(raw, 1);
    QByteArray out(4 + qsizetype(deflateBound(&z, uLong(raw.size()))), Qt::Uninitialized);
    qToBigEndian(quint32(raw.size()), out.data());
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
    z.avail_in = uInt(raw.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data() + 4);
    z.avail_out = uInt(out.size() - 4);
    const int rc = deflate(&z, Z_FINISH);
    out.resize(4 + qsizetype(z.total_out));
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : qCompress(raw, 1);
}

// A key's path below the root, UTF-8: in the case it was created with, and folded as the store
// keeps it (regkey.folded), which orders the changes.
struct KeyPath
{
    QByteArray path;
    QByteArray folded;
};

// The path of each key id the capture names: of keys the transaction deleted from the capture
// itself, of the others from the store, a key with its parent by one look-up when many keys
// want one.
class PathResolver
{
public:
    // keys: about how many keys want a path. A key's look-up with its parent takes 7.5k
    // instructions against 9k for the two alone, but 65k more to prepare: it pays from about
    // 40 keys on.
    explicit PathResolver(size_t keys) : m_bWithParents(keys >= 40)
    {
        m_known.emplace(0, KeyPath());
    }
    void Deleted(qint64 id, qint64 parent, QByteArray name, QByteArray folded)
    {
        m_rows.emplace(id, Row{parent, std::move(name), std::move(folded)});
    }
    qint32 Resolve(qint64 id, const KeyPath **out, int depth = 0)
    {
        if (const auto it = m_known.find(id); it != m_known.end()) {
            *out = &it->second;
            return 0;
        }
        // A loop of parents is a damaged store, never a walk without end.
        if (depth > clsSqliteStore::kMaxKeyDepth)
            return ERROR_REGISTRY_CORRUPT;
        Row row;
        Row parentRow;
        bool withParent = false;
        if (auto node = m_rows.extract(id))
            row = std::move(node.mapped());
        else if (const qint32 e = lookUp(id, &row, &parentRow, &withParent))
            return e;
        if (row.parent == id)
            return ERROR_REGISTRY_CORRUPT;
        if (withParent && !m_known.count(row.parent)) {
            // Its folded path is the key's up to the last separator (folded names hold none).
            const KeyPath *grand = nullptr;
            if (const qint32 e = Resolve(parentRow.parent, &grand, depth + 1))
                return e;
            m_known.emplace(
                row.parent,
                KeyPath{join(grand->path, parentRow.name),
                        row.folded.left(std::max<qsizetype>(row.folded.lastIndexOf('\\'), 0))});
        }
        const KeyPath *parent = nullptr;
        if (const qint32 e = Resolve(row.parent, &parent, depth + 1))
            return e;
        *out = &m_known.emplace(id, KeyPath{join(parent->path, row.name), std::move(row.folded)})
                    .first->second;
        return 0;
    }
    static QByteArray join(const QByteArray &base, const QByteArray &name)
    {
        if (base.isEmpty())
            return name;
        // One allocation: base + '\\' + name took two, a fifth of a key's look-up.
        QByteArray path(base.size() + 1 + name.size(), Qt::Uninitialized);
        char *out = std::copy(base.cbegin(), base.cend(), path.data());
        *out++ = '\\';
        std::copy(name.cbegin(), name.cend(), out);
        return path;
    }

private:
    struct Row
    {
        qint64 parent = 0;
        QByteArray name;
        QByteArray folded;
    };
    qint32 lookUp(qint64 id, Row *row, Row *parentRow, bool *withParent) const
    {
        sqlite3_stmt *s = nullptr;
        if (const qint32 e =
                clsStoreHistoryAccess::Prepare(m_bWithParents ? kKeyRow : kKeyOnly, &s))
            return e;
        StmtGuard guard(s);
        sqlite3_bind_int64(s, 1, id);
        const int step = sqlite3_step(s);
        if (step != SQLITE_ROW)
            return step == SQLITE_DONE ? ERROR_REGISTRY_CORRUPT
                                       : mapped(sqlite3_db_handle(s), step);
        row->parent = sqlite3_column_int64(s, 0);
        row->name = sqliteStore::columnBytes(s, 1).toByteArray();
        row->folded = sqliteStore::columnBytes(s, 2).toByteArray();
        *withParent = m_bWithParents && sqlite3_column_type(s, 3) != SQLITE_NULL;
        if (*withParent) {
            parentRow->parent = sqlite3_column_int64(s, 3);
            parentRow->name = sqliteStore::columnBytes(s, 4).toByteArray();
        }
        return 0;
    }

    std::unordered_map<qint64, Row> m_rows;      // of deleted keys, and those scanned for
    std::unordered_map<qint64, KeyPath> m_known; // nodes stay put: out pointers last
    bool m_bWithParents;
};

// Export order of folded paths, UTF-8, as Order() gives it for their text: the separator
// lowest, then UTF-16 order (which puts U+E000..U+FFFF after the characters beyond U+FFFF).
bool orderLess(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        auto x = quint8(a[i]);
        auto y = quint8(b[i]);
        const auto rank = [](quint8 c) -> int {
            if (c == '\\')
                return 1;
            // Lead bytes of U+E000..U+FFFF after those of 4-byte sequences (0xF0..0xF4).
            return c == 0xEE || c == 0xEF ? c + 0x10 : c;
        };
        if (rank(x) != rank(y))
            return rank(x) < rank(y);
    }
    return a.size() < b.size();
}

// A revision's changes in the form Decode reads: QDataStream's of Qt 6.0, big-endian.
class ChangeWriter
{
public:
    explicit ChangeWriter(qsizetype size) { m_raw.reserve(size); }
    void Byte(quint8 v) { m_raw.append(char(v)); }
    void Word(quint32 v)
    {
        char b[4];
        qToBigEndian(v, b);
        m_raw.append(b, 4);
    }
    void Long(quint64 v)
    {
        char b[8];
        qToBigEndian(v, b);
        m_raw.append(b, 8);
    }
    // QDataStream writes a null byte array as the length 0xffffffff.
    void Bytes(const QByteArray &v)
    {
        Word(v.isNull() ? 0xffffffffu : quint32(v.size()));
        m_raw.append(v);
    }
    // Bytes the hook took from SQLite, for which an empty value is always a null one.
    void Captured(QByteArrayView v)
    {
        Word(v.isEmpty() ? 0xffffffffu : quint32(v.size()));
        m_raw.append(v);
    }
    QByteArray &raw() { return m_raw; }

private:
    QByteArray m_raw;
};

// The bounds of the history and what it holds, read before a new revision goes in.
struct Bounds
{
    qint64 revisions = clsStoreHistory::kDefaultRevisions;
    qint64 bytes = 0;   // 0: automatic
    bool known = false; // kept and keptBytes are what reghistory holds
    qint64 kept = 0;
    qint64 keptBytes = 0;
};

qint32 readBounds(sqlite3 *db, qint64 rev, Bounds *b)
{
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = clsStoreHistoryAccess::Prepare(kMeta, &s))
        return e;
    StmtGuard guard(s);
    qint64 keptRev = -1;
    b->kept = -1;
    b->keptBytes = -1;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        const QByteArrayView name = sqliteStore::columnBytes(s, 0);
        const qint64 value = sqlite3_column_int64(s, 1);
        if (name == "HistoryRevisions")
            b->revisions = std::max<qint64>(value, 1);
        else if (name == "HistoryBytes")
            b->bytes = value;
        else if (name == "HistoryKept")
            b->kept = value;
        else if (name == "HistoryKeptBytes")
            b->keptBytes = value;
        else if (name == "HistoryKeptRev")
            keptRev = value;
    }
    if (step != SQLITE_DONE)
        return mapped(db, step);
    // Every write advances the counter by one: counts noted by the write before this one are
    // what reghistory holds; a writer that left them as they were (an earlier version, or one
    // with history off) had them counted anew.
    b->known = b->kept >= 0 && b->keptBytes >= 0 && keptRev == rev - 1;
    return 0;
}

qint32 stepRow(sqlite3 *db, const char *sql, qint64 *a, qint64 *b)
{
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = clsStoreHistoryAccess::Prepare(sql, &s))
        return e;
    StmtGuard guard(s);
    const int step = sqlite3_step(s);
    if (step != SQLITE_ROW)
        return mapped(db, step);
    *a = sqlite3_column_int64(s, 0);
    if (b)
        *b = sqlite3_column_int64(s, 1);
    return 0;
}

qint32 setKept(qint64 rev, const Bounds &b)
{
    if (const qint32 e = clsStoreHistoryAccess::SetMeta("HistoryKept", b.kept))
        return e;
    if (const qint32 e = clsStoreHistoryAccess::SetMeta("HistoryKeptBytes", b.keptBytes))
        return e;
    return clsStoreHistoryAccess::SetMeta("HistoryKeptRev", rev);
}

// A key the transaction created whose parent existed before it (the floor: ids above it are
// the transaction's).
struct CreatedKey
{
    qint64 parent;
    QByteArray name;
    QByteArray folded;
};

qint32 createdKeys(sqlite3 *db, qint64 floor, std::vector<CreatedKey> *out)
{
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = clsStoreHistoryAccess::Prepare(kCreatedKeys, &s))
        return e;
    StmtGuard guard(s);
    sqlite3_bind_int64(s, 1, floor);
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW)
        out->push_back({sqlite3_column_int64(s, 0), sqliteStore::columnBytes(s, 1).toByteArray(),
                        sqliteStore::columnBytes(s, 2).toByteArray()});
    return step == SQLITE_DONE ? 0 : mapped(db, step);
}

// How many of the oldest revisions (before rev) must go for the history to be within both
// bounds again.
qint32 countOver(sqlite3 *db, qint64 rev, qint64 limit, const Bounds &b, qint64 *over)
{
    *over = 0;
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = clsStoreHistoryAccess::Prepare(kOldestFirst, &s))
        return e;
    StmtGuard guard(s);
    int step = SQLITE_ROW;
    qint64 kept = b.kept;
    qint64 keptBytes = b.keptBytes;
    while (kept > 1 && (kept > b.revisions || keptBytes > limit)) {
        if ((step = sqlite3_step(s)) != SQLITE_ROW || sqlite3_column_int64(s, 0) >= rev)
            break;
        ++*over;
        kept -= 1;
        keptBytes -= sqlite3_column_int64(s, 1);
    }
    return step == SQLITE_ROW || step == SQLITE_DONE ? 0 : mapped(db, step);
}

// Drops the oldest n revisions older than rev by one statement, minding what they held.
qint32 dropOldest(sqlite3 *db, qint64 n, qint64 rev, Bounds *b)
{
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = clsStoreHistoryAccess::Prepare(kDropOldest, &s))
        return e;
    StmtGuard guard(s);
    sqlite3_bind_int64(s, 1, n);
    sqlite3_bind_int64(s, 2, rev);
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        b->kept -= 1;
        b->keptBytes -= sqlite3_column_int64(s, 0);
    }
    return step == SQLITE_DONE ? 0 : mapped(db, step);
}

// Drops the oldest revisions while the history is beyond either bound (the newest is always
// kept: a write never goes without its revision), then notes what it holds.
qint32 prune(sqlite3 *db, qint64 rev, qint64 bytes, Bounds b)
{
    if (b.known) {
        b.kept += 1;
        b.keptBytes += bytes;
    } else if (const qint32 e = stepRow(db, kCountKept, &b.kept, &b.keptBytes)) {
        return e;
    }
    qint64 limit = b.bytes;
    // The automatic bound is never below the minimum: the file's size matters only above it.
    if (limit <= 0) {
        limit = clsStoreHistory::kMinAutoBytes;
        qint64 file = 0;
        if (b.keptBytes > limit && stepRow(db, kFileBytes, &file, nullptr) == 0)
            limit = std::max(limit, file / 4);
    }
    // At the bound of revisions each write drops one, by count alone.
    if (b.kept > b.revisions && b.keptBytes <= limit) {
        if (const qint32 e = dropOldest(db, b.kept - b.revisions, rev, &b))
            return e;
    }
    if (b.kept > 1 && (b.kept > b.revisions || b.keptBytes > limit)) {
        qint64 over = 0;
        if (const qint32 e = countOver(db, rev, limit, b, &over))
            return e;
        if (over > 0) {
            if (const qint32 e = dropOldest(db, over, rev, &b))
                return e;
        }
    }
    return setKept(rev, b);
}

} // namespace

// What the open write transaction changed, as the pre-update hook saw it.
struct clsStoreHistory::Capture
{
    // Keys the transaction created have ids above the floor (regkey ids only grow), so their
    // values need no entry: undoing the key that holds them removes them.
    qint64 floor = std::numeric_limits<qint64>::max();
    struct DeletedKey
    {
        qint64 id;
        qint64 parent;
        QByteArray name;
        QByteArray folded;
    };
    std::vector<DeletedKey> deletedKeys;
    // The bytes of the values' names and data, one after another: a value touched costs two
    // small allocations less each, and a bulk Save's capture a third of its memory.
    QByteArray bytes;
    struct Span
    {
        qsizetype at = 0;
        qsizetype size = 0;
    };
    QByteArrayView View(Span span) const
    {
        return QByteArrayView(bytes).sliced(span.at, span.size);
    }
    // The first and the last state of each value the transaction touched, in the order first
    // touched.
    struct Touched
    {
        qint64 key = 0;
        Span name;
        Span oldData;
        Span newData;
        qint64 oldId = 0;
        qint64 newId = 0;
        quint32 oldType = 0;
        quint32 newType = 0;
        bool hadOld = false;
        bool hasNew = false;
    };
    bool Changed(const Touched &t) const
    {
        // A value made anew with its old data still moved in its key's order.
        return t.hadOld != t.hasNew || (t.hadOld && (t.oldType != t.newType || t.oldId != t.newId ||
                                                     View(t.oldData) != View(t.newData)));
    }
    std::vector<Touched> values;
    using ValueId = std::pair<qint64, QByteArray>; // key, folded name
    QHash<ValueId, size_t> byValue;
    int failure = SQLITE_OK; // a column the hook could not read: the write cannot be recorded

    void Clear()
    {
        floor = std::numeric_limits<qint64>::max();
        // A bulk import's capture is large: its memory goes with it.
        std::vector<DeletedKey>().swap(deletedKeys);
        std::vector<Touched>().swap(values);
        decltype(byValue)().swap(byValue);
        QByteArray().swap(bytes);
        failure = SQLITE_OK;
    }
    Span Keep(sqlite3_value *v)
    {
        const Span span{bytes.size(), sqlite3_value_bytes(v)};
        bytes.append(static_cast<const char *>(sqlite3_value_blob(v)), span.size);
        return span;
    }
    sqlite3_value *Column(sqlite3 *db, bool old, int column)
    {
        sqlite3_value *v = nullptr;
        const int rc =
            old ? sqlite3_preupdate_old(db, column, &v) : sqlite3_preupdate_new(db, column, &v);
        if (rc != SQLITE_OK || !v) {
            if (failure == SQLITE_OK)
                failure = rc != SQLITE_OK ? rc : SQLITE_MISUSE;
            return nullptr;
        }
        return v;
    }
    void TypeAndData(sqlite3 *db, bool old, quint32 *type, Span *data)
    {
        sqlite3_value *t = Column(db, old, vcType);
        sqlite3_value *d = Column(db, old, vcData);
        if (t && d) {
            *type = quint32(sqlite3_value_int64(t));
            *data = Keep(d);
        }
    }
    void Key(sqlite3 *db, int op, qint64 oldRowid, qint64 newRowid)
    {
        if (op == SQLITE_INSERT) {
            floor = std::min(floor, newRowid - 1);
        } else if (op == SQLITE_DELETE && oldRowid <= floor) {
            sqlite3_value *parent = Column(db, true, kcParent);
            sqlite3_value *name = Column(db, true, kcName);
            sqlite3_value *folded = Column(db, true, kcFolded);
            if (parent && name && folded)
                deletedKeys.push_back(
                    {oldRowid, sqlite3_value_int64(parent), bytesOf(name), bytesOf(folded)});
        }
    }
    void Value(sqlite3 *db, int op, qint64 oldRowid, qint64 newRowid)
    {
        const bool inserted = op == SQLITE_INSERT;
        sqlite3_value *key = Column(db, !inserted, vcKey);
        if (!key || sqlite3_value_int64(key) > floor)
            return;
        sqlite3_value *folded = Column(db, !inserted, vcFolded);
        if (!folded)
            return;
        const qint64 keyId = sqlite3_value_int64(key);
        const qsizetype known = byValue.size();
        size_t &index = byValue[ValueId(keyId, bytesOf(folded))];
        if (byValue.size() != known) {
            index = values.size();
            Touched t;
            t.key = keyId;
            t.hadOld = !inserted;
            sqlite3_value *name = Column(db, !inserted, vcName);
            if (name)
                t.name = Keep(name);
            if (t.hadOld) {
                TypeAndData(db, true, &t.oldType, &t.oldData);
                t.oldId = oldRowid;
            }
            values.push_back(std::move(t));
        }
        Touched &t = values[index];
        t.hasNew = op != SQLITE_DELETE;
        t.newId = inserted ? newRowid : oldRowid;
        if (t.hasNew)
            TypeAndData(db, false, &t.newType, &t.newData);
    }
};

clsStoreHistory::clsStoreHistory() : m_pCapture(std::make_unique<Capture>()) {}

clsStoreHistory::~clsStoreHistory() = default;

void clsStoreHistory::preupdate(void *self, sqlite3 *db, int op, const char *database,
                                const char *table, long long oldRowid, long long newRowid)
{
    auto *history = static_cast<clsStoreHistory *>(self);
    if (!history->m_bActive || std::strcmp(database, "main") != 0)
        return;
    if (std::strcmp(table, "regvalue") == 0)
        history->m_pCapture->Value(db, op, oldRowid, newRowid);
    else if (std::strcmp(table, "regkey") == 0)
        history->m_pCapture->Key(db, op, oldRowid, newRowid);
}

void clsStoreHistory::SetWriter(const QString &program, const QString &comment, qint64 uid,
                                bool journal)
{
    m_strProgram = program;
    m_strComment = comment;
    m_lUid = uid;
    m_bJournal = journal;
}

void clsStoreHistory::Committed()
{
    if (m_bJournal && m_cRecorded.rev > 0)
        modStoreJournal::LogRevision(m_cRecorded, clsSqliteStore::Instance().Path());
    m_cRecorded = Revision();
    m_bActive = false;
}

qint32 clsStoreHistory::BeginWrite(sqlite3 *db)
{
    m_bActive = s_bOn;
    if (!m_bActive)
        return 0;
    if (m_pHooked != db) {
        sqlite3_preupdate_hook(db, &clsStoreHistory::preupdate, this);
        m_pHooked = db;
        m_bTables = false;
    }
    m_pCapture->Clear();
    return 0;
}

void clsStoreHistory::Forget(sqlite3 *db)
{
    if (!db)
        m_pHooked = nullptr;
    // The undone transaction may have been the one that made reghistory.
    m_bTables = false;
    m_bActive = false;
    m_pCapture->Clear();
    m_cRecorded = Revision();
}

const QString &clsStoreHistory::userName(qint64 uid)
{
    if (m_lNamedUid == uid)
        return m_strUserName;
    struct passwd pw;
    struct passwd *found = nullptr;
    char buffer[4096];
    m_strUserName = ::getpwuid_r(uid_t(uid), &pw, buffer, sizeof buffer, &found) == 0 && found
                        ? QString::fromLocal8Bit(found->pw_name)
                        : QString::number(uid);
    m_lNamedUid = uid;
    return m_strUserName;
}

qint32 clsStoreHistory::collect(sqlite3 *db, QByteArray *raw, qint64 *count)
{
    Capture &capture = *m_pCapture;
    if (capture.failure != SQLITE_OK)
        return mapped(db, capture.failure);
    // Needed only while the write ran: its memory goes before the paths'.
    decltype(capture.byValue)().swap(capture.byValue);
    PathResolver paths(capture.values.size() + capture.deletedKeys.size());
    for (Capture::DeletedKey &k : capture.deletedKeys)
        paths.Deleted(k.id, k.parent, std::move(k.name), std::move(k.folded));
    std::vector<CreatedKey> created;
    if (capture.floor != std::numeric_limits<qint64>::max()) {
        if (const qint32 e = createdKeys(db, capture.floor, &created))
            return e;
    }
    struct Entry
    {
        int kind;
        const KeyPath *key;
        const Capture::Touched *value;
    };
    std::vector<Entry> entries;
    entries.reserve(created.size() + capture.deletedKeys.size() + capture.values.size());
    // Keys created below one that existed: many share a parent, looked up once.
    std::vector<KeyPath> createdPaths;
    createdPaths.reserve(created.size());
    for (CreatedKey &c : created) {
        const KeyPath *parent = nullptr;
        if (const qint32 e = paths.Resolve(c.parent, &parent))
            return e;
        createdPaths.push_back(
            KeyPath{PathResolver::join(parent->path, c.name), std::move(c.folded)});
        entries.push_back({chgKeyCreated, &createdPaths.back(), nullptr});
    }
    std::vector<CreatedKey>().swap(created);
    for (const Capture::DeletedKey &k : capture.deletedKeys) {
        const KeyPath *key = nullptr;
        if (const qint32 e = paths.Resolve(k.id, &key))
            return e;
        entries.push_back({chgKeyDeleted, key, nullptr});
    }
    for (const Capture::Touched &t : capture.values) {
        if (!capture.Changed(t))
            continue;
        const KeyPath *key = nullptr;
        if (const qint32 e = paths.Resolve(t.key, &key))
            return e;
        entries.push_back({chgValue, key, &t});
    }
    // Export order within each kind: what an undo needs, and runs of shared prefixes pack well.
    const auto before = [](const Entry &a, const Entry &b) {
        return a.kind != b.kind ? a.kind < b.kind : orderLess(a.key->folded, b.key->folded);
    };
    // A Save writes its providers in key order already: checking that costs a tenth of sorting.
    if (!std::is_sorted(entries.begin(), entries.end(), before))
        std::stable_sort(entries.begin(), entries.end(), before);
    qsizetype size = 12;
    for (const Entry &e : entries)
        size += 32 + e.key->path.size() +
                (e.value ? e.value->name.size + e.value->oldData.size + e.value->newData.size : 0);
    ChangeWriter out(size);
    out.Word(1);
    out.Long(entries.size());
    for (const Entry &e : entries) {
        out.Byte(quint8(e.kind));
        out.Bytes(e.key->path);
        if (!e.value)
            continue;
        const Capture::Touched &t = *e.value;
        out.Captured(capture.View(t.name));
        out.Byte(quint8((t.hadOld ? 1 : 0) | (t.hasNew ? 2 : 0)));
        if (t.hadOld) {
            out.Word(t.oldType);
            out.Captured(capture.View(t.oldData));
            out.Long(quint64(t.oldId));
        }
        if (t.hasNew) {
            out.Word(t.newType);
            out.Captured(capture.View(t.newData));
        }
    }
    *raw = std::move(out.raw());
    *count = qint64(entries.size());
    return 0;
}

qint32 clsStoreHistory::Record(sqlite3 *db, qint64 rev)
{
    if (!m_bActive || m_pHooked != db)
        return 0;
    // What the history itself writes from here on is no change of the store.
    m_bActive = false;
    QByteArray raw;
    qint64 changes = 0;
    const qint32 collected = collect(db, &raw, &changes);
    m_pCapture->Clear();
    if (collected)
        return collected;
    const QByteArray data = pack(raw);
    const qint64 uid = m_lUid >= 0 ? m_lUid : qint64(::getuid());
    const QString program =
        m_strProgram.isEmpty() ? QStringLiteral("unknown program") : m_strProgram;
    const qint64 bytes = data.size() + program.size() + m_strComment.size() + 64;
    // The bounds first: they tell whether what is kept is known without counting.
    Bounds bounds;
    if (const qint32 e = readBounds(db, rev, &bounds))
        return e;
    // Made by the first write that records a revision: looked for once per connection, and
    // again after an undone transaction, which may have been the one that made it.
    // The connection's schema answers without a statement: parsing the CREATE TABLE cost 60k
    // instructions per connection, a fifth of a small Save's history.
    if (!m_bTables) {
        if (sqlite3_table_column_metadata(db, "main", "reghistory", nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr) != SQLITE_OK) {
            if (const int rc = sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr))
                return mapped(db, rc);
        }
        m_bTables = true;
    }
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = clsStoreHistoryAccess::Prepare(kInsertRevision, &s))
        return e;
    {
        StmtGuard guard(s);
        sqlite3_bind_int64(s, 1, rev);
        sqlite3_bind_int64(s, 2, QDateTime::currentSecsSinceEpoch());
        sqlite3_bind_int64(s, 3, uid);
        bindString(s, 4, userName(uid));
        bindString(s, 5, program);
        bindString(s, 6, m_strComment);
        sqlite3_bind_int64(s, 7, changes);
        sqlite3_bind_int64(s, 8, bytes);
        bindBlob(s, 9, data);
        const int step = sqlite3_step(s);
        if (step != SQLITE_DONE)
            return mapped(db, step);
    }
    m_cRecorded = Revision{rev, 0, uid, userName(uid), program, m_strComment, changes, data.size()};
    return prune(db, rev, bytes, bounds);
}

QString clsStoreHistory::Order(const QString &path)
{
    return clsSqliteStore::FoldCase(path).replace(u'\\', QChar(1));
}

bool clsStoreHistory::Decode(const QByteArray &blob, std::vector<Change> *changes)
{
    const QByteArray raw = qUncompress(blob);
    QDataStream in(raw);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 version = 0;
    quint64 count = 0;
    in >> version >> count;
    if (version != 1 || in.status() != QDataStream::Ok)
        return false;
    changes->clear();
    for (quint64 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        Change c;
        quint8 kind = 0;
        QByteArray path;
        in >> kind >> path;
        c.kind = kind;
        c.path = clsSqliteStore::FromUtf8(path);
        if (kind == chgValue) {
            QByteArray name;
            quint8 flags = 0;
            in >> name >> flags;
            c.name = clsSqliteStore::FromUtf8(name);
            c.hadOld = flags & 1;
            c.hasNew = flags & 2;
            if (c.hadOld)
                in >> c.oldType >> c.oldData >> c.oldId;
            if (c.hasNew)
                in >> c.newType >> c.newData;
        } else if (kind != chgKeyCreated && kind != chgKeyDeleted) {
            return false;
        }
        changes->push_back(std::move(c));
    }
    return in.status() == QDataStream::Ok;
}
