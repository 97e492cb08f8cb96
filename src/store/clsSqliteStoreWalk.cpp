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
                              " SELECT kind, depth, name, type, data FROM tree",
                              &s))
        return e;
    StmtGuard guard(s);
    sqlite3_bind_int64(s, 1, keyId);
    bool any = false;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        any = true;
        const int depth = sqlite3_column_int(s, 1);
        if (sqlite3_column_int(s, 0) == 0) {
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
    return any ? ERROR_SUCCESS : ERROR_KEY_DELETED;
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
    if (const qint32 e = stmt("SELECT k.id, k.folded, k.name, v.id, v.type, v.name, v.data"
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
    const int baseDepth = folded.isEmpty() ? 0 : int(folded.count(QLatin1Char('\\'))) + 1;

    clsHeldValues held;
    qint64 lastKey = -1;
    int lastDepth = -1;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        const qint64 id = sqlite3_column_int64(s, 0);
        if (id != lastKey) {
            if (const qint32 e = flushHeldValues(&held, lastKey, visitor))
                return e;
            lastKey = id;
            if (const qint32 e = visitWalkedKey(s, baseDepth, &lastDepth, visitor))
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

qint32 clsSqliteStore::visitWalkedKey(sqlite3_stmt *s, int baseDepth, int *lastDepth,
                                      const TreeVisitor &visitor)
{
    const QByteArrayView path = columnBlob(s, 1);
    const int depth =
        (path.isEmpty() ? 0 : int(std::count(path.begin(), path.end(), '\\')) + 1) - baseDepth;
    // A key more than one level below the last one has no parent in the store: what the
    // visitor builds on the depths would put it in the wrong place.
    if (depth > *lastDepth + 1)
        return fail(ERROR_REGISTRY_CORRUPT,
                    QStringLiteral("the store file is corrupt: key %1 (%2) has no parent key; %3")
                        .arg(sqlite3_column_int64(s, 0))
                        .arg(FromUtf8(path), QLatin1String(kDamageAdvice)));
    *lastDepth = depth;
    return visitor.key(depth, depth == 0 ? QByteArrayView() : columnBytes(s, 2))
               ? ERROR_SUCCESS
               : ERROR_REQUEST_ABORTED;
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
