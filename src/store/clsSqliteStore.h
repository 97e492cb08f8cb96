#pragma once

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include "clsKeyPathMemo.h"
#include "clsRegKey.h"
#include "clsSnapshotValues.h"
#include "clsStoreHistory.h"

class clsHeldValues;
struct sqlite3;
struct sqlite3_stmt;

// The settings store's back end: one SQLite database file holds the whole key tree. Hands out
// opaque key handles and answers every operation with a Win32 result code. One per process.
//
// Schema (PRAGMA application_id = kApplicationId, PRAGMA user_version = kSchemaVersion):
//   regkey(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER, name TEXT, folded TEXT UNIQUE,
//          leaf TEXT)
//     the root HKEY_CLASSES_ROOT is row 0 with folded ''; folded is the case-folded full path
//     below the root ("CLSID\{...}\VEL PROVIDER"), so an open by path is one index lookup;
//     leaf is the key's own folded name ("VEL PROVIDER"), indexed with parent, so the keys of
//     one name are found without a walk.
//   regvalue(id INTEGER PRIMARY KEY, key INTEGER REFERENCES regkey ON DELETE CASCADE, name TEXT,
//            folded TEXT, type INTEGER, data BLOB, UNIQUE(key, folded))
//     id order is creation order, which is the order values enumerate in.
//   regmeta(name TEXT PRIMARY KEY, value INTEGER): "ChangeCounter", advanced once by every
//     write transaction that changes the store; "ControlNames", 1 once a key name holds U+0000
//     or U+0001 (the export order index, on the paths with U+0001 for '\', is not exact then).
// Every page carries a checksum in its reserved bytes (modChecksumVfs), from user_version 4 on:
// 4 bytes in the stores this version makes, 8 in those made before (the header says which).
// Stores of user_version 1 (regkey and regvalue, no marker) are ours from before the marker,
// those of user_version 2 from before leaf, those of 3 from before the page checksums: all are
// read as they are and upgraded by the first process that may write them that opens them
// (velreg check is one). A store of a later version is refused, never misread.
class clsSqliteStore
{
public:
    // The largest store checked whole before each write (and whose tree is checked after a
    // load). Reading the file whole before a write costs little at this size: velreg set took
    // 2.3 ms longer on a 22 MiB store of 10,000 providers than on an empty one (30.0 against
    // 27.7 ms, page cache warm). A store of a million keys (440 MiB) is left to the pages a
    // write reads, as a cold cache would make every set read all of it.
    static constexpr qint64 kVerifiedWriteBytes = qint64(64) << 20;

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
    // At most limit of EnumSubKeys' names, those after *cursor (empty: from the first); moves
    // *cursor past them. No names: the end. Pages make one state only inside a read view.
    qint32 EnumSubKeysPage(quint32 hKey, QByteArray *cursor, int limit, QStringList *names);
    // The subkeys of hKey that have a direct subkey named child, in EnumSubKeys' order, by one
    // indexed query. ERROR_NOT_SUPPORTED for a store from before the index that this process
    // may not upgrade: the caller walks the subkeys instead.
    qint32 FindSubKeysHolding(quint32 hKey, const QString &child, QStringList *names);
    // What WalkTree hands out: a key (its depth below the walk's key and its name, "" for that
    // key itself) and each of its values. Names are the UTF-8 bytes as stored (see FromUtf8);
    // the views are valid during the call only. Returning false stops the walk.
    struct TreeVisitor
    {
        std::function<bool(int depth, QByteArrayView name)> key;
        std::function<bool(QByteArrayView name, quint32 type, QByteArrayView data)> value;
    };
    // The key and everything below it in one ordered pass: each key, then its values in
    // creation order, then its subkeys in EnumSubKeys' order, each with its whole subtree.
    // ERROR_REQUEST_ABORTED when the visitor stopped it.
    qint32 WalkTree(quint32 hKey, const TreeVisitor &visitor);

    // Groups the following writes into one transaction, taking the store's write lock at once,
    // so writers of every process and user wait for each other; Commit or Rollback ends it.
    // Nests. A write of the unit that fails (or a nested Rollback) dooms it: later operations
    // of the unit return that code (a nested Begin too, which then needs no Commit), and the
    // outermost Commit undoes everything and returns it.
    qint32 BeginTransaction();
    // The true outcome: 0 only when every write of the unit is in the store.
    // *committedCounter: the change counter the committed unit left (outermost unit only).
    qint32 CommitTransaction(qint64 *committedCounter = nullptr);
    // Leaves the store exactly as it was before BeginTransaction.
    void RollbackTransaction();
    // One consistent view for a series of reads (an export, a discovery); the matching EndRead
    // ends it. Nests; a write ends it early, as its changes must be seen. A store failure met
    // inside the view (corrupt, busy, I/O) makes every later read of it fail the same way (a
    // nested BeginRead too, which then needs no EndRead), and the outermost EndRead returns it,
    // so a read of missing values is told from a failed one.
    qint32 BeginRead();
    qint32 EndRead();

    // Between these, every lock wait of every unit and call comes out of one budget (see
    // clsStoreOperation). Nests.
    void BeginOperation();
    void EndOperation();

    // Who this process's writes are recorded as in the history (the program, a comment and,
    // for a service writing for a caller, the caller's uid; -1: this process's). With journal,
    // each write is also logged to the system journal, where one runs.
    void SetWriter(const QString &program, const QString &comment = QString(), qint64 uid = -1,
                   bool journal = false)
    {
        m_cHistory.SetWriter(program, comment, uid, journal);
    }

    // The store's change counter, read inside the open read view or write transaction if any;
    // 0 for a store without one (missing, empty, or from before the counter).
    qint32 ChangeCounter(qint64 *counter);
    // 0 when the store file exists and may be a database; ERROR_CANTOPEN when it does not
    // (reads see it as empty), ERROR_PATH_NOT_FOUND when its folder does not either; else why
    // it is no store (empty, too short, not SQLite: see FailureText).
    qint32 CheckFileExists();
    // Recovers an interrupted write (when this process may write the store) and runs SQLite's
    // integrity and foreign key checks and VerifyTree. 0 when healthy; ERROR_REGISTRY_CORRUPT
    // with *problems listing what the checks found; or why the store could not be checked.
    // *recovered tells whether a journal left by an interrupted write was rolled back.
    qint32 Check(QStringList *problems, bool *recovered);
    // The last Check found a store from before the page checksums, which it could not upgrade
    // (this process may not write it): no page of it could be verified.
    bool CheckedWithoutChecksums() const { return m_bCheckedUnverified; }
    // Rolls back what a killed writer left in the store's journal, as a connection that may
    // write does on opening the store, and nothing else; for code that then reads the file on
    // its own (salvage). *recovered tells whether it did. A process that may not write the
    // store leaves the journal: its own read then says who must roll it back.
    qint32 RecoverJournal(bool *recovered);
    // The key tree's own rules, which SQLite cannot know: every key's parent exists, its folded
    // path is the parent's plus its folded name, names are not empty and hold no '\', keys nest
    // at most kMaxKeyDepth deep. One line per broken key in *findings (ERROR_REGISTRY_CORRUPT),
    // 0 when the tree is sound, or why it could not be read.
    qint32 VerifyTree(QStringList *findings);

    // What a store file holds, told from its header and SQLite's own tables.
    enum class Layout {
        Missing,   // no file
        Empty,     // an SQLite database of one page without tables (made to set the file's
                   // owner): a write makes our tables in it, a read calls it no store of ours
        Ours,      // this version's layout, page checksums on
        Unchecked, // ours, from before the page checksums (user_version 3)
        Unindexed, // ours, from before the key name index (user_version 2)
        Legacy,    // ours, from before the marker (user_version 1)
        Newer,     // our marker with a later layout than this program knows
        Foreign,   // an SQLite database that is not a VelConfig store
        NotSqlite, // not an SQLite database at all
        Short,     // empty, or too short to hold a database header
        Truncated  // shorter than its header says
    };
    // Opens the database file read-only through the checksum layer and does nothing else (no
    // journal recovery, no upgrade, no schema look-up); for tools that must read a damaged
    // store as it is. The caller closes *db with sqlite3_close_v2.
    static qint32 OpenRaw(const QString &path, sqlite3 **db, QString *error);
    // The layout of the database open in db (*version: its user_version). For OpenRaw's db.
    static qint32 DetectLayout(sqlite3 *db, Layout *layout, qint64 *version);
    // What SQLite's result code means as a result code of the store; SQLITE_IOERR_DATA, a page
    // that failed its checksum, is ERROR_REGISTRY_CORRUPT.
    static qint32 MapSqliteError(int sqliteCode, int systemErrno);

    // Keys and value names compare in this form: simple case folding, then upper case, per
    // code point, so non-ASCII letters fold too and siblings sort as Windows sorts them.
    static QString FoldCase(const QString &text);
    // The text of UTF-8 bytes as the store keeps them: a leading U+FEFF is a character of the
    // name or value, not a byte-order mark to drop as QString::fromUtf8 does.
    static QString FromUtf8(QByteArrayView bytes);
    // A short English description of a result code, for messages.
    static QString ErrorText(qint32 code);
    // ErrorText with the store's path: "the disk is full (store /var/lib/vel/registry.db)". A
    // refused access names a store this user may not read, or a folder in its place, as such.
    QString FailureText(qint32 code);

    // Keys nest at most this deep below the root, as in the registry.
    static constexpr int kMaxKeyDepth = 512;
    // Off: stores made from now on get no page checksums (the layout before them) and stores of
    // that layout are not upgraded. For benchmarks that weigh what the checksums cost; never
    // off in the programs.
    static void UsePageChecksums(bool bOn);

    // The marker of a store of ours ("VELC") and its layout's version.
    static constexpr qint32 kApplicationId = 0x56454C43;
    static constexpr qint32 kSchemaVersion = 4;
    // The layout before the page checksums, which stores of this version are upgraded from.
    static constexpr qint32 kUncheckedSchemaVersion = 3;

    ~clsSqliteStore();

private:
    friend struct clsStoreHistoryAccess;
    struct Handle
    {
        qint64 keyId;
        QString folded; // full folded path below the root
        quint32 sam;
        int depth;               // levels below the root
        bool valuesHeld = false; // the read view holds its key's values for this handle
    };

    struct PathLevels;

    clsSqliteStore() = default;
    clsSqliteStore(const clsSqliteStore &) = delete;
    clsSqliteStore &operator=(const clsSqliteStore &) = delete;

    static constexpr qint32 kNoDatabase = srNoDatabase;

    void checkEnvironment();
    void closeDatabase();
    qint32 connect(bool forWrite);
    qint32 openDatabase(bool forWrite);
    // Makes a new store beside the path (m_strNewStore), which the write transaction that needs
    // it then uses and its commit links into place (publishNewStore): no reader ever sees a
    // file of ours that is empty or half made, and a write that fails leaves no store. Removes
    // what killed creators left first.
    qint32 createStore();
    qint32 publishNewStore();
    qint32 createSchema(qint32 version);
    // Brings a store of ours from an earlier layout to this one (upgradeTables, then
    // addChecksums), each step all or nothing.
    qint32 upgradeSchema();
    qint32 upgradeTables();
    qint32 addChecksums();
    // ERROR_SUCCESS when SQLite's integrity check finds nothing wrong with the open store.
    qint32 checkBeforeChecksums();
    // Check's steps: every page against its checksum (*pageDetail: what the damaged pages say,
    // for the summary); the rows of a check statement as lines of *problems, each described by
    // describe ("" for a row that finds nothing); a failed statement as a line of *problems.
    qint32 checkPages(QStringList *problems, QString *pageDetail);
    qint32 collectFindings(const char *sql, QStringList *problems,
                           const std::function<QString(sqlite3_stmt *)> &describe);
    qint32 reportFailure(int sqliteCode, QStringList *problems);
    // Rollback journal, not WAL (see Path's file): for a connection that may write.
    qint32 useRollbackJournal();
    // The first look at the file, before SQLite opens it: missing, a folder, empty, too short,
    // not SQLite. 0 when SQLite may open it.
    qint32 probeFile(bool *missing);
    // Remembers the words that make FailureText(code) exact (the page, the sizes, the version).
    qint32 fail(qint32 code, const QString &detail);
    // What a file shorter than its header says is, or "" when it is not.
    QString cutShort() const;
    // Why a journal in the store's folder is in this user's way, or "" when none is.
    QString foreignJournal() const;
    qint32 addLeafNames();
    // Fills the leaf column of every key from its folded path; *controlNames when a name holds
    // U+0000 or U+0001.
    qint32 fillLeafNames(bool *controlNames);
    // Notes in regmeta that a key name holds U+0000 or U+0001: exports then take the walk.
    qint32 noteControlNames();
    // WalkTree by one range of the export order index, from the key with that folded path.
    qint32 walkTreeInOrder(qint64 keyId, const QString &folded, const TreeVisitor &visitor);
    // Its steps: hands the visitor the key of the row s is on, refused as corrupt when it does
    // not hang where the keys walked so far say (refuseMisplaced); then the key's values, held
    // or read again when they did not fit.
    struct WalkedPath;
    qint32 visitWalkedKey(sqlite3_stmt *s, WalkedPath *walked, const TreeVisitor &visitor);
    // ERROR_REGISTRY_CORRUPT naming the key when the walk meets it where the rules of
    // VerifyTree say it cannot be (depth: levels below the walk's first key); notes it in
    // *walked otherwise.
    qint32 refuseMisplaced(qint64 id, qint64 parent, int depth, QByteArrayView path,
                           QByteArrayView name, WalkedPath *walked);
    qint32 flushHeldValues(clsHeldValues *held, qint64 keyId, const TreeVisitor &visitor);
    // Ends the read view; its failure, if any.
    qint32 endReadView();
    // Sets m_eLayout and m_bHasSchema from the marker and the tables; for a store of a later
    // version, a foreign one or one shorter than its header says, returns why it is not read.
    qint32 lookForSchema();
    static Layout detectLayout(qint64 applicationId, qint64 version, qint64 objects, bool tables,
                               bool meta, qint64 pages);
    // What a read of a database without tables finds: an empty store while this process makes
    // it, else no VelConfig store (a reader never calls it a healthy, empty one).
    qint32 readOfEmptyDatabase();
    // Maps a failed SQLite call and, inside a read view or write unit, remembers it there.
    qint32 failed(int sqliteCode);
    // A unit (read view or write transaction) is open.
    bool inUnit() const { return m_lBatchDepth > 0 || m_lReadDepth > 0; }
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
    // 0 when this process may write the store; ERROR_WRITE_PROTECT or ERROR_ACCESS_DENIED.
    qint32 storeWritable() const;
    qint32 stmt(const char *sql, sqlite3_stmt **out);
    qint32 exec(const char *sql);
    qint32 mapError(int sqliteCode) const;
    qint32 beginWrite(bool *ownTransaction);
    // Under the write lock, before a write transaction's first change: ERROR_REGISTRY_CORRUPT
    // naming a page of the store file that fails its checksum, though the write may not touch
    // it (a damaged free-list leaf is harmless), or a key that breaks the tree's rules
    // (VerifyTree). Only for stores up to kVerifiedWriteBytes.
    qint32 verifyBeforeWrite();
    qint32 endWrite(bool ownTransaction, qint32 result);
    // Ends the transaction: advances the change counter and commits when result is 0 and
    // something changed; otherwise (or when the commit fails) rolls back. The true outcome.
    qint32 finishTransaction(qint32 result, qint64 *committedCounter = nullptr);
    const Handle *handle(quint32 hKey) const;
    quint32 newHandle(qint64 keyId, QString folded, quint32 sam, int depth);
    qint32 lookupKey(QByteArrayView foldedUtf8, qint64 *keyId);
    // CreateKey's steps: the deepest level of path that exists (*first) and its key (*keyId,
    // the parent's on entry); then the levels below it, each in the one above.
    qint32 findDeepestKey(PathLevels *path, int *first, qint64 *keyId);
    qint32 insertKeys(PathLevels *path, int first, qint64 *keyId);
    // Fetches the key's values into the open read view's by one statement.
    qint32 fetchValues(qint64 keyId);
    // Drops what the last CreateKey resolved: at every end of a write transaction, every
    // deletion of keys and every failure, so no id of a removed key is ever used.
    void forgetKeys();
    qint32 keyExists(qint64 keyId);
    // The names sql lists for the key as ?1 (and leaf as ?2: needs the key name index).
    qint32 enumNames(quint32 hKey, const char *sql, QStringList *names,
                     const QByteArray *leaf = nullptr);
    // The path without a trailing separator (*sub) and how many keys it names (*count); false
    // when a name in it is empty or longer than a key's name may be.
    static bool splitPath(QStringView path, QStringView *sub, int *count);
    static QString joinFolded(const QString &base, const QString &foldedSub);

    sqlite3 *m_db = nullptr;
    bool m_bReadOnly = false;
    bool m_bHasSchema = false;
    Layout m_eLayout = Layout::Missing;
    int m_lBatchDepth = 0;
    bool m_bReading = false; // a read transaction is open
    int m_lReadDepth = 0;
    int m_lOperationDepth = 0;
    static inline bool s_bPageChecksums = true;
    qint32 m_lUnitFailure = 0;         // the first failure inside the open unit
    int m_lChangesAtBegin = 0;         // sqlite3_total_changes when the write transaction began
    qint64 m_lBusyLeftUs = 0;          // what the current operation may still wait for a lock
    bool m_bWal = false;               // the file is in WAL mode (written so by another program)
    bool m_bCheckedUnverified = false; // see CheckedWithoutChecksums
    qint32 m_lDetailCode = 0;          // the code the detail below belongs to
    QString m_strDetail;               // what FailureText says for it instead of ErrorText
    std::string m_strPath;
    std::string m_strNewStore; // the store made for the open write transaction, "" when none
    bool m_bPathKnown = false;
    std::unordered_map<const char *, sqlite3_stmt *> m_stmts;
    std::unordered_map<quint32, Handle> m_handles;
    quint32 m_lNextHandle = 0x100;
    clsKeyPathMemo m_cKeyMemo; // what the last CreateKey of the write transaction resolved
    clsSnapshotValues m_cSnapshotValues; // what the open read view read; empty outside one
    clsStoreHistory m_cHistory;
};
