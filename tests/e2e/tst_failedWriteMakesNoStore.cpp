#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "IUiServices.h"
#include "IVelConfigController.h"
#include "ProgramRun.h"
#include "clsScriptedUiServices.h"
#include "clsSqliteStore.h"

// A new machine has no store until the engine registers or an administrator imports one: a
// write that fails there must leave it so, never an empty file that later reads as a store.
class tst_failedWriteMakesNoStore : public QObject
{
    Q_OBJECT

private slots:
    void failedRunMakesNoStore_data();
    void failedRunMakesNoStore();
    void failedSaveMakesNoStore_data();
    void failedSaveMakesNoStore();
};

void tst_failedWriteMakesNoStore::failedRunMakesNoStore_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("storeFolder"); // false: its folder does not exist either
    const QString example = QStringLiteral(VEL_SOURCE_DIR "/doc/examples/settings.xml");
    for (const bool folder : {true, false}) {
        const char *where = folder ? "no store file" : "no store folder";
        QTest::addRow("%s: velconfig import of the example", where)
            << VELCONFIG_BIN << QStringList{"import", example} << folder;
        QTest::addRow("%s: velconfig export", where)
            << VELCONFIG_BIN << QStringList{"export", "out.xml"} << folder;
        QTest::addRow("%s: velreg import of a malformed file", where)
            << VELREG_BIN << QStringList{"import", "bad.reg"} << folder;
        QTest::addRow("%s: velreg import of a refused key", where)
            << VELREG_BIN << QStringList{"import", "refused.reg"} << folder;
    }
}

void tst_failedWriteMakesNoStore::failedRunMakesNoStore()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(bool, storeFolder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir("runtime"));
    QFile bad(dir.filePath("bad.reg"));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write(
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CLASSES_ROOT\\A]\r\n\"x\"=bogus\r\n");
    bad.close();
    // Well formed, but the empty key name is refused while the transaction is open.
    QFile refused(dir.filePath("refused.reg"));
    QVERIFY(refused.open(QIODevice::WriteOnly));
    refused.write(
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CLASSES_ROOT\\A]\r\n\"x\"=\"y\"\r\n"
        "\r\n[HKEY_CLASSES_ROOT\\A\\\\B]\r\n");
    refused.close();
    const QString store =
        storeFolder ? dir.filePath("registry.db") : dir.filePath("vel/registry.db");
    const Run run =
        RunProgram(program, args, HeadlessEnvironment(store, dir.filePath("runtime")), dir.path());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(!QFile::exists(store), run.err.constData());
    QVERIFY(!QFile::exists(store + "-journal"));
    // Nor the file a store is made in before it is linked into place.
    QCOMPARE(QDir(dir.path()).entryList({"registry.db*"}, QDir::Files | QDir::Hidden),
             QStringList());
    QCOMPARE(QFileInfo::exists(dir.filePath("vel")), false);
    QVERIFY(!QFile::exists(dir.filePath("out.xml")));
}

void tst_failedWriteMakesNoStore::failedSaveMakesNoStore_data()
{
    QTest::addColumn<bool>("storeFolder");
    QTest::newRow("no store file") << true;
    QTest::newRow("no store folder") << false;
}

// The window's Save after the load found no store.
void tst_failedWriteMakesNoStore::failedSaveMakesNoStore()
{
    QFETCH(bool, storeFolder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString store =
        storeFolder ? dir.filePath("registry.db") : dir.filePath("vel/registry.db");
    qputenv("VELCONFIG_STORE", QFile::encodeName(store));
    clsSqliteStore::Instance().Reopen();
    clsScriptedUiServices ui;
    UiServicesScope scope(&ui);
    {
        const std::unique_ptr<IVelConfigController> controller = CreateController();
        QString why;
        QVERIFY(!controller->Load(&why, nullptr));
        QVERIFY(!controller->SaveVelConfig(&why));
        QVERIFY2(!why.isEmpty(), "says why");
        controller->Unload();
    }
    clsSqliteStore::Instance().Reopen();
    qunsetenv("VELCONFIG_STORE");
    QVERIFY(!QFile::exists(store));
    QVERIFY(!QFile::exists(store + "-journal"));
    QCOMPARE(QFileInfo::exists(dir.filePath("vel")), false);
}

QTEST_GUILESS_MAIN(tst_failedWriteMakesNoStore)
#include "tst_failedWriteMakesNoStore.moc"
