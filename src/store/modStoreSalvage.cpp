#include "modStoreSalvage.h"

#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "clsRegFile.h"
#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "modStoreSalvagePages.h"

namespace modStoreSalvage {
namespace {

constexpr qint64 kMinId = std::numeric_limits<qint64>::min();
constexpr qint64 kMaxId = std::numeric_limits<qint64>::max();
constexpr int kBusyTimeoutMs = 5000;
const QString kRoot = QStringLiteral("HKEY_CLASSES_ROOT");

struct KeyRow
{
    qint64 parent;
    QString name;
    QString folded;
};

struct ValueRow
{
    qint64 id;
    qint64 key;
    QString name;
    quint32 type;
    QByteArray data;
};

// Rows with ids from first to last (inclusive) that could not be read.
struct LostRange
{
    qint64 first;
    qint64 last;
};

QString text(sqlite3_stmt *s, int col)
{
    return clsSqliteStore::FromUtf8(QByteArrayView(
        reinterpret_cast<const char *>(sqlite3_column_text(s, col)), sqlite3_column_bytes(s, col)));
}

// id + step, at most kMaxId; in unsigned arithmetic, as the distance may exceed qint64.
qint64 plus(qint64 id, quint64 step)
{
    const quint64 room = quint64(kMaxId) - quint64(id);
    return room < step ? kMaxId : qint64(quint64(id) + step);
}

// A page that fails its checksum, or damage SQLite finds on its own: what is behind it is lost,
// the rest is read on.
bool isDamage(int rc)
{
    return (rc & 0xff) == SQLITE_CORRUPT || (rc & 0xff) == SQLITE_IOERR ||
           (rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_FORMAT;
}

quint64 doubled(quint64 step)
{
    return step > std::numeric_limits<quint64>::max() / 2 ? std::numeric_limits<quint64>::max()
                                                          : step * 2;
}

// The rows of one statement (ids >= ?1, in id order, the id first), read from any id on.
class RowReader
{
public:
    explicit RowReader(sqlite3_stmt *s) : m_s(s) {}

    // Whether a read from id on starts: a row of that id or after it, or the end. A damaged
    // tree may hand out rows out of order, which is damage too (and would be read for ever).
    bool readable(qint64 id, int *rc)
    {
        sqlite3_reset(m_s);
        sqlite3_bind_int64(m_s, 1, id);
        *rc = sqlite3_step(m_s);
        if (*rc == SQLITE_ROW && sqlite3_column_int64(m_s, 0) < id)
            *rc = SQLITE_CORRUPT;
        return *rc == SQLITE_ROW || *rc == SQLITE_DONE;
    }

    // Hands row every row from *from on while they can be read, *from then where to go on:
    // SQLITE_DONE at the end, else what stopped it.
    template <typename Row> int readRun(qint64 *from, const Row &row)
    {
        int rc = SQLITE_OK;
        if (!readable(*from, &rc))
            return rc;
        while (rc == SQLITE_ROW) {
            const qint64 id = sqlite3_column_int64(m_s, 0);
            row(m_s);
            if (id == kMaxId)
                return SQLITE_DONE;
            *from = id + 1;
            rc = sqlite3_step(m_s);
            if (rc == SQLITE_ROW && sqlite3_column_int64(m_s, 0) < *from)
                rc = SQLITE_CORRUPT;
        }
        return rc;
    }

    // The first id after from (which cannot be read) that can, in *next: probed further and
    // further ahead, then halved back. SQLITE_ROW when there is one, SQLITE_DONE when none is,
    // else the failure that is not damage.
    int findReadable(qint64 from, qint64 *next)
    {
        quint64 step = 1;
        qint64 failed = from;
        int rc = SQLITE_OK;
        for (;;) {
            const qint64 probe = plus(from, step);
            if (readable(probe, &rc))
                return narrow(failed, probe, next);
            if (!isDamage(rc))
                return rc;
            if (probe == kMaxId)
                return SQLITE_DONE;
            failed = probe;
            step = doubled(step);
        }
    }

private:
    // Between an id that cannot be read and a later one that can, the first that can.
    int narrow(qint64 failed, qint64 readableId, qint64 *next)
    {
        while (quint64(readableId) - quint64(failed) > 1) {
            const qint64 mid =
                qint64(quint64(failed) + (quint64(readableId) - quint64(failed)) / 2);
            int rc = SQLITE_OK;
            if (readable(mid, &rc))
                readableId = mid;
            else if (isDamage(rc))
                failed = mid;
            else
                return rc;
        }
        *next = readableId;
        return SQLITE_ROW;
    }

    sqlite3_stmt *m_s;
};

// Reads the rows of sql one by one; a stretch of ids that cannot be read is skipped and noted
// in *lost. 0, or the SQLite code of a failure that is not damage.
template <typename Row>
int readRows(sqlite3 *db, const char *sql, const Row &row, std::vector<LostRange> *lost)
{
    sqlite3_stmt *s = nullptr;
    if (const int rc = sqlite3_prepare_v2(db, sql, -1, &s, nullptr); rc != SQLITE_OK) {
        sqlite3_finalize(s);
        return rc;
    }
    RowReader reader(s);
    qint64 from = kMinId;
    int rc = SQLITE_OK;
    for (;;) {
        rc = reader.readRun(&from, row);
        if (!isDamage(rc))
            break;
        qint64 next = from;
        rc = reader.findReadable(from, &next);
        if (rc != SQLITE_ROW) {
            if (rc == SQLITE_DONE)
                lost->push_back({from, kMaxId});
            break;
        }
        lost->push_back({from, next - 1});
        from = next;
    }
    sqlite3_finalize(s);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// Points the store at a new store in a temporary folder while it lives, then back.
class TemporaryStore
{
public:
    TemporaryStore()
        : m_bHad(qEnvironmentVariableIsSet("VELCONFIG_STORE")),
          m_previous(qgetenv("VELCONFIG_STORE"))
    {
        qputenv("VELCONFIG_STORE", QFile::encodeName(m_dir.filePath(QStringLiteral("salvage.db"))));
        clsSqliteStore::Instance().Reopen();
    }
    ~TemporaryStore()
    {
        clsSqliteStore::Instance().Reopen();
        if (m_bHad)
            qputenv("VELCONFIG_STORE", m_previous);
        else
            qunsetenv("VELCONFIG_STORE");
    }
    TemporaryStore(const TemporaryStore &) = delete;
    TemporaryStore &operator=(const TemporaryStore &) = delete;
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    bool m_bHad;
    QByteArray m_previous;
};

// What was read, and the paths it gives back: a key whose own row is lost is rebuilt from the
// folded paths of the keys below it (its name then in capitals), so they are kept.
class Salvager
{
public:
    std::map<qint64, KeyRow> keys;
    std::vector<ValueRow> values;
    std::vector<LostRange> lostKeys;
    std::vector<LostRange> lostValues;
    // Unverified names of what was lost, from the file read without the checksums.
    std::map<qint64, KeyRow> unverifiedKeys;
    std::map<qint64, std::pair<qint64, QString>> unverifiedValues;
    QStringList lost;

    void index()
    {
        for (const auto &[id, row] : keys) {
            m_byFolded.emplace(row.folded, id);
            // A lost key's folded path, told by a key below it.
            if (!keys.count(row.parent)) {
                const qsizetype cut = row.folded.lastIndexOf(QLatin1Char('\\'));
                m_lostFolded.emplace(row.parent, cut < 0 ? QString() : row.folded.left(cut));
            }
        }
    }

    // The full path below the root, "" for the root; false when the key cannot be placed.
    bool pathOf(qint64 id, QString *path, int depth = 0)
    {
        if (id == 0) {
            path->clear();
            return true;
        }
        if (const auto memo = m_paths.find(id); memo != m_paths.end()) {
            *path = memo->second;
            return !path->isEmpty();
        }
        const auto row = keys.find(id);
        QString parent;
        bool ok = false;
        if (row != keys.end() && depth <= clsSqliteStore::kMaxKeyDepth &&
            !row->second.name.isEmpty() && !row->second.name.contains(QLatin1Char('\\'))) {
            if (keys.count(row->second.parent) && row->second.parent != id) {
                ok = pathOf(row->second.parent, &parent, depth + 1);
            } else {
                const qsizetype cut = row->second.folded.lastIndexOf(QLatin1Char('\\'));
                ok = pathForFolded(cut < 0 ? QString() : row->second.folded.left(cut), &parent,
                                   depth + 1);
            }
        }
        if (ok)
            *path =
                parent.isEmpty() ? row->second.name : parent + QLatin1Char('\\') + row->second.name;
        else
            path->clear();
        m_paths[id] = *path;
        return ok;
    }

    // The path of a lost key whose folded path a key below it gives, false when none does.
    bool pathOfLost(qint64 id, QString *path)
    {
        const auto found = m_lostFolded.find(id);
        return found != m_lostFolded.end() && !found->second.isEmpty() &&
               pathForFolded(found->second, path, 0);
    }

    QString describeKey(qint64 id, int depth = 0)
    {
        QString path;
        if (keys.count(id) && pathOf(id, &path))
            return kRoot + QLatin1Char('\\') + path;
        if (pathOfLost(id, &path))
            return kRoot + QLatin1Char('\\') + path;
        const auto found = unverifiedKeys.find(id);
        if (found == unverifiedKeys.end() || depth > clsSqliteStore::kMaxKeyDepth)
            return QStringLiteral("key %1").arg(id);
        const QString parent =
            found->second.parent == 0 ? kRoot : describeKey(found->second.parent, depth + 1);
        return depth > 0 ? parent + QLatin1Char('\\') + found->second.name
                         : QStringLiteral("%1\\%2 (key %3, as its damaged row reads)")
                               .arg(parent, found->second.name)
                               .arg(id);
    }

    const std::map<QString, QString> &rebuilt() const { return m_rebuilt; }

private:
    // A folded path as a path: the deepest key of it that was read gives the case of its part.
    bool pathForFolded(const QString &folded, QString *path, int depth)
    {
        if (folded.isEmpty()) {
            path->clear();
            return true;
        }
        const QStringList parts = folded.split(QLatin1Char('\\'));
        if (parts.contains(QString()) || parts.size() > clsSqliteStore::kMaxKeyDepth ||
            depth > clsSqliteStore::kMaxKeyDepth)
            return false;
        for (qsizetype n = parts.size(); n > 0; --n) {
            const auto found = m_byFolded.find(parts.mid(0, n).join(QLatin1Char('\\')));
            if (found == m_byFolded.end())
                continue;
            QString base;
            if (!pathOf(found->second, &base, depth + 1))
                return false;
            *path = base;
            for (qsizetype i = n; i < parts.size(); ++i)
                addRebuilt(parts.mid(0, i + 1).join(QLatin1Char('\\')), path, parts[i]);
            return true;
        }
        path->clear();
        for (qsizetype i = 0; i < parts.size(); ++i)
            addRebuilt(parts.mid(0, i + 1).join(QLatin1Char('\\')), path, parts[i]);
        return true;
    }

    void addRebuilt(const QString &folded, QString *path, const QString &name)
    {
        *path = path->isEmpty() ? name : *path + QLatin1Char('\\') + name;
        m_rebuilt.emplace(folded, *path);
    }

    std::unordered_map<QString, qint64> m_byFolded;
    std::unordered_map<qint64, QString> m_lostFolded;
    std::unordered_map<qint64, QString> m_paths;
    std::map<QString, QString> m_rebuilt; // folded -> the path it was rebuilt as
};

// Reads the rows of the lost stretches without the checksums, only to name them.
void nameLost(const QString &path, Salvager *salvager)
{
    if (salvager->lostKeys.empty() && salvager->lostValues.empty())
        return;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, "unix") == SQLITE_OK) {
        const auto each = [&](const char *sql, const std::vector<LostRange> &ranges,
                              const auto &row) {
            sqlite3_stmt *s = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK)
                for (const LostRange &range : ranges) {
                    sqlite3_reset(s);
                    sqlite3_bind_int64(s, 1, range.first);
                    sqlite3_bind_int64(s, 2, range.last);
                    while (sqlite3_step(s) == SQLITE_ROW)
                        row(s);
                }
            sqlite3_finalize(s);
        };
        each("SELECT id, parent, name, folded FROM regkey WHERE id BETWEEN ?1 AND ?2",
             salvager->lostKeys, [&](sqlite3_stmt *s) {
                 salvager->unverifiedKeys[sqlite3_column_int64(s, 0)] = {sqlite3_column_int64(s, 1),
                                                                         text(s, 2), text(s, 3)};
             });
        each("SELECT id, key, name FROM regvalue WHERE id BETWEEN ?1 AND ?2", salvager->lostValues,
             [&](sqlite3_stmt *s) {
                 salvager->unverifiedValues[sqlite3_column_int64(s, 0)] = {
                     sqlite3_column_int64(s, 1), text(s, 2)};
             });
    }
    sqlite3_close_v2(db);
}

QString rangeText(const LostRange &range)
{
    if (range.first == kMinId && range.last == kMaxId)
        return QStringLiteral("of every row");
    if (range.first == kMinId)
        return QStringLiteral("up to %1").arg(range.last);
    if (range.last == kMaxId)
        return QStringLiteral("from %1 on").arg(range.first);
    return range.first == range.last ? QString::number(range.first)
                                     : QStringLiteral("%1 to %2").arg(range.first).arg(range.last);
}

QString valueName(const QString &name)
{
    return name.isEmpty() ? QStringLiteral("the default value")
                          : QStringLiteral("the value \"%1\"").arg(name);
}

// The keys whose rows could not be read: by name where the damaged rows still tell it.
void listLostKeys(Salvager &salvager)
{
    std::map<QString, QString> byPath; // sorted, for a stable report: path -> folded
    for (const LostRange &range : salvager.lostKeys) {
        const auto first = salvager.unverifiedKeys.lower_bound(range.first);
        const auto last = salvager.unverifiedKeys.upper_bound(range.last);
        if (first == last)
            salvager.lost.append(QStringLiteral("the keys with ids %1 (which ones cannot be told)")
                                     .arg(rangeText(range)));
        for (auto it = first; it != last; ++it)
            // The root is always there, and its values are listed on their own.
            if (it->first != 0)
                byPath.emplace(salvager.describeKey(it->first), it->second.folded);
    }
    std::unordered_set<QString> listed;
    for (const auto &[path, folded] : byPath) {
        listed.insert(folded);
        salvager.lost.append(
            salvager.rebuilt().count(folded)
                ? QStringLiteral("the key %1: its own row (the case of its name) could not be "
                                 "read; it is rebuilt from the keys below it, its name in capitals")
                      .arg(path)
                : QStringLiteral("the key %1 with its values").arg(path));
    }
    for (const auto &[folded, path] : salvager.rebuilt())
        if (!listed.count(folded))
            salvager.lost.append(QStringLiteral("the key HKEY_CLASSES_ROOT\\%1: its own row (the "
                                                "case of its name) could not be read; it is "
                                                "rebuilt from the keys below it, its name in "
                                                "capitals")
                                     .arg(path));
}

void listLostValues(Salvager &salvager)
{
    for (const LostRange &range : salvager.lostValues) {
        const auto first = salvager.unverifiedValues.lower_bound(range.first);
        const auto last = salvager.unverifiedValues.upper_bound(range.last);
        if (first == last)
            salvager.lost.append(
                QStringLiteral("the values with ids %1 (which ones cannot be told)")
                    .arg(rangeText(range)));
        for (auto it = first; it != last; ++it)
            salvager.lost.append(
                QStringLiteral("%1 of %2")
                    .arg(valueName(it->second.second), salvager.describeKey(it->second.first)));
    }
}

// Writes what was read into the store open now (a new one) in id order: creation order, which
// values enumerate in.
class Writer
{
public:
    explicit Writer(Salvager &salvager) : m_salvager(salvager) {}

    // 0, or the store's code for a failure that is not the key's own (the disk is full).
    qint32 writeKeys()
    {
        for (const auto &[id, row] : m_salvager.keys) {
            QString path;
            quint32 hKey = 0;
            if (id == 0)
                continue;
            if (!m_salvager.pathOf(id, &path)) {
                m_unplaced.insert(id);
                m_salvager.lost.append(QStringLiteral("the key %1 (id %2): it cannot be placed in "
                                                      "the tree (its name is empty or holds \\, "
                                                      "or it lies too deep)")
                                           .arg(row.folded)
                                           .arg(id));
            } else if (const qint32 e = handleOf(id, path, &hKey)) {
                if (e != ERROR_BAD_PATHNAME && e != ERROR_FILENAME_EXCED_RANGE)
                    return e;
                m_unplaced.insert(id);
                m_salvager.lost.append(QStringLiteral("the key HKEY_CLASSES_ROOT\\%1: %2")
                                           .arg(path, clsSqliteStore::ErrorText(e)));
            }
        }
        return ERROR_SUCCESS;
    }

    qint32 writeValues()
    {
        for (const ValueRow &value : m_salvager.values) {
            quint32 hKey = 0;
            qint32 e = keyOfValue(value.key, &hKey);
            if (e == ERROR_SUCCESS)
                e = m_store.SetValue(hKey, value.name, value.type, value.data);
            if (e == ERROR_FILE_NOT_FOUND)
                m_salvager.lost.append(
                    QStringLiteral("%1 of %2, whose key could not be read or placed")
                        .arg(valueName(value.name), m_salvager.describeKey(value.key)));
            else if (e != ERROR_SUCCESS)
                return e;
        }
        return ERROR_SUCCESS;
    }

    void closeKeys()
    {
        for (const auto &[id, hKey] : m_handles)
            if (id != 0)
                m_store.CloseKey(hKey);
    }

private:
    qint32 handleOf(qint64 id, const QString &path, quint32 *hKey)
    {
        if (const auto found = m_handles.find(id); found != m_handles.end()) {
            *hKey = found->second;
            return ERROR_SUCCESS;
        }
        quint32 disposition = 0;
        const qint32 e =
            m_store.CreateKey(HKEY_CLASSES_ROOT, path, KEY_ALL_ACCESS, hKey, &disposition);
        if (e == ERROR_SUCCESS)
            m_handles[id] = *hKey;
        return e;
    }

    // The key a value goes to: its own, or one rebuilt from the keys below it.
    qint32 keyOfValue(qint64 key, quint32 *hKey)
    {
        QString path;
        if (m_unplaced.count(key))
            return ERROR_FILE_NOT_FOUND;
        if (const auto found = m_handles.find(key); found != m_handles.end()) {
            *hKey = found->second;
            return ERROR_SUCCESS;
        }
        if (!m_salvager.pathOfLost(key, &path))
            return ERROR_FILE_NOT_FOUND;
        const qint32 e = handleOf(key, path, hKey);
        return e == ERROR_BAD_PATHNAME || e == ERROR_FILENAME_EXCED_RANGE ? ERROR_FILE_NOT_FOUND
                                                                          : e;
    }

    Salvager &m_salvager;
    clsSqliteStore &m_store = clsSqliteStore::Instance();
    std::unordered_map<qint64, quint32> m_handles{{0, HKEY_CLASSES_ROOT}};
    std::unordered_set<qint64> m_unplaced;
};

// All of it in one transaction of the new store; nothing when a write fails.
qint32 writeBack(Salvager &salvager, QString *error)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    qint32 e = store.BeginTransaction();
    if (e == ERROR_SUCCESS) {
        Writer writer(salvager);
        e = writer.writeKeys();
        if (e == ERROR_SUCCESS)
            e = writer.writeValues();
        writer.closeKeys();
        if (e == ERROR_SUCCESS)
            e = store.CommitTransaction();
        else
            store.RollbackTransaction();
    }
    if (e != ERROR_SUCCESS)
        *error = store.FailureText(e);
    return e;
}

// Where SQLite could not walk a table's b-tree (an interior page damaged, a root beyond the end
// of a file cut short), its rows read from its pages one by one. Taken when they give more than
// the rows read by id; whole: SQLite could not read the list of tables itself, and the header
// must then say the file is ours. False when nothing was read so.
bool readFromPages(const QString &path, bool whole, Salvager *salvager)
{
    using namespace modStoreSalvagePages;
    PageFile file;
    QString why;
    if (!file.Open(path, &why) || (whole && !file.OursByHeader()))
        return false;
    const std::map<QString, quint32> roots = file.Roots();
    if (whole)
        salvager->lost.append(
            file.HeaderPages() > file.Pages()
                ? QStringLiteral("%1: the file is cut short after page %2 of the %3 its header "
                                 "gives (the tables were read from the pages still there)")
                      .arg(file.HeaderPages() == file.Pages() + 1
                               ? QStringLiteral("page %1").arg(file.HeaderPages())
                               : QStringLiteral("pages %1 to %2")
                                     .arg(file.Pages() + 1)
                                     .arg(file.HeaderPages()))
                      .arg(file.Pages())
                      .arg(file.HeaderPages())
                : QStringLiteral("the list of tables: SQLite cannot read it whole (the tables "
                                 "were read from their pages)"));
    const auto lostOf = [](const TableRead &read) {
        std::vector<LostRange> ranges;
        for (const auto &[first, last] : read.lost)
            ranges.push_back({first, last});
        return ranges;
    };
    const auto note = [&](const QString &table, const TableRead &read) {
        for (const QString &line : read.notes)
            salvager->lost.append(QStringLiteral("the table %1: %2").arg(table, line));
    };
    if (whole || !salvager->lostKeys.empty()) {
        // id (stored as the rowid), parent, name, folded and, from layout 3 on, leaf.
        TableRead read = file.ReadTable(QStringLiteral("regkey"), roots, [](const Row &row) {
            const size_t n = row.fields.size();
            return (n == 4 || n == 5) && row.fields[1].isInt && !row.fields[2].isInt &&
                   !row.fields[3].isInt;
        });
        if (whole || read.rows.size() > salvager->keys.size()) {
            salvager->keys.clear();
            for (const Row &row : read.rows)
                salvager->keys[row.rowid] = {row.fields[1].number,
                                             clsSqliteStore::FromUtf8(row.fields[2].bytes),
                                             clsSqliteStore::FromUtf8(row.fields[3].bytes)};
            salvager->lostKeys = lostOf(read);
            note(QStringLiteral("regkey"), read);
        }
    }
    if (whole || !salvager->lostValues.empty()) {
        // id (the rowid), key, name, folded, type, data.
        TableRead read = file.ReadTable(QStringLiteral("regvalue"), roots, [](const Row &row) {
            return row.fields.size() == 6 && row.fields[1].isInt && !row.fields[2].isInt &&
                   row.fields[4].isInt && !row.fields[5].isInt;
        });
        if (whole || read.rows.size() > salvager->values.size()) {
            salvager->values.clear();
            for (const Row &row : read.rows)
                salvager->values.push_back({row.rowid, row.fields[1].number,
                                            clsSqliteStore::FromUtf8(row.fields[2].bytes),
                                            quint32(row.fields[4].number), row.fields[5].bytes});
            salvager->lostValues = lostOf(read);
            note(QStringLiteral("regvalue"), read);
        }
    }
    return !whole || !salvager->keys.empty();
}

} // namespace

bool Salvage(QIODevice *out, QStringList *lost, bool *recovered, QString *error)
{
    lost->clear();
    *recovered = false;
    clsSqliteStore &store = clsSqliteStore::Instance();
    const QString path = store.Path();
    const QString where = QStringLiteral(" (store %1)").arg(path);
    const auto failWith = [&](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    if (const qint32 e = store.CheckFileExists())
        return failWith(store.FailureText(e));
    if (const qint32 e = store.RecoverJournal(recovered))
        return failWith(store.FailureText(e));
    sqlite3 *db = nullptr;
    QString why;
    if (const qint32 e = clsSqliteStore::OpenRaw(path, &db, &why))
        return failWith(why + where);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    Salvager salvager;
    // One snapshot for every row; a schema that cannot be read leaves nothing to salvage.
    int rc = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    clsSqliteStore::Layout layout = clsSqliteStore::Layout::Foreign;
    qint64 version = 0;
    qint32 code = rc == SQLITE_OK ? clsSqliteStore::DetectLayout(db, &layout, &version)
                                  : clsSqliteStore::MapSqliteError(rc, 0);
    if (code == ERROR_SUCCESS) {
        switch (layout) {
        case clsSqliteStore::Layout::Ours:
        case clsSqliteStore::Layout::Unchecked:
        case clsSqliteStore::Layout::Unindexed:
        case clsSqliteStore::Layout::Legacy:
            break;
        case clsSqliteStore::Layout::Newer:
            code = ERROR_REVISION_MISMATCH;
            break;
        default:
            code = ERROR_NOT_REGISTRY_FILE;
            break;
        }
    }
    if (code == ERROR_SUCCESS) {
        rc = readRows(
            db, "SELECT id, parent, name, folded FROM regkey WHERE id >= ?1 ORDER BY id",
            [&](sqlite3_stmt *s) {
                salvager.keys[sqlite3_column_int64(s, 0)] = {sqlite3_column_int64(s, 1), text(s, 2),
                                                             text(s, 3)};
            },
            &salvager.lostKeys);
        if (rc == SQLITE_OK)
            rc = readRows(
                db, "SELECT id, key, name, type, data FROM regvalue WHERE id >= ?1 ORDER BY id",
                [&](sqlite3_stmt *s) {
                    const char *data = static_cast<const char *>(sqlite3_column_blob(s, 4));
                    salvager.values.push_back({sqlite3_column_int64(s, 0),
                                               sqlite3_column_int64(s, 1), text(s, 2),
                                               quint32(sqlite3_column_int64(s, 3)),
                                               QByteArray(data, sqlite3_column_bytes(s, 4))});
                },
                &salvager.lostValues);
        if (rc == SQLITE_READONLY_ROLLBACK)
            code = ERROR_CANTREAD;
        else if (rc != SQLITE_OK)
            code = clsSqliteStore::MapSqliteError(rc, sqlite3_system_errno(db));
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    if (code == ERROR_SUCCESS)
        readFromPages(path, false, &salvager);
    else if (code == ERROR_REGISTRY_CORRUPT && readFromPages(path, true, &salvager))
        code = ERROR_SUCCESS;
    if (code == ERROR_REGISTRY_CORRUPT)
        return failWith(QStringLiteral("nothing can be read: the list of the store's tables is "
                                       "damaged") +
                        where);
    if (code > 0)
        return failWith(clsSqliteStore::ErrorText(code) + where);

    salvager.index();
    nameLost(path, &salvager);
    TemporaryStore temporary;
    if (!temporary.isValid())
        return failWith(QStringLiteral("no temporary folder for the salvaged store"));
    if (writeBack(salvager, &why) != ERROR_SUCCESS)
        return failWith(QStringLiteral("the salvaged settings could not be written to a "
                                       "temporary store: ") +
                        why);
    listLostKeys(salvager);
    listLostValues(salvager);
    if (!clsRegFile::Export(kRoot, out, &why))
        return failWith(why);
    *lost = salvager.lost;
    return true;
}

} // namespace modStoreSalvage
