#include "clsSqliteStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clsRegKey.h"

namespace {

const char kDefaultPath[] = "/var/lib/vel/registry.db";
constexpr int kBusyTimeoutMs = 5000;
constexpr int kMaxKeyNameLength = 255;
constexpr qint64 kRootId = 0;

// Resets a cached statement when the operation that used it returns.
class StmtGuard
{
public:
    explicit StmtGuard(sqlite3_stmt *s) : m_s(s) {}
    ~StmtGuard()
    {
        if (m_s) {
            sqlite3_reset(m_s);
            sqlite3_clear_bindings(m_s);
        }
    }
    StmtGuard(const StmtGuard &) = delete;
    StmtGuard &operator=(const StmtGuard &) = delete;

private:
    sqlite3_stmt *m_s;
};

void bindText(sqlite3_stmt *s, int index, const QByteArray &utf8)
{
    sqlite3_bind_text(s, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
}

QString columnText(sqlite3_stmt *s, int col)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, col)),
                             sqlite3_column_bytes(s, col));
}

std::string folderOf(const std::string &path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

void appendCodePoint(QString &out, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        out.append(QChar(QChar::highSurrogate(c)));
        out.append(QChar(QChar::lowSurrogate(c)));
    } else {
        out.append(QChar(char16_t(c)));
    }
}

// Retries every millisecond for up to kBusyTimeoutMs: the default handler's growing pauses let
// a reader starve behind a writer that commits again and again.
int waitWhileBusy(void *, int count)
{
    constexpr int kPauseUs = 1000;
    if (count >= kBusyTimeoutMs * 1000 / kPauseUs)
        return 0;
    ::usleep(kPauseUs);
    return 1;
}

} // namespace

clsSqliteStore &clsSqliteStore::Instance()
{
    static clsSqliteStore store;
    return store;
}

clsSqliteStore::~clsSqliteStore()
{
    closeDatabase();
}

QString clsSqliteStore::FoldCase(const QString &text)
{
    // ASCII fast path: provider discovery folds one path per class registration.
    const qsizetype n = text.size();
    const QChar *p = text.constData();
    bool ascii = true;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i].unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        QString out = text;
        QChar *q = out.data();
        for (qsizetype i = 0; i < n; ++i) {
            const char16_t c = q[i].unicode();
            if (c >= 'a' && c <= 'z')
                q[i] = QChar(char16_t(c - 32));
        }
        return out;
    }
    QString out;
    out.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        char32_t c = p[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < n && p[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(p[i], p[i + 1]);
            ++i;
        }
        appendCodePoint(out, QChar::toUpper(QChar::toCaseFolded(c)));
    }
    return out;
}

QString clsSqliteStore::ErrorText(qint32 code)
{
    switch (code) {
    case ERROR_SUCCESS:
        return QStringLiteral("the operation completed successfully");
    case ERROR_FILE_NOT_FOUND:
        return QStringLiteral("the key or value does not exist");
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral("the folder of the store does not exist");
    case ERROR_ACCESS_DENIED:
        return QStringLiteral("access denied (writing the store needs administrator rights)");
    case ERROR_INVALID_HANDLE:
        return QStringLiteral("the key handle is not valid");
    case ERROR_NOT_ENOUGH_MEMORY:
        return QStringLiteral("not enough memory");
    case ERROR_INVALID_PARAMETER:
        return QStringLiteral("invalid parameter");
    case ERROR_DISK_FULL:
        return QStringLiteral("the disk is full");
    case ERROR_BAD_PATHNAME:
        return QStringLiteral("the key path is not valid");
    case ERROR_BUSY:
        return QStringLiteral("the store is busy (another program is writing it)");
    case ERROR_MORE_DATA:
        return QStringLiteral("more data is available");
    case ERROR_NO_MORE_ITEMS:
        return QStringLiteral("no more items");
    case ERROR_BADDB:
        return QStringLiteral("the store file is not a valid settings database");
    case ERROR_REGISTRY_IO_FAILED:
        return QStringLiteral("the store file could not be read or written");
    case ERROR_KEY_DELETED:
        return QStringLiteral("the key has been deleted");
    default:
        return QStringLiteral("error %1").arg(code);
    }
}

void clsSqliteStore::Reopen()
{
    closeDatabase();
    m_handles.clear();
    m_lBatchDepth = 0;
    m_bReading = false;
    m_lReadDepth = 0;
    m_bPathKnown = false;
}

QString clsSqliteStore::Path()
{
    checkEnvironment();
    return QString::fromLocal8Bit(m_strPath.c_str());
}

void clsSqliteStore::checkEnvironment()
{
    // Only while nothing refers to the current database: tests point the store at a fresh file.
    if (m_bPathKnown && (!m_handles.empty() || m_lBatchDepth > 0 || m_lReadDepth > 0))
        return;
    const char *env = std::getenv("VELCONFIG_STORE");
    const char *path = (env && *env) ? env : kDefaultPath;
    if (!m_bPathKnown || m_strPath != path) {
        closeDatabase();
        m_strPath = path;
        m_bPathKnown = true;
    }
}

void clsSqliteStore::closeDatabase()
{
    for (auto &entry : m_stmts)
        sqlite3_finalize(entry.second);
    m_stmts.clear();
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_bReadOnly = false;
    m_bHasSchema = false;
}

qint32 clsSqliteStore::mapError(int sqliteCode) const
{
    switch (sqliteCode & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN: {
        const int err = m_db ? sqlite3_system_errno(m_db) : 0;
        if (err == EACCES || err == EPERM || err == EROFS)
            return ERROR_ACCESS_DENIED;
        if (err == ENOENT || err == ENOTDIR)
            return ERROR_PATH_NOT_FOUND;
        return ERROR_REGISTRY_IO_FAILED;
    }
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_SCHEMA:
    case SQLITE_FORMAT:
        return ERROR_BADDB;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
        return ERROR_DISK_FULL;
    case SQLITE_CONSTRAINT:
        return sqliteCode == SQLITE_CONSTRAINT_FOREIGNKEY ? ERROR_KEY_DELETED
                                                          : ERROR_INVALID_PARAMETER;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

// 0 with a usable connection, kNoDatabase when reading a store that does not exist yet (it
// reads as empty), otherwise the error code. Never creates the file for a read.
qint32 clsSqliteStore::connect(bool forWrite)
{
    checkEnvironment();
    if (m_db && (!forWrite || !m_bReadOnly)) {
        if (m_bHasSchema || forWrite)
            return ERROR_SUCCESS;
        // Another process may have created the tables since.
        if (const qint32 e = lookForSchema())
            return e;
        return m_bHasSchema ? ERROR_SUCCESS : kNoDatabase;
    }
    closeDatabase();

    const std::string folder = folderOf(m_strPath);
    int flags = SQLITE_OPEN_NOMUTEX;
    bool created = false;
    struct stat st;
    if (::stat(m_strPath.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return ERROR_ACCESS_DENIED;
        if (!forWrite)
            return kNoDatabase;
        if (::access(folder.c_str(), W_OK) != 0)
            return (errno == ENOENT || errno == ENOTDIR) ? ERROR_PATH_NOT_FOUND
                                                         : ERROR_ACCESS_DENIED;
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        created = true;
    } else {
        if (S_ISDIR(st.st_mode))
            return ERROR_ACCESS_DENIED;
        const bool canWrite = storeWritable();
        if (forWrite && !canWrite)
            return ERROR_ACCESS_DENIED;
        if (::access(m_strPath.c_str(), R_OK) != 0)
            return ERROR_ACCESS_DENIED;
        flags |= canWrite ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
        m_bReadOnly = !canWrite;
    }

    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(m_strPath.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const int err = db ? sqlite3_system_errno(db) : 0;
        sqlite3_close_v2(db);
        m_bReadOnly = false;
        if (err == EACCES || err == EPERM || err == EROFS)
            return ERROR_ACCESS_DENIED;
        return rc == SQLITE_CANTOPEN ? ERROR_REGISTRY_IO_FAILED : mapError(rc);
    }
    m_db = db;
    sqlite3_busy_handler(m_db, waitWhileBusy, nullptr);
    sqlite3_extended_result_codes(m_db, 1);
    if (const qint32 e = exec("PRAGMA foreign_keys=ON")) {
        closeDatabase();
        return e;
    }
    if (created) {
        // Readers of a root-owned store cannot create WAL side files: keep the rollback journal.
        if (const qint32 e = exec("PRAGMA journal_mode=DELETE")) {
            closeDatabase();
            return e;
        }
    }
    if (const qint32 e = lookForSchema()) {
        closeDatabase();
        return e;
    }
    if (!m_bHasSchema && !forWrite)
        return kNoDatabase;
    return ERROR_SUCCESS;
}

// Sets m_bHasSchema to whether the tables exist. The statement is reset before this returns, so
// the caller may close the database on an error.
qint32 clsSqliteStore::lookForSchema()
{
    sqlite3_stmt *s = nullptr;
    if (const qint32 e =
            stmt("SELECT 1 FROM sqlite_master WHERE type='table' AND name='regkey'", &s))
        return e;
    StmtGuard guard(s);
    const int step = sqlite3_step(s);
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        return mapError(step);
    m_bHasSchema = step == SQLITE_ROW;
    return ERROR_SUCCESS;
}

bool clsSqliteStore::storeWritable() const
{
    // The rollback journal lives beside the file, so writing needs the folder too.
    if (::access(folderOf(m_strPath).c_str(), W_OK) != 0)
        return false;
    return ::access(m_strPath.c_str(), W_OK) == 0 || errno == ENOENT;
}

qint32 clsSqliteStore::createSchema()
{
    static const char *const statements[] = {
        "CREATE TABLE IF NOT EXISTS regkey("
        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " parent INTEGER NOT NULL,"
        " name TEXT NOT NULL,"
        " folded TEXT NOT NULL UNIQUE)",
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
        "PRAGMA user_version=1",
    };
    for (const char *sql : statements) {
        if (const qint32 e = exec(sql))
            return e;
    }
    m_bHasSchema = true;
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::stmt(const char *sql, sqlite3_stmt **out)
{
    const auto it = m_stmts.find(sql);
    if (it != m_stmts.end()) {
        *out = it->second;
        return ERROR_SUCCESS;
    }
    sqlite3_stmt *s = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        return mapError(rc);
    }
    m_stmts.emplace(sql, s);
    *out = s;
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::exec(const char *sql)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : mapError(rc);
}

qint32 clsSqliteStore::beginWrite(bool *ownTransaction)
{
    *ownTransaction = false;
    // A write ends a read view first: its changes are what later reads must see.
    endReadView();
    if (const qint32 e = connect(true))
        return e;
    if (m_lBatchDepth == 0) {
        if (const qint32 e = exec("BEGIN IMMEDIATE"))
            return e;
        *ownTransaction = true;
    }
    if (!m_bHasSchema) {
        if (const qint32 e = createSchema())
            return endWrite(*ownTransaction, e);
    }
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::endWrite(bool ownTransaction, qint32 result)
{
    if (!ownTransaction)
        return result;
    if (result == ERROR_SUCCESS) {
        const qint32 e = exec("COMMIT");
        if (e == ERROR_SUCCESS)
            return ERROR_SUCCESS;
        result = e;
    }
    exec("ROLLBACK");
    // The tables may have been created by the transaction just undone: look again next time.
    m_bHasSchema = false;
    return result;
}

qint32 clsSqliteStore::BeginTransaction()
{
    checkEnvironment();
    if (m_lBatchDepth > 0) {
        ++m_lBatchDepth;
        return ERROR_SUCCESS;
    }
    bool own = false;
    if (const qint32 e = beginWrite(&own))
        return e;
    m_lBatchDepth = 1;
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::CommitTransaction()
{
    if (m_lBatchDepth == 0)
        return ERROR_INVALID_PARAMETER;
    if (--m_lBatchDepth > 0)
        return ERROR_SUCCESS;
    return endWrite(true, ERROR_SUCCESS);
}

void clsSqliteStore::RollbackTransaction()
{
    if (m_lBatchDepth == 0)
        return;
    m_lBatchDepth = 0;
    endWrite(true, ERROR_INVALID_PARAMETER);
}

qint32 clsSqliteStore::BeginRead()
{
    checkEnvironment();
    if (m_lReadDepth++ > 0 || m_lBatchDepth > 0)
        return ERROR_SUCCESS;
    const qint32 rc = connect(false);
    if (rc == kNoDatabase)
        return ERROR_SUCCESS; // an empty store: nothing to hold still
    const qint32 result = rc == ERROR_SUCCESS ? exec("BEGIN") : rc;
    if (result != ERROR_SUCCESS) {
        m_lReadDepth = 0;
        return result;
    }
    m_bReading = true;
    return ERROR_SUCCESS;
}

void clsSqliteStore::EndRead()
{
    if (m_lReadDepth > 0 && --m_lReadDepth > 0)
        return;
    endReadView();
}

void clsSqliteStore::endReadView()
{
    m_lReadDepth = 0;
    if (!m_bReading)
        return;
    m_bReading = false;
    if (m_db)
        exec("COMMIT");
}

const clsSqliteStore::Handle *clsSqliteStore::handle(quint32 hKey) const
{
    static const Handle root{kRootId, QString(), KEY_ALL_ACCESS};
    if (hKey == HKEY_CLASSES_ROOT)
        return &root;
    const auto it = m_handles.find(hKey);
    return it == m_handles.end() ? nullptr : &it->second;
}

quint32 clsSqliteStore::newHandle(qint64 keyId, QString folded, quint32 sam)
{
    quint32 h;
    do {
        h = m_lNextHandle;
        m_lNextHandle = m_lNextHandle >= 0x7FFFFFF0u ? 0x100u : m_lNextHandle + 4;
    } while (m_handles.count(h) != 0);
    m_handles.emplace(h, Handle{keyId, std::move(folded), sam});
    return h;
}

bool clsSqliteStore::splitPath(const QString &path, QStringList *parts)
{
    parts->clear();
    if (path.isEmpty())
        return true;
    QString p = path;
    if (p.endsWith(QLatin1Char('\\')))
        p.chop(1);
    *parts = p.split(QLatin1Char('\\'));
    for (const QString &part : *parts) {
        if (part.isEmpty() || part.size() > kMaxKeyNameLength)
            return false;
    }
    return true;
}

QString clsSqliteStore::joinFolded(const QString &base, const QString &foldedSub)
{
    if (base.isEmpty())
        return foldedSub;
    if (foldedSub.isEmpty())
        return base;
    return base + QLatin1Char('\\') + foldedSub;
}

qint32 clsSqliteStore::lookupKey(const QString &folded, qint64 *keyId)
{
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt("SELECT id FROM regkey WHERE folded=?1", &s))
        return e;
    StmtGuard guard(s);
    const QByteArray utf8 = folded.toUtf8();
    bindText(s, 1, utf8);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        *keyId = sqlite3_column_int64(s, 0);
        return ERROR_SUCCESS;
    }
    return rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : mapError(rc);
}

qint32 clsSqliteStore::keyExists(qint64 keyId)
{
    if (keyId == kRootId)
        return ERROR_SUCCESS;
    return stepForKey("SELECT 1 FROM regkey WHERE id=?1", keyId, ERROR_SUCCESS, ERROR_KEY_DELETED);
}

qint32 clsSqliteStore::stepForKey(const char *sql, qint64 keyId, qint32 ifRow, qint32 ifDone)
{
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt(sql, &s))
        return e;
    StmtGuard guard(s);
    sqlite3_bind_int64(s, 1, keyId);
    const int rc = sqlite3_step(s);
    return rc == SQLITE_ROW ? ifRow : rc == SQLITE_DONE ? ifDone : mapError(rc);
}

qint32 clsSqliteStore::handleWithRight(quint32 hKey, quint32 right, const Handle **out)
{
    checkEnvironment();
    const Handle *h = handle(hKey);
    if (!h)
        return ERROR_INVALID_HANDLE;
    if (!(h->sam & right))
        return ERROR_ACCESS_DENIED;
    *out = h;
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::connectForRead(quint32 hKey, qint64 *keyId)
{
    checkEnvironment();
    const Handle *h = handle(hKey);
    if (!h)
        return ERROR_INVALID_HANDLE;
    *keyId = h->keyId;
    return connect(false);
}

qint32 clsSqliteStore::OpenKey(quint32 hParent, const QString &path, quint32 samDesired,
                               quint32 *phKey)
{
    checkEnvironment();
    const Handle *parent = handle(hParent);
    if (!parent)
        return ERROR_INVALID_HANDLE;
    QStringList parts;
    if (!splitPath(path, &parts))
        return ERROR_BAD_PATHNAME;
    const QString folded = joinFolded(parent->folded, FoldCase(parts.join(QLatin1Char('\\'))));
    qint64 keyId = parent->keyId;
    const qint32 rc = connect(false);
    if (rc == kNoDatabase) {
        if (!parts.isEmpty() || keyId != kRootId)
            return ERROR_FILE_NOT_FOUND;
    } else if (rc != ERROR_SUCCESS) {
        return rc;
    } else if (!parts.isEmpty()) {
        if (const qint32 e = lookupKey(folded, &keyId))
            return e;
    }
    if ((samDesired & KEY_WRITE_RIGHTS) && !storeWritable())
        return ERROR_ACCESS_DENIED;
    *phKey = newHandle(keyId, folded, samDesired);
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::CreateKey(quint32 hParent, const QString &path, quint32 samDesired,
                                 quint32 *phKey, quint32 *pdwDisposition)
{
    const Handle *parent = nullptr;
    if (const qint32 e = handleWithRight(hParent, KEY_CREATE_SUB_KEY, &parent))
        return e;
    QStringList parts;
    if (!splitPath(path, &parts))
        return ERROR_BAD_PATHNAME;
    const qint64 parentId = parent->keyId;
    QString folded = parent->folded;

    bool own = false;
    if (const qint32 e = beginWrite(&own))
        return e;
    qint32 result = keyExists(parentId);
    qint64 keyId = parentId;
    bool created = false;
    for (const QString &part : parts) {
        if (result != ERROR_SUCCESS)
            break;
        folded = joinFolded(folded, FoldCase(part));
        qint64 childId = 0;
        result = lookupKey(folded, &childId);
        created = false;
        if (result == ERROR_FILE_NOT_FOUND) {
            sqlite3_stmt *s = nullptr;
            result = stmt("INSERT INTO regkey(parent, name, folded) VALUES(?1, ?2, ?3)", &s);
            if (result != ERROR_SUCCESS)
                break;
            StmtGuard guard(s);
            const QByteArray name = part.toUtf8();
            const QByteArray foldedUtf8 = folded.toUtf8();
            sqlite3_bind_int64(s, 1, keyId);
            bindText(s, 2, name);
            bindText(s, 3, foldedUtf8);
            result = stepDone(s);
            childId = sqlite3_last_insert_rowid(m_db);
            created = true;
        }
        keyId = childId;
    }
    result = endWrite(own, result);
    if (result != ERROR_SUCCESS)
        return result;
    if (pdwDisposition)
        *pdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phKey = newHandle(keyId, folded, samDesired);
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::CloseKey(quint32 hKey)
{
    if (hKey == HKEY_CLASSES_ROOT)
        return ERROR_SUCCESS;
    return m_handles.erase(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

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
                         " data=excluded.data",
                         &s);
    if (result == ERROR_SUCCESS) {
        StmtGuard guard(s);
        sqlite3_bind_int64(s, 1, keyId);
        bindText(s, 2, nameUtf8);
        bindText(s, 3, foldedUtf8);
        sqlite3_bind_int64(s, 4, type);
        // A zero-length blob must still be a blob, not NULL.
        sqlite3_bind_blob(s, 5, data.isEmpty() ? "" : data.constData(), int(data.size()),
                          SQLITE_STATIC);
        result = stepDone(s);
    }
    return endWrite(own, result);
}

qint32 clsSqliteStore::QueryValue(quint32 hKey, const QString &name, quint32 *type,
                                  QByteArray *data)
{
    qint64 keyId = 0;
    const qint32 rc = connectForRead(hKey, &keyId);
    if (rc == kNoDatabase)
        return ERROR_FILE_NOT_FOUND;
    if (rc != ERROR_SUCCESS)
        return rc;
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt("SELECT type, data FROM regvalue WHERE key=?1 AND folded=?2", &s))
        return e;
    StmtGuard guard(s);
    const QByteArray foldedUtf8 = FoldCase(name).toUtf8();
    sqlite3_bind_int64(s, 1, keyId);
    bindText(s, 2, foldedUtf8);
    const int step = sqlite3_step(s);
    if (step == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (step != SQLITE_ROW)
        return mapError(step);
    *type = quint32(sqlite3_column_int64(s, 0));
    const void *blob = sqlite3_column_blob(s, 1);
    *data = QByteArray(static_cast<const char *>(blob), sqlite3_column_bytes(s, 1));
    return ERROR_SUCCESS;
}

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
        result = rc != SQLITE_DONE            ? mapError(rc)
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
    QStringList parts;
    if (path.isEmpty() || !splitPath(path, &parts))
        return ERROR_BAD_PATHNAME;
    *folded = joinFolded(h->folded, FoldCase(parts.join(QLatin1Char('\\'))));
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::stepDone(sqlite3_stmt *s)
{
    const int rc = sqlite3_step(s);
    return rc == SQLITE_DONE ? ERROR_SUCCESS : mapError(rc);
}

qint32 clsSqliteStore::DeleteKey(quint32 hKey, const QString &name)
{
    return removeKey(hKey, name, false);
}

qint32 clsSqliteStore::DeleteTree(quint32 hKey, const QString &path)
{
    return removeKey(hKey, path, true);
}

qint32 clsSqliteStore::removeKey(quint32 hKey, const QString &path, bool withSubtree)
{
    QString folded;
    if (const qint32 e = writablePath(hKey, path, &folded))
        return e;
    bool own = false;
    if (const qint32 e = beginWrite(&own))
        return e;
    qint64 keyId = 0;
    qint32 result = lookupKey(folded, &keyId);
    if (result == ERROR_SUCCESS && withSubtree) {
        sqlite3_stmt *s = nullptr;
        // Everything whose folded path starts with "<key>\": ']' is the character after '\'.
        result = stmt("DELETE FROM regkey WHERE folded=?1 OR (folded>=?2 AND folded<?3)", &s);
        if (result == ERROR_SUCCESS) {
            StmtGuard guard(s);
            const QByteArray exact = folded.toUtf8();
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
        if (result == ERROR_SUCCESS)
            result =
                stepForKey("DELETE FROM regkey WHERE id=?1", keyId, ERROR_SUCCESS, ERROR_SUCCESS);
    }
    return endWrite(own, result);
}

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
        StmtGuard guard(s);
        sqlite3_bind_int64(s, 1, keyId);
        const int step = sqlite3_step(s);
        if (step != SQLITE_ROW)
            return step == SQLITE_DONE ? ERROR_KEY_DELETED : mapError(step);
        keyId = sqlite3_column_int64(s, 0);
        names.prepend(columnText(s, 1));
    }
    *path = names.join(QLatin1Char('\\'));
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::enumNames(quint32 hKey, const char *sql, QStringList *names)
{
    qint64 keyId = 0;
    const qint32 rc = connectForRead(hKey, &keyId);
    if (rc == kNoDatabase) {
        names->clear();
        return keyId == kRootId ? ERROR_SUCCESS : ERROR_KEY_DELETED;
    }
    if (rc != ERROR_SUCCESS)
        return rc;
    if (const qint32 e = keyExists(keyId))
        return e;
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt(sql, &s))
        return e;
    StmtGuard guard(s);
    sqlite3_bind_int64(s, 1, keyId);
    QStringList out;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW)
        out.append(columnText(s, 0));
    if (step != SQLITE_DONE)
        return mapError(step);
    *names = std::move(out);
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::EnumSubKeys(quint32 hKey, QStringList *names)
{
    return enumNames(hKey, "SELECT name FROM regkey WHERE parent=?1 ORDER BY folded", names);
}

qint32 clsSqliteStore::EnumValues(quint32 hKey, QStringList *names)
{
    return enumNames(hKey, "SELECT name FROM regvalue WHERE key=?1 ORDER BY id", names);
}
