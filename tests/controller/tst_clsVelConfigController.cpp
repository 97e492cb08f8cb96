// The main window's rules with no window at all: what a headless run relies on.
#include <sys/stat.h>

#include <QCoreApplication>
#include <QTest>

#include <sqlite3.h>

#include "SettingsFixture.h"
#include "StoreProcess.h"
#include "TempStore.h"
#include "clsCollection.h"
#include "clsEngineRef.h"
#include "clsScriptedUiServices.h"
#include "clsSqliteStore.h"
#include "clsVelConfigController.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "modChecksumVfs.h"

namespace {

const QString kOptionKey = QStringLiteral("CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option");

// A controller with no view over its own temporary store, with scripted UI services.
class ControllerFixture
{
public:
    TempStore store;
    clsScriptedUiServices ui;
    clsVelConfigController controller;

    ControllerFixture() : m_scope(&ui) {}
    ~ControllerFixture() { g_cEngine.Reset(); }

    bool Start(const QString &regText = StandardReg())
    {
        if (!store.Load(regText))
            return false;
        QString why;
        const bool bLoaded = controller.Load(&why);
        if (!bLoaded)
            qWarning("load: %s", qPrintable(why));
        return bLoaded;
    }
    QString file(const QString &name) const { return store.dirPath() + QLatin1Char('/') + name; }
    clsVelEngine &engine() const { return *g_cEngine; }
    std::shared_ptr<clsVelProvider> provider(const QString &clsid) const
    {
        return g_cEngine->m_mapItem->ItemAs<clsVelProvider>(clsid);
    }
    QString dump() const { return store.Dump(QStringLiteral("HKEY_CLASSES_ROOT")); }

private:
    UiServicesScope m_scope;
};

// Changes every provider's Parameter through a connection of its own, as another program
// would; the write must commit at once (no wait), so it fails while anyone holds a read lock.
bool writeFromOutside(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE,
                        modChecksumVfs::Register()) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    char *message = nullptr;
    const int rc = sqlite3_exec(db,
                                "BEGIN IMMEDIATE; UPDATE regvalue SET data = CAST('outside' AS "
                                "BLOB) WHERE folded = 'PARAMETER'; COMMIT;",
                                nullptr, nullptr, &message);
    if (rc != SQLITE_OK)
        qWarning("outside write: %s", message);
    sqlite3_free(message);
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

// Services that try an outside write whenever a box is shown, and note whether it went through.
class clsWriteOnBoxServices : public clsScriptedUiServices
{
public:
    QString storePath;
    QList<bool> writesDuringBoxes;

    MsgResult MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                     MsgDefault defaultButton, const QString &title) override
    {
        writesDuringBoxes.append(writeFromOutside(storePath));
        return clsScriptedUiServices::MsgBox(text, buttons, icon, defaultButton, title);
    }
};

} // namespace

class tst_clsVelConfigController : public QObject
{
    Q_OBJECT

private slots:
    void loadReadsTheStore();
    void loadFailureGivesDefaultsAndReason();
    void loadShowsBoxesAfterTheSnapshot();
    void corruptStoreFailsTheLoad();
    void unconvertibleValueReadsOnce_data();
    void unconvertibleValueReadsOnce();
    void unshownValueIsANoteOfAHeadlessLoad();
    void objectFactory_data();
    void objectFactory();
    void importAppliesOnlyInstalledProviders();
    void emptyElementClearsTheStoredText();
    void importRefusesWhatCannotBeApplied_data();
    void importRefusesWhatCannotBeApplied();
    void saveWritesEveryValue();
    void saveThatFailsWritesNothing();
    void saveOverAnotherProgramsWriteFails();
    void unloadWithChangesAsksNothing();
    void exportFailureSaysWhy();
    void exportLeavesAPipeAlone();
};

void tst_clsVelConfigController::loadReadsTheStore()
{
    QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
    ControllerFixture f;
    QVERIFY(f.Start());
    QCOMPARE(f.ui.boxes.size(), 0);
    QCOMPARE(f.engine().m_lPriority, 1);
    QCOMPARE(f.engine().m_lProvCount, 3);
    QCOMPARE(f.provider(kProvB)->m_strParameter, QStringLiteral("pb"));
    QVERIFY(!g_bChanged);
}

void tst_clsVelConfigController::loadFailureGivesDefaultsAndReason()
{
    ControllerFixture f;
    QVERIFY(f.store.Load(ProviderReg(kProvA, "Test.Alpha", "Alpha", true)));
    QString why;
    QVERIFY(!f.controller.Load(&why));
    // The true cause and the next step.
    QCOMPARE(why, QStringLiteral("the settings store could not be read: the engine is not "
                                 "registered in it (store %1): register the engine (Action menu, "
                                 "as root), or load its registration with \"sudo velreg import "
                                 "FILE.reg\"")
                      .arg(f.store.path()));
    QCOMPARE(f.ui.Texts(), QStringList{QStringLiteral("Failed in reading the registry.")});
    QCOMPARE(f.engine().m_lPriority, 2);
    QCOMPARE(f.engine().m_mapItem->Count(), 0);
}

void tst_clsVelConfigController::loadShowsBoxesAfterTheSnapshot()
{
    // Two invalid providers (no Parameter value): each says so, in discovery order, and no box
    // is up while the read still holds the store against writers.
    TempStore store;
    QVERIFY(store.Load(EngineOptionReg() +
                       ProviderReg(kProvA, "Test.Alpha", "Alpha", true)
                           .remove(QStringLiteral("\"Parameter\"=\"\"\n")) +
                       ProviderReg(kProvB, "Test.Beta", "Beta", true) +
                       ProviderReg(kProvC, "Test.Gamma", "Gamma", true)
                           .remove(QStringLiteral("\"Parameter\"=\"\"\n"))));
    clsWriteOnBoxServices ui;
    ui.storePath = store.path();
    UiServicesScope scope(&ui);
    clsVelConfigController controller;
    QString why;
    QVERIFY(controller.Load(&why));
    QCOMPARE(ui.Texts(),
             (QStringList{QStringLiteral("The Parameter of the key 'Alpha' was not found. This "
                                         "Provider is invalid."),
                          QStringLiteral("The Parameter of the key 'Gamma' was not found. This "
                                         "Provider is invalid.")}));
    QCOMPARE(ui.writesDuringBoxes, (QList<bool>{true, true}));
    // The model is the store before the boxes' writes, not a mix of before and after.
    QCOMPARE(g_cEngine->m_lProvCount, 1);
    QCOMPARE(g_cEngine->m_mapItem->ItemAs<clsVelProvider>(kProvB)->m_strParameter, QString());
    g_cEngine.Reset();
}

void tst_clsVelConfigController::corruptStoreFailsTheLoad()
{
    ControllerFixture f;
    // Enough providers with long parameters that their values fill several pages.
    QString reg = EngineOptionReg();
    for (int i = 0; i < 40; ++i)
        reg += ProviderReg(
            QStringLiteral("{a0000000-0000-4000-8000-%1}").arg(i, 12, 10, QLatin1Char('0')),
            QStringLiteral("Test.P%1").arg(i), QStringLiteral("P%1").arg(i), true,
            QString(300, QLatin1Char('x')));
    QVERIFY(f.store.Load(reg));
    clsSqliteStore::Instance().Reopen();
    QVERIFY(StoreProcess::CorruptValuePages(f.store.path()) > 3);
    const QByteArray before = StoreProcess::FileHash(f.store.path());

    QString why;
    // Values that cannot be read are never taken for values that are not there: no model of
    // defaults and providers left out may be exported or saved.
    QVERIFY(!f.controller.Load(&why));
    QVERIFY2(why.startsWith(QStringLiteral("the settings store could not be read: ")),
             qPrintable(why));
    QVERIFY2(why.contains(QStringLiteral("corrupt")) && why.contains(f.store.path()),
             qPrintable(why));
    QCOMPARE(StoreProcess::FileHash(f.store.path()), before);
}

void tst_clsVelConfigController::unconvertibleValueReadsOnce_data()
{
    QTest::addColumn<bool>("reload");
    QTest::newRow("load") << false;
    QTest::newRow("reload") << true;
}

void tst_clsVelConfigController::unconvertibleValueReadsOnce()
{
    QFETCH(bool, reload);
    ControllerFixture f;
    // Alpha loses a required value; Beta, discovered after it, gets one that cannot be read.
    const QString broken = QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\") + kProvA +
                           QStringLiteral("\\VEL Provider]\n\"Parameter\"=-\n"
                                          "[HKEY_CLASSES_ROOT\\CLSID\\") +
                           kProvB +
                           QStringLiteral("\\VEL Provider]\n\"LocaleID\"=\"not a number\"\n");
    const QString invalid =
        QStringLiteral("The Parameter of the key 'Alpha' was not found. This Provider is invalid.");
    QString why;
    if (reload) {
        QVERIFY(f.Start());
        QVERIFY(f.store.Load(broken));
        f.ui.Clear();
        f.ui.answers.enqueue(MsgResult::Yes);
        f.controller.FileCommand(1);
    } else {
        QVERIFY(f.store.Load(StandardReg() + broken));
        QVERIFY(!f.controller.Load(&why));
    }
    // The error goes to the command that read: the same value is not read a second time, so
    // the invalid provider is told once, before the error's own box.
    QStringList texts = f.ui.Texts();
    if (reload)
        QCOMPARE(
            texts.takeFirst(),
            QStringLiteral("When reloaded, the current settings are annulled. Are you sure ?"));
    QCOMPARE(texts.count(invalid), 1);
    QVERIFY(texts.size() >= 2);
    QCOMPARE(texts.at(0), invalid);
    QVERIFY2(texts.at(1).contains(QStringLiteral("\"LocaleID\"")), qPrintable(texts.at(1)));
    QCOMPARE(f.engine().m_lPriority, 2); // the defaults, as after any failed read
    QCOMPARE(f.engine().m_mapItem->Count(), 0);
    QVERIFY(!g_bChanged);
}

void tst_clsVelConfigController::unshownValueIsANoteOfAHeadlessLoad()
{
    ControllerFixture f;
    QVERIFY(f.store.Load(StandardReg() + QStringLiteral("\n[HKEY_CLASSES_ROOT\\") + kOptionKey +
                         QStringLiteral("]\n\"Priority\"=dword:00000004\n")));
    QString why;
    QString note;
    // No window can tell the user: the model keeps the value, and the load says which it is.
    QVERIFY(f.controller.Load(&why, &note));
    QCOMPARE(why, QString());
    QCOMPARE(note, QStringLiteral("the store holds an engine setting no entry stands for "
                                  "(Priority 4)"));
    QCOMPARE(f.engine().m_lPriority, 4);
    QCOMPARE(f.ui.boxes.size(), 0);
}

void tst_clsVelConfigController::objectFactory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("madeType"); // "" = no object
    QTest::newRow("clsVelEngine") << "clsVelEngine"
                                  << "clsVelEngine";
    QTest::newRow("clsVelProvider") << "clsVelProvider"
                                    << "clsVelProvider";
    QTest::newRow("Collection") << "Collection"
                                << "Collection";
    QTest::newRow("clsvelengine: the case counts") << "clsvelengine"
                                                   << "";
    QTest::newRow("anything else") << "Dictionary"
                                   << "";
}

void tst_clsVelConfigController::objectFactory()
{
    QFETCH(QString, name);
    QFETCH(QString, madeType);
    clsVelConfigController controller;
    ObjectRef object;
    controller.CreateObjectByName(name, object);
    QCOMPARE(object ? object->TypeName() : QString(), madeType);
}

void tst_clsVelConfigController::importAppliesOnlyInstalledProviders()
{
    ControllerFixture f;
    QVERIFY(f.Start());
    const QString path = f.file("in.xml");
    QVERIFY(writeFile(path, importDocument(importedProvider(1, "Test.Beta", "Beta", "imported") +
                                           importedProvider(2, "Test.Missing", "Missing", "m") +
                                           importedProvider(3, "test.gamma", "Gamma", "case"))));
    QString why;
    QVERIFY(f.controller.ImportFile(path, true, &why));
    QCOMPARE(f.ui.boxes.size(), 0); // headless: skipped without a question
    QVERIFY(g_bChanged);
    QCOMPARE(f.engine().m_lPriority, 3);
    QCOMPARE(f.provider(kProvB)->m_strParameter, QStringLiteral("imported"));
    // The ProgID compares case-sensitively; a file cannot add a provider.
    QCOMPARE(f.provider(kProvC)->m_strParameter, QStringLiteral("pc"));
    QCOMPARE(f.engine().m_mapItem->Count(), 3);
}

void tst_clsVelConfigController::emptyElementClearsTheStoredText()
{
    ControllerFixture f;
    QVERIFY(f.Start());
    // What an export writes for an empty text: imported and saved, it is the empty text, so a
    // host with a text of its own takes the file's settings whole.
    QVERIFY(writeFile(f.file("in.xml"),
                      importDocument(importedProvider(1, "Test.Beta", "Beta", QString()))));
    QVERIFY(readFile(f.file("in.xml")).contains(QStringLiteral("<m_strParameter VT=\"8\"></")));
    QString why;
    QVERIFY(f.controller.ImportFile(f.file("in.xml"), true, &why));
    QVERIFY(f.controller.SaveVelConfig(&why));
    const QString stored = f.store.Dump(QStringLiteral("HKEY_CLASSES_ROOT\\CLSID\\") + kProvB +
                                        QStringLiteral("\\VEL Provider"));
    QVERIFY2(stored.contains(QStringLiteral("\"Parameter\"=\"\"\n")), qPrintable(stored));
}

void tst_clsVelConfigController::importRefusesWhatCannotBeApplied_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("reason");
    const QString full = importDocument(QString());
    QTest::newRow("another root element")
        << QStringLiteral("<x/>") << QStringLiteral("the file holds no engine settings");
    QTest::newRow("log level left out")
        << QString(full).remove(QStringLiteral("\t<m_lLogLevel>4</m_lLogLevel>\n"))
        << QStringLiteral("the file lacks the engine setting m_lLogLevel");
    QTest::newRow("priority no list entry stands for")
        << importDocument(QString(), 9)
        << QStringLiteral("the file holds an engine setting no entry stands for (Priority 9)");
    // A number no 32-bit setting can take is named with the number, not taken for a gap.
    const auto withEngineValue = [&](const char *member, const char *was, const char *value) {
        const QString element = QStringLiteral("<%1>%2</%1>").arg(QLatin1String(member));
        return QString(full).replace(element.arg(QLatin1String(was)),
                                     element.arg(QLatin1String(value)));
    };
    QTest::newRow("locale ID beyond the 32-bit range")
        << withEngineValue("m_lLocaleID", "1033", "21474836470")
        << QStringLiteral("the file holds an engine setting out of range (m_lLocaleID "
                          "21474836470)");
    QTest::newRow("priority below the 32-bit range")
        << withEngineValue("m_lPriority", "3", "-2147483649")
        << QStringLiteral("the file holds an engine setting out of range (m_lPriority "
                          "-2147483649)");
    QTest::newRow("log type 1e30")
        << withEngineValue("m_lLogType", "5", "1e30")
        << QStringLiteral("the file holds an engine setting out of range (m_lLogType 1e30)");
    QTest::newRow("preload that rounds past the range, with spaces")
        << withEngineValue("m_lPreload", "0", " 2147483647.5 ")
        << QStringLiteral("the file holds an engine setting out of range (m_lPreload "
                          "2147483647.5)");
    QTest::newRow("log level at the largest 32-bit number: in range, but no entry")
        << withEngineValue("m_lLogLevel", "4", "2147483647")
        << QStringLiteral("the file holds an engine setting no entry stands for (LogLevel "
                          "2147483647)");
    QTest::newRow("provider's locale ID beyond the 32-bit range")
        << importDocument(importedProvider(1, "Test.Beta", "Beta", "p")
                              .replace(QStringLiteral("<m_lLocaleID>2052<"),
                                       QStringLiteral("<m_lLocaleID>4294967296<")))
        << QStringLiteral("the file holds a provider setting out of range (Beta: m_lLocaleID "
                          "4294967296)");
}

void tst_clsVelConfigController::importRefusesWhatCannotBeApplied()
{
    QFETCH(QString, document);
    QFETCH(QString, reason);
    ControllerFixture f;
    QVERIFY(f.Start());
    QVERIFY(writeFile(f.file("in.xml"), document));
    QString why;
    QVERIFY(!f.controller.ImportFile(f.file("in.xml"), true, &why));
    QCOMPARE(why, reason);
    QCOMPARE(f.engine().m_lPriority, 1);
    QVERIFY(!g_bChanged);
}

void tst_clsVelConfigController::saveWritesEveryValue()
{
    ControllerFixture f;
    QVERIFY(f.Start());
    f.engine().m_lLogLevel = 4;
    f.provider(kProvC)->m_strParameter = QStringLiteral("new");
    g_bChanged = true;
    QString why;
    QVERIFY(f.controller.SaveVelConfig(&why));
    QVERIFY(!g_bChanged);
    const QString dump = f.dump();
    QVERIFY(dump.contains(QStringLiteral("\"LogLevel\"=dword:00000004")));
    QVERIFY(dump.contains(QStringLiteral("\"Parameter\"=\"new\"")));
    // A second Save of the same model sees its own write, not another program's.
    QVERIFY(f.controller.SaveVelConfig(&why));
}

void tst_clsVelConfigController::saveThatFailsWritesNothing()
{
    ControllerFixture f;
    QVERIFY(f.Start());
    const QString before = f.dump();
    // A provider's key goes away after the load; the engine's options come first in the Save.
    QVERIFY(f.store.Load(QStringLiteral("[-HKEY_CLASSES_ROOT\\CLSID\\") + kProvC +
                         QStringLiteral("\\VEL Provider]\n")));
    const QString withoutC = f.dump();
    f.engine().m_lPriority = 0;
    f.provider(kProvA)->m_strParameter = QStringLiteral("changed");
    g_bChanged = true;
    QString why;
    QVERIFY(!f.controller.SaveVelConfig(&why));
    QVERIFY2(why.contains(f.store.path()), qPrintable(why));
    // Not one value of the failed Save is in the store.
    QCOMPARE(f.dump(), withoutC);
    QVERIFY(before != withoutC);
    QVERIFY(g_bChanged);
}

void tst_clsVelConfigController::saveOverAnotherProgramsWriteFails()
{
    ControllerFixture f;
    QVERIFY(f.Start());
    // Another program writes after the load; a headless Save must not overwrite it unasked.
    QVERIFY(f.store.Load(QStringLiteral("[HKEY_CLASSES_ROOT\\") + kOptionKey +
                         QStringLiteral("]\n\"LogLevel\"=dword:00000000\n")));
    const QString theirs = f.dump();
    f.engine().m_lPriority = 0;
    QString why;
    QVERIFY(!f.controller.SaveVelConfig(&why));
    QCOMPARE(why, QStringLiteral("the settings in the store were changed by another program "
                                 "during the import (store ") +
                      f.store.path() + QLatin1Char(')'));
    QCOMPARE(f.dump(), theirs);
}

// A headless run whose Save failed still holds changes: nobody is there to answer the window's
// question, so none is shown, and nothing is written on the way out.
void tst_clsVelConfigController::unloadWithChangesAsksNothing()
{
    ControllerFixture f;
    QVERIFY(f.Start());
    const QString before = f.dump();
    f.engine().m_lPriority = 0;
    g_bChanged = true;
    f.controller.Unload();
    QCOMPARE(f.ui.boxes.size(), 0);
    QVERIFY(g_cEngine.IsEmpty());
    QCOMPARE(f.dump(), before);
}

void tst_clsVelConfigController::exportFailureSaysWhy()
{
    ControllerFixture f;
    QVERIFY(f.Start());
    const QString path = f.file("no/such/folder/out.xml");
    QString why;
    QVERIFY(!f.controller.ExportFile(path, &why));
    QVERIFY(!why.isEmpty());
    QVERIFY(!QFile::exists(path));
    QVERIFY(f.controller.ExportFile(f.file("out.xml"), &why));
    QVERIFY(readFile(f.file("out.xml")).contains(QStringLiteral("<m_lPriority>1</m_lPriority>")));
}

void tst_clsVelConfigController::exportLeavesAPipeAlone()
{
    ControllerFixture f;
    QVERIFY(f.Start());
    // A named pipe stands for every file that is no regular one (a device such as /dev/null
    // needs root to make): the export must not put a plain file in its place.
    const QString path = f.file("pipe");
    QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    QString why;
    QVERIFY(!f.controller.ExportFile(path, &why));
    QCOMPARE(why, QStringLiteral("the file could not be written: it is not a regular file"));
    struct stat st;
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

QTEST_GUILESS_MAIN(tst_clsVelConfigController)
#include "tst_clsVelConfigController.moc"
