// Result codes: SQLite's mapped to Win32 ones, and the one place a failure text is made.
#include "clsSqliteStore_p.h"

using namespace sqliteStore;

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
    qint32 code = mapError(sqliteCode);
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
    else if (code == ERROR_ACCESS_DENIED || code == ERROR_REGISTRY_IO_FAILED) {
        detail = foreignJournal();
        if (!detail.isEmpty())
            code = ERROR_CANTREAD;
    }
    if (detail.isEmpty() && code == ERROR_REGISTRY_CORRUPT)
        detail = QStringLiteral("the store file is corrupt (%1); %2")
                     .arg(QString::fromUtf8(sqlite3_errmsg(m_db)), QLatin1String(kDamageAdvice));
    fail(code, detail);
    if ((m_bReading || m_lBatchDepth > 0) && m_lUnitFailure == 0)
        m_lUnitFailure = code;
    return code;
}

QString clsSqliteStore::foreignJournal() const
{
    // In a folder with the sticky bit (as /tmp) only a file's owner may remove it: a journal
    // another user's killed write left there cannot be rolled back by this user, whatever
    // rights the store file gives.
    const std::string journal = m_strPath + "-journal";
    struct stat folder;
    struct stat st;
    if (::stat(folderOf(m_strPath).c_str(), &folder) != 0 || !(folder.st_mode & S_ISVTX) ||
        ::stat(journal.c_str(), &st) != 0 || st.st_size == 0 || st.st_uid == ::geteuid())
        return QString();
    return QStringLiteral("the store needs recovery from an interrupted write of user %1, whose "
                          "journal %2 this user may not remove from the store's folder (only a "
                          "file's owner may there): that user or an administrator must run "
                          "\"velreg check\"")
        .arg(st.st_uid)
        .arg(QFile::decodeName(journal.c_str()));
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
