// The connection: the path, rights, opening (and making) the file, the busy budget, the statement
// cache.
#include <csignal>
#include <cstdio>
#include <dirent.h>
#include <string_view>

#include "clsFileTarget.h"
#include "clsSqliteStore_p.h"
#include "clsStoreOperation.h"

using namespace sqliteStore;

namespace {

// Retries every millisecond while the operation's wait budget lasts: the default handler's
// growing pauses let a reader starve behind a writer that commits again and again. The budget
// is real time slept, shared by every wait of one operation (a count of pauses overran it by a
// tenth, and each statement used to start a wait of its own).
int waitWhileBusy(void *budget, int)
{
    constexpr int kPauseUs = 1000;
    auto *leftUs = static_cast<qint64 *>(budget);
    if (*leftUs <= 0) {
        clsStoreOperation::NoteLockWaitOver();
        return 0;
    }
    clsStoreOperation::NoteLockPauseBegins();
    const auto start = std::chrono::steady_clock::now();
    ::usleep(kPauseUs);
    const qint64 sleptUs = std::chrono::duration_cast<std::chrono::microseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    *leftUs -= sleptUs;
    clsStoreOperation::NoteLockPauseEnded(sleptUs);
    return 1;
}

constexpr char kNewStoreInfix[] = "-new-";

// Where a store is made before it is linked into place: one name per process.
std::string newStoreName(const std::string &path, pid_t pid)
{
    return path + kNewStoreInfix + std::to_string(pid);
}

// The place a new store made at temp is linked onto.
std::string placeOfNewStore(const std::string &temp)
{
    return temp.substr(0, temp.rfind(kNewStoreInfix));
}

// Where a new store at path goes: the path itself, or the file its links name, so that the
// store appears there and is made in that file's folder (a link() stays on one file system).
// Links are followed as an export follows them; false with *why when they cannot be.
bool newStorePlace(const std::string &path, std::string *place, QString *why)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
        *place = path;
        return true;
    }
    clsFileTarget target;
    if (!target.Resolve(QFile::decodeName(path.c_str()), why))
        return false;
    *place = QFile::encodeName(target.Path()).toStdString();
    return true;
}

// What the store path names when it is neither a file nor a folder (nullptr then): SQLite
// would wait on a pipe for a writer, and take a device that reads nothing for an empty store.
const char *otherKindText(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "the store path names a named pipe, not a file";
    if (S_ISSOCK(mode))
        return "the store path names a socket, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "the store path names a device, not a file";
    if (!S_ISREG(mode) && !S_ISDIR(mode))
        return "the store path names something other than a file";
    return nullptr;
}

// The code of a failure to make or link the new store, from its errno.
qint32 creationFailure(int err)
{
    return err == ENOSPC || err == EDQUOT  ? ERROR_DISK_FULL
           : err == EROFS                  ? ERROR_WRITE_PROTECT
           : err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED
                                           : ERROR_REGISTRY_IO_FAILED;
}

// Removes what a killed creator of the store at path left in folder: its new store and that
// one's journal, named with its process id. Those of a process still alive (or of another
// user's, which kill() may not signal) are its own and stay.
void removeDeadLeftovers(const std::string &folder, const std::string &path)
{
    const auto slash = path.rfind('/');
    const std::string prefix =
        (slash == std::string::npos ? path : path.substr(slash + 1)) + kNewStoreInfix;
    DIR *dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent *entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string digits = name.substr(prefix.size());
        constexpr std::string_view kJournal = "-journal";
        if (digits.size() > kJournal.size() &&
            digits.compare(digits.size() - kJournal.size(), kJournal.size(), kJournal) == 0)
            digits.resize(digits.size() - kJournal.size());
        if (digits.empty() || digits.size() > 9 || digits[0] == '0' ||
            digits.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = pid_t(std::stol(digits));
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
            continue;
        ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
    ::closedir(dir);
}

} // namespace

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

void clsSqliteStore::UsePageChecksums(bool bOn)
{
    s_bPageChecksums = bOn;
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
    m_cHistory.Forget(nullptr);
    if (m_db)
        sqlite3_close_v2(m_db);
    m_db = nullptr;
    forgetKeys();
    m_cSnapshotValues.Forget();
    m_bReadOnly = false;
    m_bHasSchema = false;
    m_eLayout = Layout::Missing;
    // A new store is the path's only once linked there; until then it holds nothing anyone
    // committed to the store, and once linked this is a second name of the store.
    if (!m_strNewStore.empty()) {
        ::unlink(m_strNewStore.c_str());
        ::unlink((m_strNewStore + "-journal").c_str());
        m_strNewStore.clear();
    }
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
    // A new store lives only as long as the write transaction that makes it: outside one, the
    // file at the path (which another process may have made since) is the store.
    if (!m_strNewStore.empty() && m_lBatchDepth == 0 && (!m_db || sqlite3_get_autocommit(m_db)))
        closeDatabase();
    if (m_db && (!forWrite || !m_bReadOnly)) {
        if (m_bHasSchema)
            return ERROR_SUCCESS;
        // Another process may have made the tables since, or a transaction undone since may
        // have been the one that changed the layout.
        if (const qint32 e = lookForSchema())
            return e;
        return m_bHasSchema || forWrite ? ERROR_SUCCESS : readOfEmptyDatabase();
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
    if (const char *kind = otherKindText(st.st_mode))
        return fail(ERROR_NOT_REGISTRY_FILE, QString::fromLatin1(kind));
    // Never blocking, should a pipe have been put in its place since.
    const int fd = ::open(m_strPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return (errno == EACCES || errno == EPERM) ? ERROR_ACCESS_DENIED : ERROR_REGISTRY_IO_FAILED;
    struct stat opened;
    const bool bKnown = ::fstat(fd, &opened) == 0;
    if (!bKnown || !S_ISREG(opened.st_mode)) {
        ::close(fd);
        if (!bKnown)
            return ERROR_REGISTRY_IO_FAILED;
        if (S_ISDIR(opened.st_mode))
            return ERROR_ACCESS_DENIED;
        return fail(ERROR_NOT_REGISTRY_FILE, QString::fromLatin1(otherKindText(opened.st_mode)));
    }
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
    const std::string &file = m_strNewStore.empty() ? m_strPath : m_strNewStore;
    const qint32 writable = storeWritable();
    if (forWrite && writable != ERROR_SUCCESS)
        return writable;
    if (::access(file.c_str(), R_OK) != 0)
        return ERROR_ACCESS_DENIED;
    const char *vfs = modChecksumVfs::Register();
    if (!vfs)
        return fail(ERROR_NOT_ENOUGH_MEMORY,
                    QStringLiteral("the page checksum layer could not be set up"));
    m_bReadOnly = writable != ERROR_SUCCESS;
    const int flags =
        SQLITE_OPEN_NOMUTEX | (m_bReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &db, flags, vfs);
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
        e = readOfEmptyDatabase();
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
    std::string place;
    QString why;
    if (!newStorePlace(m_strPath, &place, &why))
        return fail(ERROR_PATH_NOT_FOUND,
                    QStringLiteral("no store can be made through the store path's link: ") + why);
    const std::string folder = folderOf(place);
    if (::access(folder.c_str(), W_OK) != 0)
        return (errno == ENOENT || errno == ENOTDIR) ? ERROR_PATH_NOT_FOUND : writeRefusal(errno);
    const char *vfs = modChecksumVfs::Register();
    if (!vfs)
        return fail(ERROR_NOT_ENOUGH_MEMORY,
                    QStringLiteral("the page checksum layer could not be set up"));
    removeDeadLeftovers(folder, place);
    const std::string temp = newStoreName(place, ::getpid());
    const auto removeTemp = [&] {
        ::unlink(temp.c_str());
        ::unlink((temp + "-journal").c_str());
    };
    removeTemp();
    // Every user may read the store, whatever the umask of the program that makes it; SQLite
    // gives its journal the database's mode. Set before anything is in it.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return creationFailure(errno);
    const bool bReadable = ::fchmod(fd, 0644) == 0;
    const int lModeErrno = errno;
    ::close(fd);
    if (!bReadable) {
        removeTemp();
        return creationFailure(lModeErrno);
    }
    sqlite3 *db = nullptr;
    const int rc =
        sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, vfs);
    qint32 result = ERROR_SUCCESS;
    if (rc != SQLITE_OK) {
        result = MapSqliteError(rc, db ? sqlite3_system_errno(db) : 0);
        sqlite3_close_v2(db);
    } else {
        // Checksums from the first page on: an empty database takes the reserve at once.
        int reserve = s_bPageChecksums ? modChecksumVfs::kReserveBytes : 0;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve);
        m_db = db;
        result = exec("PRAGMA journal_mode=DELETE");
        if (result == ERROR_SUCCESS)
            result = exec("BEGIN");
        if (result == ERROR_SUCCESS)
            result = createSchema(s_bPageChecksums ? kSchemaVersion : kUncheckedSchemaVersion);
        if (result == ERROR_SUCCESS)
            result = exec("COMMIT");
        closeDatabase();
    }
    if (result != ERROR_SUCCESS) {
        removeTemp();
        return result;
    }
    m_strNewStore = temp;
    return ERROR_SUCCESS;
}

qint32 clsSqliteStore::publishNewStore()
{
    // Never over a file made meanwhile, which another process may be using. A file system
    // without hard links (EPERM on vfat) still renames without replacing. The place is the store
    // path, or the file its link names.
    const char *temp = m_strNewStore.c_str();
    const std::string place = placeOfNewStore(m_strNewStore);
    if (::link(temp, place.c_str()) != 0 &&
        (errno != EPERM ||
         ::renameat2(AT_FDCWD, temp, AT_FDCWD, place.c_str(), RENAME_NOREPLACE) != 0)) {
        if (errno == EEXIST)
            return fail(ERROR_BUSY,
                        QStringLiteral("another program created the store while this change was "
                                       "being made, so nothing of it was written: try again"));
        return creationFailure(errno);
    }
    const int dir = ::open(folderOf(place).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return ERROR_SUCCESS;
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

qint32 clsSqliteStore::RecoverJournal(bool *recovered)
{
    *recovered = false;
    checkEnvironment();
    if (inUnit())
        return ERROR_INVALID_PARAMETER;
    if (!journalLeft(m_strPath) || storeWritable() != ERROR_SUCCESS)
        return ERROR_SUCCESS;
    closeDatabase();
    fail(ERROR_SUCCESS, QString());
    // A connection that may write rolls the journal back on its first read; openDatabase
    // upgrades nothing (connect does), so the file is otherwise left as it is.
    const qint32 rc = openDatabase(false);
    closeDatabase();
    if (!journalLeft(m_strPath)) {
        *recovered = true;
        return ERROR_SUCCESS;
    }
    // Still there: a writer that is alive holds it (nothing to undo), or why it could not be.
    return rc == kNoDatabase ? ERROR_SUCCESS : rc;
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
