// The window on a store that is damaged or no store of this version: the read-failure box names
// what the file is, and a Save writes nothing into it.

#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include "StoreFileRows.h"
#include "StoreProcess.h"
#include "VelWindowFixture.h"
#include "modChecksumVfs.h"

namespace {

// Runs sql on the store file as another program would, keeping its checksums right.
bool change(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    // Opened without SQLITE_OPEN_CREATE, so a wrong path fails here instead of leaving a new empty
    // file. The exec is skipped when the open failed.
    const bool ok = sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE,
                                    modChecksumVfs::Register()) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    // Runs on both paths, because sqlite3_open_v2 can hand back a handle even when it fails.
    // Closing a null handle does nothing.
    sqlite3_close(db);
    return ok;
}

} // namespace

class tst_frmVelConfigBrokenStore : public QObject
{
    Q_OBJECT

private slots:
    void loadNamesTheStore_data();
    void loadNamesTheStore();
};

void tst_frmVelConfigBrokenStore::loadNamesTheStore_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason"); // in the box's second line, with the store's path
    // %1 stands for a page number that is known only at run time; the test fills it in before
    // comparing.
    QTest::newRow("a damaged page") << "page"
                                    << "the store file is corrupt: page %1 does not hold what "
                                       "was written there (its checksum does not match)";
    QTest::newRow("a file cut short") << "truncated"
                                      << "the store file is corrupt: it is cut short";
    QTest::newRow("another program's SQLite file") << "foreign"
                                                   << "the file is not a VelConfig settings store";
    QTest::newRow("a later version") << "later"
                                     << "the store was written by a later version of VelConfig";
    // Stops after "key " because the reason is looked for as a substring; which key the box names
    // is left open.
    QTest::newRow("a broken key tree") << "tree"
                                       << "the store file is corrupt: its key tree is broken: key ";
}

void tst_frmVelConfigBrokenStore::loadNamesTheStore()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    VelWindowFixture f;
    const QString path = f.store.path();
    QVERIFY(f.store.Load(StandardReg()));
    clsSqliteStore::Instance().Reopen();
    QFile file(path);
    if (kind == u"page") {
        // dbstat lists the pages of each b-tree. With no row, value(0) gives 0, which the next
        // check catches, as SQLite numbers pages from 1.
        const qint64 page =
            StoreFileColumn(path, "SELECT pageno FROM dbstat WHERE name='regvalue'").value(0);
        QVERIFY(page > 0);
        char byte = 0;
        // Page 3, for example, begins at 2 * 4096 = 8192, so the byte changed is at 8292, well
        // inside the page.
        const qint64 at = (page - 1) * 4096 + 100;
        // getChar moves the position on by one, hence the second seek. Flipping one bit makes sure
        // that the byte really differs.
        QVERIFY(file.open(QIODevice::ReadWrite) && file.seek(at) && file.getChar(&byte) &&
                file.seek(at) && file.putChar(char(byte ^ 0x01)));
        file.close();
        reason = reason.arg(page);
    } else if (kind == u"truncated") {
        QVERIFY(file.resize(file.size() - 4096));
    } else if (kind == u"foreign") {
        // Removed first, so that sqlite3_open creates a fresh database at the same path instead of
        // adding a table to the store.
        QVERIFY(QFile::remove(path));
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &db), SQLITE_OK);
        QCOMPARE(sqlite3_exec(db, "CREATE TABLE contacts(name TEXT)", nullptr, nullptr, nullptr),
                 SQLITE_OK);
        sqlite3_close(db);
    } else if (kind == u"later") {
        QVERIFY(change(path, "PRAGMA user_version=5"));
    } else if (kind == u"tree") {
        // The pages stay well formed and their checksums right, so what is wrong is the link from
        // the last key to its parent.
        QVERIFY(
            change(path, "UPDATE regkey SET parent=99999 WHERE id=(SELECT max(id) FROM regkey)"));
    }
    clsSqliteStore::Instance().Reopen();
    // Taken after the damage and before the window opens, so the comparison at the end covers the
    // load as well as the Save.
    const QByteArray before = StoreProcess::FileHash(path);

    f.window = std::make_unique<frmVelConfig>();
    f.window->LoadHidden();
    const QStringList texts = f.ui.Texts();
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts[0].startsWith(QStringLiteral("Failed in reading the registry.\r\nthe settings "
                                                "store could not be read: ")) &&
                 texts[0].contains(reason) && texts[0].contains(path),
             qPrintable(texts[0]));
    QCOMPARE(f.ui.boxes[0].icon, MsgIcon::Exclamation);

    // A Save then fails too, and writes nothing into the file.
    f.ui.Clear();
    f.combo("cmbPriority")->setCurrentIndex(0);
    // Answers the question that the Save asks first; the failure box is the second one, saved[1].
    f.ui.answers.enqueue(MsgResult::Yes);
    f.window->mnuFileItem_Click(fmiSave);
    const QStringList saved = f.ui.Texts();
    QVERIFY2(saved.size() == 2 &&
                 saved[1].startsWith(QStringLiteral("Failed in saving data to the registry.")),
             qPrintable(saved.join(QLatin1Char('\n'))));
    QCOMPARE(StoreProcess::FileHash(path), before);
    f.ui.Clear();
    // Left in the queue for a question that comes up while the fixture closes the window, after
    // the body has ended.
    f.ui.answers.enqueue(MsgResult::No);
}

QTEST_MAIN(tst_frmVelConfigBrokenStore)
#include "tst_frmVelConfigBrokenStore.moc"
