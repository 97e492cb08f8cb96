/*
 * Exercises the SQLite store through clsRegKey and the shared clsSqliteStore instance, and checks
 * return codes, content and the state of the files. A TempStore supplies the path and content for
 * a test, and the environment variable VELCONFIG_STORE tells this process and the probe program
 * which file to use. runProbe() starts that probe as a second process, in some tests as another
 * user, and returns its answer as one line. Connections opened directly with sqlite3 inspect the
 * file, hold locks or rebuild older layouts. As the instance outlives a single test, a unit or
 * read view has to be ended in the test that began it.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QtTest>

#include <sqlite3.h>

#include "StoreProcess.h"
#include "TempStore.h"
#include "clsRegFile.h"
#include "clsRegKey.h"
#include "modChecksumVfs.h"

using StoreProcess::Unprivileged;
using StoreProcess::unprivileged;

namespace {

// A mode meant for "other" users of a root-owned file; a non-root test applies its "other"
// bits to the owner, who is then the unprivileged user.
QFile::Permissions modeFor(int rootMode)
{
    // Multiplying the last octal digit by 0111 copies it to all three places: 0644 becomes 0444,
    // 0755 becomes 0555 and 0600 becomes 0.
    const int mode = ::geteuid() == 0 ? rootMode : (rootMode & 07) * 0111;
    QFile::Permissions p;
    // Qt's permission flags are not laid out like octal mode bits, so the bits are translated one
    // by one.
    if (mode & 0400)
        p |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & 0200)
        p |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & 0100)
        p |= QFile::ExeOwner | QFile::ExeUser;
    if (mode & 040)
        p |= QFile::ReadGroup;
    if (mode & 020)
        p |= QFile::WriteGroup;
    if (mode & 010)
        p |= QFile::ExeGroup;
    if (mode & 04)
        p |= QFile::ReadOther;
    if (mode & 02)
        p |= QFile::WriteOther;
    if (mode & 01)
        p |= QFile::ExeOther;
    return p;
}

QString runProbe(const QString &probe, const QStringList &args, const QString &storePath,
                 const Unprivileged *as = nullptr)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The probe learns the store's path only from this variable; the rest of the environment is
    // passed on as it is.
    env.insert(QStringLiteral("VELCONFIG_STORE"), storePath);
    process.setProcessEnvironment(env);
    // With no program given, the probe runs directly as the current user. Otherwise that program
    // is started, with its own arguments ahead of the probe's path and arguments.
    if (as && !as->program.isEmpty())
        process.start(as->program, as->prefix + QStringList{probe} + args);
    else
        process.start(probe, args);
    // A probe that hangs for a minute gives a text and not a failure here, so the caller's
    // comparison fails and prints the reason.
    if (!process.waitForFinished(60000))
        return QStringLiteral("probe did not finish: ") + process.errorString();
    // Output and error output are joined, so a message on the error channel also makes an exact
    // comparison fail.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed() +
           QString::fromUtf8(process.readAllStandardError()).trimmed();
}

// The folder's names and every file's bytes, to show that nothing was created or changed.
QByteArray snapshot(const QString &folder)
{
    // The listing is sorted by name, which makes two hashes comparable, and includes hidden files.
    // Names count as well as bytes, so a journal left behind would show even if it were empty.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QDir dir(folder);
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        hash.addData(name.toUtf8());
        QFile file(dir.filePath(name));
        // What cannot be opened for reading, such as a folder, contributes its name alone.
        if (file.open(QIODevice::ReadOnly))
            hash.addData(file.readAll());
    }
    return hash.result();
}

} // namespace

class tst_clsSqliteStore : public QObject
{
    Q_OBJECT

private slots:
    void otherUserRights_data();
    void otherUserRights();
    void secondProcessReadsWhileThisOneWrites();
    void writesUseRollbackJournal();
    void brokenStoreGivesErrorCodes_data();
    void brokenStoreGivesErrorCodes();
    void storeFollowsEnvironmentBetweenTests();
    void importIsAllOrNothing();
    void readViewNestsAndGivesWayToWrites();
    void failedWriteDoomsTheUnit_data();
    void failedWriteDoomsTheUnit();
    void changeCounterAdvancesOncePerWriteTransaction();
    void storesCarryTheMarker();
    void storeFromBeforeTheMarkerIsUpgraded();
    void storeFromBeforeTheIndexIsUpgraded();
    void treeInOnePassEqualsTheWalk_data();
    void treeInOnePassEqualsTheWalk();
    void deepKeysAreRefused();
    void corruptPageFailsTheRead();
    void busyReadViewWaitsOnce();
    void commitGivesTheTrueCode();
    void createdKeysStayConsistent_data();
    void createdKeysStayConsistent();
    void subtreeDeleteLeavesSiblingsOfTheSameBeginning();
};

void tst_clsSqliteStore::otherUserRights_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode"); // -1: no store file
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("changes");

    const QStringList read{QStringLiteral("read"), QStringLiteral("CLSID\\A"), QStringLiteral("V")};
    const QStringList write{QStringLiteral("write"), QStringLiteral("CLSID\\A"),
                            QStringLiteral("V"), QStringLiteral("new")};
    QTest::newRow("store 0644 in folder 0755: reads")
        << 0755 << 0644 << read << "open=0 query=0 value=hello" << false;
    // In Windows' numbering 5 is access denied and 6 an invalid handle: neither call gave the
    // probe a key, so the write has none to work on.
    QTest::newRow("store 0644 in folder 0755: no writes, nothing created")
        << 0755 << 0644 << write << "openwrite=5 create=5 set=6" << false;
    QTest::newRow("store 0666 in folder 0755: no writes (the journal needs the folder)")
        << 0755 << 0666 << write << "openwrite=5 create=5 set=6" << false;
    QTest::newRow("store 0666 in folder 0777: writes")
        << 0777 << 0666 << write << "openwrite=0 create=0 set=0" << true;
    // The codes differ from those of a missing store: a store that is there but unreadable is 5,
    // one that is absent is 2.
    QTest::newRow("store 0600: not readable")
        << 0755 << 0600 << read << "open=5 query=-1 value=" << false;
    QTest::newRow("store 0600: not writable")
        << 0755 << 0600 << write << "openwrite=5 create=5 set=6" << false;
    QTest::newRow("no store in folder 0755: reads as empty")
        << 0755 << -1 << read << "open=2 query=-1 value=" << false;
    // Opening reports 2 because nothing is there, while creating reports 5 because the folder does
    // not let this user add the file.
    QTest::newRow("no store in folder 0755: not created")
        << 0755 << -1 << write << "openwrite=2 create=5 set=6" << false;
}

void tst_clsSqliteStore::otherUserRights()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    QFETCH(bool, changes);

    const Unprivileged as = unprivileged();
    if (!as.skipReason.isEmpty())
        QSKIP(qPrintable(as.skipReason));

    TempStore store;
    QVERIFY(store.isValid());
    // The probe must be reachable and runnable by the other user.
    const QString probe = QDir(store.dirPath()).filePath(QStringLiteral("store_probe"));
    QVERIFY(QFile::copy(QStringLiteral(STORE_PROBE_PATH), probe));
    QVERIFY(QFile::setPermissions(probe, modeFor(0755) | QFile::ExeOwner | QFile::ReadOwner));
    // The store gets a folder of its own, whose mode is the one under test. The probe stays
    // outside it and remains reachable, and the snapshots do not include it.
    const QString folder = QDir(store.dirPath()).filePath(QStringLiteral("vel"));
    QVERIFY(QDir().mkdir(folder));
    const QString dbPath = QDir(folder).filePath(QStringLiteral("registry.db"));
    // A row with -1 makes no file, yet the probe is still given the path where one would be.
    if (fileMode >= 0) {
        qputenv("VELCONFIG_STORE", QFile::encodeName(dbPath));
        clsSqliteStore::Instance().Reopen();
        QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\CLSID\A]
                              "V"="hello")"));
        // The loading is finished with a reopen before the file's mode is changed and the snapshot
        // taken.
        clsSqliteStore::Instance().Reopen();
        QVERIFY(QFile::setPermissions(dbPath, modeFor(fileMode)));
    }
    QVERIFY(QFile::setPermissions(store.dirPath(), modeFor(0755) | QFile::ExeOwner |
                                                       QFile::ReadOwner | QFile::WriteOwner));
    // The folder's mode comes last: for a test not run by root, 0755 becomes 0555 here, and the
    // store file could then no longer be created in it.
    QVERIFY(QFile::setPermissions(folder, modeFor(folderMode)));
    // Both snapshots are taken under the same restricted modes, so a file this user cannot read
    // counts by name in both and the comparison stays even.
    const QByteArray before = snapshot(folder);

    const QString output = runProbe(probe, args, dbPath, &as);
    const QByteArray after = snapshot(folder);

    // Give the folder back to this user so that it can be cleaned up and inspected.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(output, expected);
    QCOMPARE(after != before, changes);
}

void tst_clsSqliteStore::secondProcessReadsWhileThisOneWrites()
{
    TempStore store;
    // A value of 64 KiB plus its record header is larger than the largest SQLite page, so one
    // write spreads over several pages and a reader could catch it half done if the locking
    // failed.
    constexpr int kBlock = 64 * 1024;
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\A")), 0);
    QCOMPARE(key.SetValue(Variant(QByteArray(kBlock, 'a')), QStringLiteral("Block")), 0);

    QProcess reader;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELCONFIG_STORE"), store.path());
    reader.setProcessEnvironment(env);
    // The probe reads the block 1500 times and ends with a line of counts, which is compared after
    // the loop.
    reader.start(QStringLiteral(STORE_PROBE_PATH),
                 {QStringLiteral("read-loop"), QStringLiteral("CLSID\\A"), QStringLiteral("Block"),
                  QStringLiteral("1500")});
    QVERIFY(reader.waitForStarted());
    int writes = 0;
    int failedWrites = 0;
    while (reader.state() != QProcess::NotRunning) {
        // A block is filled with a single letter, going from a to z and round again, so a block
        // mixed from two writes can be told from a whole one.
        const char fill = char('a' + writes % 26);
        if (key.SetValue(Variant(QByteArray(kBlock, fill)), QStringLiteral("Block")) != 0)
            ++failedWrites;
        ++writes;
        // With no event loop running, QProcess notices the reader's end only in a call like this.
        // Without it state() would not change and the loop would not end; the 0 keeps it from
        // waiting.
        reader.waitForFinished(0);
    }
    QCOMPARE(reader.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(),
             QStringLiteral("reads=1500 failures=0 torn=0"));
    QCOMPARE(failedWrites, 0);
    // One write could have fallen entirely before the first read, so at least two are asked for as
    // a sign that the processes did overlap.
    QVERIFY2(writes > 1, "the reader ended before a write overlapped it");
}

void tst_clsSqliteStore::writesUseRollbackJournal()
{
    TempStore store;
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("A")), 0);
    QCOMPARE(key.SetValue(Variant("x"), QStringLiteral("V")), 0);
    // WAL mode is recorded in the database file, so a fresh connection would report it. For a file
    // without that mark the connection answers with its own default, "delete".
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(store.path()).constData(), &db, SQLITE_OPEN_READONLY,
                             nullptr),
             SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(s), SQLITE_ROW);
    // The text is copied into a QString before the statement is finalized, because SQLite's
    // pointer is valid no longer than that.
    const QString mode =
        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    QCOMPARE(mode, QStringLiteral("delete"));
    QVERIFY(!QFile::exists(store.path() + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(store.path() + QStringLiteral("-journal")));
}

void tst_clsSqliteStore::brokenStoreGivesErrorCodes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint32>("openCode");
    QTest::addColumn<qint32>("createCode");
    QTest::newRow("not a SQLite database")
        << "junk" << ERROR_NOT_REGISTRY_FILE << ERROR_NOT_REGISTRY_FILE;
    QTest::newRow("empty file is no store, and is not made one")
        << "empty" << ERROR_BADDB << ERROR_BADDB;
    QTest::newRow("a folder where the file should be")
        << "folder" << ERROR_ACCESS_DENIED << ERROR_ACCESS_DENIED;
    // The two codes differ: for reading, a missing store only means that the key is not there,
    // while creating fails because the folder for the file does not exist.
    QTest::newRow("missing folder") << "nofolder" << ERROR_FILE_NOT_FOUND << ERROR_PATH_NOT_FOUND;
}

void tst_clsSqliteStore::brokenStoreGivesErrorCodes()
{
    QFETCH(QString, kind);
    QFETCH(qint32, openCode);
    QFETCH(qint32, createCode);

    TempStore store;
    const QDir dir(store.dirPath());
    QString path = dir.filePath(QStringLiteral("registry.db"));
    if (kind == QLatin1String("junk")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The content is longer than a database header, so the file is judged by its wrong
        // beginning and not for being too short.
        file.write(QByteArray(4096, 'x').prepend("This is not a database.\n"));
    } else if (kind == QLatin1String("empty")) {
        QFile file(path);
        // Opening for writing creates the file, and nothing is written, so it has zero bytes when
        // the object closes it at the end of the block.
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(dir.mkdir(QStringLiteral("registry.db")));
    } else {
        path = dir.filePath(QStringLiteral("missing/registry.db"));
    }
    qputenv("VELCONFIG_STORE", QFile::encodeName(path));
    clsSqliteStore::Instance().Reopen();
    // The damaged state is recorded before the first access; the checks below compare with it to
    // show that neither opening nor failing repairs, replaces or adds anything.
    const QByteArray before = snapshot(dir.path());

    // The second round shows that a failure gives the same codes again and that the first attempt
    // left nothing behind that changes the answer.
    for (int round = 0; round < 2; ++round) {
        clsRegKey key;
        QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID"), KEY_READ), openCode);
        QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID"), KEY_ALL_ACCESS), openCode);
        // Attaching the root gives the object a handle although both opens failed, so the calls
        // that follow have to report the broken store themselves.
        key.Attach(HKEY_CLASSES_ROOT);
        Variant out(qint32(3));
        QCOMPARE(key.QueryValue(out, QStringLiteral("V")), -1);
        // A failed read leaves the caller's variable alone; it still holds the 3 it was given.
        QVERIFY(out == Variant(qint32(3)));
        // These codes mean that something is at the path but cannot serve as a store. The row with
        // the missing folder expects another code and skips these checks.
        if (openCode == ERROR_NOT_REGISTRY_FILE || openCode == ERROR_ACCESS_DENIED ||
            openCode == ERROR_BADDB) {
            QCOMPARE(key.EnumSubKeyNames(out), openCode);
            QCOMPARE(key.EnumValueNames(out), openCode);
            QCOMPARE(key.SetValue(Variant("x"), QStringLiteral("V")), openCode);
            QCOMPARE(key.DeleteValue(QStringLiteral("V")), openCode);
            QVERIFY(out == Variant(qint32(3)));
        }
        key.Detach();
        QByteArray text;
        QString error;
        // An export must fail with a message here; an empty but successful one would look like a
        // store without keys.
        QCOMPARE(clsRegFile::Export(QStringLiteral("HKCR\\CLSID"), &text, &error), false);
        QVERIFY(!error.isEmpty());
        QCOMPARE(snapshot(dir.path()), before);
    }
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID")), createCode);
    // A create that fails must not leave a file behind, nor make the missing folder.
    if (createCode != ERROR_SUCCESS)
        QCOMPARE(snapshot(dir.path()), before);
}

void tst_clsSqliteStore::storeFollowsEnvironmentBetweenTests()
{
    QString first;
    {
        TempStore store;
        first = store.path();
        QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\OnlyInFirst])"));
        TempStore inner; // a fresh store again, even with the outer one alive
        clsRegKey key;
        QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("OnlyInFirst"), KEY_READ),
                 ERROR_FILE_NOT_FOUND);
    }
    TempStore store;
    // The paths must differ, or the missing key below would say nothing about whether the new
    // store is separate.
    QVERIFY(store.path() != first);
    clsRegKey key;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("OnlyInFirst"), KEY_READ),
             ERROR_FILE_NOT_FOUND);
    // Without an explicit Reopen: a changed VELCONFIG_STORE counts once no key is open.
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\Here])"));
    const QString other = QDir(store.dirPath()).filePath(QStringLiteral("other.db"));
    qputenv("VELCONFIG_STORE", QFile::encodeName(other));
    // The object is reused, but its earlier open failed, so no key is open and the next open may
    // move to the new path.
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("Here"), KEY_READ),
             ERROR_FILE_NOT_FOUND);
    QCOMPARE(clsSqliteStore::Instance().Path(), other);
}

void tst_clsSqliteStore::importIsAllOrNothing()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\Keep]
                          "V"="old")"));
    const QString before = store.Dump();
    // The second key cannot be created: the whole import is undone, the first key included.
    QString error;
    // The text has five lines, and the name of 300 characters on the last one exceeds the 255 that
    // Windows allows for a key name. The failure thus comes after a key was created and a value
    // overwritten, and both have to be undone.
    QVERIFY(!store.Load(QStringLiteral("[HKEY_CLASSES_ROOT\\New]\n\"V\"=\"x\"\n"
                                       "[HKEY_CLASSES_ROOT\\Keep]\n\"V\"=\"changed\"\n"
                                       "[HKEY_CLASSES_ROOT\\%1]\n")
                            .arg(QString(300, QLatin1Char('k'))),
                        &error));
    QCOMPARE(error,
             QStringLiteral("line 5: the key path is not valid (store %1)").arg(store.path()));
    QCOMPARE(store.Dump(), before);
}

void tst_clsSqliteStore::readViewNestsAndGivesWayToWrites()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\CLSID\A]
                          "V"="one")"));
    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    // Views nest: after two begins and one end the view is still open when the write below
    // arrives.
    QCOMPARE(backEnd.BeginRead(), 0);
    QCOMPARE(backEnd.BeginRead(), 0);
    backEnd.EndRead();
    clsRegKey key;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\A"), KEY_ALL_ACCESS), 0);
    QCOMPARE(key.SetValue(Variant("two"), QStringLiteral("V")), 0); // ends the view
    Variant out;
    // The new value is read although the outer view was never ended by its owner, so the view's
    // old snapshot no longer applies after the write.
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), 0);
    QCOMPARE(out.toString(), QStringLiteral("two"));
    // The end that belongs to the first begin is still called, which keeps the calls paired even
    // though the write has already finished the view.
    backEnd.EndRead();
    key.CloseReg();

    // Once every view has ended, another process can write at once.
    QCOMPARE(backEnd.BeginRead(), 0);
    QCOMPARE(backEnd.BeginRead(), 0);
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\A"), KEY_READ), 0);
    // A read is needed to make the view take its snapshot; without one there would be no lock
    // whose release the probe's write could prove.
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), 0);
    backEnd.EndRead();
    backEnd.EndRead();
    QCOMPARE(runProbe(QStringLiteral(STORE_PROBE_PATH),
                      {QStringLiteral("write"), QStringLiteral("CLSID\\A"), QStringLiteral("V"),
                       QStringLiteral("three")},
                      store.path()),
             QStringLiteral("openwrite=0 create=0 set=0"));
    // The key opened inside the view is still usable after it and shows the other process's value,
    // so no old content is served.
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), 0);
    QCOMPARE(out.toString(), QStringLiteral("three"));
}

namespace {

// A copy of the probe that another user may run, beside a store only its owner may write, as
// the real store is.
bool probeForOtherUsers(const TempStore &store, QString *probe)
{
    *probe = QDir(store.dirPath()).filePath(QStringLiteral("store_probe"));
    // The checks are chained, so a step that fails ends the chain and returns false. Others may
    // read the store but get no write right on the folder, where SQLite would have to create its
    // journal.
    return QFile::copy(QStringLiteral(STORE_PROBE_PATH), *probe) &&
           QFile::setPermissions(*probe, modeFor(0755) | QFile::ExeOwner | QFile::ReadOwner) &&
           QFile::setPermissions(store.dirPath(), modeFor(0755) | QFile::ExeOwner |
                                                      QFile::ReadOwner | QFile::WriteOwner) &&
           QFile::setPermissions(store.path(),
                                 modeFor(0644) | QFile::ReadOwner | QFile::WriteOwner);
}

qint64 counter()
{
    qint64 value = -1;
    // A failed call gives -2, apart from the -1 of a call that succeeded without setting the value
    // and from real counts, which start at 0.
    if (clsSqliteStore::Instance().ChangeCounter(&value) != 0)
        return -2;
    return value;
}

// One integer a PRAGMA of the store file gives, read by a connection of its own.
// The first column of the first row sql gives on the file; -1 when it gives none.
qint64 query(const QString &path, const QByteArray &sql)
{
    sqlite3 *db = nullptr;
    qint64 value = -1;
    // The connection is read-only, so looking at a file neither creates nor upgrades it. A file
    // that cannot be opened gives -1.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            value = sqlite3_column_int64(s, 0);
        // SQLite accepts a null statement here, so a failed prepare needs no branch of its own.
        sqlite3_finalize(s);
    }
    // The handle is closed after a failed open too, because SQLite normally returns one that must
    // still be released.
    sqlite3_close(db);
    return value;
}

qint64 pragma(const QString &path, const char *name)
{
    return query(path, QByteArray("PRAGMA ") + name);
}

bool execute(const QString &path, const QStringList &sql)
{
    sqlite3 *db = nullptr;
    // Through the checksum layer, as every writer of a store must.
    bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                              SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              modChecksumVfs::Register()) == SQLITE_OK;
    // After the first failure the remaining statements are skipped, and the false result lets the
    // caller's QVERIFY stop the test.
    for (const QString &statement : sql) {
        if (ok && sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr) !=
                      SQLITE_OK) {
            qWarning() << statement << sqlite3_errmsg(db);
            ok = false;
        }
    }
    sqlite3_close(db);
    return ok;
}

} // namespace

void tst_clsSqliteStore::failedWriteDoomsTheUnit_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<qint32>("code");
    QTest::newRow("a write to a key deleted in the unit") << "deleted key" << ERROR_KEY_DELETED;
    QTest::newRow("a nested unit rolled back") << "nested rollback" << ERROR_REQUEST_ABORTED;
}

void tst_clsSqliteStore::failedWriteDoomsTheUnit()
{
    QFETCH(QString, failure);
    QFETCH(qint32, code);

    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A]
                          "V"="old"
                          [HKEY_CLASSES_ROOT\B]
                          "V"="old")"));
    const QString before = store.Dump();
    const qint64 counterBefore = counter();
    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    clsRegKey a;
    clsRegKey b;
    // Both handles are opened before the unit begins, so b is a handle to an existing key when
    // that key is deleted under it.
    QCOMPARE(a.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A")), 0);
    QCOMPARE(b.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("B")), 0);

    QCOMPARE(backEnd.BeginTransaction(), 0);
    QCOMPARE(a.SetValue(Variant("new"), QStringLiteral("V")), 0);
    if (failure == QLatin1String("deleted key")) {
        // The key goes away by path while b still refers to it, and the write through b then has
        // to report the deletion and not bring the key back.
        QCOMPARE(backEnd.DeleteTree(HKEY_CLASSES_ROOT, QStringLiteral("B")), 0);
        QCOMPARE(b.SetValue(Variant("new"), QStringLiteral("V")), code);
    } else {
        // The inner write itself succeeds here. Only its rollback dooms the outer unit, as the
        // inner changes cannot be given up while the outer ones are kept.
        QCOMPARE(backEnd.BeginTransaction(), 0);
        QCOMPARE(b.SetValue(Variant("new"), QStringLiteral("V")), 0);
        backEnd.RollbackTransaction();
    }
    // The unit stays failed: no later write is kept on its own, no nested unit is entered.
    QCOMPARE(a.SetValue(Variant("later"), QStringLiteral("W")), code);
    // The refusal repeats the code of the first failure, so a caller that looks only at a late
    // call still learns the cause.
    QCOMPARE(backEnd.BeginTransaction(), code);
    Variant out;
    // Reads fail in a doomed unit as well, so no caller works on with values that are about to be
    // undone.
    QCOMPARE(a.QueryValue(out, QStringLiteral("V")), -1);
    // The commit returns the failure and undoes the unit, including the first write to a, which
    // had succeeded. It also ends the unit: a new one can begin below.
    QCOMPARE(backEnd.CommitTransaction(), code);
    a.CloseReg();
    b.CloseReg();
    QCOMPARE(store.Dump(), before);
    QCOMPARE(counter(), counterBefore);

    // A rolled-back unit leaves everything as it was, the counter included; the next works.
    clsRegKey created;
    QCOMPARE(backEnd.BeginTransaction(), 0);
    QCOMPARE(created.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("A\\New")), 0);
    backEnd.RollbackTransaction();
    QCOMPARE(store.Dump(), before);
    QCOMPARE(counter(), counterBefore);
    QCOMPARE(a.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A")), 0);
    QCOMPARE(backEnd.BeginTransaction(), 0);
    QCOMPARE(a.SetValue(Variant("x"), QStringLiteral("V")), 0);
    QCOMPARE(backEnd.CommitTransaction(), 0);
    // The doomed unit and the rolled-back one added nothing, so the one committed write is exactly
    // one step from the start.
    QCOMPARE(counter(), counterBefore + 1);
}

void tst_clsSqliteStore::changeCounterAdvancesOncePerWriteTransaction()
{
    TempStore store;
    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    QCOMPARE(counter(), 0); // no store file yet
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\A")), 0);
    const qint64 created = counter();
    // Only a value above 0 is asked for, and it becomes the base for the rest of the test, so the
    // count does not depend on how many transactions making a new store takes.
    QVERIFY(created > 0);
    QCOMPARE(key.SetValue(Variant("one"), QStringLiteral("V")), 0);
    QCOMPARE(counter(), created + 1);

    QCOMPARE(backEnd.BeginTransaction(), 0);
    // Ten writes in one unit count as one change: the counter goes from created + 1 to created + 2
    // at the commit.
    for (int i = 0; i < 10; ++i)
        QCOMPARE(key.SetValue(Variant(i), QStringLiteral("N%1").arg(i)), 0);
    qint64 inside = -1;
    QCOMPARE(backEnd.ChangeCounter(&inside), 0);
    QCOMPARE(inside, created + 1); // what the unit started from
    QCOMPARE(backEnd.CommitTransaction(), 0);
    QCOMPARE(counter(), created + 2);

    // Changing nothing is no change: a missing value deleted, an existing key created.
    QCOMPARE(key.DeleteValue(QStringLiteral("Missing")), ERROR_FILE_NOT_FOUND);
    clsRegKey again;
    // The create succeeds by opening the key that is there, so success alone is no sign that the
    // counter moved.
    QCOMPARE(again.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\A")), 0);
    QCOMPARE(counter(), created + 2);

    // Another process's write counts once too, and a read view sees one value throughout.
    QCOMPARE(backEnd.BeginRead(), 0);
    QCOMPARE(counter(), created + 2);
    // The view has to end before the probe writes; its lock on the file would keep the other
    // process from committing.
    QCOMPARE(backEnd.EndRead(), 0);
    QCOMPARE(runProbe(QStringLiteral(STORE_PROBE_PATH),
                      {QStringLiteral("write"), QStringLiteral("CLSID\\A"), QStringLiteral("V"),
                       QStringLiteral("two")},
                      store.path()),
             QStringLiteral("openwrite=0 create=0 set=0"));
    QCOMPARE(counter(), created + 3);
}

void tst_clsSqliteStore::storesCarryTheMarker()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A])"));
    QCOMPARE(pragma(store.path(), "application_id"), qint64(clsSqliteStore::kApplicationId));
    QCOMPARE(pragma(store.path(), "user_version"), qint64(clsSqliteStore::kSchemaVersion));

    // An empty database file (made by an administrator to set its owner) becomes a store.
    TempStore empty;
    // VACUUM makes SQLite write out a real database without tables. Merely opening the path would
    // leave at most a file of zero bytes, which is the case refused below.
    QVERIFY(execute(empty.path(), {QStringLiteral("VACUUM")}));
    QVERIFY(empty.Load(R"([HKEY_CLASSES_ROOT\A])"));
    QCOMPARE(pragma(empty.path(), "application_id"), qint64(clsSqliteStore::kApplicationId));

    // An empty file is not: it may be a store whose content was lost.
    TempStore zero;
    QFile file(zero.path());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(!zero.Load(R"([HKEY_CLASSES_ROOT\A])"));
    // The refusal must not touch the file either, so it still has zero bytes.
    QCOMPARE(QFileInfo(zero.path()).size(), 0);
}

void tst_clsSqliteStore::storeFromBeforeTheMarkerIsUpgraded()
{
    // Nothing is loaded first, so the tables come only from the SQL below. Key 0 is the root, key
    // 1 is Clsid below it and key 2 is A below that; the folded column holds the whole path in
    // capitals, and the value belongs to key 2.
    TempStore store;
    // The layout stores were made with before they carried the marker.
    QVERIFY(execute(
        store.path(),
        {QStringLiteral("CREATE TABLE regkey(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER "
                        "NOT NULL, name TEXT NOT NULL, folded TEXT NOT NULL UNIQUE)"),
         QStringLiteral("CREATE INDEX regkey_children ON regkey(parent, folded)"),
         QStringLiteral("CREATE TABLE regvalue(id INTEGER PRIMARY KEY, key INTEGER NOT NULL "
                        "REFERENCES regkey(id) ON DELETE CASCADE, name TEXT NOT NULL, folded "
                        "TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL, UNIQUE(key, "
                        "folded))"),
         QStringLiteral("INSERT INTO regkey VALUES(0, -1, '', ''), (1, 0, 'Clsid', 'CLSID'), "
                        "(2, 1, 'A', 'CLSID\\A')"),
         QStringLiteral("INSERT INTO regvalue VALUES(1, 2, 'V', 'V', 1, CAST('hello' AS BLOB))"),
         QStringLiteral("PRAGMA user_version=1")}));
    clsSqliteStore::Instance().Reopen();

    // A user who may not write reads it as it is and changes nothing.
    const Unprivileged as = unprivileged();
    // Where no other user is available this part is left out, and the upgrade below is still
    // tested.
    if (as.skipReason.isEmpty()) {
        QString probe;
        QVERIFY(probeForOtherUsers(store, &probe));
        const QByteArray before = StoreProcess::FileHash(store.path());
        QCOMPARE(runProbe(probe, {QStringLiteral("read"), QStringLiteral("CLSID\\A"), "V"},
                          store.path(), &as),
                 QStringLiteral("open=0 query=0 value=hello"));
        QCOMPARE(StoreProcess::FileHash(store.path()), before);
        // The marker is still 0, so reading worked on the old layout without changing it.
        QCOMPARE(pragma(store.path(), "application_id"), 0);
    }

    // The first process that may write it gives it the marker, on open, keeping its keys.
    clsRegKey key;
    // Opening for reading is enough to cause the upgrade; it depends on what the process may do
    // with the file, not on the access asked for.
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\A"), KEY_READ), 0);
    QCOMPARE(pragma(store.path(), "application_id"), qint64(clsSqliteStore::kApplicationId));
    QCOMPARE(pragma(store.path(), "user_version"), qint64(clsSqliteStore::kSchemaVersion));
    Variant out;
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), 0);
    QCOMPARE(out.toString(), QStringLiteral("hello"));
    // The upgrade is not counted as a change of the settings; the first real write below makes the
    // counter 1.
    QCOMPARE(counter(), 0);
    // The dump shows Clsid as it was stored, although the key was opened as CLSID: lookups use the
    // folded path and the output uses the name.
    QCOMPARE(store.Dump(), QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_CLASSES_ROOT]\n\n[HKEY_CLASSES_ROOT\\Clsid]\n\n"
                                          "[HKEY_CLASSES_ROOT\\Clsid\\A]\n\"V\"=\"hello\"\n\n"));
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\A")), 0);
    QCOMPARE(key.SetValue(Variant("new"), QStringLiteral("V")), 0);
    QCOMPARE(counter(), 1);
}

void tst_clsSqliteStore::storeFromBeforeTheIndexIsUpgraded()
{
    TempStore store;
    // Three children of CLSID hold the wanted subkey, in three spellings. C holds it one level too
    // deep and D lies under another key, so neither may be found.
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\CLSID\B\VEL Provider]
[HKEY_CLASSES_ROOT\CLSID\A B\vel provider]
[HKEY_CLASSES_ROOT\CLSID\A\VEL PROVIDER]
@="a"
[HKEY_CLASSES_ROOT\CLSID\C\Sub\VEL Provider]
[HKEY_CLASSES_ROOT\Other\D\VEL Provider])"));
    // The names come back in key order and not in the order of loading: A, A B, B.
    const QString expected = QStringLiteral("find=0 names=A|A B|B");
    const QByteArray dump = store.Dump().toUtf8();
    const qint64 counterBefore = counter();
    // The layout stores had before the key name index.
    QVERIFY(execute(store.path(), {QStringLiteral("DROP INDEX regkey_leaf"),
                                   QStringLiteral("ALTER TABLE regkey DROP COLUMN leaf"),
                                   QStringLiteral("PRAGMA user_version=2")}));
    // The layout was changed through another connection, so the instance is made to open the file
    // anew.
    clsSqliteStore::Instance().Reopen();

    // A user who may not write it reads it as it is, is told to walk, and changes nothing.
    const Unprivileged as = unprivileged();
    if (as.skipReason.isEmpty()) {
        QString probe;
        QVERIFY(probeForOtherUsers(store, &probe));
        const QByteArray before = StoreProcess::FileHash(store.path());
        QCOMPARE(runProbe(probe,
                          {QStringLiteral("holding"), QStringLiteral("CLSID"),
                           QStringLiteral("VEL Provider")},
                          store.path(), &as),
                 QStringLiteral("find=%1 names=").arg(ERROR_NOT_SUPPORTED));
        // Only the search by name depends on the index. An ordinary read of the default value,
        // named by the empty argument, works on the old layout too.
        QCOMPARE(
            runProbe(probe,
                     {QStringLiteral("read"), QStringLiteral("CLSID\\A\\VEL Provider"), QString()},
                     store.path(), &as),
            QStringLiteral("open=0 query=0 value=a"));
        QCOMPARE(StoreProcess::FileHash(store.path()), before);
        QCOMPARE(pragma(store.path(), "user_version"), 2);
    } else {
        qInfo("unprivileged part skipped: %s", qPrintable(as.skipReason));
    }

    // The first process that may write it adds the index, on open, keeping every key; the
    // counter stays, as nothing of the settings changed.
    QCOMPARE(runProbe(QStringLiteral(STORE_PROBE_PATH),
                      {QStringLiteral("holding"), QStringLiteral("CLSID"),
                       QStringLiteral("VEL Provider")},
                      store.path()),
             expected);
    QCOMPARE(pragma(store.path(), "user_version"), qint64(clsSqliteStore::kSchemaVersion));
    // The upgrade was made by the probe's process, so this one opens the file again before it
    // compares the content.
    clsSqliteStore::Instance().Reopen();
    QCOMPARE(store.Dump().toUtf8(), dump);
    QCOMPARE(counter(), counterBefore);

    // Keys made after the upgrade are found as well.
    clsRegKey key;
    // The new name sorts before the others and its subkey is spelt in yet another case, so the
    // result shows both the order and the case-blind match for a key added later.
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\0\\Vel Provider")), 0);
    key.CloseReg();
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID"), KEY_READ), 0);
    QStringList names;
    QCOMPARE(clsSqliteStore::Instance().FindSubKeysHolding(key.m_hKey,
                                                           QStringLiteral("VEL Provider"), &names),
             0);
    QCOMPARE(names, (QStringList{"0", "A", "A B", "B"}));
}

// The walk the one-pass export replaced: key, values in creation order, subkeys in order.
void walkTree(quint32 hKey, int depth, const QString &name, QStringList *out)
{
    // The result is a flat list: a line with depth and name for a key, then its values, then its
    // subkeys by recursion. The key the walk starts from has depth 0 and an empty name.
    clsSqliteStore &store = clsSqliteStore::Instance();
    out->append(QStringLiteral("%1 [%2]").arg(depth).arg(name));
    QStringList values;
    // QCOMPARE in a helper returns from the helper only. The test is still marked as failed, and
    // the caller goes on with a shorter list.
    QCOMPARE(store.EnumValues(hKey, &values), 0);
    for (const QString &value : std::as_const(values)) {
        quint32 type = 0;
        QByteArray data;
        QCOMPARE(store.QueryValue(hKey, value, &type, &data), 0);
        out->append(
            QStringLiteral("%1=%2:%3").arg(value).arg(type).arg(QString::fromLatin1(data.toHex())));
    }
    QStringList subkeys;
    QCOMPARE(store.EnumSubKeys(hKey, &subkeys), 0);
    for (const QString &subkey : std::as_const(subkeys)) {
        // The child stays open while the recursion below it runs, so there is one open handle for
        // each level.
        clsRegKey child;
        QCOMPARE(child.OpenReg(hKey, subkey, KEY_READ), 0);
        walkTree(child.m_hKey, depth + 1, subkey, out);
    }
}

void tst_clsSqliteStore::treeInOnePassEqualsTheWalk_data()
{
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<bool>("ordered"); // read in index order, not by the recursive query
    QTest::newRow("by the order index") << QStringList() << true;
    // Names that would sort against the index's separator: the recursive query reads them.
    QTest::newRow("names with U+0001")
        << QStringList{QStringLiteral("A\u0001"), QStringLiteral("A\\\u0001\\B"),
                       QStringLiteral("A\u0001Z\\C")}
        << false;
}

// The export's one ordered pass gives what a walk key by key gives, on names that sort
// differently by path than by name ("A", "A B", "A\X", "AB"), non-ASCII, values made out of
// name order, a key with more value bytes than the pass holds, and 3,000 random keys.
void tst_clsSqliteStore::treeInOnePassEqualsTheWalk()
{
    QFETCH(QStringList, extra);
    QFETCH(bool, ordered);
    TempStore store;
    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    // The fixed seed gives the same tree in each run, so a failure can be repeated.
    QRandomGenerator random(1218);
    // The pool has characters on both sides of the backslash (0x5c) in code order, such as [ at
    // 0x5b and ] at 0x5d, and letters that differ only in case, some of them outside ASCII.
    const QString pool = QStringLiteral(" -.09AZaz[]_`~\u00e9\u00c9\u0131\u03c3\u03a3");
    QStringList paths = {"A", "A B", "A\\X", "AB", "A\\X\\Y", "a.b", "\u00e9", "\u00c9\\z"};
    for (int i = 0; i < 3000; ++i) {
        QString path;
        // A path has one to four names.
        const int depth = 1 + int(random.bounded(4));
        for (int d = 0; d < depth; ++d) {
            QString name = QStringLiteral("k");
            // The loop runs from the drawn number down to 0, so one to four characters follow the
            // k: a draw of 3 gives four.
            for (int c = int(random.bounded(4)); c >= 0; --c)
                name += pool.at(int(random.bounded(pool.size())));
            path += (d ? QStringLiteral("\\") : QString()) + name;
        }
        paths << path;
    }
    paths << extra;
    // One unit holds the whole build, which spares a commit for each of the thousands of writes.
    QCOMPARE(backEnd.BeginTransaction(), 0);
    for (const QString &path : std::as_const(paths)) {
        clsRegKey key;
        // Random paths may repeat or differ only in case. The create then opens the existing key
        // and still returns 0.
        QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, path), 0);
        // The names are deliberately not in alphabetical order, so a pass that sorted the values
        // would differ from creation order. Each is set with an even chance.
        for (const char *name : {"z", "", "M", "a"})
            if (random.bounded(2))
                QCOMPARE(key.SetValueRaw(REG_BINARY, QByteArray::number(random.generate()),
                                         QString::fromLatin1(name)),
                         0);
    }
    // More value bytes in one key than the pass holds at once: that key's values are read
    // again on their own, still in creation order.
    clsRegKey big;
    QCOMPARE(big.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("A\\X\\Big")), 0);
    // Six values of 1,048,576 bytes make 6 MiB in one key. Each is filled with the letter of its
    // name, or @ for the default value, so swapped data would show.
    for (const char *name : {"e", "d", "", "c", "b", "a"})
        QCOMPARE(big.SetValueRaw(REG_BINARY, QByteArray(1 << 20, name[0] ? name[0] : '@'),
                                 QString::fromLatin1(name)),
                 0);
    QCOMPARE(backEnd.CommitTransaction(), 0);
    // The row in regmeta records that a name with a control character was stored. Its absence is
    // what the rows marked as ordered rely on, so the test confirms that it exercises the intended
    // way of reading.
    QCOMPARE(query(store.path(), "SELECT count(*) FROM regmeta WHERE name='ControlNames'"),
             ordered ? 0 : 1);

    // The walk starts at the root and at two inner keys. Below A the keys "A B" and AB must stay
    // out, although their paths begin with the same letter.
    for (const QString &top : {QString(), QStringLiteral("A"), QStringLiteral("A\\X")}) {
        clsRegKey key;
        QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, top, KEY_READ), 0);
        QStringList walked;
        walkTree(key.m_hKey, 0, QString(), &walked);
        QStringList passed;
        clsSqliteStore::TreeVisitor visitor;
        // The callback is given a view of the name, so the text is made from it at once and the
        // view itself is not kept.
        visitor.key = [&](int depth, QByteArrayView name) {
            passed.append(QStringLiteral("%1 [%2]").arg(depth).arg(clsSqliteStore::FromUtf8(name)));
            return true;
        };
        visitor.value = [&](QByteArrayView name, quint32 type, QByteArrayView data) {
            passed.append(QStringLiteral("%1=%2:%3")
                              .arg(clsSqliteStore::FromUtf8(name))
                              .arg(type)
                              .arg(QString::fromLatin1(data.toByteArray().toHex())));
            return true;
        };
        QCOMPARE(backEnd.WalkTree(key.m_hKey, visitor), 0);
        // This keeps the comparison from passing on two lists that are both nearly empty, as after
        // a failure in the walk.
        QVERIFY(walked.size() > (top.isEmpty() ? 3000 : 1));
        QCOMPARE(passed, walked);
    }
}

void tst_clsSqliteStore::deepKeysAreRefused()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\Keep])"));
    clsSqliteStore::Instance().Reopen();
    const QByteArray before = StoreProcess::FileHash(store.path());
    // Builds a path of the given number of levels, all named k: a depth of 3 gives k\k\k.
    const auto path = [](int depth) {
        return QStringList(depth, QStringLiteral("k")).join(QLatin1Char('\\'));
    };
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, path(513)), ERROR_FILENAME_EXCED_RANGE);
    // The file's unchanged hash shows that the refusal comes before any of the 512 allowed
    // ancestors is created.
    QCOMPARE(StoreProcess::FileHash(store.path()), before);
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, path(500)), 0);
    clsRegKey deeper;
    // The depth counts from the root and not from the open key: 500 + 12 = 512 is accepted, 500 +
    // 13 = 513 is refused.
    QCOMPARE(deeper.CreateKey(key.m_hKey, path(12)), 0);
    QCOMPARE(deeper.CreateKey(key.m_hKey, path(13)), ERROR_FILENAME_EXCED_RANGE);
    QCOMPARE(deeper.OpenReg(HKEY_CLASSES_ROOT, path(512), KEY_READ), 0);
}

void tst_clsSqliteStore::corruptPageFailsTheRead()
{
    TempStore store;
    QString reg = QStringLiteral("[HKEY_CLASSES_ROOT\\A]\n");
    // 200 values of 400 characters are 80,000 characters of data, enough to fill several pages, so
    // there is more than one leaf page to damage.
    for (int i = 0; i < 200; ++i)
        reg += QStringLiteral("\"V%1\"=\"%2\"\n").arg(i).arg(QString(400, QLatin1Char('x')));
    QVERIFY(store.Load(reg));
    // The instance reopens before the file is changed, so the reads below do not continue on the
    // connection that wrote the values.
    clsSqliteStore::Instance().Reopen();

    // Every leaf page of the values gets a page type that does not exist.
    QVERIFY(StoreProcess::CorruptValuePages(store.path()) > 3);

    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    clsRegKey key;
    // The open succeeds because only pages of the values are damaged; the keys are still readable.
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A"), KEY_READ), 0);
    quint32 type = 0;
    QByteArray data;
    QCOMPARE(key.QueryValueRaw(type, data, QStringLiteral("V150")), ERROR_REGISTRY_CORRUPT);
    // Through the model's call the value reads as -1, but the view says the read failed.
    QCOMPARE(backEnd.BeginRead(), 0);
    Variant out;
    QCOMPARE(key.QueryValue(out, QStringLiteral("V150")), -1);
    // A value that does not exist also reads as -1, so the return code cannot tell the two cases
    // apart. This later, harmless miss must not clear the failure recorded by the view either.
    QCOMPARE(key.QueryValue(out, QStringLiteral("Missing")), -1);
    QCOMPARE(backEnd.EndRead(), ERROR_REGISTRY_CORRUPT);
    key.CloseReg();

    QByteArray text;
    QString error;
    // The export has to fail as a whole: a file with some values silently left out could later be
    // imported as if it were complete.
    QVERIFY(!clsRegFile::Export(QStringLiteral("HKEY_CLASSES_ROOT"), &text, &error));
    QCOMPARE(error, backEnd.FailureText(ERROR_REGISTRY_CORRUPT));
    QVERIFY2(error.contains(QStringLiteral("corrupt")), qPrintable(error));
    QStringList problems;
    // The flag starts as true, so the check at the end proves that Check() set it to false.
    bool recovered = true;
    QCOMPARE(backEnd.Check(&problems, &recovered), ERROR_REGISTRY_CORRUPT);
    QVERIFY(!problems.isEmpty());
    QVERIFY(!recovered);
}

namespace {

// The times this thread has given up the processor of its own accord so far: each pause of a
// wait for a lock is one.
long pausesSoFar()
{
    // RUSAGE_THREAD is specific to Linux and counts this thread alone, so other threads of the
    // process do not disturb the number. A failed call gives -1.
    rusage usage{};
    return ::getrusage(RUSAGE_THREAD, &usage) == 0 ? usage.ru_nvcsw : -1;
}

} // namespace

void tst_clsSqliteStore::busyReadViewWaitsOnce()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A]
                          "V"="one")"));
    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(store.path()).constData(), &db), SQLITE_OK);
    // An exclusive transaction in rollback-journal mode keeps other connections from reading, even
    // one in the same process.
    QCOMPARE(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(backEnd.BeginRead(), 0); // the view takes its snapshot at its first read
    clsRegKey key;
    // The first read has to wait for the lock and gives up after about five seconds; the limit of
    // 4500 ms below leaves some room.
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A"), KEY_READ), ERROR_BUSY);
    const qint64 firstWait = timer.elapsed();
    const long pausesBefore = pausesSoFar();
    // The open failed, so the root is attached to have a handle for a second read inside the same
    // view.
    key.Attach(HKEY_CLASSES_ROOT);
    Variant names;
    QCOMPARE(key.EnumSubKeyNames(names), ERROR_BUSY);
    key.Detach();
    QCOMPARE(backEnd.BeginRead(), ERROR_BUSY); // entered no deeper: one EndRead ends the view
    QCOMPARE(backEnd.EndRead(), ERROR_BUSY);
    const long laterPauses = pausesSoFar() - pausesBefore;
    // The lock is released before the check that may leave the function, so a failure here does
    // not leave the file locked.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // The later calls waited no more: a wait pauses some 5000 times, and counting pauses, unlike
    // timing the calls, gives the same answer however busy the machine is.
    QVERIFY2(firstWait >= 4500 && laterPauses < 100,
             qPrintable(QStringLiteral("%1 ms, then %2 pauses").arg(firstWait).arg(laterPauses)));

    // Released: the next view reads at once.
    QCOMPARE(backEnd.BeginRead(), 0);
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A"), KEY_READ), 0);
    QCOMPARE(backEnd.EndRead(), 0);
}

void tst_clsSqliteStore::commitGivesTheTrueCode()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A]
                          "V"="old")"));
    const QString before = store.Dump();
    const qint64 counterBefore = counter();
    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    clsRegKey key;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A")), 0);
    QCOMPARE(backEnd.BeginTransaction(), 0);
    QCOMPARE(key.SetValue(Variant("new"), QStringLiteral("V")), 0);

    // A reader in the middle of its snapshot: the commit cannot take the file from it.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(store.path()).constData(), &db), SQLITE_OK);
    // A plain BEGIN takes no lock yet; the SELECT takes the shared lock, which then lasts until
    // COMMIT. The writer could prepare its changes beside it, but committing them needs the file
    // to itself.
    QCOMPARE(sqlite3_exec(db, "BEGIN; SELECT count(*) FROM regvalue", nullptr, nullptr, nullptr),
             SQLITE_OK);
    // The writes inside the unit had all returned 0, so the commit is the only place where the
    // caller can learn that nothing was stored.
    QCOMPARE(backEnd.CommitTransaction(), ERROR_BUSY);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    key.CloseReg();
    // The failed commit has undone the unit; it does not stay pending and complete once the reader
    // is gone.
    QCOMPARE(store.Dump(), before);
    QCOMPARE(counter(), counterBefore);
}

namespace {

// The rows that break the tree: a parent that does not exist, or a path that is not the
// parent's path and the key's own name.
QStringList brokenKeys(const QString &storePath)
{
    QStringList out;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        // A text takes the place of an empty list, so that a store that cannot be opened does not
        // pass as one without broken keys.
        return {QStringLiteral("cannot open the store")};
    }
    sqlite3_stmt *s = nullptr;
    // The left join keeps a key whose parent row is missing, with p.id as NULL. The root, id 0, is
    // exempt because it has no parent. For B below A the path must be A, a backslash and B;
    // directly below the root, whose path is empty, it must be the bare name.
    sqlite3_prepare_v2(db,
                       "SELECT k.folded FROM regkey k LEFT JOIN regkey p ON p.id=k.parent"
                       " WHERE k.id<>0 AND (p.id IS NULL OR k.folded<>CASE WHEN p.folded=''"
                       " THEN k.leaf ELSE p.folded || '\\' || k.leaf END)",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW)
        out.append(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
}

} // namespace

void tst_clsSqliteStore::createdKeysStayConsistent_data()
{
    // Steps: begin, commit, rollback; "new P" / "old P": CreateKey from the root, created or
    // opened; "under P C": CreateKey of C below an open P, created; "deltree P"; "delkey P N"
    // (DeleteKey of N below P); "recurse P N" (clsRegKey::RecurseDeleteKey, a nested unit).
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("keys"); // the store's keys afterwards
    // The expected keys are listed in the order the final walk gives them, so entries added to
    // this string have to follow it.
    const QString abc = QStringLiteral("A A\\B A\\B\\C");
    // The second create has to make A\B again before C. A row for C placed below the id of the
    // deleted A\B would be reported by brokenKeys().
    QTest::newRow("deleted key created again below, one unit")
        << QStringList{"begin", "new A\\B", "deltree A\\B", "new A\\B\\C", "commit"} << abc;
    // Creating D brings back the whole deleted line above it, which is why A\B\C is then expected
    // to be there already.
    QTest::newRow("deleted ancestor, one unit")
        << QStringList{"begin",          "new A\\B\\C", "deltree A",
                       "new A\\B\\C\\D", "old A\\B\\C", "commit"}
        << abc + " A\\B\\C\\D";
    QTest::newRow("DeleteKey of the key just created, one unit")
        << QStringList{"begin", "new A\\B", "delkey A B", "new A\\B\\C", "commit"} << abc;
    QTest::newRow("recursive delete (nested unit), then below it")
        << QStringList{"begin", "new A\\B\\C", "recurse A B", "new A\\B\\C", "commit"} << abc;
    // The rollback takes away A as well as A\B, so the next unit has to create the complete path.
    QTest::newRow("rolled back, then below it in the next unit")
        << QStringList{"begin", "new A\\B", "rollback", "begin", "new A\\B\\C", "commit"} << abc;
    QTest::newRow("rolled-back keys are created again")
        << QStringList{"begin", "new X",    "new X\\Y",    "rollback", "begin",
                       "new A", "new X\\Y", "new A\\B\\C", "commit"}
        << abc + " X X\\Y";
    // The counterpart of the rollback: after a commit A\B has to be found, and C goes below the
    // existing row.
    QTest::newRow("committed, then below it in the next unit")
        << QStringList{"begin", "new A\\B", "commit", "begin", "new A\\B\\C", "old A\\B", "commit"}
        << abc;
    // Paths are matched without regard to case, so only C is new in the third create. The final
    // comparison is made in capitals for the same reason.
    QTest::newRow("opened again in another case")
        << QStringList{"begin", "new A\\B", "old a\\b", "new a\\B\\c", "old A\\b\\C", "commit"}
        << abc;
    // A\BC begins with the text A\B but is its sibling, so C has to land below the right one of
    // the two.
    QTest::newRow("sibling that begins with the same name")
        << QStringList{"begin",     "new A\\B", "new A\\BC", "new A\\B\\C",
                       "old A\\BC", "old A\\B", "commit"}
        << abc + " A\\BC";
    QTest::newRow("below an open handle")
        << QStringList{"begin", "new A\\B", "under A\\B C", "under A D", "old A\\D", "commit"}
        << abc + " A\\D";
    QTest::newRow("without a unit")
        << QStringList{"new A\\B", "deltree A", "new A\\B\\C", "old A\\B"} << abc;
    // The unit creates A\X, then opens an older key, and then creates below each of them, so the
    // parent is not simply the last key touched.
    QTest::newRow("existing key, then below the key created before it")
        << QStringList{"begin",    "new A\\B",    "commit",      "begin", "new A\\X",
                       "old A\\B", "new A\\X\\Y", "new A\\B\\C", "commit"}
        << abc + " A\\X A\\X\\Y";
}

void tst_clsSqliteStore::createdKeysStayConsistent()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, keys);
    TempStore store;
    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    for (const QString &step : std::as_const(steps)) {
        // The words are split at spaces, so key names in the steps cannot contain any: "under A\B
        // C" is the verb, the open key and the new name.
        const QStringList words = step.split(QLatin1Char(' '));
        const QString &verb = words[0];
        // Each step has its own object, so no step works with the handle of the step before.
        clsRegKey key;
        quint32 disposition = 0;
        if (verb == QLatin1String("begin")) {
            QCOMPARE(backEnd.BeginTransaction(), 0);
        } else if (verb == QLatin1String("commit")) {
            QCOMPARE(backEnd.CommitTransaction(), 0);
        } else if (verb == QLatin1String("rollback")) {
            backEnd.RollbackTransaction();
        } else if (verb == QLatin1String("new") || verb == QLatin1String("old")) {
            QVERIFY2(key.CreateKey(HKEY_CLASSES_ROOT, words[1], REG_OPTION_NON_VOLATILE,
                                   KEY_ALL_ACCESS, &disposition) == 0,
                     qPrintable(step));
            // The disposition is checked besides the return code, because a create returns 0
            // whether it made the key or found it.
            QVERIFY2(disposition == (verb == QLatin1String("new") ? REG_CREATED_NEW_KEY
                                                                  : REG_OPENED_EXISTING_KEY),
                     qPrintable(step));
        } else if (verb == QLatin1String("under")) {
            clsRegKey child;
            QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, words[1]), 0);
            QVERIFY2(child.CreateKey(key.m_hKey, words[2], REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                     &disposition) == 0,
                     qPrintable(step));
            QCOMPARE(disposition, REG_CREATED_NEW_KEY);
        } else if (verb == QLatin1String("deltree")) {
            QCOMPARE(backEnd.DeleteTree(HKEY_CLASSES_ROOT, words[1]), 0);
        } else if (verb == QLatin1String("delkey") || verb == QLatin1String("recurse")) {
            QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, words[1]), 0);
            QCOMPARE(verb == QLatin1String("delkey") ? key.DeleteSubKey(words[2])
                                                     : key.RecurseDeleteKey(words[2]),
                     0);
        } else {
            // A misspelt verb in the table fails the test and is not passed over as a step that
            // does nothing.
            QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
    }
    // The checks below are to see what the file holds, so the store is opened anew after the last
    // step.
    clsSqliteStore::Instance().Reopen();
    QCOMPARE(brokenKeys(store.path()), QStringList());
    QStringList problems;
    bool recovered = false;
    // Two different checks are made: the query above tests how paths and parents agree, and
    // Check() must find no fault in the store as a whole.
    QCOMPARE(backEnd.Check(&problems, &recovered), 0);
    QStringList found;
    clsSqliteStore::TreeVisitor visitor;
    QStringList path;
    visitor.key = [&](int depth, QByteArrayView name) {
        // Keeps the names above the current key and drops those of the branch just left. After
        // A\B\C, a key D at depth 2 cuts the list to A and gives A\D. This relies on a parent
        // being visited before its children.
        path.resize(qMax(0, depth - 1));
        if (depth > 0) {
            path.append(QString::fromUtf8(name));
            found.append(path.join(QLatin1Char('\\')));
        }
        return true;
    };
    visitor.value = [](QByteArrayView, quint32, QByteArrayView) { return true; };
    QCOMPARE(backEnd.WalkTree(HKEY_CLASSES_ROOT, visitor), 0);
    QCOMPARE(found.join(QLatin1Char(' ')).toUpper(), keys.toUpper());
}

void tst_clsSqliteStore::subtreeDeleteLeavesSiblingsOfTheSameBeginning()
{
    // The subtree of A is A and the paths that go on with "\\"; AB, "A[" and "A]" (the
    // characters on either side of the separator) only begin with the same letter.
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A]
                          "V"="a"
                          [HKEY_CLASSES_ROOT\A\B]
                          "V"="a b"
                          [HKEY_CLASSES_ROOT\AB]
                          "V"="ab"
                          [HKEY_CLASSES_ROOT\AB\C]
                          "V"="ab c")"));
    // In code order [ is 0x5b, the backslash 0x5c and ] 0x5d, so a delete by a range of paths that
    // is one character too wide at either end would take one of these keys.
    for (const QString &name : {QStringLiteral("A["), QStringLiteral("A]")}) {
        clsRegKey key;
        QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, name), 0);
        QCOMPARE(key.SetValue(Variant(name), QStringLiteral("V")), 0);
    }
    // The path is given in lower case, so the delete also has to match regardless of case.
    QCOMPARE(clsSqliteStore::Instance().DeleteTree(HKEY_CLASSES_ROOT, QStringLiteral("a")), 0);
    clsSqliteStore::Instance().Reopen();
    // A and A\B are gone with their values, and the other four keys still have theirs. AB precedes
    // A[ because B is 0x42 and the bracket 0x5b.
    QCOMPARE(store.Dump(), QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_CLASSES_ROOT]\n\n"
                                          "[HKEY_CLASSES_ROOT\\AB]\n\"V\"=\"ab\"\n\n"
                                          "[HKEY_CLASSES_ROOT\\AB\\C]\n\"V\"=\"ab c\"\n\n"
                                          "[HKEY_CLASSES_ROOT\\A[]\n\"V\"=\"A[\"\n\n"
                                          "[HKEY_CLASSES_ROOT\\A]]\n\"V\"=\"A]\"\n\n"));
}

// The guiless main creates a QCoreApplication, so the tests need no display. The .moc file is
// included because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(tst_clsSqliteStore)
#include "tst_clsSqliteStore.moc"
