/*
 * Drives the velreg program as a child process against temporary stores and checks what its check
 * and salvage commands print, return and write. A test loads a generated .reg text through the
 * in-process store, breaks the file with a flipped byte, an SQL edit or a cut, then runs velreg on
 * it and compares the result with an export taken before the damage. Page numbers come from
 * SQLite's dbstat table and have to be read while the file is still sound. The store singleton and
 * the child process use the same file, so after a load Reopen is called before the file is
 * queried, changed or handed to velreg.
 */
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include "SettingsFixture.h"
#include "StoreFileRows.h"
#include "StoreProcess.h"
#include "TempStore.h"
#include "clsSqliteStore.h"
#include "modChecksumVfs.h"

using StoreProcess::Result;
using StoreProcess::Run;

namespace {

// VELREG_PATH has to be a string literal defined by the build, since QStringLiteral accepts
// nothing else.
const QString kVelreg = QStringLiteral(VELREG_PATH);

// A store of many keys, so every table and index has leaves of its own below an interior page.
QString machineReg()
{
    // Each provider has two keys and three values: its default value, Enabled, and the default
    // value of ProgID. The 200 rounds give 600 value lines. The first arg fills both %1 with eight
    // hex digits and the second fills both %2 in decimal, so i = 199 gives {000000c7-...} with
    // "Provider 199".
    QString reg;
    for (int i = 0; i < 200; ++i)
        reg +=
            QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\{%1-0000-4000-8000-000000000000}]\n"
                           "@=\"Provider %2\"\n\"Enabled\"=dword:00000001\n"
                           "[HKEY_CLASSES_ROOT\\CLSID\\{%1-0000-4000-8000-000000000000}\\ProgID]\n"
                           "@=\"Test.P%2\"\n")
                .arg(i, 8, 16, QLatin1Char('0'))
                .arg(i);
    return reg;
}

// Runs sql on the file as it is, through the checksum layer so the pages stay sound; a file
// that is not there yet is made as another program makes one.
bool change(const QString &path, const char *sql)
{
    // The singleton reopens first, so that the edit below goes through a connection of its own.
    clsSqliteStore::Instance().Reopen();
    // A missing file is created with SQLite's default VFS and so gets no checksum layer. An
    // existing one is opened through that layer and without the create flag. This is decided
    // before the open, because the open itself may bring the file into being.
    const bool create = !QFile::exists(path);
    sqlite3 *db = nullptr;
    const bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                    SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0),
                                    create ? nullptr : modChecksumVfs::Register()) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    // SQLite can hand back a handle even when the open fails, and closing a null one does nothing,
    // so this runs on success and failure alike.
    sqlite3_close(db);
    return ok;
}

// Flips a byte in the middle of the page; the page's number.
qint64 damagePage(const QString &path, qint64 page)
{
    // Pages are numbered from 1. A page of 0 or below is refused, which turns an empty query
    // result, given as -1 by middle or 0 by value(0), into a failed QVERIFY in the caller.
    QFile file(path);
    if (page <= 0 || !file.open(QIODevice::ReadWrite))
        return -1;
    // Takes a page size of 4096: page 3 starts at byte 8192 and is hit at byte 10240. Reading the
    // byte moves the position on by one, hence the second seek before the write. The XOR flips one
    // bit, so the byte differs whatever it held, and the page's checksum is not brought up to
    // date.
    const qint64 at = (page - 1) * 4096 + 2048;
    char byte = 0;
    if (!file.seek(at) || !file.getChar(&byte) || !file.seek(at) ||
        !file.putChar(char(byte ^ 0x10)))
        return -1;
    return page;
}

// Picks the element at size / 2, so index 2 for both four and five pages. With an empty list, -1
// makes damagePage fail rather than touch some other page.
qint64 middle(const QList<qint64> &pages)
{
    return pages.isEmpty() ? -1 : pages[pages.size() / 2];
}

// The value lines of a .reg text, each with its key: "[KEY] line".
QSet<QString> valueLines(const QByteArray &text)
{
    // A key line stays in force until the next line that starts with a bracket. Lines before the
    // first key, such as the file's heading, are dropped because key is still empty. "[A]"
    // followed by "x"=1 gives the entry [A] "x"=1. As a set, the result ignores order, and the
    // same value under two keys stays two entries.
    QSet<QString> lines;
    QString key;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1Char('[')))
            key = line;
        else if (!line.isEmpty() && !key.isEmpty())
            lines.insert(key + QLatin1Char(' ') + line);
    }
    return lines;
}

// Key lines alone, so a test can tell a lost key from a key that only lost values.
QSet<QString> keyLines(const QByteArray &text)
{
    QSet<QString> keys;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1Char('[')))
            keys.insert(line);
    return keys;
}

// The store loaded with machineReg, and velreg's export of it.
Result loadMachine(TempStore *store)
{
    if (!store->Load(machineReg()))
        return Result{};
    // The export is taken while the file is sound and serves as the baseline. With "-" as the
    // target the text arrives in the result's out instead of a file.
    clsSqliteStore::Instance().Reopen();
    return Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, store->path());
}

// A file that cannot be opened gives an empty array, just as an empty file does, so the salvage
// tests check the exit code before they compare contents.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots as tests, and a slot with the suffix _data supplies the rows for
// the one without it. Each test builds its own TempStore, so damage done in one does not carry
// over to the next.
class tst_velregCheck : public QObject
{
    Q_OBJECT

private slots:
    void checkNamesTheDamage_data();
    void checkNamesTheDamage();
    void salvageOfHealthyStoreIsTheExport();
    void salvageKeepsEverythingButADamagedValuePage();
    void salvageRebuildsKeysBelowALostKeyPage();
    void salvageReadsTheLeavesOfABrokenTree_data();
    void salvageReadsTheLeavesOfABrokenTree();
    void salvageRefusesWhatIsNoStore_data();
    void salvageRefusesWhatIsNoStore();
};

// The kind column selects the branch in checkNamesTheDamage that does the damage, so the two
// spellings must match. "healthy" matches no branch and leaves the store as loaded.
void tst_velregCheck::checkNamesTheDamage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("said"); // what stdout and stderr together hold
    QTest::newRow("healthy store -> 0, healthy")
        << "healthy" << 0 << QStringList{QStringLiteral("the store is healthy")};
    QTest::newRow("damaged key page -> its table and the keys at risk")
        << "keypage" << 1
        << QStringList{QStringLiteral("a leaf page of the table regkey"),
                       QStringLiteral("keys with their values and everything below them:"),
                       QStringLiteral("    HKEY_CLASSES_ROOT\\CLSID\\{")};
    QTest::newRow("damaged value page -> its table and the values at risk")
        << "valuepage" << 1
        << QStringList{QStringLiteral("a leaf page of the table regvalue"),
                       QStringLiteral("values:"), QStringLiteral("the default value of "),
                       QStringLiteral("the value \"Enabled\" of HKEY_CLASSES_ROOT\\CLSID\\{")};
    QTest::newRow("damaged overflow page -> the one value it holds")
        << "overflow" << 1
        << QStringList{QStringLiteral("an overflow page of the table regvalue"),
                       QStringLiteral("at risk: 1 value:"),
                       QStringLiteral("the value \"Large\" of HKEY_CLASSES_ROOT\\Kept")};
    QTest::newRow("damaged page 1 -> the whole store")
        << "page1" << 1
        << QStringList{QStringLiteral("page 1 holds the file's header"),
                       QStringLiteral("at risk: the whole store")};
    // An index repeats what its table holds, so its damage puts no settings at risk, though an
    // export is still expected to fail.
    QTest::newRow("damaged index page -> the index, no settings lost")
        << "indexpage" << 1
        << QStringList{QStringLiteral("of the index regkey_order of the table regkey"),
                       QStringLiteral("at risk: no settings"),
                       QStringLiteral("but exporting fails")};
    QTest::newRow("damaged interior page -> every key below it")
        << "interior" << 1
        << QStringList{QStringLiteral("an interior page of the table regkey"),
                       QStringLiteral("and everything below them"), QStringLiteral("more")};
    QTest::newRow("free page -> nothing at risk")
        << "freepage" << 1
        << QStringList{QStringLiteral("is a free page"), QStringLiteral("at risk: nothing"),
                       QStringLiteral("unused space that holds no settings, which is harmless")};
    QTest::newRow("foreign SQLite file -> not a VelConfig store")
        << "foreign" << 1 << QStringList{QStringLiteral("not a VelConfig settings store")};
    QTest::newRow("our tables without the marker -> not a VelConfig store")
        << "nomarker" << 1 << QStringList{QStringLiteral("not a VelConfig settings store")};
    // The missing row is provider 5, but the key reported is its child, whose parent can no longer
    // be found. The expected text has PROGID, the folded spelling, where machineReg writes ProgID.
    QTest::newRow("missing parent -> the orphan key")
        << "orphan" << 1
        << QStringList{QStringLiteral("its parent key"), QStringLiteral("is missing"),
                       QStringLiteral("{00000005-0000-4000-8000-000000000000}\\PROGID")};
    QTest::newRow("folded path not the parent's plus the name -> that key")
        << "folded" << 1
        << QStringList{QStringLiteral("its path is not its parent's path and its name")};
    QTest::newRow("name with a backslash -> that key")
        << "backslash" << 1 << QStringList{QStringLiteral("holds a \\")};
}

void tst_velregCheck::checkNamesTheDamage()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(QStringList, said);
    TempStore store;
    const QString path = store.path();
    // Scratch exists only to be deleted: its 20000 bytes are more than four pages' worth, so its
    // removal leaves free pages behind. Kept holds 6000 bytes, more than one 4096-byte page, so
    // its value has to spill into overflow pages. With Scratch gone, whichever overflow page is
    // damaged belongs to Large, which is why exactly one value is expected at risk.
    QVERIFY(store.Load(machineReg() + QStringLiteral("[HKEY_CLASSES_ROOT\\Scratch]\n\"Big\"=hex:") +
                       QString(QByteArray(20000, '\x5a').toHex(',')) +
                       QStringLiteral("\n[HKEY_CLASSES_ROOT\\Kept]\n\"Large\"=hex:") +
                       QString(QByteArray(6000, '\x33').toHex(',')) + QLatin1Char('\n')));
    QString error;
    QVERIFY(clsRegFile::Delete(QStringLiteral("HKEY_CLASSES_ROOT\\Scratch"), &error));
    clsSqliteStore::Instance().Reopen();
    if (kind == QLatin1String("keypage")) {
        QVERIFY(damagePage(path,
                           middle(StoreFileColumn(path, "SELECT pageno FROM dbstat WHERE "
                                                        "name='regkey' AND pagetype='leaf'"))) > 0);
    } else if (kind == QLatin1String("valuepage")) {
        QVERIFY(damagePage(path, middle(StoreFileColumn(
                                     path, "SELECT pageno FROM dbstat WHERE "
                                           "name='regvalue' AND pagetype='leaf'"))) > 0);
    } else if (kind == QLatin1String("overflow")) {
        QVERIFY(damagePage(path, middle(StoreFileColumn(
                                     path, "SELECT pageno FROM dbstat WHERE "
                                           "name='regvalue' AND pagetype='overflow'"))) > 0);
    } else if (kind == QLatin1String("page1")) {
        QVERIFY(damagePage(path, 1) > 0);
    } else if (kind == QLatin1String("indexpage")) {
        QVERIFY(damagePage(path, middle(StoreFileColumn(
                                     path, "SELECT pageno FROM dbstat WHERE "
                                           "name='regkey_order' AND pagetype='leaf'"))) > 0);
    } else if (kind == QLatin1String("interior")) {
        QVERIFY(damagePage(path, middle(StoreFileColumn(
                                     path, "SELECT pageno FROM dbstat WHERE "
                                           "name='regkey' AND pagetype='internal'"))) > 0);
    } else if (kind == QLatin1String("freepage")) {
        const QList<qint64> count = StoreFileColumn(path, "PRAGMA freelist_count");
        // A free list of one page is a lone trunk page without any leaf entry to read below, so
        // more than one is required.
        QVERIFY(!count.isEmpty() && count.first() > 1);
        // The last page of a free list with more than one page is a free leaf.
        const QByteArray bytes = readAll(path);
        // An SQLite file header keeps the number of the first free trunk page at byte 32,
        // big-endian. A trunk page begins with the next trunk's number and its leaf count, four
        // bytes each, so its first leaf number is at byte 8. With trunk page 7 that is byte 6 *
        // 4096 + 8 = 24584.
        const qint64 trunk = qFromBigEndian<quint32>(bytes.constData() + 32);
        const qint64 leaf = qFromBigEndian<quint32>(bytes.constData() + (trunk - 1) * 4096 + 8);
        QVERIFY(damagePage(path, leaf) > 0);
    } else if (kind == QLatin1String("foreign")) {
        // The store has to be removed first: only for a missing file does change create a plain
        // SQLite file.
        QVERIFY(QFile::remove(path));
        QVERIFY(change(path, "CREATE TABLE contacts(name TEXT); INSERT INTO contacts VALUES('a')"));
    } else if (kind == QLatin1String("nomarker")) {
        // The tables and rows stay as they were; only the two numbers in the file header are
        // cleared, so the refusal has to come from the header.
        QVERIFY(change(path, "PRAGMA application_id=0; PRAGMA user_version=0"));
    } else if (kind == QLatin1String("orphan")) {
        QVERIFY(change(path, "DELETE FROM regkey WHERE folded='CLSID\\{00000005-0000-4000-8000-"
                             "000000000000}'"));
    } else if (kind == QLatin1String("folded")) {
        // The row still points to provider 5 as its parent, but its folded path no longer begins
        // with that provider's path.
        QVERIFY(change(path, "UPDATE regkey SET folded='CLSID\\ELSEWHERE' WHERE folded="
                             "'CLSID\\{00000005-0000-4000-8000-000000000000}\\PROGID'"));
    } else if (kind == QLatin1String("backslash")) {
        // SQLite receives the name a\b with a single backslash. The folded path is left alone, so
        // the row can still be found under its old path.
        QVERIFY(change(path, "UPDATE regkey SET name='a\\b' WHERE folded="
                             "'CLSID\\{00000005-0000-4000-8000-000000000000}\\PROGID'"));
    }
    // Taken after the damage and before the run, so the comparison at the end shows whether check
    // itself wrote to the file.
    const QByteArray before = readAll(path);
    const Result r = Run(kVelreg, {QStringLiteral("check")}, path);
    // Both streams are joined because the expected texts may stand in either. The stream itself
    // matters only below: a healthy store leaves stderr empty, and any other outcome has to name
    // the file there.
    const QString output = QString::fromUtf8(r.out) + r.err;
    QVERIFY2(r.exitCode == exitCode, qPrintable(output));
    for (const QString &text : std::as_const(said))
        QVERIFY2(output.contains(text), qPrintable(text + QLatin1String(" not in:\n") + output));
    if (exitCode == 0)
        QVERIFY(r.err.isEmpty());
    else
        QVERIFY2(r.err.contains(path), qPrintable(r.err));
    // These are the kinds made by damagePage, which leaves a stale checksum. The edits made
    // through change are left out, since their pages stay sound and the fault is in the rows.
    if (kind.endsWith(QLatin1String("page")) || kind == QLatin1String("interior") ||
        kind == QLatin1String("overflow") || kind == QLatin1String("page1")) {
        QVERIFY2(r.err.contains(QStringLiteral("(its checksum does not match)")),
                 qPrintable(r.err));
        // A check reads: the damaged file stays as it is, to be salvaged.
        QCOMPARE(readAll(path), before);
    }
}

void tst_velregCheck::salvageOfHealthyStoreIsTheExport()
{
    TempStore store;
    // Odd adds what machineReg lacks: a value name outside ASCII and the types written as hex(7),
    // hex and hex(b), so the comparison covers more than strings and dwords.
    QVERIFY(store.Load(machineReg() + StandardReg() +
                       QStringLiteral("[HKEY_CLASSES_ROOT\\Odd]\n\"\xe4\"=hex(7):61,00,00,00\n"
                                      "\"b\"=hex:00,01\n\"q\"=hex(b):01,00,00,00,00,00,00,00\n")));
    clsSqliteStore::Instance().Reopen();
    const QString exported = QDir(store.dirPath()).filePath(QStringLiteral("export.reg"));
    const QString salvaged = QDir(store.dirPath()).filePath(QStringLiteral("salvage.reg"));
    // The exit codes are checked before the files are compared, because two files that were never
    // written would read as equal. The export goes to a file as well, so both texts are compared
    // byte for byte.
    QCOMPARE(Run(kVelreg, {QStringLiteral("export"), exported}, store.path()).exitCode, 0);
    const Result r = Run(kVelreg, {QStringLiteral("salvage"), salvaged}, store.path());
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.err, QString());
    QCOMPARE(readAll(salvaged), readAll(exported));
}

// Every value of the damaged page is named as lost; everything else is in the file.
void tst_velregCheck::salvageKeepsEverythingButADamagedValuePage()
{
    TempStore store;
    const QString path = store.path();
    const Result baseline = loadMachine(&store);
    QCOMPARE(baseline.exitCode, 0);
    const QList<qint64> pages = StoreFileColumn(
        path, "SELECT pageno FROM dbstat WHERE name='regvalue' AND pagetype='leaf'");
    const qint64 page = middle(pages);
    // On a leaf page of this table one cell is one value, so ncell is the exact number of values
    // the damage will cost. It is read before the damage. An empty result gives 0 and fails the
    // check that follows.
    const qint64 cells = StoreFileColumn(path, QByteArray("SELECT ncell FROM dbstat WHERE pageno=" +
                                                          QByteArray::number(page))
                                                   .constData())
                             .value(0);
    QVERIFY(cells > 0);
    QVERIFY(damagePage(path, page) > 0);
    const QString salvaged = QDir(store.dirPath()).filePath(QStringLiteral("salvage.reg"));
    const Result r = Run(kVelreg, {QStringLiteral("salvage"), salvaged}, path);
    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    const QByteArray text = readAll(salvaged);
    const QSet<QString> before = valueLines(baseline.out);
    const QSet<QString> after = valueLines(text);
    QVERIFY(after.size() > before.size() / 2);
    // Nothing may appear that the export did not have, and the shortfall must equal the cell
    // count: 600 values and a page of 40 cells leave 560. The keys must all remain, since their
    // rows are in another table. Stderr has to list one lost line per cell, so no loss goes
    // unreported.
    QVERIFY(before.contains(after));
    QCOMPARE(before.size() - after.size(), cells);
    QCOMPARE(keyLines(text), keyLines(baseline.out));
    QCOMPARE(r.err.count(QStringLiteral("velreg: salvage: lost: ")), cells);
    for (const QString &gone : before - after) {
        // "[KEY] @=..." is named as "the default value of KEY".
        const QString key = gone.mid(1, gone.indexOf(QLatin1Char(']')) - 1);
        QVERIFY2(r.err.contains(QStringLiteral(" of ") + key), qPrintable(gone));
    }
    QVERIFY(r.err.contains(QStringLiteral("velreg import")));
    // What was saved imports into a healthy store.
    TempStore rebuilt;
    // The salvaged text has to be more than readable: loaded into a second, empty store it must
    // pass check with exit code 0.
    QVERIFY(rebuilt.Load(QString::fromUtf8(text)));
    clsSqliteStore::Instance().Reopen();
    QCOMPARE(Run(kVelreg, {QStringLiteral("check")}, rebuilt.path()).exitCode, 0);
}

// The keys whose rows are lost are named; the keys below them, on sound pages, are kept at
// their place, so a provider is not lost with its parent's row.
void tst_velregCheck::salvageRebuildsKeysBelowALostKeyPage()
{
    TempStore store;
    QVERIFY(store.Load(machineReg()));
    clsSqliteStore::Instance().Reopen();
    const QString path = store.path();
    const Result baseline = Run(kVelreg, {QStringLiteral("export"), QStringLiteral("-")}, path);
    // The first leaf holds the root and CLSID, the parent of every provider.
    const qint64 page =
        StoreFileColumn(path, "SELECT pageno FROM dbstat WHERE name='regkey' AND pagetype='leaf'")
            .value(0);
    // An empty query gives page 0, which damagePage refuses, so the test cannot go on with an
    // undamaged store.
    QVERIFY(damagePage(path, page) > 0);
    const QString salvaged = QDir(store.dirPath()).filePath(QStringLiteral("salvage.reg"));
    const Result r = Run(kVelreg, {QStringLiteral("salvage"), salvaged}, path);
    QVERIFY2(r.exitCode == 1, qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("the key HKEY_CLASSES_ROOT\\CLSID: its own row")),
             qPrintable(r.err));
    // Provider 0 is loaded directly after CLSID, so its row is expected on the same lost leaf.
    QVERIFY2(r.err.contains(QStringLiteral("the key HKEY_CLASSES_ROOT\\CLSID\\{00000000-0000-4000-"
                                           "8000-000000000000} (key ")),
             qPrintable(r.err));
    const QByteArray text = readAll(salvaged);
    const QSet<QString> before = valueLines(baseline.out);
    const QSet<QString> after = valueLines(text);
    // The last provider's values are far from the first leaf.
    const QString last = QStringLiteral(
        "[HKEY_CLASSES_ROOT\\CLSID\\{000000c7-0000-4000-8000-000000000000}] @=\"Provider 199\"");
    // Shows first that the export spells the line this way, so that a failure of the next check
    // points to the salvage and not to the expected text.
    QVERIFY(before.contains(last));
    QVERIFY2(after.contains(last), text.left(2000).constData());
    QVERIFY(before.contains(after));
    QVERIFY(after.size() > before.size() / 2);
}

void tst_velregCheck::salvageReadsTheLeavesOfABrokenTree_data()
{
    QTest::addColumn<QByteArray>("table"); // whose interior page is damaged; "" cut the file
    QTest::addColumn<QString>("said");
    QTest::newRow("interior page of the key table")
        << QByteArray("regkey") << "leaf pages of the table regkey were read one by one";
    QTest::newRow("interior page of the value table")
        << QByteArray("regvalue") << "leaf pages of the table regvalue were read one by one";
    QTest::newRow("file cut short by a page") << QByteArray() << "the file is cut short";
}

// Where SQLite cannot walk a table from its root, its leaves are read one by one: every key
// and value on an intact leaf is saved, the damage is listed, and the salvage exits 1.
void tst_velregCheck::salvageReadsTheLeavesOfABrokenTree()
{
    QFETCH(QByteArray, table);
    QFETCH(QString, said);
    TempStore store;
    const QString path = store.path();
    const Result baseline = loadMachine(&store);
    QCOMPARE(baseline.exitCode, 0);
    // Rows on the page cut off are lost; any other page leaves every row readable.
    QByteArray lastPageTable;
    qint64 lastPageCells = 0;
    if (table.isEmpty()) {
        // The last page's owner and cell count are read before the file is shortened, as dbstat
        // could not report the page afterwards. If it belongs to an index or is free, no rows are
        // lost and the full comparison below applies. A file of 50 pages is cut to 49 * 4096 =
        // 200704 bytes.
        const qint64 pages = StoreFileColumn(path, "PRAGMA page_count").value(0);
        const QByteArray of = "FROM dbstat WHERE pageno=" + QByteArray::number(pages);
        const bool table =
            StoreFileColumn(
                path, ("SELECT count(*) " + of + " AND name IN ('regkey', 'regvalue')").constData())
                .value(0) > 0;
        lastPageCells =
            table ? StoreFileColumn(path, ("SELECT ncell " + of).constData()).value(0) : 0;
        lastPageTable = table ? "table" : "";
        QFile file(path);
        QVERIFY(file.resize((pages - 1) * 4096));
    } else {
        // An interior page leads to the leaves, and the rows themselves are on those leaves, so
        // damage here blocks the walk without costing a row.
        const qint64 page = StoreFileColumn(path, ("SELECT pageno FROM dbstat WHERE name='" +
                                                   table + "' AND pagetype='internal'")
                                                      .constData())
                                .value(0);
        QVERIFY(damagePage(path, page) > 0);
    }
    const QString salvaged = QDir(store.dirPath()).filePath(QStringLiteral("salvage.reg"));
    const Result r = Run(kVelreg, {QStringLiteral("salvage"), salvaged}, path);
    QVERIFY2(r.exitCode == 1 && r.err.contains(said), qPrintable(r.err));
    const QByteArray text = readAll(salvaged);
    const QSet<QString> before = valueLines(baseline.out);
    const QSet<QString> after = valueLines(text);
    QVERIFY(before.contains(after));
    // With every leaf intact the salvage must match the export in full, both in keys and in
    // values.
    if (lastPageTable.isEmpty()) {
        QCOMPARE(keyLines(text), keyLines(baseline.out));
        QCOMPARE(after, before);
    } else {
        // The exact loss depends on which table the cut page belonged to. A provider accounts for
        // three value lines, two of its own and one under ProgID, so each lost cell is allowed up
        // to three: 20 cells permit at most 60 missing lines.
        QVERIFY(before.size() - after.size() <= lastPageCells * 3);
        QVERIFY(r.err.contains(QStringLiteral("velreg: salvage: lost: the ")));
    }
}

void tst_velregCheck::salvageRefusesWhatIsNoStore_data()
{
    QTest::addColumn<QByteArray>("content"); // "" for an SQLite file of another program
    QTest::addColumn<QString>("reason");
    QTest::newRow("foreign SQLite file") << QByteArray() << "not a VelConfig settings store";
    // 8192 bytes is two full pages in length, so the refusal rests on the content and not on a
    // file that is too short.
    QTest::newRow("not SQLite") << QByteArray(8192, 'j') << "not an SQLite database";
    QTest::newRow("0-byte file") << QByteArray("\0", 0) << "the store file is empty";
}

void tst_velregCheck::salvageRefusesWhatIsNoStore()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    TempStore store;
    // The row is chosen by its tag, because the foreign file and the 0-byte file both have empty
    // content. Comparing with a QByteArray compares the text; two char pointers would compare
    // addresses.
    if (QTest::currentDataTag() == QByteArray("foreign SQLite file")) {
        // A table named regkey with familiar column names is not enough to make the file a store.
        QVERIFY(change(store.path(), "CREATE TABLE regkey(id, parent, name, folded)"));
    } else {
        QFile file(store.path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), content.size());
    }
    const QString salvaged = QDir(store.dirPath()).filePath(QStringLiteral("salvage.reg"));
    const Result r = Run(kVelreg, {QStringLiteral("salvage"), salvaged}, store.path());
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(reason) && r.err.contains(store.path()), qPrintable(r.err));
    // A refusal must leave no output file behind that could be mistaken for a salvaged store.
    QVERIFY(!QFile::exists(salvaged));
}

// Supplies a main without a GUI application, so the tests need no display. The .moc include after
// it is required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_velregCheck)
#include "tst_velregCheck.moc"
