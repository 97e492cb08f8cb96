// The walk: a key with its whole subtree in one ordered pass, for export.
#include "clsHeldValues.h"
#include "clsSqliteStore_p.h"

using namespace sqliteStore;

namespace {

// The range of the export order index that holds the key with that folded path and its
// subtree: the key, then the paths that go on with the separator. The root's is every path: no
// UTF-8 text starts with the byte 0xF5.
void subtreeRange(const QString &folded, QByteArray *low, QByteArray *high)
{
    *low = folded.toUtf8().replace('\\', '\x01');
    *high = folded.isEmpty() ? QByteArray("\xF5") : *low + '\x02';
}

} // namespace

// The keys a walk has opened, one per level below its first, so that each key it hands out is
// checked to hang where its row says: the visitor builds the .reg on the depths alone, and a
// key of a broken tree would land below another key.
struct clsSqliteStore::WalkedPath
{
    int baseDepth = 0;           // the walk's first key's levels below the root
    std::vector<qint64> ids;     // ids[d]: the key last opened d levels below the first
    std::vector<qsizetype> ends; // ends[d]: where that key's path ends in folded
    QByteArray folded;           // the last key's folded path

    // Why the key cannot be where the walk finds it (the rules VerifyTree checks), or "".
    QString fault(qint64 id, qint64 parent, int depth, QByteArrayView path, QByteArrayView name)
    {
        if (depth == 0) {
            if (!ids.empty())
                return QStringLiteral("it has the path of the key the export started from");
        } else if (size_t(depth) > ids.size()) {
            return QStringLiteral("it has no parent key");
        } else if (parent != ids[size_t(depth - 1)]) {
            return QStringLiteral("its parent key %1 is not the key its path names (key %2)")
                .arg(parent)
                .arg(ids[size_t(depth - 1)]);
        } else if (name.isEmpty() || name.contains('\\') ||
                   (name.size() > kMaxKeyNameLength && FromUtf8(name).size() > kMaxKeyNameLength)) {
            return QStringLiteral("its name is empty, holds a \\ or is too long");
        } else {
            const qsizetype parentEnd = ends[size_t(depth - 1)];
            const qsizetype from = parentEnd == 0 ? 0 : parentEnd + 1;
            if (path.size() < from ||
                path.first(parentEnd) != QByteArrayView(folded).first(parentEnd) ||
                (parentEnd > 0 && path[parentEnd] != '\\') || !foldsTo(name, path.sliced(from)))
                return QStringLiteral("its path is not its parent's path and its name \"%1\"")
                    .arg(FromUtf8(name));
            if (baseDepth + depth > kMaxKeyDepth)
                return QStringLiteral("it lies deeper than %1 levels").arg(kMaxKeyDepth);
        }
        ids.resize(size_t(depth));
        ends.resize(size_t(depth));
        ids.push_back(id);
        ends.push_back(path.size());
        folded.truncate(0); // keeps its buffer
        folded.append(path.data(), path.size());
        return QString();
    }
};

qint32 clsSqliteStore::WalkTree(quint32 hKey, const TreeVisitor &visitor)
{
    qint64 keyId = 0;
    const qint32 rc = connectForRead(hKey, &keyId);
    if (rc == kNoDatabase) {
        // An empty store: the root alone, without values.
        if (keyId != kRootId)
            return ERROR_KEY_DELETED;
        return visitor.key(0, QByteArrayView()) ? ERROR_SUCCESS : ERROR_REQUEST_ABORTED;
    }
    if (rc != ERROR_SUCCESS)
        return rc;
    if (m_eLayout == Layout::Ours || m_eLayout == Layout::Unchecked) {
        const qint32 control = stepForKey("SELECT 1 FROM regmeta WHERE name='ControlNames' AND "
                                          "value<>0 AND ?1=?1",
                                          keyId, 1, ERROR_SUCCESS);
        if (control == ERROR_SUCCESS)
            return walkTreeInOrder(keyId, handle(hKey)->folded, visitor);
        if (control != 1)
            return control;
    }
    sqlite3_stmt *s = nullptr;
    // Depth first from a queue that SQLite keeps ordered: the deepest rows first, at one depth
    // the values (by id: creation order) before the subkeys (by folded path, as EnumSubKeys).
    // The queue only ever holds the pending siblings of the current path.
    if (const qint32 e = stmt("WITH RECURSIVE tree(kind, id, depth, ord, name, type, data) AS ("
                              " SELECT 0, id, 0, folded, name, NULL, NULL FROM regkey WHERE id=?1"
                              " UNION ALL"
                              " SELECT 1, v.id, tree.depth+1, v.id, v.name, v.type, v.data"
                              "  FROM tree JOIN regvalue v ON v.key=tree.id WHERE tree.kind=0"
                              " UNION ALL"
                              " SELECT 0, k.id, tree.depth+1, k.folded, k.name, NULL, NULL"
                              "  FROM tree JOIN regkey k ON k.parent=tree.id WHERE tree.kind=0"
                              " ORDER BY 3 DESC, 1 DESC, 4)"
                              " SELECT kind, depth, name, type, data, id, ord FROM tree",
                              &s))
        return e;
    StmtGuard guard(s);
    sqlite3_bind_int64(s, 1, keyId);
    WalkedPath path;
    path.baseDepth = handle(hKey)->depth;
    qint64 keys = 0;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        const int depth = sqlite3_column_int(s, 1);
        if (sqlite3_column_int(s, 0) == 0) {
            ++keys;
            const qint64 id = sqlite3_column_int64(s, 5);
            // The join follows the parents, so a key is below its parent by construction.
            const qint64 parent = depth == 0 ? -1 : path.ids[size_t(depth - 1)];
            if (const qint32 e =
                    refuseMisplaced(id, parent, depth, columnBlob(s, 6), columnBytes(s, 2), &path))
                return e;
            if (!visitor.key(depth, depth == 0 ? QByteArrayView() : columnBytes(s, 2)))
                return ERROR_REQUEST_ABORTED;
            continue;
        }
        if (!visitor.value(columnBytes(s, 2), quint32(sqlite3_column_int64(s, 3)),
                           columnBlob(s, 4)))
            return ERROR_REQUEST_ABORTED;
    }
    if (step != SQLITE_DONE)
        return failed(step);
    if (keys == 0)
        return ERROR_KEY_DELETED;
    // A key whose parent is missing is never reached by following the parents.
    if (keyId == kRootId) {
        const qint32 all =
            stepForKey("SELECT 1 WHERE (SELECT count(*) FROM regkey)=?1", keys, ERROR_SUCCESS, 1);
        if (all == 1)
            return fail(ERROR_REGISTRY_CORRUPT,
                        QStringLiteral("the store file is corrupt: some of its keys have no "
                                       "parent key; %1")
                            .arg(QLatin1String(kDamageAdvice)));
        return all;
    }
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::walkTreeInOrder(qint64 keyId, const QString &folded,
                                       const TreeVisitor &visitor)
{
    if (const qint32 e = keyExists(keyId))
        return e;
    sqlite3_stmt *s = nullptr;
    // One index range in export order. The values come as their (key, name) index has them and
    // are put in creation order here: SQLite sorting each key's group costs more than the rest
    // of the query.
    if (const qint32 e = stmt("SELECT k.id, k.folded, k.name, v.id, v.type, v.name, v.data,"
                              " k.parent"
                              " FROM regkey k LEFT JOIN regvalue v ON v.key=k.id"
                              " WHERE " kTreeOrderOfK " >= ?1 AND " kTreeOrderOfK " < ?2"
                              " ORDER BY " kTreeOrderOfK,
                              &s))
        return e;
    StmtGuard guard(s);
    QByteArray low;
    QByteArray high;
    subtreeRange(folded, &low, &high);
    bindText(s, 1, low);
    bindText(s, 2, high);
    WalkedPath path;
    path.baseDepth = folded.isEmpty() ? 0 : int(folded.count(QLatin1Char('\\'))) + 1;

    clsHeldValues held;
    qint64 lastKey = -1;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        const qint64 id = sqlite3_column_int64(s, 0);
        if (id != lastKey) {
            if (const qint32 e = flushHeldValues(&held, lastKey, visitor))
                return e;
            lastKey = id;
            if (const qint32 e = visitWalkedKey(s, &path, visitor))
                return e;
        }
        if (sqlite3_column_type(s, 3) != SQLITE_NULL) // else a key without values
            held.Add(sqlite3_column_int64(s, 3), quint32(sqlite3_column_int64(s, 4)),
                     columnBytes(s, 5), columnBlob(s, 6));
    }
    if (step != SQLITE_DONE)
        return failed(step);
    if (const qint32 e = flushHeldValues(&held, lastKey, visitor))
        return e;
    return lastKey >= 0 ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

qint32 clsSqliteStore::visitWalkedKey(sqlite3_stmt *s, WalkedPath *walked,
                                      const TreeVisitor &visitor)
{
    const QByteArrayView path = columnBlob(s, 1);
    const int depth = (path.isEmpty() ? 0 : int(std::count(path.begin(), path.end(), '\\')) + 1) -
                      walked->baseDepth;
    const QByteArrayView name = columnBytes(s, 2);
    if (const qint32 e = refuseMisplaced(sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 7),
                                         depth, path, name, walked))
        return e;
    return visitor.key(depth, depth == 0 ? QByteArrayView() : name) ? ERROR_SUCCESS
                                                                    : ERROR_REQUEST_ABORTED;
}

qint32 clsSqliteStore::refuseMisplaced(qint64 id, qint64 parent, int depth, QByteArrayView path,
                                       QByteArrayView name, WalkedPath *walked)
{
    const QString why = walked->fault(id, parent, depth, path, name);
    if (why.isEmpty())
        return ERROR_SUCCESS;
    return fail(ERROR_REGISTRY_CORRUPT,
                QStringLiteral("the store file is corrupt: key %1 (%2): %3; %4")
                    .arg(id)
                    .arg(path.isEmpty() ? QStringLiteral("no path") : FromUtf8(path), why,
                         QLatin1String(kDamageAdvice)));
}

qint32 clsSqliteStore::flushHeldValues(clsHeldValues *held, qint64 keyId,
                                       const TreeVisitor &visitor)
{
    if (!held->Overflowed())
        return held->Flush(visitor.value) ? ERROR_SUCCESS : ERROR_REQUEST_ABORTED;
    held->Flush(visitor.value); // holds nothing: ends the overflow
    sqlite3_stmt *v = nullptr;
    if (const qint32 e = stmt("SELECT type, name, data FROM regvalue WHERE key=?1 ORDER BY id", &v))
        return e;
    StmtGuard guard(v);
    sqlite3_bind_int64(v, 1, keyId);
    int step;
    while ((step = sqlite3_step(v)) == SQLITE_ROW)
        if (!visitor.value(columnBytes(v, 1), quint32(sqlite3_column_int64(v, 0)),
                           columnBlob(v, 2)))
            return ERROR_REQUEST_ABORTED;
    return step == SQLITE_DONE ? ERROR_SUCCESS : failed(step);
}
