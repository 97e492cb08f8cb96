// The history's reading side: the revisions, their changes, and the store as it was right
// after one of them (the store now with every later revision undone).
#include <functional>
#include <unordered_map>

#include <sqlite3.h>

#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "clsStoreHistory.h"
#include "clsStoreHistory_p.h"

namespace {

// A NULL column comes as a null pointer with zero bytes, so FromUtf8 gets an empty view.
QString text(sqlite3_stmt *s, int col)
{
    return clsSqliteStore::FromUtf8(QByteArrayView(
        reinterpret_cast<const char *>(sqlite3_column_text(s, col)), sqlite3_column_bytes(s, col)));
}

// A read view of the store for as long as it lives; db() is null for a store with no file.
class ReadView
{
public:
    // Views nest: StateAfter holds one while Revisions, StateNow and Changes each open their own.
    ReadView() : m_store(clsSqliteStore::Instance()) { m_rc = m_store.BeginRead(); }
    ~ReadView()
    {
        if (m_rc == 0)
            m_store.EndRead();
    }
    ReadView(const ReadView &) = delete;
    ReadView &operator=(const ReadView &) = delete;
    qint32 rc() const { return m_rc; }
    // Ends the view early so that the caller gets EndRead's code, which the destructor drops.
    // Setting m_rc to -1 keeps the destructor from ending the read twice.
    qint32 End()
    {
        const qint32 rc = m_rc == 0 ? m_store.EndRead() : m_rc;
        m_rc = -1;
        return rc;
    }

private:
    clsSqliteStore &m_store;
    qint32 m_rc;
};

// The separator keeps siblings out: with scope "a", the order "a", char 1, "b" is inside and "ab"
// is not. An empty scope takes in the whole store.
bool inScope(const QString &order, const QString &scope)
{
    return scope.isEmpty() || order == scope || order.startsWith(scope + QChar(1));
}

} // namespace

namespace {

qint32 failure(sqlite3 *db, int rc)
{
    return clsSqliteStore::MapSqliteError(rc, sqlite3_system_errno(db));
}

// The connection to read the history through, null when the store has none.
qint32 historyDb(sqlite3 **db)
{
    if (const qint32 e = clsStoreHistoryAccess::Connect(db))
        return e;
    if (!*db)
        return 0;
    // Looks for the table first, so a store without reghistory reads as one with no history
    // instead of failing to prepare the real query.
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(
        *db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='reghistory'", -1, &s,
        nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(s);
    sqlite3_finalize(s);
    if (rc == SQLITE_DONE)
        *db = nullptr;
    // *db is nulled only on SQLITE_DONE, so failure() still has a connection to ask for the system
    // error.
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? 0 : failure(*db, rc);
}

// Steps sql on db to its end, after bind (if any) has bound its parameters, handing each row to
// row: 0, or the store's code for the failure.
qint32 eachRow(sqlite3 *db, const char *sql, const std::function<void(sqlite3_stmt *)> &bind,
               const std::function<void(sqlite3_stmt *)> &row)
{
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    if (rc == SQLITE_OK && bind)
        bind(s);
    // A row sets rc back to SQLITE_OK to keep the loop going, so it ends on SQLITE_DONE or an
    // error. A failed prepare skips the loop and is reported below; finalizing a null statement
    // does nothing.
    while (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        rc = SQLITE_OK;
        row(s);
    }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE ? 0 : failure(db, rc);
}

// The row of reghistory that s stands on (its first eight columns).
clsStoreHistory::Revision revisionAt(sqlite3_stmt *s)
{
    // The column numbers must match the SELECT lists of Revisions and Changes; Changes puts its
    // data blob after them, at column 8.
    clsStoreHistory::Revision r;
    r.rev = sqlite3_column_int64(s, 0);
    r.time = sqlite3_column_int64(s, 1);
    r.uid = sqlite3_column_int64(s, 2);
    r.user = text(s, 3);
    r.program = text(s, 4);
    r.comment = text(s, 5);
    r.changes = sqlite3_column_int64(s, 6);
    r.bytes = sqlite3_column_int64(s, 7);
    return r;
}

qint32 counterNow(qint64 *counter)
{
    return clsSqliteStore::Instance().ChangeCounter(counter);
}

} // namespace

// Lists the newest revision first. StateAfter depends on that order: it undoes from the front,
// stops at the first revision not later than its target and takes back() as the oldest.
qint32 clsStoreHistory::Revisions(std::vector<Revision> *out)
{
    out->clear();
    ReadView view;
    if (view.rc())
        return view.rc();
    sqlite3 *db = nullptr;
    if (const qint32 e = historyDb(&db))
        return e;
    if (!db)
        return view.End();
    if (const qint32 e = eachRow(db,
                                 "SELECT rev, time, uid, user, program, comment, changes, bytes"
                                 " FROM reghistory ORDER BY rev DESC",
                                 nullptr, [&](sqlite3_stmt *s) { out->push_back(revisionAt(s)); }))
        return e;
    return view.End();
}

qint32 clsStoreHistory::Changes(qint64 rev, Revision *revision, std::vector<Change> *changes)
{
    changes->clear();
    ReadView view;
    if (view.rc())
        return view.rc();
    sqlite3 *db = nullptr;
    if (const qint32 e = historyDb(&db))
        return e;
    // Without a history no revision can be found, so this is an error here, while Revisions gives
    // an empty list and succeeds.
    if (!db)
        return ERROR_FILE_NOT_FOUND;
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(db,
                                "SELECT rev, time, uid, user, program, comment, changes, bytes,"
                                " data FROM reghistory WHERE rev=?1",
                                -1, &s, nullptr);
    qint32 result = 0;
    if (rc == SQLITE_OK) {
        sqlite3_bind_int64(s, 1, rev);
        rc = sqlite3_step(s);
    }
    if (rc == SQLITE_ROW) {
        if (revision)
            *revision = revisionAt(s);
        // The blob's memory belongs to the statement, so it is copied and decoded before the
        // finalize below.
        const QByteArray data(static_cast<const char *>(sqlite3_column_blob(s, 8)),
                              sqlite3_column_bytes(s, 8));
        if (!Decode(data, changes))
            result = ERROR_REGISTRY_CORRUPT;
    } else {
        result = rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : failure(db, rc);
    }
    sqlite3_finalize(s);
    if (result)
        return result;
    return view.End();
}

qint32 clsStoreHistory::StateNow(const QString &subPath, Tree *tree)
{
    tree->clear();
    ReadView view;
    if (view.rc())
        return view.rc();
    sqlite3 *db = nullptr;
    // Connects without historyDb's table check, since the present keys can be read even where no
    // history is kept.
    if (const qint32 e = clsStoreHistoryAccess::Connect(&db))
        return e;
    // The root has no row in the query below, so it is put in by hand, even for a store with no
    // file.
    if (subPath.isEmpty())
        tree->emplace(QString(), Key{});
    if (!db)
        return view.End();
    const QByteArray exact = clsSqliteStore::FoldCase(subPath).toUtf8();
    // The half-open range from low to high holds exactly the paths below the key, because ']' is
    // the byte right after '\'. For "a", "a\b" falls inside, while "ab" and "a]" do not.
    const QByteArray low = exact + '\\';
    const QByteArray high = exact + ']';
    // Parents before children: regkey ids only grow, and a key is made after its parent.
    const char *keysSql = subPath.isEmpty()
                              ? "SELECT id, parent, name FROM regkey WHERE id<>0 ORDER BY id"
                              : "SELECT id, parent, name FROM regkey WHERE folded=?1 OR"
                                " (folded>=?2 AND folded<?3) ORDER BY id";
    // Points into tree, so adding keys must not move those already there.
    std::unordered_map<qint64, Key *> byId;
    if (subPath.isEmpty())
        byId.emplace(0, &tree->begin()->second);
    // SQLITE_STATIC makes no copy: exact, low and high must outlive the stepping, as they do here.
    // The root's query has no parameters to bind.
    const auto bindScope = [&](sqlite3_stmt *s) {
        if (subPath.isEmpty())
            return;
        sqlite3_bind_text(s, 1, exact.constData(), int(exact.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 2, low.constData(), int(low.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 3, high.constData(), int(high.size()), SQLITE_STATIC);
    };
    bool first = true;
    const auto addKey = [&](sqlite3_stmt *s) {
        const qint64 id = sqlite3_column_int64(s, 0);
        const auto parent = byId.find(sqlite3_column_int64(s, 1));
        QString path;
        // The id order ensures that a parent in scope is already in byId. A top-level key gets its
        // bare name, with no leading backslash.
        if (parent != byId.end()) {
            const QString &base = parent->second->path;
            path = base.isEmpty() ? text(s, 2) : base + u'\\' + text(s, 2);
        } else if (first && !subPath.isEmpty()) {
            // The scope's own key: its path in stored case from the store.
            quint32 h = 0;
            // The row gives just the last part of the name and its parent lies outside the query,
            // so the store is asked for the full path.
            if (clsSqliteStore::Instance().OpenKey(HKEY_CLASSES_ROOT, subPath, KEY_READ, &h) == 0) {
                clsSqliteStore::Instance().KeyPath(h, &path);
                clsSqliteStore::Instance().CloseKey(h);
            }
        } else {
            // Any other row whose parent is unknown is left out, and its values with it.
            return;
        }
        first = false;
        Key &key = (*tree)[Order(path)];
        key.path = path;
        byId[id] = &key;
    };
    const auto addValue = [&](sqlite3_stmt *s) {
        // The query returns the values of the whole store; those of keys outside the scope are
        // dropped here.
        const auto key = byId.find(sqlite3_column_int64(s, 0));
        if (key == byId.end())
            return;
        // Keyed by the value's row id, the same id under which StateAfter puts an undone value
        // back as oldId.
        Value &v = key->second->values[sqlite3_column_int64(s, 1)];
        v.name = text(s, 2);
        v.type = quint32(sqlite3_column_int64(s, 3));
        v.data = QByteArray(static_cast<const char *>(sqlite3_column_blob(s, 4)),
                            sqlite3_column_bytes(s, 4));
    };
    if (const qint32 e = eachRow(db, keysSql, bindScope, addKey))
        return e;
    if (const qint32 e =
            eachRow(db, "SELECT key, id, name, type, data FROM regvalue", nullptr, addValue))
        return e;
    return view.End();
}

qint32 clsStoreHistory::StateAfter(qint64 rev, const QString &subPath, Tree *tree, QString *error)
{
    // Held across all the calls below, so that the counter, the revision list and the present
    // state belong to one view.
    ReadView view;
    if (view.rc())
        return view.rc();
    qint64 now = 0;
    if (const qint32 e = counterNow(&now))
        return e;
    std::vector<Revision> revisions;
    if (const qint32 e = Revisions(&revisions))
        return e;
    if (rev > now || rev < 0) {
        *error = QStringLiteral("there is no revision %1 (the store is at revision %2)")
                     .arg(rev)
                     .arg(now);
        return ERROR_FILE_NOT_FOUND;
    }
    // With the store at 10 and rev 7, revisions 8, 9 and 10 must all be kept: 3 = 10 - 7. If the
    // oldest kept is 9, only 2 are found and the call fails, naming 8 as the oldest state. When
    // rev equals now, nothing is needed, even with no history.
    qint64 later = 0;
    for (const Revision &r : revisions)
        later += r.rev > rev ? 1 : 0;
    // Every write since rev must be there to be undone.
    if (later != now - rev) {
        *error = revisions.empty()
                     ? QStringLiteral("revision %1 is older than the kept history (the store "
                                      "keeps no history yet)")
                           .arg(rev)
                     : QStringLiteral("revision %1 is older than the kept history (the oldest "
                                      "state kept is right after revision %2)")
                           .arg(rev)
                           .arg(revisions.back().rev - 1);
        return ERROR_FILE_NOT_FOUND;
    }
    if (const qint32 e = StateNow(subPath, tree))
        return e;
    const QString scope = Order(subPath);
    // Newest first, so each undo starts from the state its revision left: a value that went 1 to 2
    // in revision 8 and 2 to 3 in revision 9 returns to 2, then to 1.
    for (const Revision &r : revisions) {
        if (r.rev <= rev)
            break;
        std::vector<Change> changes;
        if (const qint32 e = Changes(r.rev, nullptr, &changes))
            return e;
        // Kinds in the order an undo needs them: created keys go, deleted keys come back,
        // then the values take their old data.
        for (const Change &c : changes) {
            const QString order = Order(c.path);
            if (c.kind == chgKeyCreated) {
                if (order.isEmpty())
                    continue;
                // Char 1 sorts before printable characters, so a key and its subtree are one run
                // from lower_bound. There is no scope test before this: undoing the creation of a
                // key above the scope must remove the scope's keys too.
                auto it = tree->lower_bound(order);
                while (it != tree->end() &&
                       (it->first == order || it->first.startsWith(order + QChar(1))))
                    it = tree->erase(it);
                continue;
            }
            if (!inScope(order, scope))
                continue;
            // Brings a deleted key back, or finds the one still there; either way the path takes
            // the case recorded in the change.
            Key &key = (*tree)[order];
            key.path = c.path;
            if (c.kind != chgValue)
                continue;
            // Matched by folded name, not id, since the present value may have another id or case
            // than the old one. It must go before the old one is put back, or the key would hold
            // the name twice.
            const QString folded = clsSqliteStore::FoldCase(c.name);
            for (auto it = key.values.begin(); it != key.values.end(); ++it) {
                if (clsSqliteStore::FoldCase(it->second.name) == folded) {
                    key.values.erase(it);
                    break;
                }
            }
            // Without old data the value was new in that revision, so removing it was the whole
            // undo.
            if (c.hadOld)
                key.values[c.oldId] = Value{c.name, c.oldType, c.oldData};
        }
    }
    return view.End();
}

qint32 clsStoreHistory::Limits(qint64 *revisions, qint64 *bytes)
{
    *revisions = kDefaultRevisions;
    *bytes = 0;
    ReadView view;
    if (view.rc())
        return view.rc();
    sqlite3 *db = nullptr;
    if (const qint32 e = clsStoreHistoryAccess::Connect(&db))
        return e;
    if (!db)
        return view.End();
    // A limit with no row keeps the default set above. The query returns just these two names, so
    // a row that is not HistoryRevisions is HistoryBytes.
    if (const qint32 e =
            eachRow(db,
                    "SELECT name, value FROM regmeta WHERE name IN"
                    " ('HistoryRevisions', 'HistoryBytes')",
                    nullptr, [&](sqlite3_stmt *s) {
                        (text(s, 0) == QLatin1String("HistoryRevisions") ? *revisions : *bytes) =
                            sqlite3_column_int64(s, 1);
                    }))
        return e;
    return view.End();
}
