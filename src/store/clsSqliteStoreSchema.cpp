// The layout: telling what a file holds, creating our tables, upgrading earlier layouts.
#include "clsSqliteStore_p.h"

using namespace sqliteStore;

namespace {

// The next keys after id after in *batch, each with its own folded name; SQLITE_DONE, or the
// step that failed (the caller resets read, after taking the failure).
int readLeafBatch(sqlite3_stmt *read, qint64 after,
                  std::vector<std::pair<qint64, QByteArray>> *batch, bool *controlNames)
{
    batch->clear();
    sqlite3_bind_int64(read, 1, after);
    int step;
    while ((step = sqlite3_step(read)) == SQLITE_ROW) {
        const QByteArrayView folded = columnBlob(read, 1);
        // Folded names never hold the separator, so the leaf is what follows the last.
        const qsizetype slash = folded.lastIndexOf('\\');
        batch->emplace_back(sqlite3_column_int64(read, 0), folded.sliced(slash + 1).toByteArray());
        if (hasControlName(folded))
            *controlNames = true;
    }
    return step;
}

} // namespace

qint32 clsSqliteStore::lookForSchema()
{
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt("SELECT (SELECT application_id FROM pragma_application_id()),"
                              " (SELECT user_version FROM pragma_user_version()),"
                              " (SELECT count(*) FROM sqlite_master),"
                              " (SELECT count(*) FROM sqlite_master WHERE type='table' AND"
                              "  name IN ('regkey', 'regvalue')),"
                              " EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND"
                              "  name='regmeta'),"
                              " (SELECT page_count FROM pragma_page_count())",
                              &s))
        return e;
    StmtGuard guard(s);
    const int step = sqlite3_step(s);
    if (step != SQLITE_ROW)
        return failed(step);
    const qint64 applicationId = sqlite3_column_int64(s, 0);
    const qint64 version = sqlite3_column_int64(s, 1);
    const bool tables = sqlite3_column_int64(s, 3) == 2;
    const bool meta = sqlite3_column_int64(s, 4) != 0;
    m_bHasSchema = false;
    m_eLayout = detectLayout(applicationId, version, sqlite3_column_int64(s, 2), tables, meta,
                             sqlite3_column_int64(s, 5));
    if (m_eLayout == Layout::Ours) {
        int reserve = -1;
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
        // The checksum layer goes by this byte of page 1: a store of this layout without it
        // would be read unverified.
        if (!modChecksumVfs::IsChecksumReserve(reserve))
            return fail(ERROR_REGISTRY_CORRUPT,
                        QStringLiteral("the store file is corrupt: page 1 does not say that its "
                                       "pages carry checksums, as every page of a store of this "
                                       "version does; %1")
                            .arg(QLatin1String(kDamageAdvice)));
    }
    switch (m_eLayout) {
    case Layout::Newer:
        return fail(ERROR_REVISION_MISMATCH,
                    QStringLiteral("the store was written by a later version of VelConfig (store "
                                   "layout %1; this version reads up to %2): use the programs of "
                                   "that version")
                        .arg(version)
                        .arg(kSchemaVersion));
    case Layout::Foreign:
        return fail(ERROR_NOT_REGISTRY_FILE, QString());
    case Layout::Empty:
        return ERROR_SUCCESS;
    default:
        m_bHasSchema = true;
        return ERROR_SUCCESS;
    }
}

clsSqliteStore::Layout clsSqliteStore::detectLayout(qint64 applicationId, qint64 version,
                                                    qint64 objects, bool tables, bool meta,
                                                    qint64 pages)
{
    // Only page 1 and nothing in it: a database made to be a store. One that ever held tables
    // has more pages (free ones, at least) and may be another program's.
    if (applicationId == 0 && version == 0 && objects == 0 && pages <= 1)
        return Layout::Empty;
    if (applicationId == kApplicationId && tables && meta) {
        if (version == kSchemaVersion)
            return Layout::Ours;
        if (version == kUncheckedSchemaVersion)
            return Layout::Unchecked;
        if (version == 2)
            return Layout::Unindexed;
    }
    if (applicationId == kApplicationId && version > kSchemaVersion)
        return Layout::Newer;
    if (applicationId == 0 && version == 1 && tables)
        return Layout::Legacy;
    return Layout::Foreign;
}

qint32 clsSqliteStore::readOfEmptyDatabase()
{
    if (m_eLayout == Layout::Empty && m_strNewStore.empty())
        return fail(ERROR_NOT_REGISTRY_FILE, QString());
    return kNoDatabase;
}

qint32 clsSqliteStore::DetectLayout(sqlite3 *db, Layout *layout, qint64 *version)
{
    *layout = Layout::Foreign;
    *version = 0;
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(db,
                                "SELECT (SELECT application_id FROM pragma_application_id()),"
                                " (SELECT user_version FROM pragma_user_version()),"
                                " (SELECT count(*) FROM sqlite_master WHERE type='table' AND"
                                "  name IN ('regkey', 'regvalue')),"
                                " EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND"
                                "  name='regmeta'),"
                                " (SELECT count(*) FROM sqlite_master),"
                                " (SELECT page_count FROM pragma_page_count())",
                                -1, &s, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        *version = sqlite3_column_int64(s, 1);
        *layout = detectLayout(sqlite3_column_int64(s, 0), *version, sqlite3_column_int64(s, 4),
                               sqlite3_column_int64(s, 2) == 2, sqlite3_column_int64(s, 3) != 0,
                               sqlite3_column_int64(s, 5));
        rc = SQLITE_OK;
    } else if (rc == SQLITE_OK) {
        rc = SQLITE_CORRUPT;
    }
    const int err = sqlite3_system_errno(db);
    sqlite3_finalize(s);
    return MapSqliteError(rc, err);
}

qint32 clsSqliteStore::upgradeSchema()
{
    if (m_eLayout == Layout::Legacy || m_eLayout == Layout::Unindexed) {
        if (const qint32 e = upgradeTables())
            return e;
    }
    return m_eLayout == Layout::Unchecked && s_bPageChecksums ? addChecksums() : ERROR_SUCCESS;
}

// The tables of a store from before the marker or the index, in one transaction of its own.
qint32 clsSqliteStore::upgradeTables()
{
    if (const qint32 e = exec("BEGIN IMMEDIATE"))
        return e;
    qint32 result = lookForSchema(); // under the lock: another process may have done it
    if (result == ERROR_SUCCESS && (m_eLayout == Layout::Legacy || m_eLayout == Layout::Unindexed))
        result = createSchema(kUncheckedSchemaVersion);
    if (result == ERROR_SUCCESS)
        result = exec("COMMIT");
    if (result != ERROR_SUCCESS) {
        if (!sqlite3_get_autocommit(m_db))
            exec("ROLLBACK");
        lookForSchema();
    }
    return result;
}

// Gives every page its checksum: the reserve set, then VACUUM writes every page anew through
// the checksum layer. VACUUM is all or nothing on its own (a killed one is rolled back from its
// journal, leaving the store as it was); the exclusive lock is held from the look at the layout
// to the new version, so no other process upgrades it at the same time.
qint32 clsSqliteStore::addChecksums()
{
    qint32 result = exec("PRAGMA locking_mode=EXCLUSIVE");
    if (result == ERROR_SUCCESS)
        result = exec("BEGIN EXCLUSIVE");
    if (result == ERROR_SUCCESS) {
        result = lookForSchema();
        const qint32 end = exec(result == ERROR_SUCCESS ? "COMMIT" : "ROLLBACK");
        if (result == ERROR_SUCCESS)
            result = end;
    }
    // Checksums vouch for the pages as VACUUM copies them, a damaged index included: a store
    // without them is checked first, and one SQLite finds fault with is left as it is.
    if (result == ERROR_SUCCESS && m_eLayout == Layout::Unchecked)
        result = checkBeforeChecksums();
    if (result == ERROR_SUCCESS && m_eLayout == Layout::Unchecked) {
        int reserve = -1;
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
        // A VACUUM that ended before the version was set has done the work already.
        if (!modChecksumVfs::IsChecksumReserve(reserve)) {
            reserve = modChecksumVfs::kReserveBytes;
            sqlite3_file_control(m_db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
            result = exec("VACUUM");
        }
        if (result == ERROR_SUCCESS) {
            const std::string version = "PRAGMA user_version=" + std::to_string(kSchemaVersion);
            result = exec(version.c_str());
        }
    }
    exec("PRAGMA locking_mode=NORMAL");
    // The next read releases the lock; and the layout is what the file now holds.
    const qint32 look = lookForSchema();
    return result != ERROR_SUCCESS ? result : look;
}

qint32 clsSqliteStore::checkBeforeChecksums()
{
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "PRAGMA integrity_check(1)", -1, &s, nullptr);
    QString finding;
    if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW) {
        finding = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        rc = SQLITE_OK;
    }
    const int err = sqlite3_system_errno(m_db);
    sqlite3_finalize(s);
    if (rc != SQLITE_OK)
        return MapSqliteError(rc, err);
    if (finding == QLatin1String("ok"))
        return ERROR_SUCCESS;
    return fail(ERROR_REGISTRY_CORRUPT,
                QStringLiteral("the store file is corrupt: SQLite's own check finds fault with it "
                               "(%1), so it was not given page checksums; %2")
                    .arg(finding, QLatin1String(kDamageAdvice)));
}

qint32 clsSqliteStore::createSchema(qint32 version)
{
    static const char *const statements[] = {
        "CREATE TABLE IF NOT EXISTS regkey("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " parent INTEGER NOT NULL,"
        " name TEXT NOT NULL,"
        " folded TEXT NOT NULL UNIQUE,"
        " leaf TEXT NOT NULL DEFAULT '')",
        "CREATE INDEX IF NOT EXISTS regkey_children ON regkey(parent, folded)",
        "CREATE TABLE IF NOT EXISTS regvalue("
        " id INTEGER PRIMARY KEY,"
        " key INTEGER NOT NULL REFERENCES regkey(id) ON DELETE CASCADE,"
        " name TEXT NOT NULL,"
        " folded TEXT NOT NULL,"
        " type INTEGER NOT NULL,"
        " data BLOB NOT NULL,"
        " UNIQUE(key, folded))",
        "INSERT OR IGNORE INTO regkey(id, parent, name, folded) VALUES(0, -1, '', '')",
        "CREATE TABLE IF NOT EXISTS regmeta(name TEXT PRIMARY KEY, value INTEGER NOT NULL)",
        "INSERT OR IGNORE INTO regmeta(name, value) VALUES('ChangeCounter', 0)",
    };
    for (const char *sql : statements) {
        if (const qint32 e = exec(sql))
            return e;
    }
    if (const qint32 e = addLeafNames())
        return e;
    const std::string marker = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                               ";PRAGMA user_version=" + std::to_string(version);
    if (const qint32 e = exec(marker.c_str()))
        return e;
    m_eLayout = version == kSchemaVersion ? Layout::Ours : Layout::Unchecked;
    m_bHasSchema = true;
    return ERROR_SUCCESS;
}

// Gives regkey, when it lacks it, the column of each key's own folded name and fills it from
// the folded paths; then indexes it. Part of the transaction that creates or upgrades the layout.
qint32 clsSqliteStore::addLeafNames()
{
    bool hasLeaf = false;
    if (const qint32 e =
            stepForKey("SELECT 1 FROM pragma_table_info('regkey') WHERE name='leaf'", 0, 1, 0)) {
        if (e != 1)
            return e;
        hasLeaf = true;
    }
    bool controlNames = false;
    if (!hasLeaf) {
        if (const qint32 e = exec("ALTER TABLE regkey ADD COLUMN leaf TEXT NOT NULL DEFAULT ''"))
            return e;
        if (const qint32 e = fillLeafNames(&controlNames))
            return e;
    }
    if (controlNames) {
        if (const qint32 e = noteControlNames())
            return e;
    }
    // Provider discovery looks keys up by their own name: one index range per name.
    if (const qint32 e = exec("CREATE INDEX IF NOT EXISTS regkey_leaf ON regkey(leaf, parent)"))
        return e;
    // The order of an export: a path with its separators made the lowest character sorts each
    // key's subtree right after it (names holding that character are noted in regmeta).
    return exec("CREATE INDEX IF NOT EXISTS regkey_order ON regkey(" kTreeOrder ")");
}

qint32 clsSqliteStore::fillLeafNames(bool *controlNames)
{
    sqlite3_stmt *read = nullptr;
    sqlite3_stmt *write = nullptr;
    if (const qint32 e =
            stmt("SELECT id, folded FROM regkey WHERE id>?1 ORDER BY id LIMIT 4096", &read))
        return e;
    if (const qint32 e = stmt("UPDATE regkey SET leaf=?2 WHERE id=?1", &write))
        return e;
    // In batches, so no key is updated while the read that lists it is still running.
    std::vector<std::pair<qint64, QByteArray>> batch;
    qint64 last = kRootId;
    do {
        {
            StmtGuard guard(read);
            if (const int step = readLeafBatch(read, last, &batch, controlNames);
                step != SQLITE_DONE)
                return failed(step);
        }
        for (const auto &[id, leaf] : batch) {
            StmtGuard guard(write);
            sqlite3_bind_int64(write, 1, id);
            bindText(write, 2, leaf);
            if (const qint32 e = stepDone(write))
                return e;
            last = id;
        }
    } while (!batch.empty());
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::noteControlNames()
{
    return exec("INSERT INTO regmeta(name, value) VALUES('ControlNames', 1)"
                " ON CONFLICT(name) DO UPDATE SET value=1 WHERE value<>1");
}
