#include "clsSqliteStore.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <QFile>
#include <QtEndian>
#include <QStringDecoder>

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "clsRegKey.h"
#include "modChecksumVfs.h"

namespace {

// A key's place in export order: its folded path with U+0001 for the separator.
#define kTreeOrder "replace(folded, '\\', char(1))"
#define kTreeOrderOfK "replace(k.folded, '\\', char(1))"

const char kDefaultPath[] = "/var/lib/vel/registry.db";
// How to go on from a damaged store, in every message that reports one.
const char kDamageAdvice[] = "run \"velreg check\" to see what is affected, \"velreg salvage "
                             "FILE.reg\" to save what can still be read, or restore the store "
                             "from a backup";
// The first bytes of every SQLite database file.
const char kSqliteMagic[] = "SQLite format 3";
constexpr qsizetype kHeaderBytes = 100;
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

void bindText(sqlite3_stmt *s, int index, QByteArrayView utf8)
{
    // Never a null pointer: SQLite binds that as NULL, not as the empty text.
    sqlite3_bind_text(s, index, utf8.isNull() ? "" : utf8.data(), int(utf8.size()), SQLITE_STATIC);
}

QString columnText(sqlite3_stmt *s, int col)
{
    return clsSqliteStore::FromUtf8(QByteArrayView(
        reinterpret_cast<const char *>(sqlite3_column_text(s, col)), sqlite3_column_bytes(s, col)));
}

// The column's text as its UTF-8 bytes, valid until the next step.
QByteArrayView columnBytes(sqlite3_stmt *s, int col)
{
    const char *text = reinterpret_cast<const char *>(sqlite3_column_text(s, col));
    return QByteArrayView(text, sqlite3_column_bytes(s, col));
}

// The column's bytes as stored, valid until the next step.
QByteArrayView columnBlob(sqlite3_stmt *s, int col)
{
    const char *data = static_cast<const char *>(sqlite3_column_blob(s, col));
    return QByteArrayView(data, sqlite3_column_bytes(s, col));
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

// Retries every millisecond while the operation's wait budget lasts: the default handler's
// growing pauses let a reader starve behind a writer that commits again and again. The budget
// is real time slept, shared by every wait of one operation (a count of pauses overran it by a
// tenth, and each statement used to start a wait of its own).
int waitWhileBusy(void *budget, int)
{
    constexpr int kPauseUs = 1000;
    auto *leftUs = static_cast<qint64 *>(budget);
    if (*leftUs <= 0)
        return 0;
    const auto start = std::chrono::steady_clock::now();
    ::usleep(kPauseUs);
    *leftUs -= std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
    return 1;
}

// The reason a file or folder cannot be written, from access()'s errno.
qint32 writeRefusal(int err)
{
    return err == EROFS ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED;
}

// A name holding U+0000 or U+0001 would sort against the separator of kTreeOrder.
bool hasControlName(QByteArrayView utf8)
{
    return utf8.contains('\0') || utf8.contains('\x01');
}

bool journalLeft(const std::string &dbPath)
{
    struct stat st;
    return ::stat((dbPath + "-journal").c_str(), &st) == 0 && st.st_size > 0;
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
        return QStringLiteral("writing it needs administrator rights");
    case ERROR_INVALID_HANDLE:
        return QStringLiteral("the key handle is not valid");
    case ERROR_WRITE_PROTECT:
        return QStringLiteral("the store is on a read-only file system");
    case ERROR_NOT_ENOUGH_MEMORY:
        return QStringLiteral("not enough memory");
    case ERROR_NOT_SUPPORTED:
        return QStringLiteral("the store needs an upgrade for this: an administrator must run "
                              "\"velreg check\"");
    case ERROR_INVALID_PARAMETER:
        return QStringLiteral("invalid parameter");
    case ERROR_DISK_FULL:
        return QStringLiteral("the disk is full");
    case ERROR_BAD_PATHNAME:
        return QStringLiteral("the key path is not valid");
    case ERROR_FILENAME_EXCED_RANGE:
        return QStringLiteral("the key path is deeper than %1 levels").arg(kMaxKeyDepth);
    case ERROR_BUSY:
        return QStringLiteral("the store is busy (another program held it for longer than %1 "
                              "seconds)")
            .arg(kBusyTimeoutMs / 1000);
    case ERROR_MORE_DATA:
        return QStringLiteral("more data is available");
    case ERROR_NO_MORE_ITEMS:
        return QStringLiteral("no more items");
    case ERROR_BADDB:
        return QStringLiteral("the store file is too short to be a settings store: restore it "
                              "from a backup, or remove it to start an empty store");
    case ERROR_CANTOPEN:
        return QStringLiteral("the store file does not exist");
    case ERROR_CANTREAD:
        return QStringLiteral("the store needs recovery from an interrupted write: an "
                              "administrator must run \"velreg check\"");
    case ERROR_REGISTRY_CORRUPT:
        return QStringLiteral("the store file is corrupt: ") + kDamageAdvice;
    case ERROR_REGISTRY_IO_FAILED:
        return QStringLiteral("the store file could not be read or written (input/output error)");
    case ERROR_NOT_REGISTRY_FILE:
        return QStringLiteral("the file is not a VelConfig settings store");
    case ERROR_REVISION_MISMATCH:
        return QStringLiteral("the store was written by a later version of VelConfig, which this "
                              "one cannot read");
    case ERROR_KEY_DELETED:
        return QStringLiteral("the key has been deleted");
    case ERROR_REQUEST_ABORTED:
        return QStringLiteral("the change was undone because a step of it failed");
    default:
        return QStringLiteral("error %1").arg(code);
    }
}

QString clsSqliteStore::FromUtf8(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                       QStringConverter::Flag::Stateless);
    return decoder(bytes);
}

QString clsSqliteStore::FailureText(qint32 code)
{
    const QString path = Path();
    QString text = code == m_lDetailCode && !m_strDetail.isEmpty() ? m_strDetail : ErrorText(code);
    struct stat st;
    // Access is refused to readers too: a store this user may not read, or a folder in its
    // place, is not a matter of the right to write.
    if (code == ERROR_ACCESS_DENIED && text == ErrorText(code)) {
        if (::stat(m_strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            text = QStringLiteral("the store path names a folder, not a file");
        else if (::access(m_strPath.c_str(), R_OK) != 0 && errno != ENOENT && errno != ENOTDIR)
            text = QStringLiteral("this user may not read it");
    }
    // A missing store reads as an empty one: a key is missing then because the file is.
    if (code == ERROR_FILE_NOT_FOUND && ::stat(m_strPath.c_str(), &st) != 0)
        text = ::stat(folderOf(m_strPath).c_str(), &st) != 0 ? ErrorText(ERROR_PATH_NOT_FOUND)
                                                             : ErrorText(ERROR_CANTOPEN);
    return QStringLiteral("%1 (store %2)").arg(text, path);
}

qint32 clsSqliteStore::fail(qint32 code, const QString &detail)
{
    m_lDetailCode = code;
    m_strDetail = detail;
    return code;
}

void clsSqliteStore::Reopen()
{
    closeDatabase();
    m_handles.clear();
    m_lBatchDepth = 0;
    m_bReading = false;
    m_lReadDepth = 0;
    m_lUnitFailure = 0;
    m_bPathKnown = false;
}

void clsSqliteStore::BeginOperation()
{
    checkEnvironment();
    ++m_lOperationDepth;
}

void clsSqliteStore::EndOperation()
{
    if (m_lOperationDepth > 0)
        --m_lOperationDepth;
}

QString clsSqliteStore::Path()
{
    checkEnvironment();
    return QString::fromLocal8Bit(m_strPath.c_str());
}

void clsSqliteStore::checkEnvironment()
{
    // Every operation outside a unit, and every unit as a whole, waits for locks at most this
    // long, or all of them together when they are parts of one operation.
    if (!inUnit() && m_lOperationDepth == 0)
        m_lBusyLeftUs = qint64(kBusyTimeoutMs) * 1000;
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
    forgetKeys();
    m_bReadOnly = false;
    m_bHasSchema = false;
    m_eLayout = Layout::Missing;
}

qint32 clsSqliteStore::mapError(int sqliteCode) const
{
    return MapSqliteError(sqliteCode, m_db ? sqlite3_system_errno(m_db) : 0);
}

qint32 clsSqliteStore::MapSqliteError(int sqliteCode, int err)
{
    // A hot journal that this connection may not roll back: nothing can be read until a
    // process that may write the store opens it.
    if (sqliteCode == SQLITE_READONLY_ROLLBACK)
        return ERROR_CANTREAD;
    // The file was replaced or removed while open: no right is missing.
    if (sqliteCode == SQLITE_READONLY_DBMOVED)
        return ERROR_REGISTRY_IO_FAILED;
    // A page whose checksum does not match what was written.
    if (sqliteCode == SQLITE_IOERR_DATA)
        return ERROR_REGISTRY_CORRUPT;
    switch (sqliteCode & 0xff) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_BUSY;
    case SQLITE_READONLY:
        return err == EROFS ? ERROR_WRITE_PROTECT : ERROR_ACCESS_DENIED;
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR:
        if (err == ENOSPC || err == EDQUOT)
            return ERROR_DISK_FULL;
        if (err == EROFS)
            return ERROR_WRITE_PROTECT;
        if (err == EACCES || err == EPERM)
            return ERROR_ACCESS_DENIED;
        if ((sqliteCode & 0xff) == SQLITE_CANTOPEN && (err == ENOENT || err == ENOTDIR))
            return ERROR_PATH_NOT_FOUND;
        if (sqliteCode == SQLITE_IOERR_NOMEM)
            return ERROR_NOT_ENOUGH_MEMORY;
        return ERROR_REGISTRY_IO_FAILED;
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
        return ERROR_NOT_REGISTRY_FILE;
    case SQLITE_CORRUPT:
        return ERROR_REGISTRY_CORRUPT;
    case SQLITE_NOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL:
        // Also what SQLite reports for a write that stored fewer bytes than asked.
        return ERROR_DISK_FULL;
    case SQLITE_CONSTRAINT:
        return sqliteCode == SQLITE_CONSTRAINT_FOREIGNKEY ? ERROR_KEY_DELETED
                                                          : ERROR_INVALID_PARAMETER;
    case SQLITE_TOOBIG:
        return ERROR_INVALID_PARAMETER;
    default:
        return ERROR_REGISTRY_IO_FAILED;
    }
}

qint32 clsSqliteStore::failed(int sqliteCode)
{
    const qint32 code = mapError(sqliteCode);
    if (code == ERROR_SUCCESS)
        return code;
    // SQLite may have undone the transaction, and with it keys of the memo.
    forgetKeys();
    QString detail;
    QString file;
    quint32 page = 0;
    if (sqliteCode == SQLITE_IOERR_DATA && modChecksumVfs::TakeLastFailure(&file, &page))
        detail = QStringLiteral("the store file is corrupt: page %1 does not hold what was "
                                "written there (its checksum does not match); %2")
                     .arg(page)
                     .arg(QLatin1String(kDamageAdvice));
    else if ((sqliteCode & 0xff) == SQLITE_CORRUPT)
        detail = cutShort();
    if (detail.isEmpty() && code == ERROR_REGISTRY_CORRUPT)
        detail = QStringLiteral("the store file is corrupt (%1); %2")
                     .arg(QString::fromUtf8(sqlite3_errmsg(m_db)), QLatin1String(kDamageAdvice));
    fail(code, detail);
    if ((m_bReading || m_lBatchDepth > 0) && m_lUnitFailure == 0)
        m_lUnitFailure = code;
    return code;
}

QString clsSqliteStore::cutShort() const
{
    // SQLite refuses a file shorter than its header says as corrupt: say how it is.
    QFile file(QFile::decodeName(m_strPath.c_str()));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray header = file.read(kHeaderBytes);
    if (header.size() < kHeaderBytes)
        return QString();
    const auto number = [&](int at) { return qFromBigEndian<quint32>(header.constData() + at); };
    const qint64 pageSize = qFromBigEndian<quint16>(header.constData() + 16) == 1
                                ? 65536
                                : qFromBigEndian<quint16>(header.constData() + 16);
    // The page count is valid while the change counter agrees with the version-valid-for.
    const qint64 bytes = qint64(number(28)) * pageSize;
    if (number(28) == 0 || number(24) != number(92) || file.size() >= bytes)
        return QString();
    return QStringLiteral("the store file is corrupt: it is cut short, holding %1 bytes of the %2 "
                          "its header gives; %3")
        .arg(file.size())
        .arg(bytes)
        .arg(QLatin1String(kDamageAdvice));
}

// 0 with a usable connection, kNoDatabase when reading a store that does not exist yet (it
// reads as empty), otherwise the error code. Never creates the file for a read.
qint32 clsSqliteStore::connect(bool forWrite)
{
    checkEnvironment();
    // A unit that met a failure stays failed: a read after an undone transaction would see
    // another moment of the store, a write would be a transaction of its own.
    if (inUnit() && m_lUnitFailure != ERROR_SUCCESS)
        return m_lUnitFailure;
    // A new operation: what made an earlier failure exact does not describe this one's.
    if (!inUnit())
        fail(ERROR_SUCCESS, QString());
    if (m_db && (!forWrite || !m_bReadOnly)) {
        if (m_bHasSchema)
            return ERROR_SUCCESS;
        // Another process may have made the tables since, or a transaction undone since may
        // have been the one that changed the layout.
        if (const qint32 e = lookForSchema())
            return e;
        return m_bHasSchema || forWrite ? ERROR_SUCCESS : kNoDatabase;
    }
    closeDatabase();
    qint32 rc = openDatabase(forWrite);
    // Best effort: a store that cannot be upgraded now (busy, disk full) is still read as it
    // is, and the next process that may write it tries again. Damage found on the way is not
    // passed over.
    if (rc == ERROR_SUCCESS && !m_bReadOnly &&
        (m_eLayout == Layout::Legacy || m_eLayout == Layout::Unindexed ||
         m_eLayout == Layout::Unchecked)) {
        const qint32 upgrade = upgradeSchema();
        if (upgrade == ERROR_REGISTRY_CORRUPT || upgrade == ERROR_NOT_REGISTRY_FILE ||
            upgrade == ERROR_REVISION_MISMATCH)
            rc = upgrade;
    }
    if (rc != ERROR_SUCCESS && rc != kNoDatabase)
        closeDatabase();
    return rc;
}

qint32 clsSqliteStore::probeFile(bool *missing)
{
    *missing = false;
    m_bWal = false;
    struct stat st;
    if (::stat(m_strPath.c_str(), &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return ERROR_ACCESS_DENIED;
        *missing = true;
        return ERROR_SUCCESS;
    }
    if (S_ISDIR(st.st_mode))
        return ERROR_ACCESS_DENIED;
    const int fd = ::open(m_strPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return (errno == EACCES || errno == EPERM) ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    unsigned char header[kHeaderBytes];
    const ssize_t n = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    if (n < 0)
        return ERROR_REGISTRY_IO_FAILED;
    // SQLite takes an empty file for an empty database: a store of ours never is one (it is
    // made whole under another name), so this is one lost or never made.
    if (n == 0)
        return fail(ERROR_BADDB, QStringLiteral("the store file is empty (0 bytes), which no "
                                                "settings store is: restore it from a backup, "
                                                "or remove it to start an empty store"));
    if (std::memcmp(header, kSqliteMagic, std::min<size_t>(size_t(n), sizeof kSqliteMagic)) != 0)
        return fail(ERROR_NOT_REGISTRY_FILE,
                    QStringLiteral("the store file is not an SQLite database, so not a VelConfig "
                                   "settings store"));
    if (n < kHeaderBytes)
        return fail(
            ERROR_BADDB,
            QStringLiteral("the store file is only %1 long, too short to be a "
                           "settings store: restore it from a backup, or remove it to "
                           "start an empty store")
                .arg(n == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(n)));
    // Bytes 18 and 19: the write and read versions, 2 for WAL.
    m_bWal = header[18] == 2 || header[19] == 2;
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::openDatabase(bool forWrite)
{
    bool missing = false;
    if (const qint32 e = probeFile(&missing))
        return e;
    if (missing) {
        if (!forWrite)
            return kNoDatabase;
        if (const qint32 e = createStore())
            return e;
    }
    const qint32 writable = storeWritable();
    if (forWrite && writable != ERROR_SUCCESS)
        return writable;
    if (::access(m_strPath.c_str(), R_OK) != 0)
        return ERROR_ACCESS_DENIED;
    const char *vfs = modChecksumVfs::Register();
    if (!vfs)
        return fail(ERROR_NOT_ENOUGH_MEMORY,
                    QStringLiteral("the page checksum layer could not be set up"));
    m_bReadOnly = writable != ERROR_SUCCESS;
    const int flags =
        SQLITE_OPEN_NOMUTEX | (m_bReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(m_strPath.c_str(), &db, flags, vfs);
    if (rc != SQLITE_OK) {
        const int err = db ? sqlite3_system_errno(db) : 0;
        sqlite3_close_v2(db);
        m_bReadOnly = false;
        if (err == EACCES || err == EPERM || err == EROFS)
            return writeRefusal(err);
        return rc == SQLITE_CANTOPEN ? ERROR_REGISTRY_IO_FAILED : mapError(rc);
    }
    m_db = db;
    sqlite3_busy_handler(m_db, waitWhileBusy, &m_lBusyLeftUs);
    sqlite3_extended_result_codes(m_db, 1);
    if (const qint32 e = exec("PRAGMA foreign_keys=ON"))
        return e;
    if (!m_bReadOnly) {
        if (const qint32 e = useRollbackJournal())
            return e;
    }
    // The first read: a read-write connection rolls back a journal left by a killed writer.
    qint32 e = lookForSchema();
    if (e == ERROR_SUCCESS && !m_bHasSchema && !forWrite)
        e = kNoDatabase;
    if (e != ERROR_SUCCESS && m_bReadOnly && m_bWal && e != ERROR_REGISTRY_CORRUPT)
        return fail(ERROR_ACCESS_DENIED,
                    QStringLiteral("the store file was put in WAL mode by another program, and "
                                   "a user who may not write it cannot read it so: an "
                                   "administrator must run \"velreg check\", which gives it its "
                                   "rollback journal again"));
    return e;
}

qint32 clsSqliteStore::useRollbackJournal()
{
    // Readers of a root-owned store cannot create WAL side files. Another program that has
    // the file open in WAL mode keeps it so for now: the next writer tries again.
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(m_db, "PRAGMA journal_mode=DELETE", -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return ERROR_SUCCESS;
    }
    const int step = sqlite3_step(s);
    if (step == SQLITE_ROW)
        m_bWal = std::strcmp(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), "wal") == 0;
    sqlite3_finalize(s);
    // Damage met on the way is reported as such; a busy peer is not this write's failure.
    if (step != SQLITE_ROW && step != SQLITE_DONE && (step & 0xff) != SQLITE_BUSY &&
        (step & 0xff) != SQLITE_LOCKED)
        return failed(step);
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::createStore()
{
    const std::string folder = folderOf(m_strPath);
    if (::access(folder.c_str(), W_OK) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? ERROR_PATH_NOT_FOUND : writeRefusal(errno);
    const char *vfs = modChecksumVfs::Register();
    if (!vfs)
        return fail(ERROR_NOT_ENOUGH_MEMORY,
                    QStringLiteral("the page checksum layer could not be set up"));
    const std::string temp = m_strPath + "-new-" + std::to_string(::getpid());
    const auto removeTemp = [&] {
        ::unlink(temp.c_str());
        ::unlink((temp + "-journal").c_str());
    };
    removeTemp();
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(
        temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, vfs);
    qint32 result = ERROR_SUCCESS;
    if (rc != SQLITE_OK) {
        result = MapSqliteError(rc, db ? sqlite3_system_errno(db) : 0);
        sqlite3_close_v2(db);
    } else {
        // Checksums from the first page on: an empty database takes the reserve at once.
        int reserve = modChecksumVfs::kReserveBytes;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
        m_db = db;
        result = exec("PRAGMA journal_mode=DELETE");
        if (result == ERROR_SUCCESS)
            result = exec("BEGIN");
        if (result == ERROR_SUCCESS)
            result = createSchema(kSchemaVersion);
        if (result == ERROR_SUCCESS)
            result = exec("COMMIT");
        closeDatabase();
    }
    // The file appears whole or not at all; one made by another process meanwhile is the store.
    if (result == ERROR_SUCCESS && ::link(temp.c_str(), m_strPath.c_str()) != 0 && errno != EEXIST)
        result = errno == ENOSPC || errno == EDQUOT  ? ERROR_DISK_FULL
                 : errno == EROFS                    ? ERROR_WRITE_PROTECT
                 : errno == EACCES || errno == EPERM ? ERROR_ACCESS_DENIED
                                                     : ERROR_REGISTRY_IO_FAILED;
    removeTemp();
    if (result == ERROR_SUCCESS) {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return result;
}

qint32 clsSqliteStore::lookForSchema()
{
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt("SELECT (SELECT application_id FROM pragma_application_id()),"
                              " (SELECT user_version FROM pragma_user_version()),"
                              " (SELECT count(*) FROM sqlite_master),"
                              " (SELECT count(*) FROM sqlite_master WHERE type='table' AND"
                              "  name IN ('regkey', 'regvalue')),"
                              " EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND"
                              "  name='regmeta')",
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
    m_eLayout = detectLayout(applicationId, version, sqlite3_column_int64(s, 2), tables, meta);
    if (m_eLayout == Layout::Ours) {
        int reserve = -1;
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
        // The checksum layer goes by this byte of page 1: a store of this layout without it
        // would be read unverified.
        if (reserve != modChecksumVfs::kReserveBytes)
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
                                                    qint64 objects, bool tables, bool meta)
{
    if (applicationId == 0 && version == 0 && objects == 0)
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

qint32 clsSqliteStore::storeWritable() const
{
    // The rollback journal lives beside the file, so writing needs the folder too.
    if (::access(folderOf(m_strPath).c_str(), W_OK) != 0)
        return writeRefusal(errno);
    if (::access(m_strPath.c_str(), W_OK) == 0 || errno == ENOENT)
        return ERROR_SUCCESS;
    return writeRefusal(errno);
}

qint32 clsSqliteStore::upgradeSchema()
{
    if (m_eLayout == Layout::Legacy || m_eLayout == Layout::Unindexed) {
        if (const qint32 e = upgradeTables())
            return e;
    }
    return m_eLayout == Layout::Unchecked ? addChecksums() : ERROR_SUCCESS;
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
    if (result == ERROR_SUCCESS && m_eLayout == Layout::Unchecked) {
        int reserve = -1;
        sqlite3_file_control(m_db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
        // A VACUUM that ended before the version was set has done the work already.
        if (reserve != modChecksumVfs::kReserveBytes) {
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
            batch.clear();
            {
                StmtGuard guard(read);
                sqlite3_bind_int64(read, 1, last);
                int step;
                while ((step = sqlite3_step(read)) == SQLITE_ROW) {
                    const QByteArrayView folded(
                        reinterpret_cast<const char *>(sqlite3_column_blob(read, 1)),
                        sqlite3_column_bytes(read, 1));
                    // Folded names never hold the separator, so the leaf is what follows the last.
                    const qsizetype slash = folded.lastIndexOf('\\');
                    batch.emplace_back(sqlite3_column_int64(read, 0),
                                       folded.sliced(slash + 1).toByteArray());
                    if (!controlNames && hasControlName(folded))
                        controlNames = true;
                }
                if (step != SQLITE_DONE)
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
        return failed(rc);
    }
    m_stmts.emplace(sql, s);
    *out = s;
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::exec(const char *sql)
{
    const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? ERROR_SUCCESS : failed(rc);
}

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
        if (const qint32 e = exec("BEGIN IMMEDIATE"))
            return e;
        *ownTransaction = true;
        m_lChangesAtBegin = sqlite3_total_changes(m_db);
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
    }
    // Read inside the unit, so no other writer's change can be taken for this one's.
    if (result == ERROR_SUCCESS && committedCounter)
        result = ChangeCounter(committedCounter);
    if (result == ERROR_SUCCESS) {
        result = exec("COMMIT");
        if (result == ERROR_SUCCESS)
            return ERROR_SUCCESS;
    }
    // SQLite may have undone the transaction itself (disk full, I/O error).
    if (!sqlite3_get_autocommit(m_db))
        exec("ROLLBACK");
    // The tables may have been created by the transaction just undone: look again next time.
    m_bHasSchema = false;
    m_eLayout = Layout::Missing;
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

qint32 clsSqliteStore::CheckFileExists()
{
    checkEnvironment();
    bool missing = false;
    if (const qint32 e = probeFile(&missing))
        return e;
    if (!missing)
        return ERROR_SUCCESS;
    struct stat st;
    return ::stat(folderOf(m_strPath).c_str(), &st) == 0 ? ERROR_CANTOPEN : ERROR_PATH_NOT_FOUND;
}

qint32 clsSqliteStore::Check(QStringList *problems, bool *recovered)
{
    problems->clear();
    *recovered = false;
    checkEnvironment();
    if (inUnit())
        return ERROR_INVALID_PARAMETER;
    if (const qint32 e = CheckFileExists())
        return e;
    // A fresh connection, so that a journal left behind is found and rolled back now.
    closeDatabase();
    const bool hadJournal = journalLeft(m_strPath);
    const qint32 rc = connect(storeWritable() == ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS && rc != kNoDatabase)
        return rc;
    if (!m_db)
        return ERROR_CANTOPEN;
    *recovered = hadJournal && !journalLeft(m_strPath);
    // The failure as a line of the report: a page that failed its checksum by its number.
    const auto report = [&](int sqliteCode) {
        const QString message = QString::fromUtf8(sqlite3_errmsg(m_db));
        const qint32 e = failed(sqliteCode);
        problems->append(e == m_lDetailCode && !m_strDetail.isEmpty() ? m_strDetail : message);
        return e;
    };
    const auto collect = [&](const char *sql, const auto &describe) -> qint32 {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &s, nullptr) != SQLITE_OK) {
            const qint32 e = report(sqlite3_extended_errcode(m_db));
            sqlite3_finalize(s);
            return e;
        }
        int step;
        while ((step = sqlite3_step(s)) == SQLITE_ROW)
            describe(s);
        qint32 e = ERROR_SUCCESS;
        if (step != SQLITE_DONE)
            e = report(step);
        sqlite3_finalize(s);
        return e;
    };
    // Every page against its checksum, free ones too, under a read lock: integrity_check
    // reads the b-trees alone.
    qint32 result = exec("BEGIN");
    if (result == ERROR_SUCCESS)
        result = lookForSchema();
    if (result == ERROR_SUCCESS && m_eLayout == Layout::Ours) {
        QList<quint32> bad;
        QString error;
        if (!modChecksumVfs::VerifyFile(QFile::decodeName(m_strPath.c_str()), &bad, &error)) {
            problems->append(error);
        } else {
            for (const quint32 page : std::as_const(bad))
                problems->append(QStringLiteral("page %1 does not hold what was written there "
                                                "(its checksum does not match)")
                                     .arg(page));
            if (!bad.isEmpty())
                fail(ERROR_REGISTRY_CORRUPT,
                     QStringLiteral("the store file is corrupt: %1 of its pages do not hold what "
                                    "was written there (page %2 first; its checksum does not "
                                    "match); %3")
                         .arg(bad.size())
                         .arg(bad.first())
                         .arg(QLatin1String(kDamageAdvice)));
        }
    }
    const QString pageDetail = m_lDetailCode == ERROR_REGISTRY_CORRUPT ? m_strDetail : QString();
    if (!sqlite3_get_autocommit(m_db))
        exec("COMMIT");
    if (result == ERROR_SUCCESS)
        result = collect("PRAGMA integrity_check", [&](sqlite3_stmt *s) {
            const QString line = columnText(s, 0);
            if (line != QLatin1String("ok"))
                problems->append(line);
        });
    if (result == ERROR_SUCCESS && m_bHasSchema) {
        result = collect("PRAGMA foreign_key_check", [&](sqlite3_stmt *s) {
            problems->append(QStringLiteral("%1 row %2 refers to a missing %3 row")
                                 .arg(columnText(s, 0))
                                 .arg(sqlite3_column_int64(s, 1))
                                 .arg(columnText(s, 2)));
        });
    }
    if (result == ERROR_SUCCESS && m_bHasSchema) {
        QStringList findings;
        result = VerifyTree(&findings);
        if (result == ERROR_REGISTRY_CORRUPT)
            result = ERROR_SUCCESS; // reported below, with the rest
        problems->append(findings);
    }
    closeDatabase();
    if (result == ERROR_SUCCESS && !problems->isEmpty())
        result = fail(ERROR_REGISTRY_CORRUPT, QString());
    // The pages that failed their checksums say most about what happened.
    if (result == ERROR_REGISTRY_CORRUPT && !pageDetail.isEmpty())
        fail(result, pageDetail);
    return result;
}

qint32 clsSqliteStore::VerifyTree(QStringList *findings)
{
    findings->clear();
    const qint32 rc = connect(false);
    if (rc == kNoDatabase)
        return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS)
        return rc;
    // One pass in id order with each key's parent, read in one snapshot.
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(m_db,
                           "SELECT k.id, k.parent, k.name, k.folded, p.id, p.folded"
                           " FROM regkey k LEFT JOIN regkey p ON p.id=k.parent AND k.id<>0"
                           " ORDER BY k.id",
                           -1, &s, nullptr) != SQLITE_OK) {
        const qint32 e = failed(sqlite3_extended_errcode(m_db));
        sqlite3_finalize(s);
        return e;
    }
    const auto problem = [&](qint64 id, const QString &folded, const QString &what) {
        findings->append(QStringLiteral("key %1 (%2): %3")
                             .arg(id)
                             .arg(folded.isEmpty() ? QStringLiteral("no path") : folded, what));
    };
    bool root = false;
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        const qint64 id = sqlite3_column_int64(s, 0);
        const QString name = columnText(s, 2);
        const QString folded = columnText(s, 3);
        if (id == kRootId) {
            root = true;
            if (!folded.isEmpty())
                problem(id, folded, QStringLiteral("the root key has a path"));
            continue;
        }
        if (sqlite3_column_type(s, 4) == SQLITE_NULL) {
            problem(id, folded,
                    QStringLiteral("its parent key %1 is missing").arg(sqlite3_column_int64(s, 1)));
            continue;
        }
        if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.size() > kMaxKeyNameLength) {
            problem(id, folded, QStringLiteral("its name is empty, holds a \\ or is too long"));
            continue;
        }
        if (folded != joinFolded(columnText(s, 5), FoldCase(name)))
            problem(
                id, folded,
                QStringLiteral("its path is not its parent's path and its name \"%1\"").arg(name));
        else if (folded.count(QLatin1Char('\\')) + 1 > kMaxKeyDepth)
            problem(id, folded, QStringLiteral("it lies deeper than %1 levels").arg(kMaxKeyDepth));
    }
    qint32 result = ERROR_SUCCESS;
    if (step != SQLITE_DONE)
        result = failed(step);
    sqlite3_finalize(s);
    if (result != ERROR_SUCCESS)
        return result;
    if (!root)
        findings->prepend(QStringLiteral("the root key (id 0) is missing"));
    return findings->isEmpty()
               ? ERROR_SUCCESS
               : fail(ERROR_REGISTRY_CORRUPT,
                      QStringLiteral(
                          "the store file is corrupt: its key tree is broken (%1 keys); %2")
                          .arg(findings->size())
                          .arg(QLatin1String(kDamageAdvice)));
}

qint32 clsSqliteStore::OpenRaw(const QString &path, sqlite3 **db, QString *error)
{
    *db = nullptr;
    const char *vfs = modChecksumVfs::Register();
    if (!vfs) {
        if (error)
            *error = QStringLiteral("the page checksum layer could not be set up");
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    const QByteArray name = QFile::encodeName(path);
    const int rc =
        sqlite3_open_v2(name.constData(), db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, vfs);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(*db, 1);
        return ERROR_SUCCESS;
    }
    const qint32 code = MapSqliteError(rc, *db ? sqlite3_system_errno(*db) : 0);
    if (error)
        *error = ErrorText(code);
    sqlite3_close_v2(*db);
    *db = nullptr;
    return code;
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
                                " (SELECT count(*) FROM sqlite_master)",
                                -1, &s, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        *version = sqlite3_column_int64(s, 1);
        *layout = detectLayout(sqlite3_column_int64(s, 0), *version, sqlite3_column_int64(s, 4),
                               sqlite3_column_int64(s, 2) == 2, sqlite3_column_int64(s, 3) != 0);
        rc = SQLITE_OK;
    } else if (rc == SQLITE_OK) {
        rc = SQLITE_CORRUPT;
    }
    const int err = sqlite3_system_errno(db);
    sqlite3_finalize(s);
    return MapSqliteError(rc, err);
}

const clsSqliteStore::Handle *clsSqliteStore::handle(quint32 hKey) const
{
    static const Handle root{kRootId, QString(), KEY_ALL_ACCESS, 0};
    if (hKey == HKEY_CLASSES_ROOT)
        return &root;
    const auto it = m_handles.find(hKey);
    return it == m_handles.end() ? nullptr : &it->second;
}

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

bool clsSqliteStore::splitPath(QStringView path, QStringView *sub, int *count)
{
    *sub = path.endsWith(QLatin1Char('\\')) ? path.chopped(1) : path;
    *count = 0;
    if (path.isEmpty())
        return true;
    for (const QStringView part : sub->tokenize(QLatin1Char('\\'))) {
        if (part.isEmpty() || part.size() > kMaxKeyNameLength)
            return false;
        ++*count;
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

void clsSqliteStore::forgetKeys()
{
    m_keyMemo.folded.clear();
    m_keyMemo.ends.clear();
    m_keyMemo.ids.clear();
    m_keyMemo.lastCreated = false;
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
    return rc == SQLITE_ROW ? ifRow : rc == SQLITE_DONE ? ifDone : failed(rc);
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
    QStringView sub;
    int parts = 0;
    if (!splitPath(path, &sub, &parts))
        return ERROR_BAD_PATHNAME;
    const QString folded = joinFolded(parent->folded, FoldCase(sub.toString()));
    qint64 keyId = parent->keyId;
    const qint32 rc = connect(false);
    if (rc == kNoDatabase) {
        if (parts > 0 || keyId != kRootId)
            return ERROR_FILE_NOT_FOUND;
    } else if (rc != ERROR_SUCCESS) {
        return rc;
    } else if (parts > 0) {
        if (const qint32 e = lookupKey(folded.toUtf8(), &keyId))
            return e;
    }
    if (samDesired & KEY_WRITE_RIGHTS) {
        if (const qint32 e = storeWritable())
            return e;
    }
    *phKey = newHandle(keyId, folded, samDesired, parent->depth + parts);
    return ERROR_SUCCESS;
}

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
    const int baseDepth = parent->depth;
    const int depth = baseDepth + partCount;
    if (depth > kMaxKeyDepth)
        return ERROR_FILENAME_EXCED_RANGE;
    const qint64 parentId = parent->keyId;
    const QString folded = joinFolded(parent->folded, FoldCase(sub.toString()));

    // The folded path in UTF-8 once: the path of each level is a prefix of it, each key's own
    // name the piece after that prefix's separator (folding never makes or removes a '\').
    const QByteArray foldedUtf8 = folded.toUtf8();
    const QByteArray namesUtf8 = sub.toUtf8();
    std::vector<qsizetype> ends; // ends[k]: where the path of level k + 1 ends in foldedUtf8
    ends.reserve(size_t(depth));
    for (qsizetype i = 0; i < foldedUtf8.size() && depth > 0; ++i)
        if (foldedUtf8[i] == '\\')
            ends.push_back(i);
    if (depth > 0)
        ends.push_back(foldedUtf8.size());
    if (ends.size() != size_t(depth))
        return ERROR_BAD_PATHNAME;

    bool own = false;
    if (const qint32 e = beginWrite(&own))
        return e;
    qint32 result = keyExists(parentId);
    const auto levelPath = [&](int level) {
        return QByteArrayView(foldedUtf8).first(level == 0 ? 0 : ends[size_t(level - 1)]);
    };

    // What the last CreateKey of this transaction resolved, as far as this path shares it.
    std::vector<qint64> ids(size_t(depth), -1); // ids[k]: the key of level k + 1, -1 unknown
    int known = baseDepth;                      // the deepest level whose key is known
    qint64 keyId = parentId;
    if (baseDepth > 0)
        ids[size_t(baseDepth - 1)] = parentId;
    // Levels are shared while each one's own piece of the path is the same.
    int shared = 0;
    const int memoDepth = int(m_keyMemo.ends.size());
    for (qsizetype from = 0; shared < memoDepth && shared < depth; ++shared) {
        const qsizetype end = ends[size_t(shared)];
        if (m_keyMemo.ends[size_t(shared)] != end ||
            QByteArrayView(m_keyMemo.folded).sliced(from, end - from) !=
                QByteArrayView(foldedUtf8).sliced(from, end - from))
            break;
        from = end;
    }
    for (int k = 1; k <= shared; ++k) {
        ids[size_t(k - 1)] = m_keyMemo.ids[size_t(k - 1)];
        if (k > known && ids[size_t(k - 1)] >= 0) {
            known = k;
            keyId = ids[size_t(k - 1)];
        }
    }
    // The deepest part that exists, looked for from the end: an import creates keys below
    // existing ones, so this takes one or two lookups where one per level took more. Below a
    // key this transaction created last nothing exists yet, so nothing is looked for there.
    int first = known;
    const bool belowNewKey =
        memoDepth > 0 && m_keyMemo.lastCreated && shared == memoDepth && known == shared;
    for (int level = depth; result == ERROR_SUCCESS && !belowNewKey && level > known; --level) {
        qint64 id = 0;
        const qint32 found = lookupKey(levelPath(level), &id);
        if (found == ERROR_SUCCESS) {
            keyId = id;
            ids[size_t(level - 1)] = id;
            first = level;
            break;
        }
        if (found != ERROR_FILE_NOT_FOUND)
            result = found;
    }
    // Below a missing key nothing exists: the rest is created.
    const bool created = first < depth;
    qsizetype nameFrom = 0;
    for (int level = baseDepth + 1; level <= first; ++level)
        nameFrom = namesUtf8.indexOf('\\', nameFrom) + 1;
    for (int level = first + 1; result == ERROR_SUCCESS && level <= depth; ++level) {
        sqlite3_stmt *s = nullptr;
        result = stmt("INSERT INTO regkey(parent, name, folded, leaf) VALUES(?1, ?2, ?3, ?4)", &s);
        if (result != ERROR_SUCCESS)
            break;
        StmtGuard guard(s);
        qsizetype nameTo = namesUtf8.indexOf('\\', nameFrom);
        if (nameTo < 0)
            nameTo = namesUtf8.size();
        const QByteArrayView name = QByteArrayView(namesUtf8).sliced(nameFrom, nameTo - nameFrom);
        nameFrom = nameTo + 1;
        const QByteArrayView levelFolded = levelPath(level);
        const qsizetype leafFrom = level == 1 ? 0 : ends[size_t(level - 2)] + 1;
        sqlite3_bind_int64(s, 1, keyId);
        bindText(s, 2, name);
        bindText(s, 3, levelFolded);
        bindText(s, 4, levelFolded.sliced(leafFrom));
        result = stepDone(s);
        keyId = sqlite3_last_insert_rowid(m_db);
        ids[size_t(level - 1)] = keyId;
        if (result == ERROR_SUCCESS && hasControlName(name))
            result = noteControlNames();
    }
    if (result == ERROR_SUCCESS && !own) {
        m_keyMemo.folded = foldedUtf8;
        m_keyMemo.ends = std::move(ends);
        m_keyMemo.ids = std::move(ids);
        m_keyMemo.lastCreated = created;
    } else {
        forgetKeys();
    }
    result = endWrite(own, result);
    if (result != ERROR_SUCCESS)
        return result;
    if (pdwDisposition)
        *pdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phKey = newHandle(keyId, folded, samDesired, depth);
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
                         " data=excluded.data"
                         // An equal value is no change: nothing to commit, no counter step.
                         " WHERE type IS NOT excluded.type OR data IS NOT excluded.data",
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
        return failed(step);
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
    if (path.isEmpty() || !splitPath(path, &sub, &parts))
        return ERROR_BAD_PATHNAME;
    *folded = joinFolded(h->folded, FoldCase(sub.toString()));
    return ERROR_SUCCESS;
}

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
            return step == SQLITE_DONE ? ERROR_KEY_DELETED : failed(step);
        keyId = sqlite3_column_int64(s, 0);
        names.prepend(columnText(s, 1));
    }
    *path = names.join(QLatin1Char('\\'));
    return ERROR_SUCCESS;
}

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
    if (const qint32 e = keyExists(keyId))
        return e;
    sqlite3_stmt *s = nullptr;
    if (const qint32 e = stmt(sql, &s))
        return e;
    StmtGuard guard(s);
    sqlite3_bind_int64(s, 1, keyId);
    if (leaf)
        bindText(s, 2, *leaf);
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

qint32 clsSqliteStore::EnumValues(quint32 hKey, QStringList *names)
{
    return enumNames(hKey, "SELECT name FROM regvalue WHERE key=?1 ORDER BY id", names);
}

qint32 clsSqliteStore::FindSubKeysHolding(quint32 hKey, const QString &child, QStringList *names)
{
    names->clear();
    if (child.isEmpty() || child.contains(QLatin1Char('\\')) || child.size() > kMaxKeyNameLength)
        return ERROR_BAD_PATHNAME;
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

qint32 clsSqliteStore::noteControlNames()
{
    return exec("INSERT INTO regmeta(name, value) VALUES('ControlNames', 1)"
                " ON CONFLICT(name) DO UPDATE SET value=1 WHERE value<>1");
}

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
    QByteArray low = folded.toUtf8().replace('\\', '\x01');
    // The subtree: the key, then paths that go on with the separator. The root's is every
    // path: no UTF-8 text starts with the byte 0xF5.
    const QByteArray high = folded.isEmpty() ? QByteArray("\xF5") : low + '\x02';
    bindText(s, 1, low);
    bindText(s, 2, high);
    const int baseDepth = folded.isEmpty() ? 0 : int(folded.count(QLatin1Char('\\'))) + 1;

    // The current key's values, their names and data in one reused buffer. A key whose values
    // outgrow it is read again by a query of its own, so memory stays bounded.
    struct Held
    {
        qint64 id;
        quint32 type;
        qsizetype name, nameSize, data, dataSize;
    };
    constexpr qsizetype kHeldBytes = 4 << 20;
    std::vector<Held> held;
    QByteArray bytes;
    bool reread = false;
    qint64 lastKey = -1;
    int lastDepth = -1;
    const auto flush = [&]() -> qint32 {
        if (reread) {
            reread = false;
            sqlite3_stmt *v = nullptr;
            if (const qint32 e = stmt("SELECT type, name, data FROM regvalue WHERE key=?1"
                                      " ORDER BY id",
                                      &v))
                return e;
            StmtGuard valueGuard(v);
            sqlite3_bind_int64(v, 1, lastKey);
            int step;
            while ((step = sqlite3_step(v)) == SQLITE_ROW)
                if (!visitor.value(columnBytes(v, 1), quint32(sqlite3_column_int64(v, 0)),
                                   columnBlob(v, 2)))
                    return ERROR_REQUEST_ABORTED;
            return step == SQLITE_DONE ? ERROR_SUCCESS : failed(step);
        }
        std::sort(held.begin(), held.end(),
                  [](const Held &x, const Held &y) { return x.id < y.id; });
        for (const Held &h : held)
            if (!visitor.value(QByteArrayView(bytes).sliced(h.name, h.nameSize), h.type,
                               QByteArrayView(bytes).sliced(h.data, h.dataSize)))
                return ERROR_REQUEST_ABORTED;
        held.clear();
        bytes.resize(0);
        return ERROR_SUCCESS;
    };
    int step;
    while ((step = sqlite3_step(s)) == SQLITE_ROW) {
        const qint64 id = sqlite3_column_int64(s, 0);
        if (id != lastKey) {
            if (const qint32 e = flush())
                return e;
            lastKey = id;
            const QByteArrayView path = columnBlob(s, 1);
            const int depth =
                path.isEmpty() ? 0 : int(std::count(path.begin(), path.end(), '\\')) + 1;
            // A key more than one level below the last one has no parent in the store: what
            // the visitor builds on the depths would put it in the wrong place.
            if (depth - baseDepth > lastDepth + 1)
                return fail(ERROR_REGISTRY_CORRUPT,
                            QStringLiteral("the store file is corrupt: key %1 (%2) has no parent "
                                           "key; %3")
                                .arg(id)
                                .arg(FromUtf8(path), QLatin1String(kDamageAdvice)));
            lastDepth = depth - baseDepth;
            if (!visitor.key(depth - baseDepth,
                             depth == baseDepth ? QByteArrayView() : columnBytes(s, 2)))
                return ERROR_REQUEST_ABORTED;
        }
        if (reread || sqlite3_column_type(s, 3) == SQLITE_NULL)
            continue; // read again below, or a key without values
        const QByteArrayView name = columnBytes(s, 5);
        const QByteArrayView data = columnBlob(s, 6);
        held.push_back({sqlite3_column_int64(s, 3), quint32(sqlite3_column_int64(s, 4)),
                        bytes.size(), name.size(), bytes.size() + name.size(), data.size()});
        bytes.append(name).append(data);
        if (bytes.size() > kHeldBytes) {
            reread = true;
            held.clear();
            bytes.clear();
        }
    }
    if (step != SQLITE_DONE)
        return failed(step);
    if (const qint32 e = flush())
        return e;
    return lastKey >= 0 ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}
