#pragma once

#include <map>
#include <memory>
#include <vector>

#include <QByteArray>
#include <QString>

struct sqlite3;

// The settings store's history: every write transaction records a revision (who, when, which
// program, the changes with what an undo needs) in that same transaction; reads it back and
// rebuilds the store as it was right after a revision. One per store connection.
//
// Tables (made by the first write that changes something, so older stores get history from
// then on):
//   reghistory(rev INTEGER PRIMARY KEY, time, uid, user, program, comment, changes, bytes,
//              data BLOB): rev is the change counter the write left; data the changes,
//              compressed (a key created below one that existed is one entry: its subtree
//              is new, so undoing it needs no data).
//   regmeta "HistoryRevisions" (default kDefaultRevisions) and "HistoryBytes" (0: a quarter
//   of the store file, at least kMinAutoBytes): the bound, kept by the write that crosses it;
//   "HistoryKept" and "HistoryKeptBytes": how many revisions reghistory holds and their bytes,
//   as of its newest revision "HistoryKeptRev" (counted anew when another writer left them
//   behind), so a write checks the bound without reading every revision.
// The changes are captured by SQLite's pre-update hook while the write runs: nothing is added
// to the connection's schema and no statement is compiled for it.
class clsStoreHistory
{
public:
    clsStoreHistory();
    ~clsStoreHistory();
    clsStoreHistory(const clsStoreHistory &) = delete;
    clsStoreHistory &operator=(const clsStoreHistory &) = delete;

    enum ChangeKind { chgKeyCreated = 1, chgKeyDeleted = 2, chgValue = 3 };
    // One change of a revision; path is the key's below the root in its stored case.
    struct Change
    {
        int kind = chgValue;
        QString path;
        QString name; // chgValue
        bool hadOld = false;
        quint32 oldType = 0;
        QByteArray oldData;
        qint64 oldId = 0; // the value's place in its key's order
        bool hasNew = false;
        quint32 newType = 0;
        QByteArray newData;
    };
    struct Revision
    {
        qint64 rev = 0;
        qint64 time = 0; // seconds since the epoch, UTC
        qint64 uid = 0;
        QString user;
        QString program;
        QString comment;
        qint64 changes = 0;
        qint64 bytes = 0;
    };
    struct Value
    {
        QString name;
        quint32 type = 0;
        QByteArray data;
    };
    struct Key
    {
        QString path;
        std::map<qint64, Value> values; // by id: their enumeration order
    };
    // Keys by their folded path with '\' as the lowest character: export order.
    using Tree = std::map<QString, Key>;

    static constexpr qint64 kDefaultRevisions = 1000;
    static constexpr qint64 kMinAutoBytes = qint64(4) << 20;

    // Who the following writes of this process are recorded as. uid -1: this process's. With
    // journal, each committed revision is also logged to the system journal.
    void SetWriter(const QString &program, const QString &comment, qint64 uid, bool journal);

    // Off: writes record no history. For benchmarks that weigh what it costs; never off in the
    // programs.
    static void UseHistory(bool bOn) { s_bOn = bOn; }

    // Hooks of the store's write transactions: BeginWrite after the transaction and the
    // tables exist; Record when it changed something, before it commits (rev: the counter it
    // leaves); Forget when a transaction is undone, or with null when the connection closes.
    qint32 BeginWrite(sqlite3 *db);
    qint32 Record(sqlite3 *db, qint64 rev);
    // After the commit of what Record recorded.
    void Committed();
    void Forget(sqlite3 *db);

    // Reading, through the store's connection, each in one read view. Newest first.
    static qint32 Revisions(std::vector<Revision> *out);
    static qint32 Changes(qint64 rev, Revision *revision, std::vector<Change> *changes);
    // The key at subPath ("" the root) and its subtree as they were right after rev;
    // ERROR_FILE_NOT_FOUND with *error when rev is not within the kept history.
    static qint32 StateAfter(qint64 rev, const QString &subPath, Tree *tree, QString *error);
    // The same for the store as it is now.
    static qint32 StateNow(const QString &subPath, Tree *tree);
    // One write transaction making the subtree at subPath equal to StateAfter(rev).
    static qint32 Rollback(qint64 rev, const QString &subPath, QString *error);
    // The bounds (0 leaves one as it is; bytes -1 means automatic).
    static qint32 SetLimits(qint64 revisions, qint64 bytes);
    static qint32 Limits(qint64 *revisions, qint64 *bytes);

    // Export order of a path below the root.
    static QString Order(const QString &path);
    static bool Decode(const QByteArray &blob, std::vector<Change> *changes);

private:
    struct Capture;
    static void preupdate(void *self, sqlite3 *db, int op, const char *database, const char *table,
                          long long oldRowid, long long newRowid);
    // The captured changes in Decode's form, in export order.
    qint32 collect(sqlite3 *db, QByteArray *raw, qint64 *count);
    const QString &userName(qint64 uid);

    QString m_strProgram;
    QString m_strComment;
    qint64 m_lUid = -1;
    bool m_bJournal = false;
    bool m_bActive = false; // the open write transaction records its revision
    static inline bool s_bOn = true;
    Revision m_cRecorded;         // what Record wrote, until Committed or Forget (rev 0: nothing)
    sqlite3 *m_pHooked = nullptr; // the connection whose pre-update hook feeds m_pCapture
    bool m_bTables = false;       // reghistory is known to exist on that connection
    std::unique_ptr<Capture> m_pCapture;
    qint64 m_lNamedUid = -1; // whose name m_strUserName is
    QString m_strUserName;
};
