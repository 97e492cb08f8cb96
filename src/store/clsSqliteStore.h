#pragma once

#include <string>
#include <unordered_map>

#include <QByteArray>
#include <QString>
#include <QStringList>

struct sqlite3;
struct sqlite3_stmt;

// The settings store's back end: one SQLite database file holds the whole key tree. Hands out
// opaque key handles and answers every operation with a Win32 result code. One per process.
//
// Schema (PRAGMA user_version = 1):
//   keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER, name TEXT, folded TEXT UNIQUE)
//     the root HKEY_CLASSES_ROOT is row 0 with folded ''; folded is the case-folded full path
//     below the root ("CLSID\{...}\VEL PROVIDER"), so an open by path is one index lookup.
//   vals(id INTEGER PRIMARY KEY, key INTEGER REFERENCES keys ON DELETE CASCADE, name TEXT,
//        folded TEXT, type INTEGER, data BLOB, UNIQUE(key, folded))
//     id order is creation order, which is the order values enumerate in.
class clsSqliteStore
{
public:
    static clsSqliteStore &Instance();

    // Forgets the database and every open handle; the next operation opens the file that
    // VELCONFIG_STORE names then. Also happens by itself when that variable changes while no
    // handle is open.
    void Reopen();
    // The database file in use (VELCONFIG_STORE, default /var/lib/vel/registry.db).
    QString Path();

    qint32 OpenKey(quint32 hParent, const QString &path, quint32 samDesired, quint32 *phKey);
    qint32 CreateKey(quint32 hParent, const QString &path, quint32 samDesired, quint32 *phKey,
                     quint32 *pdwDisposition);
    qint32 CloseKey(quint32 hKey);
    qint32 SetValue(quint32 hKey, const QString &name, quint32 type, const QByteArray &data);
    qint32 QueryValue(quint32 hKey, const QString &name, quint32 *type, QByteArray *data);
    qint32 DeleteValue(quint32 hKey, const QString &name);
    // Deletes a direct subkey that has no subkeys itself (5 when it has).
    qint32 DeleteKey(quint32 hKey, const QString &name);
    // Deletes the key at path below hKey with its whole subtree.
    qint32 DeleteTree(quint32 hKey, const QString &path);
    // The key's path below the root in the case its keys were created with.
    qint32 KeyPath(quint32 hKey, QString *path);
    // Subkeys sorted by name without regard to case; values in creation order.
    qint32 EnumSubKeys(quint32 hKey, QStringList *names);
    qint32 EnumValues(quint32 hKey, QStringList *names);

    // Groups the following writes into one transaction; Commit or Rollback ends it.
    qint32 BeginTransaction();
    qint32 CommitTransaction();
    void RollbackTransaction();
    // One consistent view for a series of reads (an export, a discovery); the matching EndRead
    // ends it. Nests; a write ends it early, as its changes must be seen.
    qint32 BeginRead();
    void EndRead();

    // Keys and value names compare in this form: simple case folding, then upper case, per
    // code point, so non-ASCII letters fold too and siblings sort as Windows sorts them.
    static QString FoldCase(const QString &text);
    // A short English description of a result code, for messages.
    static QString ErrorText(qint32 code);

    ~clsSqliteStore();

private:
    struct Handle
    {
        qint64 keyId;
        QString folded; // full folded path below the root
        quint32 sam;
    };

    clsSqliteStore() = default;
    clsSqliteStore(const clsSqliteStore &) = delete;
    clsSqliteStore &operator=(const clsSqliteStore &) = delete;

    static constexpr qint32 kNoDatabase = -2; // internal: the file does not exist (yet)

    void checkEnvironment();
    void closeDatabase();
    qint32 connect(bool forWrite);
    qint32 createSchema();
    void endReadView();
    qint32 lookForSchema();
    // The handle, checked to be valid and to hold the right.
    qint32 handleWithRight(quint32 hKey, quint32 right, const Handle **out);
    // The handle's key and a connection for reading it: kNoDatabase as connect returns it.
    qint32 connectForRead(quint32 hKey, qint64 *keyId);
    qint32 writablePath(quint32 hKey, const QString &path, QString *folded);
    qint32 stepDone(sqlite3_stmt *s);
    // Runs sql with keyId as ?1 to its first step: ifRow when it yields a row, ifDone when not.
    qint32 stepForKey(const char *sql, qint64 keyId, qint32 ifRow, qint32 ifDone);
    // DeleteKey and DeleteTree: the key at path, refused when it has subkeys unless withSubtree.
    qint32 removeKey(quint32 hKey, const QString &path, bool withSubtree);
    bool storeWritable() const;
    qint32 stmt(const char *sql, sqlite3_stmt **out);
    qint32 exec(const char *sql);
    qint32 mapError(int sqliteCode) const;
    qint32 beginWrite(bool *ownTransaction);
    qint32 endWrite(bool ownTransaction, qint32 result);
    const Handle *handle(quint32 hKey) const;
    quint32 newHandle(qint64 keyId, QString folded, quint32 sam);
    qint32 lookupKey(const QString &folded, qint64 *keyId);
    qint32 keyExists(qint64 keyId);
    qint32 enumNames(quint32 hKey, const char *sql, QStringList *names);
    static bool splitPath(const QString &path, QStringList *parts);
    static QString joinFolded(const QString &base, const QString &foldedSub);

    sqlite3 *m_db = nullptr;
    bool m_bReadOnly = false;
    bool m_bHasSchema = false;
    int m_lBatchDepth = 0;
    bool m_bReading = false; // a read transaction is open
    int m_lReadDepth = 0;
    std::string m_strPath;
    bool m_bPathKnown = false;
    std::unordered_map<const char *, sqlite3_stmt *> m_stmts;
    std::unordered_map<quint32, Handle> m_handles;
    quint32 m_lNextHandle = 0x100;
};
