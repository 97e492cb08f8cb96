// Keys and values: handles, opening, creating, deleting, reading and writing.
#include "clsSqliteStore_p.h"

using namespace sqliteStore;

// Turns a handle number into its record. The root has no entry in m_handles and always resolves;
// an unknown or closed number gives nullptr, which callers must turn into ERROR_INVALID_HANDLE.
const clsSqliteStore::Handle *clsSqliteStore::handle(quint32 hKey) const
{
    static const Handle root{kRootId, QString(), KEY_ALL_ACCESS, 0};
    if (hKey == HKEY_CLASSES_ROOT)
        return &root;
    const auto it = m_handles.find(hKey);
    return it == m_handles.end() ? nullptr : &it->second;
}

// Hands out numbers in steps of 4 and wraps to 0x100 at 0x7FFFFFF0, so the top bit stays clear and
// no number meets a predefined root. After a wrap, old handles may still be open, so the loop goes
// on until it meets a number not in m_handles: if 0x100 and 0x104 are open, 0x108 is given.
quint32 clsSqliteStore::newHandle(qint64 keyId, QString folded, quint32 sam, int depth)
{
    quint32 h;
    do {
        h = m_lNextHandle;
        m_lNextHandle = m_lNextHandle >= 0x7FFFFFF0u ? 0x100u : m_lNextHandle + 4;
    } while (m_handles.count(h) != 0);
    m_handles.emplace(h, Handle{keyId, std::move(folded), sam, depth});
    return h;
}

// Finds a key by its whole folded path in one query, not level by level. *keyId is written only on
// a hit, so a caller's earlier value survives ERROR_FILE_NOT_FOUND.
qint32 clsSqliteStore::lookupKey(QByteArrayView foldedUtf8, qint64 *keyId)
{
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt("SELECT id FROM regkey WHERE folded=?1", &s))
        return e;
    StmtGuard guard(s);
    bindText(s, 1, foldedUtf8);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        *keyId = sqlite3_column_int64(s, 0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : failed(rc);
}

// Must run whenever ids in the memo may no longer stand for rows: after a failed statement, before
// a delete, and when CreateKey fails or ends its own transaction. A stale id would become the
// parent of new keys.
void clsSqliteStore::forgetKeys()
{
    m_cKeyMemo.Forget();
}

// A handle keeps only an id, so its key may have been deleted since it was opened. The root is
// answered without a query and counts as existing.
qint32 clsSqliteStore::keyExists(qint64 keyId)
{
    if (keyId == kRootId)
        return ERROR_SUCCESS;
    return stepForKey("SELECT 1 FROM regkey WHERE id=?1", keyId, ERROR_SUCCESS, ERROR_KEY_DELETED);
}

// Runs a statement whose only parameter is a key id and lets the caller say what a row and what no
// row mean. removeKey uses it both ways round: a row found is the refusal when it looks for
// subkeys.
qint32 clsSqliteStore::stepForKey(const char *sql, qint64 keyId, qint32 ifRow, qint32 ifDone)
{
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt(sql, &s))
        return e;
    StmtGuard guard(s);
    sqlite3_bind_int64(s, 1, keyId);
    const int rc = sqlite3_step(s);
    return rc == SQLITE_ROW ? ifRow : rc == SQLITE_DONE ? ifDone : failed(rc);
}

qint32 clsSqliteStore::handleWithRight(quint32 hKey, quint32 right, const Handle **out)
{
    checkEnvironment();
    const Handle *h = handle(hKey);
    if (!h)
        return ERROR_INVALID_HANDLE;
    // One shared bit is enough. With a mask of several rights, such as KEY_WRITE_RIGHTS in
    // writablePath, a handle holding any one of them passes.
    if (!(h->sam & right))
        return ERROR_ACCESS_DENIED;
    *out = h;
    return ERROR_SUCCESS;
}

// Sets *keyId before connecting, because callers need it even when the result is kNoDatabase: they
// then treat the root as an empty key and any other key as gone.
qint32 clsSqliteStore::connectForRead(quint32 hKey, qint64 *keyId)
{
    checkEnvironment();
    const Handle *h = handle(hKey);
    if (!h)
        return ERROR_INVALID_HANDLE;
    *keyId = h->keyId;
    return connect(false);
}

// Joins the path to the parent's folded path and looks the result up once. An empty path opens the
// parent's key again without a query, so a key deleted meanwhile is noticed only by a later call.
qint32 clsSqliteStore::OpenKey(quint32 hParent, const QString &path, quint32 samDesired,
                               quint32 *phKey)
{
    checkEnvironment();
    const Handle *parent = handle(hParent);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    QStringView sub;
    int parts = 0;
    if (!splitPath(path, &sub, &parts))
        return ERROR_BAD_PATHNAME;
    const QString folded = joinFolded(parent->folded, FoldCase(sub.toString()));
    qint64 keyId = parent->keyId;
    const qint32 rc = connect(false);
    if (rc == kNoDatabase) {
        // With no store file only the root can be opened; anything else is reported as a missing
        // key, not as a failure of the store.
        if (parts > 0 || keyId != kRootId)
            return ERROR_FILE_NOT_FOUND;
    } else if (rc != ERROR_SUCCESS) {
        return rc;
    } else if (parts > 0) {
        if (const qint32 e = lookupKey(folded.toUtf8(), &keyId))
            return e;
    }
    // Write access to the store is tested here, so a handle asking for any write right is refused
    // at opening and not at its first write.
    if (samDesired & KEY_WRITE_RIGHTS) {
        if (const qint32 e = storeWritable())
            return e;
    }
    *phKey = newHandle(keyId, folded, samDesired, parent->depth + parts);
    return ERROR_SUCCESS;
}

// Checks the right, the path and the depth before the write transaction starts, then finds the
// deepest existing level and inserts the rest. The handle and the disposition are given out only
// after endWrite succeeds, so no caller holds a handle to a key that was rolled back.
qint32 clsSqliteStore::CreateKey(quint32 hParent, const QString &path, quint32 samDesired,
                                 quint32 *phKey, quint32 *pdwDisposition)
{
    const Handle *parent = nullptr;
    if (const qint32 e = handleWithRight(hParent, KEY_CREATE_SUB_KEY, &parent))
        return e;
    QStringView sub;
    int partCount = 0;
    if (!splitPath(path, &sub, &partCount))
        return ERROR_BAD_PATHNAME;
    // Refused before anything is written: a key path of thousands of levels made a store of
    // hundreds of megabytes, as every key keeps its full path.
    if (parent->depth + partCount > kMaxKeyDepth)
        return ERROR_FILENAME_EXCED_RANGE;
    const QString folded = joinFolded(parent->folded, FoldCase(sub.toString()));
    PathLevels levels;
    if (!levels.split(folded, sub, parent->depth, partCount))
        return ERROR_BAD_PATHNAME;

    // Tells whether this call began the transaction itself or runs inside an outer one. From
    // beginWrite on, errors go into result instead of returning early, since endWrite must be
    // reached to close what was begun.
    bool own = false;
    if (const qint32 e = beginWrite(&own))
        return e;
    qint64 keyId = parent->keyId;
    // Counts the leading levels that exist. With a parent at depth 1 and the path "B\C", where B
    // exists, findDeepestKey sets it to 2 while levels.depth is 3: only C is inserted and the key
    // counts as created.
    int first = levels.depth;
    qint32 result = keyExists(keyId);
    if (result == ERROR_SUCCESS)
        result = findDeepestKey(&levels, &first, &keyId);
    // Below a missing key nothing exists: the rest is created.
    const bool created = first < levels.depth;
    if (result == ERROR_SUCCESS)
        result = insertKeys(&levels, first, &keyId);
    // The memo is filled only inside an outer transaction, where the next CreateKey can still rely
    // on these ids. Once this call's own transaction has ended, another process may delete the
    // keys.
    if (result == ERROR_SUCCESS && !own) {
        m_cKeyMemo.Remember(std::move(levels.folded), std::move(levels.ends), std::move(levels.ids),
                            created);
    } else {
        forgetKeys();
    }
    result = endWrite(own, result);
    if (result != ERROR_SUCCESS)
        return result;
    // The disposition is optional and may be null; phKey must not be.
    if (pdwDisposition)
        *pdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phKey = newHandle(keyId, folded, samDesired, levels.depth);
    return ERROR_SUCCESS;
}

// Sets *first to the deepest level known to exist and *keyId to its id. Level n keeps its id in
// ids[n - 1], and a negative id means the level has not been resolved.
qint32 clsSqliteStore::findDeepestKey(PathLevels *path, int *first, qint64 *keyId)
{
    // What the last CreateKey of this transaction resolved, as far as this path shares it.
    int known = path->baseDepth;
    if (known > 0)
        path->ids[size_t(known - 1)] = *keyId;
    const int shared = m_cKeyMemo.Recall(path->folded, path->ends, &path->ids);
    // A shared level may have no id: when a path of three levels is found by its full path at the
    // first lookup, levels 1 and 2 are never resolved. The loop therefore keeps the deepest shared
    // level that does have an id.
    for (int k = known + 1; k <= shared; ++k) {
        if (path->ids[size_t(k - 1)] >= 0) {
            known = k;
            *keyId = path->ids[size_t(k - 1)];
        }
    }
    *first = known;
    // Below a key this transaction created last nothing exists yet, so nothing is looked for.
    if (m_cKeyMemo.BelowCreated(shared) && known == shared)
        return ERROR_SUCCESS;
    // Looked for from the end: an import creates keys below existing ones, so this takes one
    // or two lookups where one per level took more.
    for (int level = path->depth; level > known; --level) {
        // With depth 4 and known 1, levels 4, 3 and 2 are tried in that order. If 3 is the first
        // hit, *first becomes 3 and level 2 is not asked for. If none is found, *first and *keyId
        // keep the known level.
        qint64 id = 0;
        const qint32 found = lookupKey(path->levelPath(level), &id);
        if (found == ERROR_FILE_NOT_FOUND)
            continue;
        if (found != ERROR_SUCCESS)
            return found;
        *keyId = id;
        path->ids[size_t(level - 1)] = id;
        *first = level;
        break;
    }
    return ERROR_SUCCESS;
}

// Inserts the missing levels from the top down, because each new row's id is the parent of the
// next. On entry *keyId is the id of level first; on success it is that of the last level. If
// first equals the depth, nothing is inserted.
qint32 clsSqliteStore::insertKeys(PathLevels *path, int first, qint64 *keyId)
{
    // Skips the names of the levels that exist; nextName then moves this offset on by one name
    // each round. These are the names as the caller spelled them, while levelPath and leafOf give
    // the folded forms used for searching.
    qsizetype nameFrom = path->nameStart(first);
    for (int level = first + 1; level <= path->depth; ++level) {
        sqlite3_stmt *s = nullptr;
        if (const qint32 e =
                stmt("INSERT INTO regkey(parent, name, folded, leaf) VALUES(?1, ?2, ?3, ?4)", &s))
            return e;
        StmtGuard guard(s);
        const QByteArrayView name = path->nextName(&nameFrom);
        sqlite3_bind_int64(s, 1, *keyId);
        bindText(s, 2, name);
        bindText(s, 3, path->levelPath(level));
        bindText(s, 4, path->leafOf(level));
        if (const qint32 e = stepDone(s))
            return e;
        *keyId = sqlite3_last_insert_rowid(m_db);
        // Kept for the memo, so that a following CreateKey can start below this level without a
        // lookup.
        path->ids[size_t(level - 1)] = *keyId;
        if (hasControlName(name)) {
            if (const qint32 e = noteControlNames())
                return e;
        }
    }
    return ERROR_SUCCESS;
}

// Closing the root does nothing and succeeds, as often as it is called. Any other handle can be
// closed once; a second call gives ERROR_INVALID_HANDLE.
qint32 clsSqliteStore::CloseKey(quint32 hKey)
{
    if (hKey == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    const auto it = m_handles.find(hKey);
    if (it == m_handles.end())
        return ERROR_INVALID_HANDLE;
    // Another handle to the same key loses nothing by this: QueryValue asks Has every time and
    // fetches the values again if they are gone. It must come before the erase, which destroys the
    // entry read here.
    if (it->second.valuesHeld)
        m_cSnapshotValues.Drop(it->second.keyId);
    m_handles.erase(it);
    return ERROR_SUCCESS;
}

// Inserts or updates in one statement, with the folded name deciding what is the same value. The
// update leaves the name column alone: setting "PORT" after "Port" changes type and data but keeps
// the spelling "Port". There is no keyExists call; a foreign key failure of the insert comes back
// from MapSqliteError as ERROR_KEY_DELETED.
qint32 clsSqliteStore::SetValue(quint32 hKey, const QString &name, quint32 type,
                                const QByteArray &data)
{
    const Handle *h = nullptr;
    if (const qint32 e = handleWithRight(hKey, KEY_SET_VALUE, &h))
        return e;
    const qint64 keyId = h->keyId;
    const QByteArray nameUtf8 = name.toUtf8();
    const QByteArray foldedUtf8 = FoldCase(name).toUtf8();

    bool own = false;
    if (const qint32 e = beginWrite(&own))
        return e;
    sqlite3_stmt *s = nullptr;
    qint32 result = stmt("INSERT INTO regvalue(key, name, folded, type, data)"
                         " VALUES(?1, ?2, ?3, ?4, ?5)"
                         " ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type,"
                         " data=excluded.data"
                         // An equal value is no change: nothing to commit, no counter step.
                         " WHERE type IS NOT excluded.type OR data IS NOT excluded.data",
                         &s);
    if (result == ERROR_SUCCESS) {
        StmtGuard guard(s);
        sqlite3_bind_int64(s, 1, keyId);
        bindText(s, 2, nameUtf8);
        bindText(s, 3, foldedUtf8);
        // Bound as 64 bits because type is unsigned: 0x80000000 and above would turn negative as
        // an int.
        sqlite3_bind_int64(s, 4, type);
        // A zero-length blob must still be a blob, not NULL.
        sqlite3_bind_blob(s, 5, data.isEmpty() ? "" : data.constData(), int(data.size()),
                          SQLITE_STATIC);
        // The blob is bound with SQLITE_STATIC, so SQLite reads the caller's buffer directly; data
        // must not change before this step is over.
        result = stepDone(s);
    }
    return endWrite(own, result);
}

// Packs all values of the key into one buffer for QueryValue. It is handed to Keep only after
// SQLITE_DONE, so a read that breaks off leaves no partial set that would make values look
// missing. A key without values is kept too, with an empty buffer.
qint32 clsSqliteStore::fetchValues(qint64 keyId)
{
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt("SELECT folded, type, data FROM regvalue WHERE key=?1", &s))
        return e;
    StmtGuard guard(s);
    sqlite3_bind_int64(s, 1, keyId);
    QByteArray packed;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW)
        clsSnapshotValues::Append(&packed, columnBytes(s, 0), quint32(sqlite3_column_int64(s, 1)),
                                  columnBlob(s, 2));
    if (step != SQLITE_DONE)
        return failed(step);
    m_cSnapshotValues.Keep(keyId, std::move(packed));
    return ERROR_SUCCESS;
}

// Neither way of reading calls keyExists, so a key without a matching row gives
// ERROR_FILE_NOT_FOUND, whether or not the key itself is still there.
qint32 clsSqliteStore::QueryValue(quint32 hKey, const QString &name, quint32 *type,
                                  QByteArray *data)
{
    qint64 keyId = 0;
    const qint32 rc = connectForRead(hKey, &keyId);
    if (rc == kNoDatabase)
        return ERROR_FILE_NOT_FOUND;
    if (rc != ERROR_SUCCESS)
        return rc;
    const QByteArray foldedUtf8 = FoldCase(name).toUtf8();
    // Inside a read view nothing can change what was read (a write of this process ends the
    // view first), so a key's values come with one statement; outside one, every read asks.
    if (m_bReading) {
        if (!m_cSnapshotValues.Has(keyId)) {
            if (const qint32 e = fetchValues(keyId))
                return e;
        }
        // Held while the handle that asked is open: most keys are read once, through one.
        if (const auto it = m_handles.find(hKey); it != m_handles.end())
            it->second.valuesHeld = true;
        // A view, not a copy: toByteArray makes the copy, so the caller's data does not depend on
        // how long the kept values live.
        QByteArrayView found;
        if (!m_cSnapshotValues.Find(keyId, foldedUtf8, type, &found))
            return ERROR_FILE_NOT_FOUND;
        *data = found.toByteArray();
        return ERROR_SUCCESS;
    }
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt("SELECT type, data FROM regvalue WHERE key=?1 AND folded=?2", &s))
        return e;
    StmtGuard guard(s);
    sqlite3_bind_int64(s, 1, keyId);
    bindText(s, 2, foldedUtf8);
    const int step = sqlite3_step(s);
    if (step == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (step != SQLITE_ROW)
        return failed(step);
    *type = quint32(sqlite3_column_int64(s, 0));
    // SQLite returns a null pointer for a zero-length blob. Together with the size 0 that gives an
    // empty QByteArray, so a value with no data reads as success, unlike a missing one.
    const void *blob = sqlite3_column_blob(s, 1);
    *data = QByteArray(static_cast<const char *>(blob), sqlite3_column_bytes(s, 1));
    return ERROR_SUCCESS;
}

// A DELETE that matches nothing is no error to SQLite, so the row count has to tell whether the
// value was there.
qint32 clsSqliteStore::DeleteValue(quint32 hKey, const QString &name)
{
    const Handle *h = nullptr;
    if (const qint32 e = handleWithRight(hKey, KEY_SET_VALUE, &h))
        return e;
    const qint64 keyId = h->keyId;
    const QByteArray foldedUtf8 = FoldCase(name).toUtf8();
    bool own = false;
    if (const qint32 e = beginWrite(&own))
        return e;
    sqlite3_stmt *s = nullptr;
    qint32 result = stmt("DELETE FROM regvalue WHERE key=?1 AND folded=?2", &s);
    if (result == ERROR_SUCCESS) {
        StmtGuard guard(s);
        sqlite3_bind_int64(s, 1, keyId);
        bindText(s, 2, foldedUtf8);
        const int rc = sqlite3_step(s);
        // The step's result is tested first: after a failed step sqlite3_changes may still give
        // the count of an earlier statement.
        result = rc != SQLITE_DONE            ? failed(rc)
                 : sqlite3_changes(m_db) == 0 ? ERROR_FILE_NOT_FOUND
                                              : ERROR_SUCCESS;
    }
    return endWrite(own, result);
}

qint32 clsSqliteStore::writablePath(quint32 hKey, const QString &path, QString *folded)
{
    const Handle *h = nullptr;
    if (const qint32 e = handleWithRight(hKey, KEY_WRITE_RIGHTS, &h))
        return e;
    QStringView sub;
    int parts = 0;
    // An empty path would name the handle's own key, and for the root handle the root itself.
    // Refusing it means that a delete only reaches keys below the handle.
    if (path.isEmpty() || !splitPath(path, &sub, &parts))
        return ERROR_BAD_PATHNAME;
    *folded = joinFolded(h->folded, FoldCase(sub.toString()));
    return ERROR_SUCCESS;
}

// For statements that write and return no rows. Any failure passes through failed, which also
// clears the memo and records the error for an enclosing read view or batch.
qint32 clsSqliteStore::stepDone(sqlite3_stmt *s)
{
    const int rc = sqlite3_step(s);
    return rc == SQLITE_DONE ? ERROR_SUCCESS : failed(rc);
}

qint32 clsSqliteStore::DeleteKey(quint32 hKey, const QString &name)
{
    return removeKey(hKey, name, false);
}

qint32 clsSqliteStore::DeleteTree(quint32 hKey, const QString &path)
{
    return removeKey(hKey, path, true);
}

// Shared by DeleteKey and DeleteTree. The path is looked up inside the write transaction, so
// nothing can change between the lookup, the check for subkeys and the delete; a missing key gives
// ERROR_FILE_NOT_FOUND.
qint32 clsSqliteStore::removeKey(quint32 hKey, const QString &path, bool withSubtree)
{
    QString folded;
    if (const qint32 e = writablePath(hKey, path, &folded))
        return e;
    bool own = false;
    if (const qint32 e = beginWrite(&own))
        return e;
    // Whatever is deleted, no key of it may be handed out again.
    forgetKeys();
    qint64 keyId = 0;
    qint32 result = lookupKey(folded.toUtf8(), &keyId);
    if (result == ERROR_SUCCESS && withSubtree) {
        sqlite3_stmt *s = nullptr;
        // Everything whose folded path starts with "<key>\": ']' is the character after '\'.
        result = stmt("DELETE FROM regkey WHERE folded=?1 OR (folded>=?2 AND folded<?3)", &s);
        if (result == ERROR_SUCCESS) {
            StmtGuard guard(s);
            const QByteArray exact = folded.toUtf8();
            // For the key "k\1" the range runs from "k\1\" up to, but not including, "k\1]". It
            // takes in "k\1\2" but not the sibling "k\12", as '2' sorts before '\'. The key itself
            // lies outside the range and is matched by ?1.
            const QByteArray low = exact + '\\';
            const QByteArray high = exact + ']';
            bindText(s, 1, exact);
            bindText(s, 2, low);
            bindText(s, 3, high);
            result = stepDone(s);
        }
    } else if (result == ERROR_SUCCESS) {
        // As the registry does: a key with subkeys is not deleted by this call.
        result = stepForKey("SELECT 1 FROM regkey WHERE parent=?1 LIMIT 1", keyId,
                            ERROR_ACCESS_DENIED, ERROR_SUCCESS);
        // A DELETE returns no row, so SQLITE_DONE is the expected end here; both outcomes are
        // given as success.
        if (result == ERROR_SUCCESS)
            result =
                stepForKey("DELETE FROM regkey WHERE id=?1", keyId, ERROR_SUCCESS, ERROR_SUCCESS);
    }
    return endWrite(own, result);
}

// Follows the parent links up to the root and puts each name in front of those found so far,
// giving the path as its keys were spelled at creation. If key 7 is "B" under 3 and 3 is "A" under
// the root, the result is "A\B". The root gives an empty path, and a missing row on the way gives
// ERROR_KEY_DELETED.
qint32 clsSqliteStore::KeyPath(quint32 hKey, QString *path)
{
    qint64 keyId = 0;
    const qint32 rc = connectForRead(hKey, &keyId);
    if (rc == kNoDatabase) {
        path->clear();
        return keyId == kRootId ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    }
    if (rc != ERROR_SUCCESS)
        return rc;
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt("SELECT parent, name FROM regkey WHERE id=?1", &s))
        return e;
    QStringList names;
    while (keyId != kRootId) {
        // Belongs inside the loop: SQLite refuses to bind a new id to a statement that has been
        // stepped and not reset, so each round has to release it before the next.
        StmtGuard guard(s);
        sqlite3_bind_int64(s, 1, keyId);
        const int step = sqlite3_step(s);
        if (step != SQLITE_ROW)
            return step == SQLITE_DONE ? ERROR_KEY_DELETED : failed(step);
        keyId = sqlite3_column_int64(s, 0);
        names.prepend(columnText(s, 1));
    }
    *path = names.join(QLatin1Char('\\'));
    return ERROR_SUCCESS;
}

// Runs any query that takes the key id as ?1 and returns names in its first column. A non-null
// leaf is bound as ?2 and also marks the query as one that needs the layout with the name index.
qint32 clsSqliteStore::enumNames(quint32 hKey, const char *sql, QStringList *names,
                                 const QByteArray *leaf)
{
    qint64 keyId = 0;
    const qint32 rc = connectForRead(hKey, &keyId);
    if (rc == kNoDatabase) {
        names->clear();
        return keyId == kRootId ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    }
    if (rc != ERROR_SUCCESS)
        return rc;
    // Another process may have added the index since this one opened the store.
    const auto indexed = [this] {
        return m_eLayout == Layout::Ours || m_eLayout == Layout::Unchecked;
    };
    if (leaf && !indexed()) {
        if (const qint32 e = lookForSchema())
            return e;
        if (!indexed())
            return ERROR_NOT_SUPPORTED;
    }
    // Without this a deleted key would look like an existing one with nothing in it, as the query
    // returns no rows for either.
    if (const qint32 e = keyExists(keyId))
        return e;
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt(sql, &s))
        return e;
    StmtGuard guard(s);
    sqlite3_bind_int64(s, 1, keyId);
    if (leaf)
        bindText(s, 2, *leaf);
    // Collected apart from *names, so a read that fails halfway does not hand over a partial list.
    QStringList out;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW)
        out.append(columnText(s, 0));
    if (step != SQLITE_DONE)
        return failed(step);
    *names = std::move(out);
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::EnumSubKeys(quint32 hKey, QStringList *names)
{
    return enumNames(hKey, "SELECT name FROM regkey WHERE parent=?1 ORDER BY folded", names);
}

// Ordered by row id, which SetValue's update does not touch: a value that is overwritten keeps its
// place in the list.
qint32 clsSqliteStore::EnumValues(quint32 hKey, QStringList *names)
{
    return enumNames(hKey, "SELECT name FROM regvalue WHERE key=?1 ORDER BY id", names);
}

// Reads the subkeys in pages. The cursor is the folded path of the last key returned, and an empty
// one starts at the beginning. With A, B and C and a limit of 2, the calls give A and B, then C,
// then an empty list with the cursor unchanged. Keys deleted between calls do not shift the next
// page, as a row offset would.
qint32 clsSqliteStore::EnumSubKeysPage(quint32 hKey, QByteArray *cursor, int limit,
                                       QStringList *names)
{
    names->clear();
    qint64 keyId = 0;
    const qint32 rc = connectForRead(hKey, &keyId);
    if (rc == kNoDatabase)
        return keyId == kRootId ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    if (rc != ERROR_SUCCESS)
        return rc;
    if (const qint32 e = keyExists(keyId))
        return e;
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt("SELECT name, folded FROM regkey WHERE parent=?1 AND folded>?2"
                              " ORDER BY folded LIMIT ?3",
                              &s))
        return e;
    StmtGuard guard(s);
    sqlite3_bind_int64(s, 1, keyId);
    bindText(s, 2, *cursor);
    // SQLite takes a negative limit as no limit, which returns all remaining subkeys at once.
    sqlite3_bind_int(s, 3, limit);
    QStringList out;
    // Starts as the old cursor, so an empty page leaves the position as it was; on failure *cursor
    // is not written and the same page can be asked for again.
    QByteArray last = *cursor;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        out.append(columnText(s, 0));
        last = columnBytes(s, 1).toByteArray();
    }
    if (step != SQLITE_DONE)
        return failed(step);
    *names = std::move(out);
    *cursor = std::move(last);
    return ERROR_SUCCESS;
}

// Lists the subkeys of hKey that have a direct subkey named child. If A and B lie below hKey and
// only A has a subkey "Shell", asking for "shell" gives A. The child must be a single name, since
// it is compared with the last level of a path.
qint32 clsSqliteStore::FindSubKeysHolding(quint32 hKey, const QString &child, QStringList *names)
{
    names->clear();
    if (child.isEmpty() || child.contains(QLatin1Char('\\')) || child.size() > kMaxKeyNameLength)
        return ERROR_BAD_PATHNAME;
    // Folded in the same way as the paths from which insertKeys fills the leaf column; unfolded, a
    // name in another case would match nothing.
    const QByteArray leaf = FoldCase(child).toUtf8();
    // Ordered by the holder's folded path, as EnumSubKeys orders siblings: by the held key's
    // path or by a name alone, "A B" and "A" would swap. CROSS JOIN keeps the name index as the
    // outer loop: without statistics the planner would scan every sibling instead.
    return enumNames(hKey,
                     "SELECT holder.name FROM regkey held"
                     " CROSS JOIN regkey holder ON holder.id=held.parent"
                     " WHERE held.leaf=?2 AND holder.parent=?1 ORDER BY holder.folded",
                     names, &leaf);
}
