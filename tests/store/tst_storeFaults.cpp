/*
 * Starts velreg and a small probe program as child processes on temporary stores, and checks what
 * is left of a store when a write is killed, fails, is refused or meets a lock. An import's writes
 * are counted first on a copy, and that number decides where the fault library strikes in the real
 * run. Where content matters, an export or a file hash taken before the fault is compared with one
 * taken after it. Locks are held by the test process itself, while tests about missing rights run
 * the child as another user and skip where that cannot be done.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <sqlite3.h>

#include "StoreProcess.h"
#include "TempStore.h"
#include "clsRegKey.h"

using namespace StoreProcess;

namespace {

const QString kVelreg = QStringLiteral(VELREG_PATH);
const QString kProbe = QStringLiteral(STORE_PROBE_PATH);
const QString kFaults = QStringLiteral(STOREFAULT_PATH);

// Providers of 8 values each; every value of "new" differs from "old", and the new text is
// long enough that the import spills pages into the file before it commits.
QByteArray providersReg(int count, const QString &generation, int textLength)
{
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\n\n");
    for (int i = 0; i < count; ++i) {
        text += QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\{%1-0000-4000-8000-000000000000}\\"
                               "VEL Provider]\n")
                    .arg(i, 8, 10, QLatin1Char('0'));
        for (int v = 0; v < 8; ++v) {
            // The text starts with its generation and indexes, so "old 3.5 " belongs to provider
            // 3, value 5. That piece has 8 characters: for a length of 20 it is repeated 20 / 8 +
            // 1 = 3 times to 24 characters and cut back to 20. The added 1 makes up for the
            // division rounding down.
            QString value = QStringLiteral("%1 %2.%3 ").arg(generation).arg(i).arg(v);
            value = value.repeated(textLength / value.size() + 1).left(textLength);
            text += QStringLiteral("\"Value%1\"=\"%2\"\n").arg(v).arg(value);
        }
    }
    return text.toUtf8();
}

// Returns the path so that a call can stand where a file name is needed. An empty string means
// that the file could not be opened or took fewer bytes than given. An existing file is replaced.
QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

QByteArray dump(const QString &storePath)
{
    // A failed export returns its error text in place of the dump, so a comparison with a good
    // dump fails and shows the reason.
    const Result r = Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, storePath);
    return r.exitCode == 0 ? r.out : QByteArray("export failed: ") + r.err.toUtf8();
}

// A store as velreg makes it, holding the "old" providers.
struct Seeded
{
    TempStore store;
    QString oldFile;
    QString newFile;
    // Stays empty when the import of the old providers failed, which is why the tests check it
    // before they go on.
    QByteArray oldDump;

    Seeded(int providers, int textLength)
    {
        // The old text has 20 characters whatever textLength is. With a textLength of 600 the
        // second import therefore writes thirty times as much text per value as the first.
        const QDir dir(store.dirPath());
        oldFile = writeFile(dir.filePath(QStringLiteral("old.reg")),
                            providersReg(providers, QStringLiteral("old"), 20));
        newFile = writeFile(dir.filePath(QStringLiteral("new.reg")),
                            providersReg(providers, QStringLiteral("new"), textLength));
        if (Run(kVelreg, {QStringLiteral("import"), oldFile}, store.path()).exitCode == 0)
            oldDump = dump(store.path());
    }
};

// The number a run with the fault library left in file, -1 when there is none.
qint64 numberIn(const QString &file)
{
    // ok stays false when the file cannot be opened or holds no number, so both cases give -1 and
    // a real count of 0 stays distinct from them.
    QFile in(file);
    bool ok = false;
    const qint64 number =
        in.open(QIODevice::ReadOnly) ? in.readAll().trimmed().toLongLong(&ok) : -1;
    return ok ? number : -1;
}

// How many writes to the store's files an import of file makes.
int writesOfImport(const QString &file, const QString &storePath, const QString &scratch)
{
    // Counting on a copy leaves the store with its old content for the faulted run that follows.
    // Both runs start from the same bytes and import the same file, which makes the number usable
    // as a position in the second run. QFile::copy does not overwrite, so an earlier copy has to
    // go first.
    const QString countFile = QDir(scratch).filePath(QStringLiteral("writes.count"));
    const QString copy = QDir(scratch).filePath(QStringLiteral("count.db"));
    QFile::remove(copy);
    if (!QFile::copy(storePath, copy))
        return -1;
    const Result r =
        Run(kVelreg, {QStringLiteral("import"), file}, copy,
            Faults(kFaults, copy, {QStringLiteral("VEL_FAULT_COUNT_FILE=") + countFile}));
    return r.exitCode == 0 ? int(numberIn(countFile)) : -1;
}

// Kills an import of the "new" providers half way, after pages went into the file: only the
// journal it leaves beside the store can undo them. False when that state was not reached.
bool killImportHalfway(const Seeded &seeded)
{
    // A count of 20 or less, which includes the -1 of a failed count, is turned down because half
    // way must fall well inside the run: with 100 writes the kill comes after 50. The journal is
    // looked for at the end, since a run that finished or died too early leaves nothing to
    // recover.
    const QString path = seeded.store.path();
    const int writes = writesOfImport(seeded.newFile, path, seeded.store.dirPath());
    if (writes <= 20)
        return false;
    const Result killed =
        Run(kVelreg, {QStringLiteral("import"), seeded.newFile}, path,
            Faults(kFaults, path, {QStringLiteral("VEL_FAULT_KILL_AFTER=%1").arg(writes / 2)}));
    return killed.killed && QFile::exists(path + QStringLiteral("-journal"));
}

// Files and folders another user may read, but not write.
const auto kReadable =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther | QFile::ReadUser;
// The owner keeps write access in both masks: files come out as 0644 and folders as 0755, as
// entering a folder needs the execute bit.
const auto kReadableFolder = kReadable | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;

} // namespace

class tst_storeFaults : public QObject
{
    Q_OBJECT

private slots:
    void killedImportLeavesOldOrNewState();
    void failedWriteLeavesStoreUnchanged_data();
    void failedWriteLeavesStoreUnchanged();
    void readOnlyFileSystem();
    void busyStore_data();
    void busyStore();
    void hotJournalNeedsRecoveryByCheck();
    void hotJournalIsRolledBackBeforeSalvage();
    void foreignFileIsNeverWritten_data();
    void foreignFileIsNeverWritten();
    void missingStoreFile();
    void refusedAccessSaysWhich_data();
    void refusedAccessSaysWhich();
    void deepKeyInRegFile();
};

void tst_storeFaults::killedImportLeavesOldOrNewState()
{
    Seeded seeded(400, 600);
    QVERIFY(!seeded.oldDump.isEmpty());
    // The state a complete import gives, from a copy.
    TempStore complete;
    QVERIFY(QFile::copy(seeded.store.path(), complete.path()));
    QCOMPARE(Run(kVelreg, {QStringLiteral("import"), seeded.newFile}, complete.path()).exitCode, 0);
    const QByteArray newDump = dump(complete.path());
    QVERIFY(newDump != seeded.oldDump);

    const int writes = writesOfImport(seeded.newFile, seeded.store.path(), seeded.store.dirPath());
    QVERIFY2(writes > 20, qPrintable(QString::number(writes)));
    // Kept aside because the loop puts the store back for each kill point. Without it, a run that
    // finished would hand its new content to the next one.
    const QString original = QDir(seeded.store.dirPath()).filePath(QStringLiteral("original.db"));
    QVERIFY(QFile::copy(seeded.store.path(), original));

    // Every write point near both ends, and 40 spread between them.
    QList<int> points;
    for (int n = 0; n <= 4; ++n)
        points << n << writes - n;
    for (int i = 1; i < 40; ++i)
        points << writes * i / 40;
    // With 400 writes the list holds 0 to 4, 396 to 400 and 10, 20 up to 390. Small counts give
    // repeats, such as 30 * 1 / 40 = 0 for 30 writes. They are dropped after sorting, since
    // std::unique removes only equal neighbours.
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    int killed = 0;
    int sawNew = 0;
    for (const int n : points) {
        const QString path = seeded.store.path();
        // The journal has to go together with the store: SQLite could take one left beside a fresh
        // copy as belonging to it and roll its pages back into the new file.
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-journal"));
        QVERIFY(QFile::copy(original, path));
        const Result r =
            Run(kVelreg, {QStringLiteral("import"), seeded.newFile}, path,
                Faults(kFaults, path, {QStringLiteral("VEL_FAULT_KILL_AFTER=%1").arg(n)}));
        killed += r.killed ? 1 : 0;
        QVERIFY2(r.killed || r.exitCode == 0, qPrintable(r.err));
        // Reading as a process that may write rolls back what the killed one left.
        const QByteArray after = dump(path);
        QVERIFY2(
            after == seeded.oldDump || after == newDump,
            qPrintable(
                QStringLiteral("killed after %1 of %2 writes: a mixed state").arg(n).arg(writes)));
        QVERIFY2(r.killed || after == newDump, "a finished import must hold the new state");
        sawNew += after == newDump ? 1 : 0;
        // Opened read-only, so this also shows that no journal is left to roll back (a journal
        // that never got a valid header may stay: SQLite ignores it).
        QCOMPARE(IntegrityCheck(path), QStringLiteral("ok"));
    }
    // Near the top of the range an import may finish before its kill is due, so up to five runs
    // may survive. At least one run must also show the new state, or the loop would only have
    // shown that a kill loses the import.
    QVERIFY(killed >= points.size() - 5);
    QVERIFY(sawNew >= 1);
}

void tst_storeFaults::failedWriteLeavesStoreUnchanged_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("at"); // the failing write; 0: the last one
    QTest::addColumn<QString>("reason");

    const QString full = QStringLiteral("the disk is full");
    // A negative position is a divisor, so -2 means half of the counted writes. The rows cannot
    // hold the real position, as the count is taken in the test.
    QTest::newRow("disk full at the first write") << "ENOSPC" << 1 << full;
    QTest::newRow("disk full half way") << "ENOSPC" << -2 << full;
    QTest::newRow("disk full at the last write (the commit)") << "ENOSPC" << 0 << full;
    // A write that takes fewer bytes than asked sets no error code of its own. SQLite reports it
    // as a full disk, so the expected text is the same as for ENOSPC.
    QTest::newRow("short write half way") << "short" << -2 << full;
    QTest::newRow("I/O error half way")
        << "EIO" << -2 << "the store file could not be read or written (input/output error)";
}

void tst_storeFaults::failedWriteLeavesStoreUnchanged()
{
    QFETCH(QString, kind);
    QFETCH(int, at);
    QFETCH(QString, reason);

    Seeded seeded(200, 600);
    QVERIFY(!seeded.oldDump.isEmpty());
    const int writes = writesOfImport(seeded.newFile, seeded.store.path(), seeded.store.dirPath());
    QVERIFY(writes > 10);
    // With 101 writes, at = 0 gives 101, at = -2 gives 101 / 2 = 50 and at = 1 stays 1. The lower
    // bound on writes keeps these positions apart and rejects the -1 of a failed count.
    const int n = at == 0 ? writes : at < 0 ? writes / -at : at;
    const Result r = Run(kVelreg, {QStringLiteral("import"), seeded.newFile}, seeded.store.path(),
                         Faults(kFaults, seeded.store.path(),
                                {QStringLiteral("VEL_FAULT_FAIL_AT=%1").arg(n),
                                 QStringLiteral("VEL_FAULT_ERROR=") + kind}));
    QCOMPARE(r.exitCode, 1);
    const QString expected = QStringLiteral("%1 (store %2)").arg(reason, seeded.store.path());
    QVERIFY2(r.err.contains(expected), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("(nothing was imported)")), qPrintable(r.err));
    QCOMPARE(dump(seeded.store.path()), seeded.oldDump);
    QCOMPARE(IntegrityCheck(seeded.store.path()), QStringLiteral("ok"));
}

void tst_storeFaults::readOnlyFileSystem()
{
    Seeded seeded(5, 20);
    QVERIFY(!seeded.oldDump.isEmpty());
    const QByteArray before = FileHash(seeded.store.path());
    const QStringList readOnly =
        Faults(kFaults, seeded.store.path(), {QStringLiteral("VEL_FAULT_READONLY=1")});
    const Result r =
        Run(kVelreg, {QStringLiteral("import"), seeded.newFile}, seeded.store.path(), readOnly);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("the store is on a read-only file system (store %1)")
                                .arg(seeded.store.path())),
             qPrintable(r.err));
    QCOMPARE(FileHash(seeded.store.path()), before);
    // Reading still works there.
    const Result read = Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")},
                            seeded.store.path(), readOnly);
    QCOMPARE(read.exitCode, 0);
    QCOMPARE(read.out, seeded.oldDump);
    // The probe prints the code of each step where velreg prints a message. Callers may branch on
    // these numbers, so a changed number is a change in behaviour even if the write is still
    // refused.
    const Result probe = Run(kProbe,
                             {QStringLiteral("write"), QStringLiteral("CLSID\\X"),
                              QStringLiteral("V"), QStringLiteral("x")},
                             seeded.store.path(), readOnly);
    QCOMPARE(QString::fromUtf8(probe.out).trimmed(), QStringLiteral("openwrite=2 create=19 set=6"));
}

void tst_storeFaults::busyStore_data()
{
    QTest::addColumn<QString>("lock"); // how this process holds the store
    QTest::addColumn<QStringList>("args");
    // BEGIN IMMEDIATE keeps other writers out but lets them read, so it blocks import and delete.
    // An export is stopped only by BEGIN EXCLUSIVE, hence its own row. The name new.reg is a
    // placeholder, as the real path is known only once the test has made its store.
    QTest::newRow("import waits for a write transaction, then gives up")
        << "BEGIN IMMEDIATE" << QStringList{"import", "new.reg"};
    QTest::newRow("import waits for a store transaction that wrote nothing yet")
        << "BeginTransaction" << QStringList{"import", "new.reg"};
    QTest::newRow("export waits for a commit in progress, then gives up")
        << "BEGIN EXCLUSIVE" << QStringList{"export", "-"};
    QTest::newRow("delete waits for a write transaction, then gives up")
        << "BEGIN IMMEDIATE" << QStringList{"delete", "HKCR\\CLSID"};
}

void tst_storeFaults::busyStore()
{
    QFETCH(QString, lock);
    QFETCH(QStringList, args);

    Seeded seeded(20, 20);
    QVERIFY(!seeded.oldDump.isEmpty());
    // Hashed before the lock is taken. On Unix, SQLite's file locks belong to the process, and
    // closing any descriptor of the file drops them, so this process must not open the file in
    // another way while it holds the lock.
    const QByteArray before = FileHash(seeded.store.path());
    sqlite3 *db = nullptr;
    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    if (lock == QLatin1String("BeginTransaction")) {
        // The store's own unit takes the write lock before its first write.
        QCOMPARE(backEnd.BeginTransaction(), 0);
    } else {
        QCOMPARE(sqlite3_open(QFile::encodeName(seeded.store.path()).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, lock.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    for (QString &arg : args) {
        if (arg == QLatin1String("new.reg"))
            arg = seeded.newFile;
    }
    const QString sleepFile = QDir(seeded.store.dirPath()).filePath(QStringLiteral("slept.us"));
    QElapsedTimer timer;
    timer.start();
    const Result r = Run(kVelreg, args, seeded.store.path(),
                         Faults(kFaults, seeded.store.path(),
                                {QStringLiteral("VEL_FAULT_SLEEP_FILE=") + sleepFile}));
    const qint64 waited = timer.elapsed();
    // The lock is released before the first check, because a failed QCOMPARE returns from the
    // function at once and would leave the shared back end inside its transaction for the rows
    // that follow.
    if (db) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    } else {
        backEnd.RollbackTransaction();
    }

    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("the store is busy (another program held it for longer "
                                           "than 5 seconds) (store %1)")
                                .arg(seeded.store.path())),
             qPrintable(r.err));
    // It waited the whole budget (no load makes a run shorter)...
    QVERIFY2(waited >= 4500, qPrintable(QString::number(waited)));
    // ...and one budget for the whole command, not one per statement. The budget is time spent
    // asleep, which load stretches by the last pause only; the run's length, which load
    // stretches without bound, is no measure of it.
    const qint64 sleptUs = numberIn(sleepFile);
    // Two statements that each waited the full 5 seconds would sleep 10,000,000 microseconds and
    // fail here, while one budget gives about 5,000,000. The test against 0 catches the -1 of
    // numberIn when no time was recorded.
    QVERIFY2(sleptUs >= 0 && sleptUs < 2 * 5000 * 1000, qPrintable(QString::number(sleptUs)));
    QCOMPARE(FileHash(seeded.store.path()), before);
    QCOMPARE(dump(seeded.store.path()), seeded.oldDump);
}

void tst_storeFaults::hotJournalNeedsRecoveryByCheck()
{
    const Unprivileged as = unprivileged();
    if (!as.skipReason.isEmpty())
        QSKIP(qPrintable(as.skipReason));
    Seeded seeded(300, 600);
    QVERIFY(!seeded.oldDump.isEmpty());
    const QString path = seeded.store.path();
    QVERIFY(killImportHalfway(seeded));

    // The other user may read the folder and the files, but not write them.
    const QString probe = QDir(seeded.store.dirPath()).filePath(QStringLiteral("store_probe"));
    QVERIFY(QFile::copy(kProbe, probe));
    QVERIFY(QFile::setPermissions(probe, kReadableFolder));
    QVERIFY(QFile::setPermissions(seeded.store.dirPath(), kReadableFolder));
    QVERIFY(QFile::setPermissions(path, kReadable));
    QVERIFY(QFile::setPermissions(path + QStringLiteral("-journal"), kReadable));
    const QByteArray before = FileHash(path);

    // The other user can see the journal but not roll it back, since that means writing the store.
    // Reading past it could mix pages of both generations, so the open itself fails with 1012,
    // unlike the 2 that a missing store gives.
    const Result read =
        Run(probe, {QStringLiteral("read"), QStringLiteral("CLSID"), QStringLiteral("V")}, path, {},
            &as);
    QCOMPARE(QString::fromUtf8(read.out).trimmed(), QStringLiteral("open=1012 query=-1 value="));
    const Result exported =
        Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, path, {}, &as);
    QCOMPARE(exported.exitCode, 1);
    QVERIFY2(exported.err.contains(
                 QStringLiteral("the store needs recovery from an interrupted write: an "
                                "administrator must run \"velreg check\" (store %1)")
                     .arg(path)),
             qPrintable(exported.err));
    // For a user without write access even check must end with this advice and not with a verdict
    // on half written content. The hash and the journal test below show that the three refused
    // runs changed nothing.
    const Result unprivilegedCheck = Run(kVelreg, {QStringLiteral("check")}, path, {}, &as);
    QCOMPARE(unprivilegedCheck.exitCode, 1);
    QVERIFY2(unprivilegedCheck.err.contains(
                 QStringLiteral("the store needs recovery from an interrupted write: an "
                                "administrator must run \"velreg check\" (store %1)")
                     .arg(path)),
             qPrintable(unprivilegedCheck.err));
    QCOMPARE(FileHash(path), before);
    QVERIFY(QFile::exists(path + QStringLiteral("-journal")));

    // Run as the test's own user, who may write the store. The journal must be gone afterwards, or
    // the other user's export would be refused again. That export also shows that the recovered
    // file is still readable for others.
    const Result check = Run(kVelreg, {QStringLiteral("check")}, path);
    QCOMPARE(check.exitCode, 0);
    QVERIFY2(check.out.contains("an interrupted write was rolled back"), check.out.constData());
    QVERIFY2(check.out.contains("the store is healthy"), check.out.constData());
    QVERIFY(!QFile::exists(path + QStringLiteral("-journal")));
    const Result after =
        Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, path, {}, &as);
    QCOMPARE(after.exitCode, 0);
    QCOMPARE(after.out, seeded.oldDump);
    QFile::setPermissions(seeded.store.dirPath(), kReadableFolder | QFile::WriteOwner);
}

// Salvage reads the file on its own, so a killed writer's journal must be rolled back first:
// by salvage itself where it may write the store (it then saves the store as it was before
// that write), else the user is told who must.
void tst_storeFaults::hotJournalIsRolledBackBeforeSalvage()
{
    const Unprivileged as = unprivileged();
    if (!as.skipReason.isEmpty())
        QSKIP(qPrintable(as.skipReason));
    Seeded seeded(300, 600);
    QVERIFY(!seeded.oldDump.isEmpty());
    const QString path = seeded.store.path();
    const QString journal = path + QStringLiteral("-journal");
    QVERIFY(killImportHalfway(seeded));
    QVERIFY(QFile::setPermissions(seeded.store.dirPath(), kReadableFolder | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(path, kReadable));
    QVERIFY(QFile::setPermissions(journal, kReadable));
    const QByteArray before = FileHash(path);

    // With "-" the salvaged text would go to standard output. That must stay empty, as half
    // written content passed on there would look like a finished salvage.
    const Result refused =
        Run(kVelreg, {QStringLiteral("salvage"), QStringLiteral("-")}, path, {}, &as);
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(refused.out.isEmpty());
    QVERIFY2(refused.err.contains(
                 QStringLiteral("the store needs recovery from an interrupted write: an "
                                "administrator must run \"velreg check\"")) &&
                 refused.err.contains(path),
             qPrintable(refused.err));
    QCOMPARE(FileHash(path), before);
    QVERIFY(QFile::exists(journal));

    // On a store that is whole again, salvage and export give the same bytes. The notice about the
    // rollback is expected on the error stream, while check prints its own on the output.
    const QString salvaged = QDir(seeded.store.dirPath()).filePath(QStringLiteral("salvage.reg"));
    const Result r = Run(kVelreg, {QStringLiteral("salvage"), salvaged}, path);
    QVERIFY2(r.err.contains(QStringLiteral("an interrupted write was rolled back")),
             qPrintable(r.err));
    QCOMPARE(r.exitCode, 0);
    QVERIFY(!QFile::exists(journal));
    QFile file(salvaged);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), seeded.oldDump);
    QCOMPARE(dump(path), seeded.oldDump);
}

void tst_storeFaults::foreignFileIsNeverWritten_data()
{
    QTest::addColumn<QStringList>("sql");
    QTest::newRow("another program's database")
        << QStringList{"CREATE TABLE contacts(name TEXT)", "INSERT INTO contacts VALUES('a')"};
    QTest::newRow("another program's marker")
        << QStringList{"PRAGMA application_id=1234", "CREATE TABLE t(x)"};
    // Matching table names and schema version are not enough: a foreign application_id alone must
    // turn the file away.
    QTest::newRow("our table names under another program's marker")
        << QStringList{"PRAGMA application_id=1234", "PRAGMA user_version=1",
                       "CREATE TABLE regkey(id INTEGER PRIMARY KEY, parent, name, folded)",
                       "CREATE TABLE regvalue(id INTEGER PRIMARY KEY, key, name, folded, type, "
                       "data)"};
    // There is no table to judge by, only the version number. A rule that adopts any database
    // without tables would write into this one.
    QTest::newRow("an empty database with a schema version of its own")
        << QStringList{"PRAGMA user_version=7"};
}

void tst_storeFaults::foreignFileIsNeverWritten()
{
    QFETCH(QStringList, sql);
    TempStore store;
    sqlite3 *db = nullptr;
    // Opening alone puts nothing into the file; the first statement that writes does. The
    // connection is closed before the hash is taken, so the bytes are final and the commands meet
    // no other connection.
    QCOMPARE(sqlite3_open(QFile::encodeName(store.path()).constData(), &db), SQLITE_OK);
    for (const QString &statement : sql)
        QCOMPARE(sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr),
                 SQLITE_OK);
    sqlite3_close(db);
    const QByteArray before = FileHash(store.path());
    const QString file = writeFile(QDir(store.dirPath()).filePath(QStringLiteral("a.reg")),
                                   providersReg(2, QStringLiteral("new"), 10));
    const QString refused =
        QStringLiteral("the file is not a VelConfig settings store (store %1)").arg(store.path());

    Result r = Run(kVelreg, {QStringLiteral("import"), file}, store.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(refused), qPrintable(r.err));
    r = Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, store.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(refused), qPrintable(r.err));
    r = Run(kVelreg, {QStringLiteral("check")}, store.path());
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(FileHash(store.path()), before);
}

void tst_storeFaults::missingStoreFile()
{
    TempStore store;
    const QString target = QDir(store.dirPath()).filePath(QStringLiteral("backup.reg"));
    // Neither the backup nor the store may come into being. An empty backup could be mistaken for
    // a good one, and a plain SQLite open creates a missing file.
    Result r = Run(kVelreg, {QStringLiteral("export"), target}, store.path());
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QStringLiteral("velreg: export HKEY_CLASSES_ROOT: the store file does not "
                                   "exist (store %1)\n")
                        .arg(store.path()));
    QVERIFY(!QFile::exists(target));
    QVERIFY(!QFile::exists(store.path()));
    r = Run(kVelreg, {QStringLiteral("check")}, store.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY(!QFile::exists(store.path()));
    // Reads of a missing store still see an empty one.
    r = Run(kProbe, {QStringLiteral("read"), QStringLiteral("CLSID"), QStringLiteral("V")},
            store.path());
    QCOMPARE(QString::fromUtf8(r.out).trimmed(), QStringLiteral("open=2 query=-1 value="));
}

void tst_storeFaults::refusedAccessSaysWhich_data()
{
    QTest::addColumn<bool>("folderInPlace");
    QTest::addColumn<int>("fileMode"); // for "other" users of a root-owned store
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("reason");
    // The last digit of the mode decides: 0600 gives others nothing, 0644 lets them read. The rows
    // with a folder hold 0, as the test does not use the mode there.
    QTest::newRow("store 0600: an export may not read it") << false << 0600 << "export"
                                                           << "this user may not read it";
    QTest::newRow("store 0644: an import may not write it")
        << false << 0644 << "import"
        << "writing it needs administrator rights";
    QTest::newRow("a folder in the store's place: export")
        << true << 0 << "export"
        << "the store path names a folder, not a file";
    QTest::newRow("a folder in the store's place: import")
        << true << 0 << "import"
        << "the store path names a folder, not a file";
}

void tst_storeFaults::refusedAccessSaysWhich()
{
    QFETCH(bool, folderInPlace);
    QFETCH(int, fileMode);
    QFETCH(QString, command);
    QFETCH(QString, reason);
    const Unprivileged as = unprivileged();
    if (!as.skipReason.isEmpty())
        QSKIP(qPrintable(as.skipReason));
    // Run by another user than root, the test is the other user: the "other" bits are its own.
    const auto modeFor = [](int rootMode) {
        // The last octal digit is copied to owner, group and other: 0644 becomes 4 * 0111 = 0444,
        // 0600 becomes 0 and 0755 becomes 0555. Otherwise the owner's bits would apply and grant
        // the access that the row wants refused.
        return mode_t(::geteuid() == 0 ? rootMode : (rootMode & 07) * 0111);
    };

    TempStore store;
    const QDir dir(store.dirPath());
    const QString file = writeFile(dir.filePath(QStringLiteral("seed.reg")),
                                   "Windows Registry Editor Version 5.00\n\n"
                                   "[HKEY_CLASSES_ROOT\\CLSID\\A]\n\"V\"=\"x\"\n");
    const QString folder = dir.filePath(QStringLiteral("vel"));
    QVERIFY(dir.mkdir(QStringLiteral("vel")));
    const QString path = QDir(folder).filePath(QStringLiteral("registry.db"));
    if (folderInPlace) {
        QVERIFY(QDir(folder).mkdir(QStringLiteral("registry.db")));
    } else {
        // This import also creates the store. The modes follow after it, since a store already
        // closed to its owner could not be filled.
        QCOMPARE(Run(kVelreg, {QStringLiteral("import"), file}, path).exitCode, 0);
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), modeFor(fileMode)), 0);
    }
    // The other user must be able to read the import file, or the command would fail on that file
    // and not on the store.
    QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), modeFor(0755)), 0);

    const QStringList args = command == QLatin1String("export")
                                 ? QStringList{command, QStringLiteral("-")}
                                 : QStringList{command, file};
    const Result r = Run(kVelreg, args, path, {}, &as);
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    // Like the folder's mode above, this is put back before the first check: a failed QCOMPARE
    // returns at once, and an ordinary owner cannot delete entries from a folder without write
    // permission.
    if (!folderInPlace)
        ::chmod(QFile::encodeName(path).constData(), 0600);
    QCOMPARE(r.exitCode, 1);
    const QString expected =
        command == QLatin1String("export")
            ? QStringLiteral("velreg: export HKEY_CLASSES_ROOT: %1 (store %2)\n").arg(reason, path)
            : QStringLiteral("velreg: import %1: %2 (store %3) (nothing was imported)\n")
                  .arg(file, reason, path);
    QCOMPARE(r.err, expected);
}

void tst_storeFaults::deepKeyInRegFile()
{
    TempStore store;
    QVERIFY(store.Load(QStringLiteral("[HKEY_CLASSES_ROOT\\Keep]\n\"V\"=\"old\"\n")));
    clsSqliteStore::Instance().Reopen();
    const QByteArray before = FileHash(store.path());
    const auto keyOfDepth = [](int depth) {
        QStringList parts(depth, QStringLiteral("k"));
        return QStringLiteral("[HKEY_CLASSES_ROOT\\%1]\n").arg(parts.join(QLatin1Char('\\')));
    };
    const QString header = QStringLiteral("Windows Registry Editor Version 5.00\n\n");
    const QString deep = writeFile(QDir(store.dirPath()).filePath(QStringLiteral("deep.reg")),
                                   (header +
                                    QStringLiteral("[HKEY_CLASSES_ROOT\\Keep]\n"
                                                   "\"V\"=\"new\"\n") +
                                    keyOfDepth(513))
                                       .toUtf8());
    Result r = Run(kVelreg, {QStringLiteral("import"), deep}, store.path());
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QStringLiteral("velreg: import %1: line 5: the key path is deeper than 512 "
                                   "levels (nothing was imported)\n")
                        .arg(deep));
    QCOMPARE(FileHash(store.path()), before);

    const QString deepest = writeFile(QDir(store.dirPath()).filePath(QStringLiteral("deepest.reg")),
                                      (header + keyOfDepth(512)).toUtf8());
    r = Run(kVelreg, {QStringLiteral("import"), deepest}, store.path());
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
}

// The main function made here uses QCoreApplication, so no display is needed. The .moc include has
// to stay, as a class with Q_OBJECT is defined in this .cpp file.
QTEST_GUILESS_MAIN(tst_storeFaults)
#include "tst_storeFaults.moc"
