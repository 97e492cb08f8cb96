// The history's capture: temporary triggers log what a write transaction changes; the write
// turns the log into one revision before it commits.
#include "clsStoreHistory.h"

#include <algorithm>
#include <pwd.h>
#include <unistd.h>
#include <unordered_map>

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>

#include <sqlite3.h>

#include "clsSqliteStore.h"
#include "modStoreJournal.h"

namespace {

// Keys created by the transaction have ids above the floor (regkey ids only grow), so their
// values need no entry: undoing the key that holds them removes them.
const char *const kInstall[] = {
    "CREATE TEMP TABLE IF NOT EXISTS hist_state(floor INTEGER NOT NULL)",
    "INSERT INTO hist_state(floor) SELECT 0 WHERE NOT EXISTS(SELECT 1 FROM hist_state)",
    "CREATE TEMP TABLE IF NOT EXISTS hist_log(seq INTEGER PRIMARY KEY, op INTEGER, key INTEGER,"
    " parent INTEGER, id INTEGER, name TEXT, folded TEXT, otype INTEGER, odata BLOB,"
    " ntype INTEGER, ndata BLOB)",
    "CREATE TEMP TRIGGER IF NOT EXISTS hist_keydel AFTER DELETE ON main.regkey"
    " WHEN OLD.id <= (SELECT floor FROM hist_state) BEGIN"
    " INSERT INTO hist_log(op, key, parent, name) VALUES(1, OLD.id, OLD.parent, OLD.name); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS hist_valins AFTER INSERT ON main.regvalue"
    " WHEN NEW.key <= (SELECT floor FROM hist_state) BEGIN"
    " INSERT INTO hist_log(op, key, id, name, folded, ntype, ndata)"
    " VALUES(2, NEW.key, NEW.id, NEW.name, NEW.folded, NEW.type, NEW.data); END",
    "CREATE TEMP TRIGGER IF NOT EXISTS hist_valupd AFTER UPDATE ON main.regvalue"
    " WHEN OLD.key <= (SELECT floor FROM hist_state) BEGIN"
    " INSERT INTO hist_log(op, key, id, name, folded, otype, odata, ntype, ndata)"
    " VALUES(3, OLD.key, OLD.id, OLD.name, OLD.folded, OLD.type, OLD.data, NEW.type, NEW.data);"
    " END",
    "CREATE TEMP TRIGGER IF NOT EXISTS hist_valdel AFTER DELETE ON main.regvalue"
    " WHEN OLD.key <= (SELECT floor FROM hist_state) BEGIN"
    " INSERT INTO hist_log(op, key, id, name, folded, otype, odata)"
    " VALUES(4, OLD.key, OLD.id, OLD.name, OLD.folded, OLD.type, OLD.data); END",
};

const char *const kTables[] = {
    "CREATE TABLE IF NOT EXISTS reghistory(rev INTEGER PRIMARY KEY, time INTEGER NOT NULL,"
    " uid INTEGER NOT NULL, user TEXT NOT NULL, program TEXT NOT NULL, comment TEXT NOT NULL,"
    " changes INTEGER NOT NULL, bytes INTEGER NOT NULL, data BLOB NOT NULL)",
};

// A prepared statement finalized when it goes out of scope.
class Stmt
{
public:
    Stmt(sqlite3 *db, const char *sql) { m_rc = sqlite3_prepare_v2(db, sql, -1, &m_s, nullptr); }
    ~Stmt() { sqlite3_finalize(m_s); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    bool ok() const { return m_rc == SQLITE_OK; }
    sqlite3_stmt *get() const { return m_s; }

private:
    sqlite3_stmt *m_s = nullptr;
    int m_rc;
};

qint32 mapped(sqlite3 *db, int rc)
{
    return clsSqliteStore::MapSqliteError(rc, sqlite3_system_errno(db));
}

qint32 execAll(sqlite3 *db, const char *const *sql, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const int rc = sqlite3_exec(db, sql[i], nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            return mapped(db, rc);
    }
    return 0;
}

QString text(sqlite3_stmt *s, int col)
{
    return clsSqliteStore::FromUtf8(QByteArrayView(
        reinterpret_cast<const char *>(sqlite3_column_text(s, col)), sqlite3_column_bytes(s, col)));
}

QByteArray blob(sqlite3_stmt *s, int col)
{
    return QByteArray(static_cast<const char *>(sqlite3_column_blob(s, col)),
                      sqlite3_column_bytes(s, col));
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

QString userName(qint64 uid)
{
    struct passwd pw;
    struct passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid_t(uid), &pw, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Key paths of the ids the log names: those deleted by the transaction from the log itself,
// the others from the store.
class PathResolver
{
public:
    explicit PathResolver(sqlite3 *db) : m_lookup(db, "SELECT parent, name FROM regkey WHERE id=?1")
    {
    }
    void Deleted(qint64 id, qint64 parent, const QString &name) { m_deleted[id] = {parent, name}; }
    bool Path(qint64 id, QString *path)
    {
        if (id == 0) {
            path->clear();
            return true;
        }
        if (const auto it = m_known.find(id); it != m_known.end()) {
            *path = it->second;
            return true;
        }
        qint64 parent = 0;
        QString name;
        if (const auto it = m_deleted.find(id); it != m_deleted.end()) {
            parent = it->second.first;
            name = it->second.second;
        } else {
            if (!m_lookup.ok())
                return false;
            sqlite3_stmt *s = m_lookup.get();
            sqlite3_bind_int64(s, 1, id);
            const bool row = sqlite3_step(s) == SQLITE_ROW;
            if (row) {
                parent = sqlite3_column_int64(s, 0);
                name = text(s, 1);
            }
            sqlite3_reset(s);
            if (!row)
                return false;
        }
        QString base;
        if (parent == id || !Path(parent, &base))
            return false;
        *path = base.isEmpty() ? name : base + u'\\' + name;
        m_known.emplace(id, *path);
        return true;
    }

private:
    Stmt m_lookup;
    std::unordered_map<qint64, std::pair<qint64, QString>> m_deleted;
    std::unordered_map<qint64, QString> m_known;
};

} // namespace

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
}

qint32 clsStoreHistory::install(sqlite3 *db)
{
    if (m_pInstalled == db)
        return 0;
    // The log in memory where it may be: it cannot be changed once the connection used its
    // temporary database inside a transaction (a VACUUM did), and a file serves as well.
    sqlite3_exec(db, "PRAGMA temp_store=MEMORY", nullptr, nullptr, nullptr);
    if (const qint32 e = execAll(db, kInstall, std::size(kInstall)))
        return e;
    m_pInstalled = db;
    return 0;
}

qint32 clsStoreHistory::BeginWrite(sqlite3 *db)
{
    m_bActive = s_bOn;
    if (!m_bActive)
        return 0;
    if (const qint32 e = install(db))
        return e;
    const char *const start[] = {
        "DELETE FROM hist_log",
        "UPDATE hist_state SET floor=(SELECT coalesce(max(id), 0) FROM main.regkey)",
    };
    return execAll(db, start, std::size(start));
}

void clsStoreHistory::Forget(sqlite3 *db)
{
    // An undone transaction may have taken the tables the triggers are on with it.
    if (db && m_pInstalled == db)
        sqlite3_exec(db,
                     "DROP TRIGGER IF EXISTS temp.hist_keydel; DROP TRIGGER IF EXISTS "
                     "temp.hist_valins; DROP TRIGGER IF EXISTS temp.hist_valupd; DROP TRIGGER "
                     "IF EXISTS temp.hist_valdel",
                     nullptr, nullptr, nullptr);
    m_pInstalled = nullptr;
    m_cRecorded = Revision();
}

qint32 clsStoreHistory::Record(sqlite3 *db, qint64 rev)
{
    if (!m_bActive || m_pInstalled != db)
        return 0;
    qint64 floor = 0;
    {
        Stmt s(db, "SELECT floor FROM hist_state");
        if (!s.ok() || sqlite3_step(s.get()) != SQLITE_ROW)
            return mapped(db, sqlite3_errcode(db));
        floor = sqlite3_column_int64(s.get(), 0);
    }
    PathResolver paths(db);
    std::vector<Change> keys;
    // The first and the last state of each value the transaction touched.
    struct Touched
    {
        qint64 key;
        Change change;
        qint64 newId;
    };
    std::vector<Touched> values;
    std::unordered_map<QString, size_t> byValue;
    {
        Stmt s(db, "SELECT op, key, parent, id, name, folded, otype, odata, ntype, ndata"
                   " FROM hist_log ORDER BY seq");
        if (!s.ok())
            return mapped(db, sqlite3_errcode(db));
        int step;
        while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
            sqlite3_stmt *r = s.get();
            const int op = sqlite3_column_int(r, 0);
            const qint64 key = sqlite3_column_int64(r, 1);
            if (op == 1) {
                paths.Deleted(key, sqlite3_column_int64(r, 2), text(r, 4));
                Change c;
                c.kind = chgKeyDeleted;
                c.oldId = key; // resolved below
                keys.push_back(std::move(c));
                continue;
            }
            const QString id = QString::number(key) + u'/' + text(r, 5);
            auto it = byValue.find(id);
            if (it == byValue.end()) {
                Touched t{key, Change{}, 0};
                t.change.name = text(r, 4);
                t.change.hadOld = op != 2;
                if (op != 2) {
                    t.change.oldType = quint32(sqlite3_column_int64(r, 6));
                    t.change.oldData = blob(r, 7);
                    t.change.oldId = sqlite3_column_int64(r, 3);
                }
                it = byValue.emplace(id, values.size()).first;
                values.push_back(std::move(t));
            }
            Change &c = values[it->second].change;
            values[it->second].newId = sqlite3_column_int64(r, 3);
            c.hasNew = op != 4;
            if (op != 4) {
                c.newType = quint32(sqlite3_column_int64(r, 8));
                c.newData = blob(r, 9);
            }
        }
        if (step != SQLITE_DONE)
            return mapped(db, step);
    }
    std::vector<Change> changes;
    {
        Stmt s(db, "SELECT parent, name FROM regkey WHERE id>?1 AND parent<=?1");
        if (!s.ok())
            return mapped(db, sqlite3_errcode(db));
        sqlite3_bind_int64(s.get(), 1, floor);
        int step;
        while ((step = sqlite3_step(s.get())) == SQLITE_ROW) {
            Change c;
            c.kind = chgKeyCreated;
            // Its parent is one that existed: many new keys share it, and it is looked up once.
            if (!paths.Path(sqlite3_column_int64(s.get(), 0), &c.path))
                return ERROR_REGISTRY_CORRUPT;
            const QString name = text(s.get(), 1);
            c.path = c.path.isEmpty() ? name : c.path + u'\\' + name;
            changes.push_back(std::move(c));
        }
        if (step != SQLITE_DONE)
            return mapped(db, step);
    }
    for (Change &c : keys) {
        if (!paths.Path(c.oldId, &c.path))
            return ERROR_REGISTRY_CORRUPT;
        c.oldId = 0;
        changes.push_back(std::move(c));
    }
    for (Touched &t : values) {
        Change &c = t.change;
        // A value made anew with its old data still moved in its key's order.
        if (c.hadOld == c.hasNew &&
            (!c.hadOld || (c.oldType == c.newType && c.oldData == c.newData && c.oldId == t.newId)))
            continue;
        if (!paths.Path(t.key, &c.path))
            return ERROR_REGISTRY_CORRUPT;
        changes.push_back(std::move(c));
    }
    // Export order within each kind: what an undo needs, and runs of shared prefixes pack well.
    {
        std::vector<std::pair<QString, size_t>> orders;
        orders.reserve(changes.size());
        for (size_t i = 0; i < changes.size(); ++i)
            orders.emplace_back(QChar(u'0' + changes[i].kind) + Order(changes[i].path), i);
        std::stable_sort(orders.begin(), orders.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        std::vector<Change> sorted;
        sorted.reserve(changes.size());
        for (const auto &entry : orders)
            sorted.push_back(std::move(changes[entry.second]));
        changes = std::move(sorted);
    }

    if (const qint32 e = execAll(db, kTables, std::size(kTables)))
        return e;
    const QByteArray data = Encode(changes);
    Stmt s(db, "INSERT OR REPLACE INTO reghistory(rev, time, uid, user, program, comment, changes,"
               " bytes, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    if (!s.ok())
        return mapped(db, sqlite3_errcode(db));
    const qint64 uid = m_lUid >= 0 ? m_lUid : qint64(::getuid());
    const QString program =
        m_strProgram.isEmpty() ? QStringLiteral("unknown program") : m_strProgram;
    sqlite3_bind_int64(s.get(), 1, rev);
    sqlite3_bind_int64(s.get(), 2, QDateTime::currentSecsSinceEpoch());
    sqlite3_bind_int64(s.get(), 3, uid);
    bindString(s.get(), 4, userName(uid));
    bindString(s.get(), 5, program);
    bindString(s.get(), 6, m_strComment);
    sqlite3_bind_int64(s.get(), 7, qint64(changes.size()));
    sqlite3_bind_int64(s.get(), 8, data.size() + program.size() + m_strComment.size() + 64);
    bindBlob(s.get(), 9, data);
    const int step = sqlite3_step(s.get());
    if (step != SQLITE_DONE)
        return mapped(db, step);
    m_cRecorded = Revision{
        rev, 0, uid, userName(uid), program, m_strComment, qint64(changes.size()), data.size()};
    if (const int rc = sqlite3_exec(db, "DELETE FROM hist_log", nullptr, nullptr, nullptr))
        return mapped(db, rc);
    return prune(db);
}

qint32 clsStoreHistory::prune(sqlite3 *db)
{
    qint64 revisions = kDefaultRevisions;
    qint64 bytes = 0;
    {
        Stmt s(db, "SELECT name, value FROM regmeta WHERE name IN ('HistoryRevisions',"
                   " 'HistoryBytes')");
        if (!s.ok())
            return mapped(db, sqlite3_errcode(db));
        while (sqlite3_step(s.get()) == SQLITE_ROW) {
            const bool count = text(s.get(), 0) == QLatin1String("HistoryRevisions");
            (count ? revisions : bytes) = sqlite3_column_int64(s.get(), 1);
        }
    }
    if (bytes <= 0) {
        Stmt s(db, "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
        bytes = kMinAutoBytes;
        if (s.ok() && sqlite3_step(s.get()) == SQLITE_ROW)
            bytes = std::max(bytes, sqlite3_column_int64(s.get(), 0) / 4);
    }
    revisions = std::max<qint64>(revisions, 1);
    // The newest is always kept: a write never goes without its revision.
    qint64 cut = 0;
    {
        Stmt s(db, "SELECT rev, bytes FROM reghistory ORDER BY rev DESC");
        if (!s.ok())
            return mapped(db, sqlite3_errcode(db));
        qint64 total = 0;
        qint64 seen = 0;
        while (sqlite3_step(s.get()) == SQLITE_ROW) {
            total += sqlite3_column_int64(s.get(), 1);
            if (++seen > 1 && (seen > revisions || total > bytes)) {
                cut = sqlite3_column_int64(s.get(), 0);
                break;
            }
        }
    }
    if (cut == 0)
        return 0;
    Stmt s(db, "DELETE FROM reghistory WHERE rev<=?1");
    if (!s.ok())
        return mapped(db, sqlite3_errcode(db));
    sqlite3_bind_int64(s.get(), 1, cut);
    const int step = sqlite3_step(s.get());
    return step == SQLITE_DONE ? 0 : mapped(db, step);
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
    return qCompress(raw, 6);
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
