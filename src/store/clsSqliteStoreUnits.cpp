// Transactions: read views, write units and the change counter.
#include <unordered_set>

#include "clsSqliteStore_p.h"

using namespace sqliteStore;

qint32 clsSqliteStore::beginWrite(bool *ownTransaction)
{
    *ownTransaction = false;
    // A write ends a read view first: its changes are what later reads must see.
    endReadView();
    if (const qint32 e = connect(true))
        return e;
    if (m_lBatchDepth == 0) {
        // The write lock up front: a transaction never fails half way for a lock.
        forgetKeys();
        if (const qint32 e = exec("BEGIN IMMEDIATE")) {
            if (!m_strNewStore.empty())
                closeDatabase();
            return e;
        }
        *ownTransaction = true;
        m_lChangesAtBegin = sqlite3_total_changes(m_db);
        if (const qint32 e = verifyBeforeWrite())
            return endWrite(true, e);
    }
    if (m_eLayout != Layout::Ours && m_eLayout != Layout::Unchecked) {
        // Under the write lock: what the file holds now, not when it was opened. The tables of
        // an earlier layout are brought up to date in this transaction; the checksums come at
        // the next open, as they need a VACUUM outside of any transaction.
        qint32 e = lookForSchema();
        if (e == ERROR_SUCCESS && m_eLayout != Layout::Ours && m_eLayout != Layout::Unchecked)
            e = createSchema(kUncheckedSchemaVersion);
        if (e != ERROR_SUCCESS)
            return endWrite(*ownTransaction, e);
    }
    if (*ownTransaction) {
        // The history's own bookkeeping is no change of the store.
        const int before = sqlite3_total_changes(m_db);
        if (const qint32 e = m_cHistory.BeginWrite(m_db))
            return endWrite(true, e);
        m_lChangesAtBegin += sqlite3_total_changes(m_db) - before;
    }
    return ERROR_SUCCESS;
}

namespace {

quint32 pageNumberAt(const std::vector<unsigned char> &page, size_t at)
{
    return qFromBigEndian<quint32>(page.data() + at);
}

} // namespace

// Through SQLite's own handle of the file, so the checksum layer verifies each page: a second
// descriptor of the file, once closed, would drop this process's locks on it.
qint32 clsSqliteStore::verifyBeforeWrite()
{
    sqlite3_file *file = nullptr;
    sqlite3_int64 size = 0;
    if (m_eLayout != Layout::Ours || !m_strNewStore.empty() ||
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        !file || !file->pMethods || file->pMethods->xFileSize(file, &size) != SQLITE_OK ||
        size > kVerifiedWriteBytes)
        return ERROR_SUCCESS;
    std::vector<unsigned char> page(kHeaderBytes);
    if (file->pMethods->xRead(file, page.data(), int(kHeaderBytes), 0) != SQLITE_OK)
        return ERROR_SUCCESS; // SQLite's own reads report it
    const int raw = (page[16] << 8) | page[17];
    const int pageSize = raw == 1 ? 65536 : raw;
    if (pageSize < 512)
        return ERROR_SUCCESS;
    page.resize(size_t(pageSize));
    const auto read = [&](quint32 number) {
        return file->pMethods->xRead(file, page.data(), pageSize,
                                     sqlite3_int64(number - 1) * pageSize);
    };
    std::vector<quint32> bad;
    const quint32 pages = quint32(size / pageSize);
    for (quint32 n = 1; n <= pages; ++n) {
        const int rc = read(n);
        if (rc == SQLITE_IOERR_DATA)
            bad.push_back(n);
        else if (rc != SQLITE_OK)
            return ERROR_SUCCESS;
    }
    QString failedPath;
    quint32 failedPage = 0;
    modChecksumVfs::TakeLastFailure(&failedPath, &failedPage); // reported here, if at all
    if (bad.empty()) {
        // Nor into a tree whose keys would hang below others (the rows are in the cache now).
        QStringList findings;
        const qint32 tree = VerifyTree(&findings);
        return tree == ERROR_REGISTRY_CORRUPT ? tree : ERROR_SUCCESS;
    }
    // Leaves of the free list hold nothing that is read: one damaged there is harmless. Only
    // sound trunks say which pages they are.
    std::unordered_set<quint32> unused;
    if (bad.front() != 1 && read(1) == SQLITE_OK) {
        std::unordered_set<quint32> trunks;
        quint32 trunk = pageNumberAt(page, 32);
        while (trunk != 0 && trunk <= pages && trunks.insert(trunk).second &&
               read(trunk) == SQLITE_OK) {
            const quint32 leaves =
                std::min<quint32>(pageNumberAt(page, 4), quint32(pageSize / 4 - 2));
            for (quint32 k = 0; k < leaves; ++k)
                unused.insert(pageNumberAt(page, 8 + 4 * size_t(k)));
            trunk = pageNumberAt(page, 0);
        }
        modChecksumVfs::TakeLastFailure(&failedPath, &failedPage);
    }
    for (const quint32 n : bad)
        if (!unused.count(n))
            return fail(ERROR_REGISTRY_CORRUPT,
                        QStringLiteral("the store file is corrupt: page %1 does not hold what "
                                       "was written there (its checksum does not match); %2")
                            .arg(n)
                            .arg(QLatin1String(kDamageAdvice)));
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::endWrite(bool ownTransaction, qint32 result)
{
    if (ownTransaction)
        return finishTransaction(result);
    // Inside a unit a failed write dooms it; finding nothing to delete is no failure.
    if (result != ERROR_SUCCESS && result != ERROR_FILE_NOT_FOUND && m_lBatchDepth > 0 &&
        m_lUnitFailure == ERROR_SUCCESS)
        m_lUnitFailure = result;
    return result;
}

qint32 clsSqliteStore::finishTransaction(qint32 result, qint64 *committedCounter)
{
    forgetKeys();
    if (!m_db)
        return result != ERROR_SUCCESS ? result : ERROR_INVALID_HANDLE;
    if (result == ERROR_SUCCESS && sqlite3_total_changes(m_db) != m_lChangesAtBegin) {
        sqlite3_stmt *s = nullptr;
        result = stmt("UPDATE regmeta SET value=value+1 WHERE name='ChangeCounter'", &s);
        if (result == ERROR_SUCCESS) {
            StmtGuard guard(s);
            result = stepDone(s);
        }
        // The revision in the same transaction: it commits with the change or not at all.
        qint64 revision = 0;
        if (result == ERROR_SUCCESS)
            result = ChangeCounter(&revision);
        if (result == ERROR_SUCCESS)
            result = m_cHistory.Record(m_db, revision);
    }
    // Read inside the unit, so no other writer's change can be taken for this one's.
    if (result == ERROR_SUCCESS && committedCounter)
        result = ChangeCounter(committedCounter);
    if (result == ERROR_SUCCESS) {
        result = exec("COMMIT");
        // A store this transaction made appears now, holding what it committed, or not at all.
        if (result == ERROR_SUCCESS && !m_strNewStore.empty())
            result = publishNewStore();
        if (result == ERROR_SUCCESS) {
            m_cHistory.Committed();
            // Its connection names the file it was made in: on with the path's, as a read
            // opens it; what fails there is the next operation's to report.
            if (!m_strNewStore.empty()) {
                closeDatabase();
                if (openDatabase(false) != ERROR_SUCCESS)
                    closeDatabase();
            }
            return ERROR_SUCCESS;
        }
    }
    // SQLite may have undone the transaction itself (disk full, I/O error).
    if (!sqlite3_get_autocommit(m_db))
        exec("ROLLBACK");
    m_cHistory.Forget(m_db);
    // The tables may have been created by the transaction just undone: look again next time.
    m_bHasSchema = false;
    m_eLayout = Layout::Missing;
    // A store made for this transaction goes with it: a failed write leaves no store behind.
    if (!m_strNewStore.empty())
        closeDatabase();
    return result;
}

qint32 clsSqliteStore::BeginTransaction()
{
    checkEnvironment();
    if (m_lBatchDepth > 0) {
        // A unit that failed is not entered: the caller, told so, ends nothing.
        if (m_lUnitFailure != ERROR_SUCCESS)
            return m_lUnitFailure;
        ++m_lBatchDepth;
        return ERROR_SUCCESS;
    }
    m_lUnitFailure = ERROR_SUCCESS;
    fail(ERROR_SUCCESS, QString());
    bool own = false;
    if (const qint32 e = beginWrite(&own))
        return e;
    m_lBatchDepth = 1;
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::CommitTransaction(qint64 *committedCounter)
{
    if (m_lBatchDepth == 0)
        return ERROR_INVALID_PARAMETER;
    if (--m_lBatchDepth > 0)
        return m_lUnitFailure;
    const qint32 failure = m_lUnitFailure;
    m_lUnitFailure = ERROR_SUCCESS;
    return finishTransaction(failure, committedCounter);
}

void clsSqliteStore::RollbackTransaction()
{
    if (m_lBatchDepth == 0)
        return;
    if (--m_lBatchDepth > 0) {
        // The outer unit cannot commit without the part just given up.
        if (m_lUnitFailure == ERROR_SUCCESS)
            m_lUnitFailure = ERROR_REQUEST_ABORTED;
        return;
    }
    m_lUnitFailure = ERROR_SUCCESS;
    finishTransaction(ERROR_REQUEST_ABORTED);
}

qint32 clsSqliteStore::BeginRead()
{
    checkEnvironment();
    if (m_lReadDepth > 0 || m_lBatchDepth > 0) {
        if (m_lUnitFailure != ERROR_SUCCESS)
            return m_lUnitFailure;
        ++m_lReadDepth;
        return ERROR_SUCCESS;
    }
    m_lReadDepth = 1;
    m_lUnitFailure = ERROR_SUCCESS;
    fail(ERROR_SUCCESS, QString());
    const qint32 rc = connect(false);
    if (rc == kNoDatabase)
        return ERROR_SUCCESS; // an empty store: nothing to hold still
    const qint32 result = rc == ERROR_SUCCESS ? exec("BEGIN") : rc;
    if (result != ERROR_SUCCESS) {
        m_lReadDepth = 0;
        return result;
    }
    m_cSnapshotValues.Forget();
    m_bReading = true;
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::EndRead()
{
    if (m_lReadDepth > 1) {
        --m_lReadDepth;
        return m_lUnitFailure;
    }
    return endReadView();
}

qint32 clsSqliteStore::endReadView()
{
    m_lReadDepth = 0;
    // Every write ends the view first, so this is where what it read is dropped.
    m_cSnapshotValues.Forget();
    const qint32 failure = m_lUnitFailure;
    if (m_lBatchDepth == 0)
        m_lUnitFailure = ERROR_SUCCESS;
    if (!m_bReading)
        return failure;
    m_bReading = false;
    if (m_db && !sqlite3_get_autocommit(m_db))
        exec("COMMIT");
    return failure;
}

qint32 clsSqliteStore::ChangeCounter(qint64 *counter)
{
    *counter = 0;
    const qint32 rc = connect(false);
    if (rc == kNoDatabase)
        return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS)
        return rc;
    // Another process may have upgraded the store since this one opened it.
    const auto counted = [this] {
        return m_eLayout == Layout::Ours || m_eLayout == Layout::Unchecked ||
               m_eLayout == Layout::Unindexed;
    };
    if (!counted()) {
        if (const qint32 e = lookForSchema())
            return e;
        if (!counted())
            return ERROR_SUCCESS;
    }
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt("SELECT value FROM regmeta WHERE name='ChangeCounter'", &s))
        return e;
    StmtGuard guard(s);
    const int step = sqlite3_step(s);
    if (step == SQLITE_ROW)
        *counter = sqlite3_column_int64(s, 0);
    else if (step != SQLITE_DONE)
        return failed(step);
    return ERROR_SUCCESS;
}
