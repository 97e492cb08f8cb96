// The history's writing side: a rollback, one write transaction that makes the store (or a key
// subtree) equal to what it was right after a revision, and the history's bounds.
#include <set>

#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "clsStoreHistory.h"
#include "clsStoreHistory_p.h"
#include "clsStoreWriteUnit.h"

namespace {

using Values = std::vector<clsStoreHistory::Value>;

Values inOrder(const clsStoreHistory::Key *key)
{
    Values out;
    if (key)
        for (const auto &entry : key->values)
            out.push_back(entry.second);
    return out;
}

// Makes the values of the open key h equal to target, in target's order: values enumerate in
// the order they were made, so those after the first that differs are made anew.
qint32 syncValues(quint32 h, const Values &now, const Values &target)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    size_t same = 0;
    while (same < now.size() && same < target.size() && now[same].name == target[same].name)
        ++same;
    for (size_t i = 0; i < same; ++i) {
        if (now[i].type != target[i].type || now[i].data != target[i].data) {
            if (const qint32 e = store.SetValue(h, target[i].name, target[i].type, target[i].data))
                return e;
        }
    }
    for (size_t i = same; i < now.size(); ++i) {
        if (const qint32 e = store.DeleteValue(h, now[i].name))
            return e;
    }
    for (size_t i = same; i < target.size(); ++i) {
        if (const qint32 e = store.SetValue(h, target[i].name, target[i].type, target[i].data))
            return e;
    }
    return ERROR_SUCCESS;
}

qint32 applyTree(const clsStoreHistory::Tree &now, const clsStoreHistory::Tree &target)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    // Keys that go (or whose name changed case) go first, each with its subtree.
    QString gone;
    std::set<QString> removed;
    for (const auto &[order, key] : now) {
        const auto t = target.find(order);
        if (t != target.end() && t->second.path == key.path)
            continue;
        if (!gone.isNull() && order.startsWith(gone + QChar(1)))
            continue;
        if (order.isEmpty())
            continue;
        if (const qint32 e = store.DeleteTree(HKEY_CLASSES_ROOT, key.path))
            return e;
        gone = order;
        removed.insert(order);
    }
    for (const auto &[order, key] : target) {
        const auto n = now.find(order);
        const bool kept = n != now.end() && n->second.path == key.path;
        quint32 h = HKEY_CLASSES_ROOT;
        if (!order.isEmpty()) {
            if (const qint32 e =
                    store.CreateKey(HKEY_CLASSES_ROOT, key.path, KEY_ALL_ACCESS, &h, nullptr))
                return e;
        }
        // A key below one that went is gone too, whatever the walk of now says.
        bool below = removed.count(order) > 0;
        for (qsizetype cut = order.indexOf(QChar(1)); !below && cut >= 0;
             cut = order.indexOf(QChar(1), cut + 1))
            below = removed.count(order.left(cut)) > 0;
        const qint32 e =
            syncValues(h, kept && !below ? inOrder(&n->second) : Values(), inOrder(&key));
        if (h != HKEY_CLASSES_ROOT)
            store.CloseKey(h);
        if (e)
            return e;
    }
    return ERROR_SUCCESS;
}

} // namespace

qint32 clsStoreHistory::Rollback(qint64 rev, const QString &subPath, QString *error)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    store.BeginOperation();
    clsStoreWriteUnit unit;
    qint32 result = unit.Begin();
    Tree target, now;
    if (result == ERROR_SUCCESS)
        result = StateAfter(rev, subPath, &target, error);
    if (result == ERROR_SUCCESS)
        result = StateNow(subPath, &now);
    if (result == ERROR_SUCCESS)
        result = applyTree(now, target);
    if (result == ERROR_SUCCESS) {
        qint64 counter = 0;
        result = unit.Commit(&counter);
    }
    store.EndOperation();
    if (result != ERROR_SUCCESS && error && error->isEmpty())
        *error = store.FailureText(result);
    return result;
}

qint32 clsStoreHistory::SetLimits(qint64 revisions, qint64 bytes)
{
    clsStoreWriteUnit unit;
    qint32 result = unit.Begin();
    if (result == ERROR_SUCCESS && revisions > 0)
        result = clsStoreHistoryAccess::SetMeta("HistoryRevisions", revisions);
    if (result == ERROR_SUCCESS && bytes != 0)
        result = clsStoreHistoryAccess::SetMeta("HistoryBytes", bytes < 0 ? 0 : bytes);
    if (result == ERROR_SUCCESS) {
        qint64 counter = 0;
        result = unit.Commit(&counter);
    }
    return result;
}
