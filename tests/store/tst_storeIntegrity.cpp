/*
 * Damages, kills and misuses settings store files on purpose and checks that the store code and
 * the two command line tools either give back the right settings or fail with a reason that names
 * the store. A test fills a temporary store, closes the in-process back end with Reopen(), changes
 * the file from outside by raw bytes or SQL, then runs velreg or velconfig as child processes on
 * it and compares exit code, output and file bytes. Interrupted writes, a full disk and a
 * read-only file system come from environment settings that StoreProcess::Faults builds for the
 * child. The in-process back end is a singleton, so the order of loading, reopening and changing
 * the file matters in each test that mixes both. Comparing the file's bytes before and after shows
 * that a refused operation left it as it was.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include "SettingsFixture.h"
#include "StoreFileRows.h"
#include "StoreProcess.h"
#include "TempStore.h"
#include "clsRegFile.h"
#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "modChecksumVfs.h"
#include "modDocumentSave.h"
#include "modStoreUnit.h"

using StoreProcess::Result;
using StoreProcess::Run;

namespace {

// The build passes these paths in as macros. The first two programs are started as child
// processes; the third path goes to StoreProcess::Faults for the runs that are to be killed or
// refused a write.
const QString kVelreg = QStringLiteral(VELREG_PATH);
const QString kVelconfig = QStringLiteral(VELCONFIG_PATH);
const QString kStoreFault = QStringLiteral(STOREFAULT_PATH);

// First value of the first row. A query without rows gives -1, which is no valid page number or
// version, so a caller that compares the result fails instead of going on with a made-up page.
qint64 single(const QString &path, const char *sql)
{
    const QList<qint64> values = StoreFileColumn(path, sql);
    return values.isEmpty() ? -1 : values.first();
}

// A file that cannot be opened reads as empty, the same as an empty file. Tests that need to tell
// the two apart check QFile::exists() as well.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Overwrites the file in place, so it keeps its permissions. A short write counts as failure, and
// flush() brings out an error that would otherwise stay in QFile's buffer until the destructor,
// where nobody sees it.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size() && file.flush();
}

// The caller must make sure that four bytes exist from this offset on. Each byte goes through
// quint8 first: char may be signed, and a byte such as 0xF0 would otherwise spread its sign bit
// over the higher bytes. Bytes 00 00 10 02 give 4098.
quint32 bigEndian(const QByteArray &bytes, qsizetype at)
{
    return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16 |
           quint32(quint8(bytes[at + 2])) << 8 | quint32(quint8(bytes[at + 3]));
}

// A page on the free list that holds nothing (a leaf of the first trunk), 0 when none.
qint64 freeLeafPage(const QString &path)
{
    // Works on the raw bytes because SQL cannot name a free page: dbstat lists only pages that
    // belong to a table or index.
    const QByteArray file = readAll(path);
    // The SQLite header takes the first 100 bytes; the reads at 16, 17 and 32 below stay inside
    // it.
    if (file.size() < 100)
        return 0;
    // The header keeps the page size as two big-endian bytes: 0x10 0x00 gives 16 << 8 | 0 = 4096.
    const qint64 pageSize = (quint32(quint8(file[16])) << 8) | quint8(file[17]);
    // Offset 32 of the header holds the number of the first trunk page of the free list, 0 when
    // nothing is free.
    const quint32 trunk = bigEndian(file, 32);
    if (trunk == 0 || qint64(trunk) * pageSize > file.size())
        return 0;
    // Page numbers start at 1, so trunk 5 with 4096-byte pages begins at 4 * 4096 = 16384. A trunk
    // page holds the number of the next trunk, then its count of leaves, then the leaf numbers;
    // hence the count at +4 and the first leaf at +8.
    const qsizetype at = qsizetype((trunk - 1) * pageSize);
    return bigEndian(file, at + 4) > 0 ? bigEndian(file, at + 8) : 0;
}

// The settings of a machine with many providers, one with a value longer than a page.
QString machineReg()
{
    // The size matters: the flipped byte test needs an index with interior pages and a value with
    // overflow pages, and a small store has neither. The provider ids are the loop index as eight
    // hex digits, so 299 becomes 0000012b, and the 12000 characters of provider 7 do not fit a
    // 4096-byte page.
    QString reg = EngineOptionReg();
    for (int i = 0; i < 300; ++i)
        reg += ProviderReg(
            QStringLiteral("{%1-0000-4000-8000-000000000000}").arg(i, 8, 16, QLatin1Char('0')),
            QStringLiteral("Test.P%1").arg(i), QStringLiteral("Provider %1").arg(i), i % 2 == 0,
            i == 7 ? QString(12000, QLatin1Char('p')) : QStringLiteral("p%1").arg(i));
    return reg;
}

QStringList headless(const QString &runtime)
{
    // Entries have the form NAME=value. The runtime directory is the test's own, so a velconfig
    // started here does not use the one of the session that runs the tests.
    return {QStringLiteral("XDG_RUNTIME_DIR=") + runtime, QStringLiteral("QT_QPA_PLATFORM=")};
}

// Turns a store of this version into one as the version before the page checksums left it:
// the same tables and rows, no reserved bytes, user_version 3. (VACUUM keeps the reserve.)
bool makeUnchecked(const QString &path)
{
    // SQLite keeps a file's reserved bytes when it rewrites it, so the old form is built as a new
    // file and the rows are copied over. On failure the renamed original stays beside it and the
    // function returns false, which ends the calling test.
    const QString checked = path + QStringLiteral(".checked");
    if (!QFile::rename(path, checked))
        return false;
    sqlite3 *db = nullptr;
    // Opened without the checksum VFS, so the new file is created with no reserved bytes.
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK;
    // Once one statement has failed, the later ones are skipped and ok stays false, so a single
    // test of ok at the end covers the whole sequence.
    const auto exec = [&](const QByteArray &sql) {
        ok = ok && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    };
    exec("ATTACH '" + QFile::encodeName(checked) + "' AS checked");
    exec("BEGIN");
    // The statements are collected first and run after the query is finalized, so no read of the
    // schema is open while tables are being created. Appending copies the text, which SQLite keeps
    // valid only until the next step.
    QList<QByteArray> schema;
    sqlite3_stmt *s = nullptr;
    // type='index' is 0 for tables and 1 for indexes, so tables come first: an index cannot be
    // created before its table. Names starting with sqlite_ belong to SQLite, which refuses to
    // create them by hand.
    if (ok && sqlite3_prepare_v2(db,
                                 "SELECT sql FROM checked.sqlite_master WHERE sql IS NOT NULL"
                                 " AND name NOT LIKE 'sqlite_%' ORDER BY type='index'",
                                 -1, &s, nullptr) == SQLITE_OK)
        while (sqlite3_step(s) == SQLITE_ROW)
            schema.append(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    for (const QByteArray &sql : schema)
        exec(sql);
    // SELECT * is enough because both tables were created by the same statement and have their
    // columns in the same order. The ids are copied too, so the parent numbers in regkey still
    // point at the right rows.
    for (const char *table : {"regkey", "regvalue", "regmeta"})
        exec(QByteArray("INSERT INTO main.") + table + " SELECT * FROM checked." + table);
    exec("PRAGMA main.application_id=" + QByteArray::number(clsSqliteStore::kApplicationId));
    exec("PRAGMA main.user_version=" + QByteArray::number(clsSqliteStore::kUncheckedSchemaVersion));
    exec("COMMIT");
    // Comes after COMMIT because SQLite does not detach a database while a transaction is open.
    exec("DETACH checked");
    sqlite3_close(db);
    // Byte 20 of the SQLite header is the number of reserved bytes per page. Checking it here
    // proves that the test starts from a file that really has no room for checksums.
    return ok && QFile::remove(checked) && readAll(path).at(20) == 0;
}

// The store file opened for writing as another program would, keeping the checksums right;
// nullptr when it cannot be opened.
sqlite3 *openChecked(const QString &path)
{
    // The caller owns the handle and must close it before reading the file's bytes or starting a
    // child process. There is no create flag, so a missing file is an error and no empty database
    // appears in its place.
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE,
                        modChecksumVfs::Register()) == SQLITE_OK)
        return db;
    // SQLite usually hands out a handle even when opening fails, and it must be closed too;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return nullptr;
}

// A .reg file beside the store with these keys; "" when it could not be written.
QString regFile(const TempStore &store, const QString &keys)
{
    // The name is fixed, so a second call for the same store replaces the first file.
    const QString file = QDir(store.dirPath()).filePath(QStringLiteral("a.reg"));
    return writeFile(file, QStringLiteral("Windows Registry Editor Version 5.00\n\n") + keys)
               ? file
               : QString();
}

} // namespace

// Each test makes its own TempStore, so tests do not depend on each other's files; the runtime
// directory is what they share. QtTest runs a function with a matching _data function once per row
// of its table.
class tst_storeIntegrity : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flippedByteNeverReadsAsSettings_data();
    void flippedByteNeverReadsAsSettings();
    void helperSaveFailsOnADamagedPage();
    void uncheckedStoreIsReadThenUpgraded();
    void storeWithWideChecksumsKeepsThem();
    void killedUpgradeLeavesTheStoreIntact();
    void laterVersionIsRefused();
    void brokenStoreIsNamed_data();
    void brokenStoreIsNamed();
    void damagedUncheckedStoreFailsItsUpgrade();
    void walModeIsUndoneByTheNextWriter();
    void journalOfAnotherUserIsNamed();
    void readOnlyFileSystemIsNamedToEveryUser();
    void orphanKeyFailsTheExport();
    void brokenTreeIsNeverExported_data();
    void brokenTreeIsNeverExported();
    void unchangedImportLeavesTheFileAlone();
    void killedCreationLeavesNoStore();
    void storeMadeMeanwhileIsKept();

private:
    // Lives as long as the test object and is handed to velconfig runs through headless(). It is
    // removed with everything in it when the object goes.
    QTemporaryDir m_runtime;
};

// QtTest runs no test when this fails, so the others can use the directory without checking it
// again.
void tst_storeIntegrity::initTestCase()
{
    QVERIFY(m_runtime.isValid());
}

// Each row picks one kind of page by a dbstat query and says whether the store uses it. The
// queries must return at least one page, which is what the size of machineReg() is for.
void tst_storeIntegrity::flippedByteNeverReadsAsSettings_data()
{
    QTest::addColumn<QByteArray>("pages"); // the pages of that kind, from dbstat
    // True when a table, an index or the schema needs the page. The expected result of the velreg
    // export, the import and BeginTransaction() follows from this alone.
    QTest::addColumn<bool>("used");
    QTest::newRow("table leaf (values)")
        << QByteArray("SELECT pageno FROM dbstat WHERE name='regvalue' AND pagetype='leaf'")
        << true;
    QTest::newRow("table leaf (keys)")
        << QByteArray("SELECT pageno FROM dbstat WHERE name='regkey' AND pagetype='leaf'") << true;
    // An interior page exists only once the index has outgrown a single page; with few keys this
    // query would be empty and the test would stop at its check of the candidates.
    QTest::newRow("index interior")
        << QByteArray("SELECT pageno FROM dbstat WHERE name='regkey_order' AND "
                      "pagetype='internal'")
        << true;
    QTest::newRow("index leaf")
        << QByteArray("SELECT pageno FROM dbstat WHERE name='regkey_order' AND pagetype='leaf'")
        << true;
    // No table name is needed: the long provider value left in the store has overflow pages, and
    // those of the deleted Scratch value are free and no longer listed.
    QTest::newRow("overflow") << QByteArray("SELECT pageno FROM dbstat WHERE pagetype='overflow'")
                              << true;
    // Page 1 holds the file header and the schema, so its number is fixed and needs no lookup.
    QTest::newRow("page 1") << QByteArray("SELECT 1") << true;
    // The empty query tells the test to take a page from freeLeafPage(), since dbstat has none to
    // offer.
    QTest::newRow("free page") << QByteArray() << false;
}

// Every reader either fails with the corruption code, naming the store, or gives exactly what
// it gave before the flip; velreg check finds every flip in a page in use.
void tst_storeIntegrity::flippedByteNeverReadsAsSettings()
{
    QFETCH(QByteArray, pages);
    QFETCH(bool, used);
    TempStore store;
    // Scratch is loaded only to be deleted again. Its 30000 bytes spread over several pages, so
    // the free list gets a trunk page that has at least one leaf; a single freed page would be a
    // trunk without leaves, and freeLeafPage() would return 0.
    QVERIFY(store.Load(machineReg() + QStringLiteral("[HKEY_CLASSES_ROOT\\Scratch]\n\"Big\"=hex:") +
                       QString(QByteArray(30000, '\x5a').toHex(',')) + QLatin1Char('\n')));
    // Its pages go to the free list, where nothing reads them.
    QString error;
    QVERIFY2(clsRegFile::Delete(QStringLiteral("HKEY_CLASSES_ROOT\\Scratch"), &error),
             qPrintable(error));
    // Done before the children run and before the file is overwritten, so the in-process back end
    // does not carry an open database across the change.
    clsSqliteStore::Instance().Reopen();
    const QString xml = QDir(store.dirPath()).filePath(QStringLiteral("settings.xml"));
    // Both outputs are recorded while the file is still whole. They are what judge() later
    // compares a successful run with.
    const Result baseline =
        Run(kVelconfig, {QStringLiteral("export"), xml}, store.path(), headless(m_runtime.path()));
    QCOMPARE(baseline.exitCode, 0);
    const QByteArray baselineXml = readAll(xml);
    const Result baselineReg =
        Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, store.path());
    QCOMPARE(baselineReg.exitCode, 0);

    const QList<qint64> candidates = pages.isEmpty() ? QList<qint64>{freeLeafPage(store.path())}
                                                     : StoreFileColumn(store.path(), pages);
    // Catches an empty dbstat result as well as the 0 that stands for no free leaf, both of which
    // would lead to a wrong offset below.
    QVERIFY(!candidates.isEmpty() && candidates.first() > 0);
    // Takes one from the middle of the list, not the first: with five candidates it is index 2.
    const qint64 page = candidates[candidates.size() / 2];
    const qint64 pageSize = single(store.path(), "PRAGMA page_size");
    QByteArray bytes = readAll(store.path());
    // Flips one bit in the middle of the page and leaves the file's size alone. Page 3 with
    // 4096-byte pages is changed at 2 * 4096 + 2048 = 10240. The spot may hold a row or unused
    // space; the result has to be the same, because the checksum covers the page and not single
    // rows.
    bytes[qsizetype((page - 1) * pageSize + pageSize / 2)] ^= 0x04;
    QVERIFY(writeAll(store.path(), bytes));
    const QString damaged = QStringLiteral("page %1 does not hold what was written").arg(page);

    // A failure names the store and the page; a success is the same as before.
    const auto judge = [&](const char *reader, const Result &r, const QByteArray &output,
                           const QByteArray &expected) -> QString {
        // Gives back the complaint as text, empty when all is well. A QVERIFY in here would leave
        // only the lambda, and the test would carry on after the failure.
        if (r.exitCode == 0)
            return output == expected
                       ? QString()
                       : QLatin1String(reader) + QLatin1String(": exit 0 with different content");
        // Both the path and the page number must be in the message, so a failure for some
        // unrelated reason does not pass as a detected flip.
        if (r.exitCode == 1 && r.err.contains(store.path()) && r.err.contains(damaged))
            return QString();
        return QLatin1String(reader) + QLatin1String(": ") + r.err;
    };
    // The baseline export left this file. It has to go first, or a stale copy would look like the
    // output of the next run.
    QFile::remove(xml);
    const Result velregExport =
        Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, store.path());
    QString problem = judge("velreg export", velregExport, velregExport.out, baselineReg.out);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const Result velconfigExport =
        Run(kVelconfig, {QStringLiteral("export"), xml}, store.path(), headless(m_runtime.path()));
    problem = judge("velconfig export", velconfigExport, readAll(xml), baselineXml);
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    // A failed export must not leave a partial document that someone could take for a backup.
    if (velconfigExport.exitCode != 0)
        QVERIFY(!QFile::exists(xml));
    // The import gets the document made before the damage, so the input is whole and a failure can
    // come only from the store.
    QVERIFY(writeAll(xml, baselineXml));
    const Result velconfigImport =
        Run(kVelconfig, {QStringLiteral("import"), xml}, store.path(), headless(m_runtime.path()));
    // Here the compared content is the store itself. The document holds the settings the store
    // already has, so an import that succeeds must leave the damaged file byte for byte as it was.
    problem = judge("velconfig import", velconfigImport, bytes, readAll(store.path()));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const bool exportFailed = velregExport.exitCode != 0;
    // What each reader accepts: velreg export reads every page of these kinds and a write
    // verifies the whole file first, so both fail on any page in use; velconfig export reads
    // only what its load needs (not every index) and may succeed, with the same content. Nothing
    // but the check reads a free page, and the check reads every page.
    QCOMPARE(exportFailed, used);
    QCOMPARE(velconfigImport.exitCode, used ? 1 : 0);
    // On a page in use velconfig export may go either way, and judge() has already accepted both
    // outcomes; on a free page it has no reason to fail.
    if (!used)
        QCOMPARE(velconfigExport.exitCode, 0);
    // The code itself, not only its text.
    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    // Makes the back end open the file anew, now with the flipped bit in it.
    backEnd.Reopen();
    const qint32 began = backEnd.BeginTransaction();
    // A transaction that began has to be ended; one that failed to begin has nothing to roll back.
    if (began == ERROR_SUCCESS)
        backEnd.RollbackTransaction();
    QCOMPARE(began, used ? ERROR_REGISTRY_CORRUPT : ERROR_SUCCESS);
    if (used)
        QVERIFY2(backEnd.FailureText(began).contains(damaged),
                 qPrintable(backEnd.FailureText(began)));
    QStringList problems;
    bool recovered = false;
    // Expected for the free page too, unlike the results above: the check is the one operation
    // that looks at pages nothing refers to.
    QCOMPARE(backEnd.Check(&problems, &recovered), ERROR_REGISTRY_CORRUPT);
    backEnd.Reopen();
    const Result check = Run(kVelreg, {QStringLiteral("check")}, store.path());
    QCOMPARE(check.exitCode, 1);
    QVERIFY2(check.err.contains(damaged) && check.err.contains(store.path()),
             qPrintable(check.err));
    // No reader changed the damaged file: it is there to be checked and salvaged.
    QCOMPARE(readAll(store.path()), bytes);
}

// The privileged helper's Save reads the store as the window does: a page that fails its
// checksum fails it, and nothing is written.
void tst_storeIntegrity::helperSaveFailsOnADamagedPage()
{
    TempStore store;
    QVERIFY(store.Load(machineReg()));
    clsSqliteStore::Instance().Reopen();
    const QString xml = QDir(store.dirPath()).filePath(QStringLiteral("settings.xml"));
    QCOMPARE(
        Run(kVelconfig, {QStringLiteral("export"), xml}, store.path(), headless(m_runtime.path()))
            .exitCode,
        0);
    // The document is exactly what the store held before the damage. The save has to fail all the
    // same, since it reads the store before it can tell whether anything differs.
    const QByteArray document = readAll(xml);
    const QList<qint64> pages = StoreFileColumn(
        store.path(), "SELECT pageno FROM dbstat WHERE name='regvalue' AND pagetype='leaf'");
    QVERIFY(!pages.isEmpty());
    const qint64 page = pages[pages.size() / 2];
    QByteArray bytes = readAll(store.path());
    // Assumes pages of 4096 bytes. Page 4 is changed at 3 * 4096 + 2048 = 14336.
    bytes[qsizetype((page - 1) * 4096 + 2048)] ^= 0x10;
    QVERIFY(writeAll(store.path(), bytes));
    clsSqliteStore::Instance().Reopen();
    qint64 change = 0;
    QString error;
    // Any result but Saved is accepted; the message below proves that the damaged page was the
    // cause.
    QVERIFY(SaveSettingsDocument(document, -1, &change, &error) != PrivilegedSave::Result::Saved);
    QVERIFY2(error.contains(QStringLiteral("page %1 does not hold").arg(page)) &&
                 error.contains(store.path()),
             qPrintable(error));
    clsSqliteStore::Instance().Reopen();
    QCOMPARE(readAll(store.path()), bytes);
}

// Stores made before the checksums were cut to 4 bytes carry 8: they are read, written and
// checked as they are, and keep their 8 bytes.
void tst_storeIntegrity::storeWithWideChecksumsKeepsThem()
{
    TempStore store;
    QVERIFY(store.Load(StandardReg()));
    // Taken in process before the layout changes; the velreg export after the rewrite must give
    // the same text.
    const QString dump = store.Dump();
    clsSqliteStore::Instance().Reopen();
    {
        // The block closes this connection before the file's header is read and other processes
        // open the store.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open_v2(QFile::encodeName(store.path()).constData(), &db,
                                 SQLITE_OPEN_READWRITE, modChecksumVfs::Register()),
                 SQLITE_OK);
        // The control only asks for the new reserve; it takes effect when VACUUM rebuilds the
        // file. The two calls must therefore come in this order and on the same connection.
        int reserve = modChecksumVfs::kWideReserveBytes;
        QCOMPARE(sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Byte 20 of the header is the reserve per page, so this shows that VACUUM applied the wider
    // one. The same check after the import shows that a write does not narrow it.
    QCOMPARE(int(readAll(store.path()).at(20)), modChecksumVfs::kWideReserveBytes);

    Result r = Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, store.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QString::fromUtf8(r.out), dump);
    const QString file =
        regFile(store, QStringLiteral("[HKEY_CLASSES_ROOT\\Added]\n\"V\"=\"x\"\n"));
    QVERIFY(!file.isEmpty());
    r = Run(kVelreg, {QStringLiteral("import"), file}, store.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(int(readAll(store.path()).at(20)), modChecksumVfs::kWideReserveBytes);
    r = Run(kVelreg, {QStringLiteral("check")}, store.path());
    QCOMPARE(r.exitCode, 0);

    const qint64 page =
        single(store.path(), "SELECT min(pageno) FROM dbstat WHERE name='regvalue' AND "
                             "pagetype='leaf'");
    // Refuses page 1, which holds the schema, and the -1 that single() gives for an empty result.
    QVERIFY(page > 1);
    // Page numbers start at 1, so page * 4096 is the end of the page and the checksum lies just
    // before it. For page 5 the changed byte is at 20480 - 8 = 20472.
    QByteArray bytes = readAll(store.path());
    // The first byte of the 8-byte checksum: no longer SQLite's in a 4-byte store.
    bytes[page * 4096 - modChecksumVfs::kWideReserveBytes] ^= 0x01;
    QVERIFY(writeAll(store.path(), bytes));
    r = Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, store.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(
        r.err.contains(QStringLiteral("page %1 does not hold what was written there").arg(page)),
        qPrintable(r.err));
}

// Follows one store from the form without checksums to the current one: a process that cannot
// write reads it and leaves it alone, and the first one that writes converts it as part of its
// import.
void tst_storeIntegrity::uncheckedStoreIsReadThenUpgraded()
{
    TempStore store;
    QVERIFY(store.Load(StandardReg()));
    const QString dump = store.Dump();
    clsSqliteStore::Instance().Reopen();
    QVERIFY(makeUnchecked(store.path()));
    // The reference for the read-only run: a reader that began the upgrade would change these
    // bytes.
    const QByteArray unchecked = readAll(store.path());

    // A process that may not write it reads it as it is and leaves it so.
    const QStringList readOnly =
        StoreProcess::Faults(kStoreFault, store.path(), {QStringLiteral("VEL_FAULT_READONLY=1")});
    // Runs with writes refused as on a read-only file system, so the export has to cope with the
    // old layout and cannot convert it first.
    Result r =
        Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, store.path(), readOnly);
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QString::fromUtf8(r.out), dump);
    QCOMPARE(readAll(store.path()), unchecked);

    // The first writer upgrades it, every value kept, every page checksummed.
    const QString file =
        regFile(store, QStringLiteral("[HKEY_CLASSES_ROOT\\Added]\n\"V\"=\"x\"\n"));
    QVERIFY(!file.isEmpty());
    r = Run(kVelreg, {QStringLiteral("import"), file}, store.path());
    QCOMPARE(r.exitCode, 0);
    // Version and reserved bytes are checked separately: a version number raised without the space
    // for checksums would claim a protection the pages lack.
    QCOMPARE(single(store.path(), "PRAGMA user_version"), qint64(clsSqliteStore::kSchemaVersion));
    QCOMPARE(int(readAll(store.path()).at(20)), modChecksumVfs::kReserveBytes);
    QList<quint32> bad;
    QString error;
    // The return value tells whether the file could be examined at all; pages with a wrong
    // checksum are in the list. Both have to be checked, since an unreadable file would also leave
    // the list empty.
    QVERIFY2(modChecksumVfs::VerifyFile(store.path(), &bad, &error), qPrintable(error));
    QVERIFY(bad.isEmpty());
    clsSqliteStore::Instance().Reopen();
    // Keys are dumped in sorted order, so Added belongs directly in front of CLSID. The search
    // text ends with the bracket and so matches the heading of CLSID itself and not those of its
    // subkeys. The copy is needed because replace() changes the string it is called on.
    QCOMPARE(store.Dump(),
             QString(dump).replace(QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID]"),
                                   QStringLiteral("[HKEY_CLASSES_ROOT\\Added]\n\"V\"=\"x\"\n\n"
                                                  "[HKEY_CLASSES_ROOT\\CLSID]")));
}

// Killed at every write of the upgrade and the import after it: the store holds either the old
// settings or the new ones, readable, and checksummed once it says version 4.
void tst_storeIntegrity::killedUpgradeLeavesTheStoreIntact()
{
    TempStore store;
    QVERIFY(store.Load(StandardReg()));
    const QString before = store.Dump();
    clsSqliteStore::Instance().Reopen();
    QVERIFY(makeUnchecked(store.path()));
    const QByteArray unchecked = readAll(store.path());
    const QString file =
        regFile(store, QStringLiteral("[HKEY_CLASSES_ROOT\\Added]\n\"V\"=\"x\"\n"));
    QVERIFY(!file.isEmpty());
    int kills = 0;
    // Each round kills the import one write later than the last, starting from the same old file.
    // The first round that runs to its end has passed the last write, so the loop stops there and
    // the number of writes need not be known.
    for (int n = 1; n < 400; ++n) {
        QVERIFY(writeAll(store.path(), unchecked));
        // A journal left by the previous kill would be rolled back into the restored file on the
        // next open and would mix two rounds.
        QFile::remove(store.path() + QStringLiteral("-journal"));
        const Result r =
            Run(kVelreg, {QStringLiteral("import"), file}, store.path(),
                StoreProcess::Faults(kStoreFault, store.path(),
                                     {QStringLiteral("VEL_FAULT_KILL_AFTER=%1").arg(n)}));
        // Not killed means that the import had fewer than n writes, and then it must have worked.
        if (!r.killed) {
            QCOMPARE(r.exitCode, 0);
            break;
        }
        ++kills;
        // A process that may write the store recovers it as it opens it.
        const Result after =
            Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, store.path());
        QCOMPARE(after.exitCode, 0);
        const QString text = QString::fromUtf8(after.out);
        QVERIFY2(text == before || text.contains(QStringLiteral("[HKEY_CLASSES_ROOT\\Added]")),
                 qPrintable(QStringLiteral("killed at write %1").arg(n)));
        // Looked at after the export, which has recovered the file by then. A file that already
        // carries the new version must have valid checksums throughout; one still on the old
        // version has none to verify.
        if (single(store.path(), "PRAGMA user_version") == clsSqliteStore::kSchemaVersion) {
            QList<quint32> bad;
            QString error;
            QVERIFY(modChecksumVfs::VerifyFile(store.path(), &bad, &error));
            QVERIFY2(bad.isEmpty(), qPrintable(QStringLiteral("killed at write %1").arg(n)));
        }
    }
    // Guards against a run in which the kill never took effect: the loop would end in its first
    // round and prove nothing.
    QVERIFY(kills > 3);
}

// A store with a higher version number is refused for reading and for writing, and stays as it is.
void tst_storeIntegrity::laterVersionIsRefused()
{
    TempStore store;
    QVERIFY(store.Load(StandardReg()));
    clsSqliteStore::Instance().Reopen();
    // Going through the checksum VFS keeps page 1 valid after the change. With a plain connection
    // the store would be refused as damaged and the version check would not be reached.
    sqlite3 *db = openChecked(store.path());
    QVERIFY(db);
    // One above the current version 4, the smallest number that counts as later.
    QCOMPARE(sqlite3_exec(db, "PRAGMA user_version=5", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    const QByteArray bytes = readAll(store.path());
    clsRegKey key;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID"), KEY_READ),
             ERROR_REVISION_MISMATCH);
    // Creating a key must fail with the same code as opening one, so a write does not take the
    // store for one it may convert.
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("New")), ERROR_REVISION_MISMATCH);
    const QString text = clsSqliteStore::Instance().FailureText(ERROR_REVISION_MISMATCH);
    QVERIFY2(text.contains(QStringLiteral("later version")) && text.contains(store.path()),
             qPrintable(text));
    QCOMPARE(readAll(store.path()), bytes);
}

// Each row names a way to spoil the store and the reasons expected from reads and from writes. The
// test turns the kind into a change of the bytes, a new database or an environment for the child.
void tst_storeIntegrity::brokenStoreIsNamed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("readReason");  // what a read says, "" when it succeeds
    QTest::addColumn<QString>("writeReason"); // what an import says, "" when it succeeds
    // velreg check points past itself, to salvage; the others to the check.
    const QString damagedAdvice = QStringLiteral("run \"velreg ");
    QTest::newRow("no store file: reads see no settings, a write makes the store")
        << "missing"
        << "the store file does not exist"
        << "";
    QTest::newRow("no folder") << "nofolder"
                               << "the folder of the store does not exist"
                               << "the folder of the store does not exist";
    QTest::newRow("0-byte file") << "empty"
                                 << "the store file is empty (0 bytes)"
                                 << "the store file is empty (0 bytes)";
    QTest::newRow("1-byte file") << "one"
                                 << "the store file is only 1 byte long"
                                 << "the store file is only 1 byte long";
    QTest::newRow("file cut short") << "truncated"
                                    << "it is cut short"
                                    << "it is cut short";
    QTest::newRow("not SQLite") << "junk"
                                << "the store file is not an SQLite database"
                                << "the store file is not an SQLite database";
    QTest::newRow("SQLite, not ours") << "foreign"
                                      << "the file is not a VelConfig settings store"
                                      << "the file is not a VelConfig settings store";
    // Creating and dropping a table leaves a database with no tables that is still another
    // program's file. It has to be told apart from the blank one below, which a write may turn
    // into a store.
    QTest::newRow("SQLite without tables, once with one")
        << "dropped"
        << "the file is not a VelConfig settings store"
        << "the file is not a VelConfig settings store";
    // This and the missing file are the rows where a read fails and a velreg import succeeds.
    // velconfig import fails here too, because it reads the store first.
    QTest::newRow("SQLite of one empty page: reads refuse, a write makes the store")
        << "blank"
        << "the file is not a VelConfig settings store"
        << "";
    QTest::newRow("a damaged page") << "page"
                                    << "(its checksum does not match); " + damagedAdvice
                                    << "(its checksum does not match); " + damagedAdvice;
    QTest::newRow("read-only file system: reads work") << "readonly"
                                                       << ""
                                                       << "the store is on a read-only file system";
    QTest::newRow("full disk: reads work") << "full"
                                           << ""
                                           << "the disk is full";
}

// Spoils a store in the way the row names, then runs the reading commands, velconfig import and
// velreg import on it in that order. velreg import comes last because it creates the store in the
// missing and blank rows, and the runs before it must still find the original state.
void tst_storeIntegrity::brokenStoreIsNamed()
{
    QFETCH(QString, kind);
    QFETCH(QString, readReason);
    QFETCH(QString, writeReason);
    // The settings velconfig import is given, from a healthy store of their own.
    QTemporaryDir settings;
    const QString xmlIn = settings.filePath(QStringLiteral("in.xml"));
    {
        // This store is gone at the end of the block, before the one under test is made.
        TempStore source;
        QVERIFY(source.Load(StandardReg()));
        clsSqliteStore::Instance().Reopen();
        QCOMPARE(Run(kVelconfig, {QStringLiteral("export"), xmlIn}, source.path(),
                     headless(m_runtime.path()))
                     .exitCode,
                 0);
    }
    // A change, so that the import writes.
    QByteArray changed = readAll(xmlIn);
    // Without this check a changed default would make the replacement below do nothing, and the
    // import would have nothing to write.
    QVERIFY(changed.contains("<m_lLogLevel>2</m_lLogLevel>"));
    // An import that changes nothing does not touch the file, so on a full disk or a read-only
    // file system it would succeed. The new log level forces a write that can fail.
    QVERIFY(writeAll(
        xmlIn, changed.replace("<m_lLogLevel>2</m_lLogLevel>", "<m_lLogLevel>3</m_lLogLevel>")));
    TempStore store;
    QString path = store.path();
    QStringList env = headless(m_runtime.path());
    // Holds the extra settings for the importing runs. The exports and the check use env, so a row
    // that refuses writes does so only for the imports.
    QStringList writeEnv = env;
    if (kind == QLatin1String("nofolder")) {
        // The folder is not created, so neither a read nor a write has a place for the file.
        path = QDir(store.dirPath()).filePath(QStringLiteral("gone/registry.db"));
    } else if (kind != QLatin1String("missing")) {
        QVERIFY(store.Load(StandardReg()));
        clsSqliteStore::Instance().Reopen();
    }
    // Empty for the missing file and the missing folder; the comparisons with it later hold
    // because readAll() gives the same for a file that does not exist.
    QByteArray bytes = readAll(path);
    // These branches change the copy in memory, which is written back further down, or only extend
    // the environment. Cutting 4096 bytes removes the last page while the header still counts it.
    if (kind == QLatin1String("empty"))
        bytes.clear();
    else if (kind == QLatin1String("one"))
        bytes.truncate(1);
    else if (kind == QLatin1String("truncated"))
        bytes.truncate(bytes.size() - 4096);
    else if (kind == QLatin1String("junk"))
        bytes = QByteArray(8192, 'j');
    else if (kind == QLatin1String("page"))
        bytes[(single(path, "SELECT pageno FROM dbstat WHERE name='regvalue'") - 1) * 4096 + 100] ^=
            0x01;
    else if (kind == QLatin1String("readonly"))
        writeEnv +=
            StoreProcess::Faults(kStoreFault, path, {QStringLiteral("VEL_FAULT_READONLY=1")});
    else if (kind == QLatin1String("full"))
        writeEnv += StoreProcess::Faults(
            kStoreFault, path,
            {QStringLiteral("VEL_FAULT_FAIL_AT=1"), QStringLiteral("VEL_FAULT_ERROR=ENOSPC")});
    // These kinds are real SQLite files, so SQLite makes them. VACUUM on a new database writes a
    // file of one page without any table.
    const char *foreignSql = kind == QLatin1String("foreign")   ? "CREATE TABLE contacts(name TEXT)"
                             : kind == QLatin1String("dropped") ? "CREATE TABLE t(x); DROP TABLE t"
                             : kind == QLatin1String("blank")   ? "VACUUM"
                                                                : nullptr;
    // The store loaded earlier is removed first, so the new database starts from nothing. Its
    // bytes then replace the copy, because the later comparisons need what is on the disk now.
    if (foreignSql) {
        QFile::remove(path);
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, foreignSql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        bytes = readAll(path);
    } else if (kind != QLatin1String("missing") && kind != QLatin1String("nofolder")) {
        QVERIFY(writeAll(path, bytes));
    }
    // Output goes into a folder of its own, apart from the store and its journal.
    const QString dir = QDir(store.dirPath()).filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(dir));
    const QString xml = QDir(dir).filePath(QStringLiteral("settings.xml"));
    const QString reg = QDir(dir).filePath(QStringLiteral("a.reg"));
    // The additional New key makes sure that this import differs from the loaded store and has to
    // write.
    QVERIFY(writeFile(reg, QStringLiteral("Windows Registry Editor Version 5.00\n\n") +
                               StandardReg() + QStringLiteral("[HKEY_CLASSES_ROOT\\New]\n")));

    // A failure says why, with the store's path; nothing of a failed run is left behind.
    const auto expect = [&](const Result &r, const QString &reason, const char *what) {
        // A failed check in here leaves just the lambda: QtTest marks the test as failed and the
        // remaining commands still run.
        if (reason.isEmpty()) {
            QVERIFY2(r.exitCode == 0,
                     qPrintable(QLatin1String(what) + QLatin1String(": ") + r.err));
            return;
        }
        QVERIFY2(r.exitCode == 1 && r.err.contains(reason) && r.err.contains(path),
                 qPrintable(QLatin1String(what) + QLatin1String(": ") + r.err));
    };
    // For a missing store velreg export may print text although it fails, so its output is not
    // required to be empty in this row.
    const bool exportsEmpty = kind == QLatin1String("missing");
    Result r = Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, path, env);
    expect(r, readReason, "velreg export");
    QVERIFY(exportsEmpty || readReason.isEmpty() || r.out.isEmpty());
    r = Run(kVelconfig, {QStringLiteral("export"), xml}, path, env);
    // velconfig sees a missing store as one without settings: it cannot export them.
    expect(r, readReason, "velconfig export");
    // The document exists exactly when the export succeeded; a failed one leaves no file.
    QCOMPARE(QFile::exists(xml), readReason.isEmpty());
    r = Run(kVelreg, {QStringLiteral("check")}, path, env);
    expect(r, readReason, "velreg check");
    // velconfig import reads the store first: a store that cannot be read fails it as a read.
    r = Run(kVelconfig, {QStringLiteral("import"), xmlIn}, path, writeEnv);
    // The import reads before it writes, so where both would fail the reason of the read is the
    // one reported.
    const QString importReason = readReason.isEmpty() ? writeReason : readReason;
    expect(r, importReason, "velconfig import");
    if (!importReason.isEmpty()) {
        // A failed import must not have created a store where there was none.
        QCOMPARE(QFile::exists(path),
                 kind != QLatin1String("missing") && kind != QLatin1String("nofolder"));
        QCOMPARE(readAll(path), bytes);
        // With the disk full, the cleanup of the journal may not have happened either, so that row
        // allows one to remain.
        QVERIFY(!QFile::exists(path + QStringLiteral("-journal")) || kind == QLatin1String("full"));
    }
    r = Run(kVelreg, {QStringLiteral("import"), reg}, path, writeEnv);
    expect(r, writeReason, "velreg import");
    if (!writeReason.isEmpty()) {
        QCOMPARE(readAll(path), bytes);
        QVERIFY(!QFile::exists(path + QStringLiteral("-journal")) || kind == QLatin1String("full"));
    }
}

// The upgrade reads every page: damage it finds fails the operation, and the store stays.
void tst_storeIntegrity::damagedUncheckedStoreFailsItsUpgrade()
{
    TempStore store;
    QVERIFY(store.Load(machineReg()));
    clsSqliteStore::Instance().Reopen();
    // The old form has to be made while the store is whole, because copying the rows reads them
    // all and would fail on damaged pages.
    QVERIFY(makeUnchecked(store.path()));
    // More than three pages are damaged, so the result does not hang on one lucky spot. There are
    // no checksums to notice it here; the copying of the rows has to.
    QVERIFY(StoreProcess::CorruptValuePages(store.path()) > 3);
    const QByteArray bytes = readAll(store.path());
    const QString file = regFile(store, QStringLiteral("[HKEY_CLASSES_ROOT\\B]\n"));
    QVERIFY(!file.isEmpty());
    const Result r = Run(kVelreg, {QStringLiteral("import"), file}, store.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("corrupt")) && r.err.contains(store.path()),
             qPrintable(r.err));
    QCOMPARE(readAll(store.path()), bytes);
}

// A store another program put in WAL mode gets its rollback journal back from the next writer,
// and a reader that may not write it is told why it cannot read it meanwhile.
void tst_storeIntegrity::walModeIsUndoneByTheNextWriter()
{
    TempStore store;
    QVERIFY(store.Load(StandardReg()));
    clsSqliteStore::Instance().Reopen();
    sqlite3 *db = openChecked(store.path());
    QVERIFY(db);
    // The mode is stored in the file header, so it outlasts this connection. Closing the last
    // connection writes the log back into the store and removes it.
    QCOMPARE(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    // Byte 18 of the SQLite header is 2 for WAL and 1 for a rollback journal; the same byte is
    // looked at again after the import.
    QCOMPARE(int(readAll(store.path()).at(18)), 2);

    // Reading in WAL mode needs files beside the store that this process may not create, so the
    // export fails and has to say so instead of reporting damage.
    Result r = Run(
        kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, store.path(),
        StoreProcess::Faults(kStoreFault, store.path(), {QStringLiteral("VEL_FAULT_READONLY=1")}));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("WAL mode")) && r.err.contains(store.path()),
             qPrintable(r.err));
    const QString file = regFile(store, QStringLiteral("[HKEY_CLASSES_ROOT\\B]\n"));
    QVERIFY(!file.isEmpty());
    r = Run(kVelreg, {QStringLiteral("import"), file}, store.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(int(readAll(store.path()).at(18)), 1);
    QVERIFY(!QFile::exists(store.path() + QStringLiteral("-wal")));
    // The same read-only run as before now succeeds, which shows that the journal mode was what
    // stood in its way.
    r = Run(
        kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, store.path(),
        StoreProcess::Faults(kStoreFault, store.path(), {QStringLiteral("VEL_FAULT_READONLY=1")}));
    QCOMPARE(r.exitCode, 0);
}

// In a folder where only a file's owner may remove it, the journal of another user's killed
// write is named as what stops this user, not as a missing right to write.
void tst_storeIntegrity::journalOfAnotherUserIsNamed()
{
    const StoreProcess::Unprivileged as = StoreProcess::unprivileged();
    if (!as.skipReason.isEmpty())
        QSKIP(qPrintable(as.skipReason));
    // Only root can leave a journal that it owns and then run the tools as another user.
    if (::geteuid() != 0)
        QSKIP("needs root to leave a journal of another user");
    TempStore store;
    QVERIFY(store.Load(StandardReg()));
    clsSqliteStore::Instance().Reopen();
    // The store itself is writable for all, so the other user can be stopped only by the journal
    // and not by the rights of the file.
    QVERIFY(QFile::setPermissions(store.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ReadGroup | QFile::WriteGroup |
                                                    QFile::ReadOther | QFile::WriteOther));
    // 01777 lets everyone create files in the folder, while the sticky bit allows only a file's
    // owner, the folder's owner or root to remove it. The other user therefore cannot clear the
    // journal.
    QCOMPARE(::chmod(QFile::encodeName(store.dirPath()).constData(), 01777), 0);
    const QString file = regFile(store, QStringLiteral("[HKEY_CLASSES_ROOT\\B]\n\"V\"=\"x\"\n"));
    QVERIFY(!file.isEmpty());
    // The other user imports the same file and must be able to read it.
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::ReadOther));
    // Killed at an early write, the import leaves a journal owned by root. The two checks below
    // make sure that this happened, since without a journal the rest would prove nothing.
    const Result killed = Run(kVelreg, {QStringLiteral("import"), file}, store.path(),
                              StoreProcess::Faults(kStoreFault, store.path(),
                                                   {QStringLiteral("VEL_FAULT_KILL_AFTER=3")}));
    QVERIFY(killed.killed);
    QVERIFY(QFileInfo(store.path() + QStringLiteral("-journal")).size() > 0);
    // A reader gets by while the journal is not yet hot; a writer must clear it first.
    const Result read =
        Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, store.path(), {}, &as);
    const Result write = Run(kVelreg, {QStringLiteral("import"), file}, store.path(), {}, &as);
    const Result salvage =
        Run(kVelreg, {QStringLiteral("salvage"), QStringLiteral("-")}, store.path(), {}, &as);
    QVERIFY(salvage.out.isEmpty());
    // The export is the only one that may succeed; if it fails, it must give the same reason as
    // the others.
    for (const Result *r : {&read, &write, &salvage}) {
        if (r == &read && r->exitCode == 0)
            continue;
        QCOMPARE(r->exitCode, 1);
        QVERIFY2(r->err.contains(QStringLiteral("interrupted write of user 0")) &&
                     r->err.contains(QStringLiteral("velreg check")),
                 qPrintable(r->err));
    }
    QCOMPARE(write.exitCode, 1);
    // The check runs as root, which owns the journal and may remove it. This confirms that the
    // advice in the message works.
    const Result check = Run(kVelreg, {QStringLiteral("check")}, store.path());
    QCOMPARE(check.exitCode, 0);
}

// On a read-only file system the reason is the file system, for a user without the right to
// write the store as much as for root.
void tst_storeIntegrity::readOnlyFileSystemIsNamedToEveryUser()
{
    const StoreProcess::Unprivileged as = StoreProcess::unprivileged();
    if (!as.skipReason.isEmpty())
        QSKIP(qPrintable(as.skipReason));
    TempStore store;
    QVERIFY(store.Load(StandardReg()));
    clsSqliteStore::Instance().Reopen();
    // The other user may enter the folder and read the store but not write there. Two reasons then
    // apply to that user, and the message must give the file system rather than the missing right.
    QCOMPARE(::chmod(QFile::encodeName(store.dirPath()).constData(), 0755), 0);
    const QString file = regFile(store, QStringLiteral("[HKEY_CLASSES_ROOT\\B]\n"));
    QVERIFY(!file.isEmpty());
    const QByteArray bytes = readAll(store.path());
    const QStringList readOnly =
        StoreProcess::Faults(kStoreFault, store.path(), {QStringLiteral("VEL_FAULT_READONLY=1")});
    // A null pointer runs the command as the user of the test. The cast gives both entries the
    // same type, without which the list could not be deduced.
    for (const StoreProcess::Unprivileged *user :
         {static_cast<const StoreProcess::Unprivileged *>(nullptr), &as}) {
        const Result r =
            Run(kVelreg, {QStringLiteral("import"), file}, store.path(), readOnly, user);
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("the store is on a read-only file system")) &&
                     r.err.contains(store.path()),
                 qPrintable(r.err));
        // Reading has to work for both users, as nothing needs to be written for it.
        const Result read = Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")},
                                store.path(), readOnly, user);
        QVERIFY2(read.exitCode == 0, qPrintable(read.err));
    }
    QCOMPARE(readAll(store.path()), bytes);
}

// A row whose parent is missing (written by another program) must not reach a backup one
// level too high.
void tst_storeIntegrity::orphanKeyFailsTheExport()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A\B\C]
"V"="c"
[HKEY_CLASSES_ROOT\D])"));
    clsSqliteStore::Instance().Reopen();
    sqlite3 *db = openChecked(store.path());
    QVERIFY(db);
    // C keeps the id of the deleted row as its parent, so it hangs in the air while D stays whole.
    // Two backslashes in the C++ string are one in the SQL.
    QCOMPARE(sqlite3_exec(db, "DELETE FROM regkey WHERE folded='A\\B'", nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(db);
    QByteArray text;
    QString error;
    QVERIFY(!clsRegFile::Export(QStringLiteral("HKEY_CLASSES_ROOT"), &text, &error));
    QVERIFY2(error.contains(QStringLiteral("has no parent key")) && error.contains(store.path()),
             qPrintable(error));
    QStringList findings;
    QCOMPARE(clsSqliteStore::Instance().VerifyTree(&findings), ERROR_REGISTRY_CORRUPT);
    // Just one finding: the key without a parent is reported, and A and D are not.
    QCOMPARE(findings.size(), 1);
    QVERIFY2(findings.first().contains(QStringLiteral("A\\B\\C")), qPrintable(findings.first()));
    QStringList problems;
    bool recovered = false;
    QCOMPARE(clsSqliteStore::Instance().Check(&problems, &recovered), ERROR_REGISTRY_CORRUPT);
    // Check() has to pass on the finding in the same words, so both ways of looking at the tree
    // agree on the key.
    QVERIFY(problems.contains(findings.first()));
}

// Each statement breaks one rule for the rows of regkey and leaves the pages and checksums valid,
// so that only the rules about the tree can catch it.
void tst_storeIntegrity::brokenTreeIsNeverExported_data()
{
    QTest::addColumn<QByteArray>("sql"); // what another program did to the rows; "" a deep chain
    QTest::addColumn<QString>("fault");  // what the export says of the key
    // The highest id is the key added last. Its new parent number belongs to no row.
    QTest::newRow("orphan leaf")
        << QByteArray("UPDATE regkey SET parent=99999 WHERE id=(SELECT max(id) FROM regkey)")
        << "its parent key 99999 is not the key its path names";
    QTest::newRow("folded path not the parent's plus the name")
        << QByteArray("UPDATE regkey SET folded=folded||'X' WHERE id=(SELECT max(id) FROM regkey)")
        << "its path is not its parent's path and its name";
    // The path is the one that parent and name demand, CLSID plus a backslash plus nothing, so the
    // empty name is the only thing wrong with it.
    QTest::newRow("empty name") << QByteArray("INSERT INTO regkey(parent, name, folded) SELECT "
                                              "id, '', 'CLSID\\' FROM regkey WHERE folded='CLSID'")
                                << "its name is empty";
    // The row hangs below CLSID, but its path reads as B below CLSID\A, and that key does not
    // exist. The message is therefore the one for a missing parent.
    QTest::newRow("\\ in a name")
        << QByteArray("INSERT INTO regkey(parent, name, folded) SELECT id, 'A\\B', 'CLSID\\A\\B' "
                      "FROM regkey WHERE folded='CLSID'")
        << "has no parent key";
    QTest::newRow("600 levels deep") << QByteArray() << "it lies deeper than 512 levels";
}

// A key the walk meets where its row says it cannot be (the rules the check verifies) fails
// every export with the corruption code, naming the key: the backup would put it below another
// key, or be one that import refuses.
void tst_storeIntegrity::brokenTreeIsNeverExported()
{
    QFETCH(QByteArray, sql);
    QFETCH(QString, fault);
    TempStore store;
    QVERIFY(store.Load(StandardReg()));
    clsSqliteStore::Instance().Reopen();
    sqlite3 *db = openChecked(store.path());
    QVERIFY(db);
    if (!sql.isEmpty()) {
        QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    } else {
        // One transaction for all 600 rows; otherwise each insert would be committed to the disk
        // separately.
        QCOMPARE(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
        // Every level is correct in itself: the parent is the row just inserted and the path grows
        // by one name, DEEP, then DEEP\DEEP. Only the depth breaks a rule, as 600 is more than the
        // 512 levels allowed.
        QByteArray folded("DEEP");
        qint64 parent = 0;
        for (int level = 1; level <= 600; ++level) {
            const QByteArray insert = "INSERT INTO regkey(parent, name, folded, leaf) VALUES(" +
                                      QByteArray::number(parent) + ", 'Deep', '" + folded +
                                      "', 'DEEP')";
            QCOMPARE(sqlite3_exec(db, insert.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
            parent = sqlite3_last_insert_rowid(db);
            folded += "\\DEEP";
        }
        QCOMPARE(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(db);

    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    clsSqliteStore::TreeVisitor visitor;
    // Both callbacks accept everything, so the walk can end only at its end or at the broken key.
    visitor.key = [](int, QByteArrayView) { return true; };
    visitor.value = [](QByteArrayView, quint32, QByteArrayView) { return true; };
    QCOMPARE(backEnd.WalkTree(HKEY_CLASSES_ROOT, visitor), ERROR_REGISTRY_CORRUPT);
    QVERIFY2(backEnd.FailureText(ERROR_REGISTRY_CORRUPT).contains(fault),
             qPrintable(backEnd.FailureText(ERROR_REGISTRY_CORRUPT)));
    QCOMPARE(StoreTreeFault(false), ERROR_REGISTRY_CORRUPT);
    backEnd.Reopen();
    // Taken after the damage was done; the refused set command at the end must leave these bytes
    // alone.
    const QByteArray bytes = readAll(store.path());

    const QString reg = QDir(store.dirPath()).filePath(QStringLiteral("backup.reg"));
    Result r = Run(kVelreg, {QStringLiteral("export"), reg}, store.path());
    QVERIFY2(r.exitCode == 1 && r.err.contains(QStringLiteral("the store file is corrupt: key ")) &&
                 r.err.contains(fault) && r.err.contains(store.path()),
             qPrintable(r.err));
    // The export finds the fault while walking the tree, possibly after other keys, and must still
    // leave no partial backup.
    QVERIFY(!QFile::exists(reg));
    const QString xml = QDir(store.dirPath()).filePath(QStringLiteral("settings.xml"));
    r = Run(kVelconfig, {QStringLiteral("export"), xml}, store.path(), headless(m_runtime.path()));
    QVERIFY2(r.exitCode == 1 &&
                 r.err.contains(QStringLiteral("the store file is corrupt: its key tree is "
                                               "broken: key ")) &&
                 r.err.contains(store.path()),
             qPrintable(r.err));
    QVERIFY(!QFile::exists(xml));
    // Nor is anything written into it: a new key would hang beside the broken ones.
    r = Run(kVelreg,
            {QStringLiteral("set"), QStringLiteral("HKCR\\CLSID\\New"), QStringLiteral("v"),
             QStringLiteral("sz"), QStringLiteral("x")},
            store.path());
    QVERIFY2(r.exitCode == 1 && r.err.contains(QStringLiteral("its key tree is broken: key ")),
             qPrintable(r.err));
    QCOMPARE(readAll(store.path()), bytes);
}

// Settings equal to the store's change nothing in the file: no commit, no counter step.
void tst_storeIntegrity::unchangedImportLeavesTheFileAlone()
{
    TempStore store;
    QVERIFY(store.Load(StandardReg()));
    clsSqliteStore::Instance().Reopen();
    const QString dir = store.dirPath();
    const QString xml = QDir(dir).filePath(QStringLiteral("settings.xml"));
    const QString reg = QDir(dir).filePath(QStringLiteral("a.reg"));
    QCOMPARE(
        Run(kVelconfig, {QStringLiteral("export"), xml}, store.path(), headless(m_runtime.path()))
            .exitCode,
        0);
    QVERIFY(
        writeFile(reg, QStringLiteral("Windows Registry Editor Version 5.00\n\n") + StandardReg()));
    // The first import may store values as velconfig writes them; after it, none differ.
    QCOMPARE(
        Run(kVelconfig, {QStringLiteral("import"), xml}, store.path(), headless(m_runtime.path()))
            .exitCode,
        0);
    // Recorded after the first import, which may still change the file. The second import of the
    // same document has to leave every byte in place.
    const QByteArray before = readAll(store.path());
    Result r =
        Run(kVelconfig, {QStringLiteral("import"), xml}, store.path(), headless(m_runtime.path()));
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readAll(store.path()), before);
    r = Run(kVelreg, {QStringLiteral("import"), reg}, store.path());
    QCOMPARE(r.exitCode, 0);
    // The second import of the .reg file settles what the first may have changed; only the third
    // is compared.
    r = Run(kVelreg, {QStringLiteral("import"), reg}, store.path());
    QCOMPARE(r.exitCode, 0);
    const QByteArray afterReg = readAll(store.path());
    // Equal bytes alone would not reveal a file that was rewritten with the same content; the time
    // of change does.
    const QDateTime modified = QFileInfo(store.path()).lastModified();
    r = Run(kVelreg, {QStringLiteral("import"), reg}, store.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(readAll(store.path()), afterReg);
    QCOMPARE(QFileInfo(store.path()).lastModified(), modified);
}

// A creator killed at any write leaves no store, only the file it was making the store in; the
// next creator removes those of dead processes and keeps those of live ones.
void tst_storeIntegrity::killedCreationLeavesNoStore()
{
    // Nothing is loaded, so there is no store file and each import below has to create it.
    TempStore store;
    const QString file =
        regFile(store, QStringLiteral("[HKEY_CLASSES_ROOT\\Added]\n\"V\"=\"x\"\n"));
    QVERIFY(!file.isEmpty());
    const QDir dir(store.dirPath());
    // This test's own process and init are alive.
    const QStringList live = {
        QStringLiteral("registry.db-new-%1").arg(QCoreApplication::applicationPid()),
        QStringLiteral("registry.db-new-%1-journal").arg(QCoreApplication::applicationPid()),
        QStringLiteral("registry.db-new-1")};
    // These look like the working files of creators that still run. They must outlast every round,
    // since removing them would destroy another process's store in the making.
    for (const QString &name : live)
        QVERIFY(writeFile(dir.filePath(name), QStringLiteral("live")));
    // Lists the working files without the planted ones, so what remains comes from the killed
    // children.
    const auto leftovers = [&] {
        QStringList names = dir.entryList({QStringLiteral("registry.db-new-*")}, QDir::Files);
        for (const QString &name : live)
            names.removeOne(name);
        return names;
    };
    int kills = 0;
    // Nothing is cleaned up between the rounds: each child has to remove what the one killed
    // before it left behind.
    for (int n = 1; n < 400; ++n) {
        const Result r =
            Run(kVelreg, {QStringLiteral("import"), file}, store.path(),
                StoreProcess::Faults(kStoreFault, store.path(),
                                     {QStringLiteral("VEL_FAULT_KILL_AFTER=%1").arg(n)}));
        if (!r.killed) {
            QCOMPARE(r.exitCode, 0);
            break;
        }
        ++kills;
        const QString at = QStringLiteral("killed at write %1").arg(n);
        // Every write of a creation comes before its link, so a killed one made no store.
        QVERIFY2(!QFile::exists(store.path()), qPrintable(at));
        QVERIFY2(!QFile::exists(store.path() + QStringLiteral("-journal")), qPrintable(at));
        // Only the killed process's: it removed what the one killed before it left.
        const QStringList left = leftovers();
        // A kill leaves at least one working file; an empty list would mean that the creation had
        // not started and the round tested nothing.
        QVERIFY2(!left.isEmpty(), qPrintable(at));
        // The process id is the third part between the dashes: registry.db-new-4711-journal gives
        // 4711. All remaining files must carry the same id, so those of earlier rounds are gone.
        const QString pid = left.first().section(QLatin1Char('-'), 2, 2);
        for (const QString &name : left)
            QVERIFY2(name.section(QLatin1Char('-'), 2, 2) == pid, qPrintable(at + ": " + name));
    }
    QVERIFY(kills > 3);
    // The last round was not killed and finished the creation, so neither its own working file nor
    // an older one may remain.
    QCOMPARE(leftovers(), QStringList());
    for (const QString &name : live)
        QVERIFY2(QFile::exists(dir.filePath(name)), qPrintable(name));
    QVERIFY(store.Dump().contains(QStringLiteral("[HKEY_CLASSES_ROOT\\Added]\n\"V\"=\"x\"")));
}

// While a write makes the store, other processes see none; one that makes the store meanwhile
// keeps it, and the write made beside it fails whole instead of replacing it.
void tst_storeIntegrity::storeMadeMeanwhileIsKept()
{
    TempStore store;
    const QString file =
        regFile(store, QStringLiteral("[HKEY_CLASSES_ROOT\\Theirs]\n\"V\"=\"x\"\n"));
    QVERIFY(!file.isEmpty());
    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    // Starts a write where no store exists. The back end works on a store that is not yet at its
    // final path, as the check below shows.
    QCOMPARE(backEnd.BeginTransaction(), ERROR_SUCCESS);
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("Mine")), ERROR_SUCCESS);
    // The key is closed before the commit, so no handle from the transaction is open when it ends.
    key.CloseReg();
    QVERIFY(!QFile::exists(store.path()));
    const Result reader =
        Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, store.path());
    QCOMPARE(reader.exitCode, 1);
    QVERIFY2(reader.err.contains(QStringLiteral("does not exist")), qPrintable(reader.err));
    // A second process creates the store while this transaction is still open, and is not held up
    // by it.
    const Result writer = Run(kVelreg, {QStringLiteral("import"), file}, store.path());
    QCOMPARE(writer.exitCode, 0);
    // The final path is now taken, so the commit must give up. Overwriting the file would lose the
    // settings the other process has already been told were saved.
    QCOMPARE(backEnd.CommitTransaction(), ERROR_BUSY);
    QVERIFY2(backEnd.FailureText(ERROR_BUSY).contains(QStringLiteral("nothing of it was written")),
             qPrintable(backEnd.FailureText(ERROR_BUSY)));
    // Shows both halves of the rule: the other process's key is there, and nothing of this write
    // was mixed into it.
    const QString dump = store.Dump();
    QVERIFY2(dump.contains(QStringLiteral("[HKEY_CLASSES_ROOT\\Theirs]")), qPrintable(dump));
    QVERIFY2(!dump.contains(QStringLiteral("Mine")), qPrintable(dump));
    // The failed commit has to remove its working file as well; the pattern also covers a journal.
    QCOMPARE(QDir(store.dirPath()).entryList({QStringLiteral("registry.db-*")}, QDir::Files),
             QStringList());
}

// Needs no display: the test uses QCoreApplication, and velconfig runs as a separate process. The
// moc file is included below because the class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(tst_storeIntegrity)
#include "tst_storeIntegrity.moc"
