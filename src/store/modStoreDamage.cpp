#include "modStoreDamage.h"

#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QFile>
#include <QtEndian>

#include <sqlite3.h>

#include "clsSqliteStore.h"
#include "modChecksumVfs.h"

namespace modStoreDamage {
namespace {

// How many keys or values a page's lines name; salvage lists every one it could not read.
constexpr int kMaxNamed = 20;
// A parent chain longer than this loops: the store never nests keys deeper.
constexpr int kMaxChain = clsSqliteStore::kMaxKeyDepth + 2;

const QString kRoot = QStringLiteral("HKEY_CLASSES_ROOT");

// One page as dbstat walks it: its b-tree, its place in it ("/000/01a/", overflow pages
// "/000/016+000000": cell 0x16 of the leaf "/000/") and its kind.
struct Page
{
    QString owner;
    QString place;
    QString kind; // internal, leaf, overflow, corrupted
};

// A leaf of a table in walk order, which is rowid order, and the rank of its first row.
struct Leaf
{
    QString place;
    qint64 firstRank;
    qint64 cells;
};

struct Store
{
    sqlite3 *db = nullptr;
    std::unordered_map<quint32, Page> pages;
    std::map<QString, std::vector<Leaf>> leaves; // per table
    std::map<QString, QString> tableOf;          // index -> its table; a table -> ""
    std::unordered_set<quint32> freePages;
    // Tables with a page dbstat could not read: the ranks of their later leaves are off.
    std::unordered_set<QString> unwalked;
    QString walkError; // why dbstat could not tell the owners, "" when it could
    // The keys, read unverified (id -> parent, name), to name what is at risk.
    bool keysRead = false;
    QString keysError;
    std::vector<qint64> keyIds; // in rowid order
    std::unordered_map<qint64, std::pair<qint64, QString>> keys;
    bool valuesRead = false;
    QString valuesError;
    std::vector<std::pair<qint64, QString>> values; // key, name in rowid order
};

QString text(sqlite3_stmt *s, int col)
{
    return clsSqliteStore::FromUtf8(QByteArrayView(
        reinterpret_cast<const char *>(sqlite3_column_text(s, col)), sqlite3_column_bytes(s, col)));
}

// Runs sql and hands each row to row; "" or SQLite's reason.
template <typename Row> QString query(sqlite3 *db, const char *sql, const Row &row)
{
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(s)) == SQLITE_ROW)
            row(s);
    }
    const QString why =
        rc == SQLITE_DONE || rc == SQLITE_OK ? QString() : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_finalize(s);
    return why;
}

// The pages of the free list, read from the file as it is: trunks and their leaves.
std::unordered_set<quint32> freeList(const QString &path)
{
    std::unordered_set<quint32> pages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return pages;
    const QByteArray header = file.read(100);
    if (header.size() < 100)
        return pages;
    const quint16 rawSize = qFromBigEndian<quint16>(header.constData() + 16);
    const qint64 pageSize = rawSize == 1 ? 65536 : rawSize;
    if (pageSize < 512)
        return pages;
    const qint64 count = file.size() / pageSize;
    quint32 trunk = qFromBigEndian<quint32>(header.constData() + 32);
    while (trunk != 0 && trunk <= count && pages.insert(trunk).second) {
        if (!file.seek((trunk - 1) * pageSize))
            break;
        const QByteArray page = file.read(pageSize);
        if (page.size() != pageSize)
            break;
        const quint32 next = qFromBigEndian<quint32>(page.constData());
        const qint64 leaves = qFromBigEndian<quint32>(page.constData() + 4);
        for (qint64 i = 0; i < leaves && 8 + 4 * (i + 1) <= pageSize; ++i)
            pages.insert(qFromBigEndian<quint32>(page.constData() + 8 + 4 * i));
        trunk = next;
    }
    return pages;
}

void walkPages(Store &store)
{
    store.walkError =
        query(store.db, "SELECT type, name, tbl_name FROM sqlite_schema", [&](sqlite3_stmt *s) {
            const bool index = text(s, 0) == QLatin1String("index");
            store.tableOf[text(s, 1)] = index ? text(s, 2) : QString();
        });
    if (!store.walkError.isEmpty())
        return;
    // dbstat walks each b-tree depth first, so a table's leaves come in rowid order.
    std::map<QString, qint64> ranks;
    store.walkError = query(
        store.db, "SELECT name, path, pageno, pagetype, ncell FROM dbstat", [&](sqlite3_stmt *s) {
            Page page{text(s, 0), text(s, 1), text(s, 3)};
            if (page.kind == QLatin1String("corrupted"))
                store.unwalked.insert(page.owner);
            if (page.kind == QLatin1String("leaf") && store.tableOf.count(page.owner) &&
                store.tableOf[page.owner].isEmpty()) {
                qint64 &rank = ranks[page.owner];
                store.leaves[page.owner].push_back({page.place, rank, sqlite3_column_int64(s, 4)});
                rank += sqlite3_column_int64(s, 4);
            }
            store.pages[quint32(sqlite3_column_int64(s, 2))] = std::move(page);
        });
}

void readKeys(Store &store)
{
    if (store.keysRead)
        return;
    store.keysRead = true;
    store.keysError =
        query(store.db, "SELECT id, parent, name FROM regkey ORDER BY id", [&](sqlite3_stmt *s) {
            const qint64 id = sqlite3_column_int64(s, 0);
            store.keyIds.push_back(id);
            store.keys[id] = {sqlite3_column_int64(s, 1), text(s, 2)};
        });
}

void readValues(Store &store)
{
    if (store.valuesRead)
        return;
    store.valuesRead = true;
    store.valuesError =
        query(store.db, "SELECT key, name FROM regvalue ORDER BY id", [&](sqlite3_stmt *s) {
            store.values.emplace_back(sqlite3_column_int64(s, 0), text(s, 1));
        });
}

// The key's full path in the case it was created with, as the unverified rows give it.
QString keyPath(Store &store, qint64 id)
{
    QStringList names;
    for (int depth = 0; id != 0 && depth < kMaxChain; ++depth) {
        const auto it = store.keys.find(id);
        if (it == store.keys.end())
            return QStringLiteral("(key %1, whose path cannot be told)").arg(id);
        names.prepend(it->second.second);
        id = it->second.first;
    }
    return names.isEmpty() ? kRoot : kRoot + QLatin1Char('\\') + names.join(QLatin1Char('\\'));
}

// The rows of table that the leaves below place (a page's own place for a leaf) hold, as ranks
// in rowid order; the overflow page of a cell holds that cell's row alone.
std::vector<std::pair<qint64, qint64>> rankRanges(const Store &store, const QString &table,
                                                  const Page &page)
{
    std::vector<std::pair<qint64, qint64>> ranges;
    const auto found = store.leaves.find(table);
    if (found == store.leaves.end())
        return ranges;
    if (page.kind == QLatin1String("overflow")) {
        const qsizetype slash = page.place.lastIndexOf(QLatin1Char('/'));
        const qsizetype plus = page.place.indexOf(QLatin1Char('+'), slash);
        bool ok = false;
        const qint64 cell = page.place.mid(slash + 1, plus - slash - 1).toLongLong(&ok, 16);
        const QString leaf = page.place.left(slash + 1);
        for (const Leaf &l : found->second)
            if (ok && l.place == leaf)
                ranges.emplace_back(l.firstRank + cell, l.firstRank + cell + 1);
        return ranges;
    }
    for (const Leaf &l : found->second)
        if (l.place.startsWith(page.place))
            ranges.emplace_back(l.firstRank, l.firstRank + l.cells);
    return ranges;
}

// What a page of a table other than the keys and values holds.
QString otherRisk(const QString &table)
{
    if (table == QLatin1String("regmeta"))
        return QStringLiteral("  at risk: the store's change counter and notes");
    if (table == QLatin1String("sqlite_sequence"))
        return QStringLiteral("  at risk: the number the next new key gets");
    return QStringLiteral("  at risk: rows of the table %1").arg(table);
}

// One line for the key or value of the given rank in rowid order.
QString rowLine(Store &store, bool keys, qint64 rank)
{
    if (keys)
        return QStringLiteral("    ") + keyPath(store, store.keyIds[size_t(rank)]);
    const auto &[key, name] = store.values[size_t(rank)];
    return QStringLiteral("    %1 of %2")
        .arg(name.isEmpty() ? QStringLiteral("the default value")
                            : QStringLiteral("the value \"%1\"").arg(name),
             keyPath(store, key));
}

// The keys or values on the page (at most kMaxNamed of them in *named) and their count; false
// when the file does not tell which they are.
bool rowsAtRisk(Store &store, const QString &table, const Page &page, QStringList *named,
                qint64 *count)
{
    const bool keys = table == QLatin1String("regkey");
    const qint64 rows = keys ? qint64(store.keyIds.size()) : qint64(store.values.size());
    const QString &why = keys ? store.keysError : store.valuesError;
    if (!why.isEmpty() || store.unwalked.count(table))
        return false;
    *count = 0;
    for (const auto &[from, to] : rankRanges(store, table, page)) {
        if (to > rows)
            return false;
        for (qint64 rank = from; rank < to && named->size() < kMaxNamed; ++rank)
            named->append(rowLine(store, keys, rank));
        *count += to - from;
    }
    return *count > 0;
}

// "41 keys with their values and everything below them:" and their paths, or why they
// cannot be told.
void describeRows(Store &store, const QString &table, const Page &page, QStringList *lines)
{
    const bool keys = table == QLatin1String("regkey");
    if (!keys && table != QLatin1String("regvalue")) {
        lines->append(otherRisk(table));
        return;
    }
    readKeys(store);
    if (!keys)
        readValues(store);
    QStringList named;
    qint64 count = 0;
    if (!rowsAtRisk(store, table, page, &named, &count)) {
        const QString &why = keys ? store.keysError : store.valuesError;
        const QString reason = why.isEmpty() ? QString() : QStringLiteral(": ") + why;
        lines->append(
            keys ? QStringLiteral("  at risk: keys with everything below them (which "
                                  "ones cannot be told%1)")
                       .arg(reason)
                 : QStringLiteral("  at risk: values (which ones cannot be told%1)").arg(reason));
        return;
    }
    if (keys)
        lines->append(
            QStringLiteral("  at risk: %1 with their values and everything below them:")
                .arg(count == 1 ? QStringLiteral("1 key") : QStringLiteral("%1 keys").arg(count)));
    else
        lines->append(QStringLiteral("  at risk: %1:")
                          .arg(count == 1 ? QStringLiteral("1 value")
                                          : QStringLiteral("%1 values").arg(count)));
    lines->append(named);
    if (count > named.size())
        lines->append(QStringLiteral("    and %1 more (velreg salvage lists all it cannot read)")
                          .arg(count - named.size()));
}

// What readers need an index of ours for; its rows are all in its table too.
QString indexUse(const QString &index)
{
    if (index == QLatin1String("regkey_order"))
        return QStringLiteral("exporting");
    if (index == QLatin1String("regkey_children"))
        return QStringLiteral("listing subkeys");
    if (index == QLatin1String("regkey_leaf"))
        return QStringLiteral("finding the providers");
    if (index == QLatin1String("sqlite_autoindex_regkey_1"))
        return QStringLiteral("opening keys by path");
    if (index == QLatin1String("sqlite_autoindex_regvalue_1"))
        return QStringLiteral("reading values by name");
    return QStringLiteral("reading");
}

void describePage(Store &store, quint32 number, QStringList *lines)
{
    if (number == 1) {
        lines->append(QStringLiteral("page 1 holds the file's header and the list of its tables"));
        lines->append(QStringLiteral("  at risk: the whole store"));
        return;
    }
    if (store.freePages.count(number)) {
        lines->append(QStringLiteral("page %1 is a free page").arg(number));
        lines->append(QStringLiteral("  at risk: nothing (it holds no settings)"));
        return;
    }
    const auto found = store.pages.find(number);
    if (found == store.pages.end()) {
        lines->append(store.walkError.isEmpty()
                          ? QStringLiteral("page %1 belongs to no table or index").arg(number)
                          : QStringLiteral("page %1: which table it belongs to cannot be told (%2)")
                                .arg(number)
                                .arg(store.walkError));
        lines->append(store.walkError.isEmpty()
                          ? QStringLiteral("  at risk: nothing that can be told")
                          : QStringLiteral("  at risk: cannot be told"));
        return;
    }
    const Page &page = found->second;
    const QString kind = page.kind == QLatin1String("internal") ? QStringLiteral("an interior page")
                         : page.kind == QLatin1String("leaf")   ? QStringLiteral("a leaf page")
                         : page.kind == QLatin1String("overflow")
                             ? QStringLiteral("an overflow page")
                             : QStringLiteral("a page");
    const auto table = store.tableOf.find(page.owner);
    if (page.owner == QLatin1String("sqlite_schema") ||
        page.owner == QLatin1String("sqlite_master")) {
        lines->append(QStringLiteral("page %1 is %2 of the list of tables").arg(number).arg(kind));
        lines->append(QStringLiteral("  at risk: the whole store"));
    } else if (table != store.tableOf.end() && !table->second.isEmpty()) {
        lines->append(QStringLiteral("page %1 is %2 of the index %3 of the table %4")
                          .arg(number)
                          .arg(kind, page.owner, table->second));
        lines->append(QStringLiteral("  at risk: no settings (they are in the table too, and "
                                     "salvage rebuilds the index), but %1 fails")
                          .arg(indexUse(page.owner)));
    } else {
        lines->append(
            QStringLiteral("page %1 is %2 of the table %3").arg(number).arg(kind, page.owner));
        describeRows(store, page.owner, page, lines);
    }
}

} // namespace

bool DescribeDamage(const QString &path, QList<quint32> *bad, QStringList *lines, QString *error)
{
    bad->clear();
    Store store;
    // Unverified on purpose: the point is to read what the damaged pages say.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &store.db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, "unix") != SQLITE_OK) {
        if (error)
            *error = QString::fromUtf8(sqlite3_errmsg(store.db));
        sqlite3_close_v2(store.db);
        return false;
    }
    // A read lock for the whole look, so no writer changes the pages in between; a file whose
    // schema cannot be read is still checked page by page.
    sqlite3_exec(store.db, "BEGIN; SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    QString why;
    bool ok = modChecksumVfs::VerifyFile(path, bad, &why);
    if (ok && !bad->isEmpty()) {
        store.freePages = freeList(path);
        walkPages(store);
        for (const quint32 page : std::as_const(*bad))
            describePage(store, page, lines);
    }
    sqlite3_exec(store.db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(store.db);
    if (!ok && error)
        *error = why;
    return ok;
}

} // namespace modStoreDamage
