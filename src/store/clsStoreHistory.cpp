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
#include <QHashFunctions>
#include <QIODevice>

#include <sqlite3.h>

#include "clsSqliteStore_p.h"
#include "clsStoreHistory_p.h"
#include "modStoreJournal.h"

using sqliteStore::bindText;
using sqliteStore::columnText;
using sqliteStore::StmtGuard;

namespace {

// Columns as every layout of the store has them (leaf came last, by ALTER TABLE).
enum KeyColumn { kcParent = 1, kcName = 2 };
enum ValueColumn { vcKey = 1, vcName = 2, vcFolded = 3, vcType = 4, vcData = 5 };

const char kCreateTable[] =
    "CREATE TABLE IF NOT EXISTS reghistory(rev INTEGER PRIMARY KEY, time INTEGER NOT NULL,"
    " uid INTEGER NOT NULL, user TEXT NOT NULL, program TEXT NOT NULL, comment TEXT NOT NULL,"
    " changes INTEGER NOT NULL, bytes INTEGER NOT NULL, data BLOB NOT NULL)";
const char kInsertRevision[] =
    "INSERT OR REPLACE INTO reghistory(rev, time, uid, user, program, comment, changes, bytes,"
    " data) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
const char kKeyRow[] = "SELECT parent, name FROM regkey WHERE id=?1";
const char kCreatedKeys[] = "SELECT parent, name FROM regkey WHERE id>?1 AND parent<=?1";
// regmeta holds a handful of rows: all of them is the simplest read of the bounds.
const char kMeta[] = "SELECT name, value FROM regmeta";
const char kCountKept[] = "SELECT count(*), coalesce(sum(bytes), 0) FROM reghistory";
const char kOldestFirst[] = "SELECT rev, bytes FROM reghistory ORDER BY rev";
const char kDropUpTo[] = "DELETE FROM reghistory WHERE rev<=?1";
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
QByteArray pack(const QByteArray &raw)
{
    int windowBits = 9;
    while (windowBits < 15 && (qsizetype(1) << windowBits) < raw.size())
        ++windowBits;
    z_stream z{};
    if (raw.size() > qsizetype(std::numeric_limits<uInt>::max() / 2) ||
        deflateInit2(&z, 6, Z_DEFLATED, windowBits, std::max(1, windowBits - 7),
                     Z_DEFAULT_STRATEGY) != Z_OK)
        return qCompress(raw, 6);
    QByteArray out(4 + qsizetype(deflateBound(&z, uLong(raw.size()))), Qt::Uninitialized);
    qToBigEndian(quint32(raw.size()), out.data());
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(raw.constData()));
    z.avail_in = uInt(raw.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data() + 4);
    z.avail_out = uInt(out.size() - 4);
    const int rc = deflate(&z, Z_FINISH);
    out.resize(4 + qsizetype(z.total_out));
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : qCompress(raw, 6);
}

// Key paths of the ids the capture names: those deleted by the transaction from the capture
// itself, the others from the store.
class PathResolver
{
public:
    void Deleted(qint64 id, qint64 parent, const QString &name) { m_deleted[id] = {parent, name}; }
    qint32 Path(qint64 id, QString *path)
    {
        if (id == 0) {
            path->clear();
            return 0;
        }
        if (const auto it = m_known.find(id); it != m_known.end()) {
            *path = it->second;
            return 0;
        }
        qint64 parent = 0;
        QString name;
        if (const auto it = m_deleted.find(id); it != m_deleted.end()) {
            parent = it->second.first;
            name = it->second.second;
        } else if (const qint32 e = lookUp(id, &parent, &name)) {
            return e;
        }
        QString base;
        if (parent == id)
            return ERROR_REGISTRY_CORRUPT;
        if (const qint32 e = Path(parent, &base))
            return e;
        *path = base.isEmpty() ? name : base + u'\\' + name;
        m_known.emplace(id, *path);
        return 0;
    }

private:
    static qint32 lookUp(qint64 id, qint64 *parent, QString *name)
    {
        sqlite3_stmt *s = nullptr;
        if (const qint32 e = clsStoreHistoryAccess::Prepare(kKeyRow, &s))
            return e;
        StmtGuard guard(s);
        sqlite3_bind_int64(s, 1, id);
        const int step = sqlite3_step(s);
        if (step != SQLITE_ROW)
            return step == SQLITE_DONE ? ERROR_REGISTRY_CORRUPT
                                       : mapped(sqlite3_db_handle(s), step);
        *parent = sqlite3_column_int64(s, 0);
        *name = columnText(s, 1);
        return 0;
    }

    std::unordered_map<qint64, std::pair<qint64, QString>> m_deleted;
    std::unordered_map<qint64, QString> m_known;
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
    if (b.kept > 1 && (b.kept > b.revisions || b.keptBytes > limit)) {
        qint64 cut = 0;
        sqlite3_stmt *s = nullptr;
        if (const qint32 e = clsStoreHistoryAccess::Prepare(kOldestFirst, &s))
            return e;
        {
            StmtGuard guard(s);
            int step = SQLITE_ROW;
            while (b.kept > 1 && (b.kept > b.revisions || b.keptBytes > limit)) {
                if ((step = sqlite3_step(s)) != SQLITE_ROW || sqlite3_column_int64(s, 0) >= rev)
                    break;
                cut = sqlite3_column_int64(s, 0);
                b.kept -= 1;
                b.keptBytes -= sqlite3_column_int64(s, 1);
            }
            if (step != SQLITE_ROW && step != SQLITE_DONE)
                return mapped(db, step);
        }
        if (cut == 0)
            return setKept(rev, b);
        if (const qint32 e = clsStoreHistoryAccess::Prepare(kDropUpTo, &s))
            return e;
        StmtGuard guard(s);
        sqlite3_bind_int64(s, 1, cut);
        if (const int step = sqlite3_step(s); step != SQLITE_DONE)
            return mapped(db, step);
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
    };
    std::vector<DeletedKey> deletedKeys;
    // The first and the last state of each value the transaction touched, in the order first
    // touched.
    struct Touched
    {
        qint64 key = 0;
        QByteArray name;
        bool hadOld = false;
        quint32 oldType = 0;
        QByteArray oldData;
        qint64 oldId = 0;
        bool hasNew = false;
        quint32 newType = 0;
        QByteArray newData;
        qint64 newId = 0;
    };
    std::vector<Touched> values;
    using ValueId = std::pair<qint64, QByteArray>; // key, folded name
    struct ValueIdHash
    {
        size_t operator()(const ValueId &v) const noexcept
        {
            return qHashMulti(0, v.first, v.second);
        }
    };
    std::unordered_map<ValueId, size_t, ValueIdHash> byValue;
    int failure = SQLITE_OK; // a column the hook could not read: the write cannot be recorded

    void Clear()
    {
        floor = std::numeric_limits<qint64>::max();
        // A bulk import's capture is large: its memory goes with it.
        std::vector<DeletedKey>().swap(deletedKeys);
        std::vector<Touched>().swap(values);
        decltype(byValue)().swap(byValue);
        failure = SQLITE_OK;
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
    void Key(sqlite3 *db, int op, qint64 oldRowid, qint64 newRowid)
    {
        if (op == SQLITE_INSERT) {
            floor = std::min(floor, newRowid - 1);
        } else if (op == SQLITE_DELETE && oldRowid <= floor) {
            sqlite3_value *parent = Column(db, true, kcParent);
            sqlite3_value *name = Column(db, true, kcName);
            if (parent && name)
                deletedKeys.push_back({oldRowid, sqlite3_value_int64(parent), bytesOf(name)});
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
        auto [it, first] =
            byValue.try_emplace(ValueId(sqlite3_value_int64(key), bytesOf(folded)), values.size());
        if (first) {
            Touched t;
            t.key = it->first.first;
            t.hadOld = !inserted;
            sqlite3_value *name = Column(db, !inserted, vcName);
            if (name)
                t.name = bytesOf(name);
            if (t.hadOld) {
                sqlite3_value *type = Column(db, true, vcType);
                sqlite3_value *data = Column(db, true, vcData);
                if (type && data) {
                    t.oldType = quint32(sqlite3_value_int64(type));
                    t.oldData = bytesOf(data);
                }
                t.oldId = oldRowid;
            }
            values.push_back(std::move(t));
        }
        Touched &t = values[it->second];
        t.hasNew = op != SQLITE_DELETE;
        t.newId = inserted ? newRowid : oldRowid;
        if (t.hasNew) {
            sqlite3_value *type = Column(db, false, vcType);
            sqlite3_value *data = Column(db, false, vcData);
            if (type && data) {
                t.newType = quint32(sqlite3_value_int64(type));
                t.newData = bytesOf(data);
            }
        }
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

qint32 clsStoreHistory::collect(sqlite3 *db, std::vector<Change> *changes)
{
    Capture &capture = *m_pCapture;
    if (capture.failure != SQLITE_OK)
        return mapped(db, capture.failure);
    PathResolver paths;
    for (const Capture::DeletedKey &k : capture.deletedKeys)
        paths.Deleted(k.id, k.parent, clsSqliteStore::FromUtf8(k.name));
    if (capture.floor != std::numeric_limits<qint64>::max()) {
        sqlite3_stmt *s = nullptr;
        if (const qint32 e = clsStoreHistoryAccess::Prepare(kCreatedKeys, &s))
            return e;
        StmtGuard guard(s);
        sqlite3_bind_int64(s, 1, capture.floor);
        int step;
        while ((step = sqlite3_step(s)) == SQLITE_ROW) {
            Change c;
            c.kind = chgKeyCreated;
            // Its parent is one that existed: many new keys share it, and it is looked up once.
            if (const qint32 e = paths.Path(sqlite3_column_int64(s, 0), &c.path))
                return e;
            const QString name = columnText(s, 1);
            c.path = c.path.isEmpty() ? name : c.path + u'\\' + name;
            changes->push_back(std::move(c));
        }
        if (step != SQLITE_DONE)
            return mapped(db, step);
    }
    for (const Capture::DeletedKey &k : capture.deletedKeys) {
        Change c;
        c.kind = chgKeyDeleted;
        if (const qint32 e = paths.Path(k.id, &c.path))
            return e;
        changes->push_back(std::move(c));
    }
    for (Capture::Touched &t : capture.values) {
        // A value made anew with its old data still moved in its key's order.
        if (t.hadOld == t.hasNew &&
            (!t.hadOld || (t.oldType == t.newType && t.oldData == t.newData && t.oldId == t.newId)))
            continue;
        Change c;
        if (const qint32 e = paths.Path(t.key, &c.path))
            return e;
        c.name = clsSqliteStore::FromUtf8(t.name);
        c.hadOld = t.hadOld;
        c.oldType = t.oldType;
        c.oldData = std::move(t.oldData);
        c.oldId = t.oldId;
        c.hasNew = t.hasNew;
        c.newType = t.newType;
        c.newData = std::move(t.newData);
        changes->push_back(std::move(c));
    }
    // Export order within each kind: what an undo needs, and runs of shared prefixes pack well.
    std::vector<std::pair<QString, size_t>> orders;
    orders.reserve(changes->size());
    for (size_t i = 0; i < changes->size(); ++i)
        orders.emplace_back(QChar(u'0' + (*changes)[i].kind) + Order((*changes)[i].path), i);
    std::stable_sort(orders.begin(), orders.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<Change> sorted;
    sorted.reserve(changes->size());
    for (const auto &entry : orders)
        sorted.push_back(std::move((*changes)[entry.second]));
    *changes = std::move(sorted);
    return 0;
}

qint32 clsStoreHistory::Record(sqlite3 *db, qint64 rev)
{
    if (!m_bActive || m_pHooked != db)
        return 0;
    // What the history itself writes from here on is no change of the store.
    m_bActive = false;
    std::vector<Change> changes;
    if (const qint32 e = collect(db, &changes))
        return e;
    m_pCapture->Clear();
    const QByteArray data = Encode(changes);
    const qint64 uid = m_lUid >= 0 ? m_lUid : qint64(::getuid());
    const QString program =
        m_strProgram.isEmpty() ? QStringLiteral("unknown program") : m_strProgram;
    const qint64 bytes = data.size() + program.size() + m_strComment.size() + 64;
    // The bounds first: they tell whether what is kept is known without counting.
    Bounds bounds;
    if (const qint32 e = readBounds(db, rev, &bounds))
        return e;
    // Counts noted by the last write mean it wrote reghistory too.
    if (!bounds.known && !m_bTables) {
        if (const int rc = sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr))
            return mapped(db, rc);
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
        sqlite3_bind_int64(s, 7, qint64(changes.size()));
        sqlite3_bind_int64(s, 8, bytes);
        bindBlob(s, 9, data);
        const int step = sqlite3_step(s);
        if (step != SQLITE_DONE)
            return mapped(db, step);
    }
    m_cRecorded = Revision{
        rev, 0, uid, userName(uid), program, m_strComment, qint64(changes.size()), data.size()};
    return prune(db, rev, bytes, bounds);
}

QString clsStoreHistory::Order(const QString &path)
{
    return clsSqliteStore::FoldCase(path).replace(u'\\', QChar(1));
}

QByteArray clsStoreHistory::Encode(const std::vector<Change> &changes)
{
    QByteArray raw;
    QDataStream out(&raw, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << quint32(1) << quint64(changes.size());
    for (const Change &c : changes) {
        out << quint8(c.kind) << c.path.toUtf8();
        if (c.kind != chgValue)
            continue;
        out << c.name.toUtf8() << quint8((c.hadOld ? 1 : 0) | (c.hasNew ? 2 : 0));
        if (c.hadOld)
            out << c.oldType << c.oldData << c.oldId;
        if (c.hasNew)
            out << c.newType << c.newData;
    }
    return pack(raw);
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
