#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include "AppPath.h"
#include "IPrivilegedSave.h"
#include "ReadOnlyStore.h"
#include "VelError.h"
#include "VelWindowFixture.h"
#include "clsEnginePage.h"
#include "clsFakePolkit.h"
#include "clsProviderPage.h"
#include "clsSqliteStore.h"
#include "clsStoreOperation.h"
#include "modPrivilegedSave.h"
#include "modStoreWait.h"
#include "modTranslations.h"

using Box = clsScriptedUiServices::Box;

namespace {

const QString kCloseQuestion =
    QStringLiteral("The changes are not saved. Do you want to save changes ?");
const QString kSaveQuestion = QStringLiteral("Do you really want to save ?");
const QString kReloadQuestion =
    QStringLiteral("When reloaded, the current settings are annulled. Are you sure ?");
const QString kReadFailed = QStringLiteral("Failed in reading the registry.");
const QString kNextStep = QStringLiteral("register the engine (Action menu, as root), or load its "
                                         "registration with \"sudo velreg import FILE.reg\"");
// The read failure's box when the store holds no engine, or does not exist.
QString readFailedUnregistered(const QString &store)
{
    return kReadFailed +
           QStringLiteral("\r\nthe settings store could not be read: the engine is "
                          "not registered in it (store %1): ")
               .arg(store) +
           kNextStep;
}
QString readFailedNoStore(const QString &store)
{
    return kReadFailed +
           QStringLiteral("\r\nthe settings store could not be read: the store file "
                          "does not exist (store %1); a new machine has none until "
                          "the engine is registered: ")
               .arg(store) +
           kNextStep;
}
const QString kChangedQuestion =
    QStringLiteral("The settings in the store were changed by another program after they were "
                   "loaded. Save your settings over them?");
const QString kSaveFailed =
    QStringLiteral("Failed in saving data to the registry.\r\n"
                   "Please confirm that your account has the administrator privilege.");

// A privileged save that answers as scripted and keeps what it was sent.
class clsScriptedPrivilegedSave : public IPrivilegedSave
{
public:
    struct Answer
    {
        bool saved;
        PrivilegedSave::Result result;
        QString message;
    };
    QList<Answer> answers;
    QList<QByteArray> documents;
    QList<qint64> loadedChanges;
    QStringList stores;
    std::function<void()> whileSaving; // runs while the "helper" has the document

    bool Save(const QByteArray &document, const QString &strStore, qint64 lLoadedChange,
              qint64 *plChange, qint32 *plResult, QString *error) override
    {
        documents.append(document);
        stores.append(strStore);
        loadedChanges.append(lLoadedChange);
        if (whileSaving)
            whileSaving();
        const Answer answer = answers.isEmpty() ? Answer{false, PrivilegedSave::Result::StoreFailed,
                                                         QStringLiteral("unexpected")}
                                                : answers.takeFirst();
        *plChange = answer.saved ? 42 : -1;
        *plResult = qint32(answer.result);
        if (!answer.saved && error)
            *error = answer.message;
        return answer.saved;
    }
};

// Installs a privileged save for one scope.
class PrivilegedSaveScope
{
public:
    explicit PrivilegedSaveScope(IPrivilegedSave *saver) : m_previous(SetPrivilegedSaver(saver)) {}
    ~PrivilegedSaveScope() { SetPrivilegedSaver(m_previous); }
    PrivilegedSaveScope(const PrivilegedSaveScope &) = delete;
    PrivilegedSaveScope &operator=(const PrivilegedSaveScope &) = delete;

private:
    IPrivilegedSave *m_previous;
};

// Services whose busy pointer fails, to raise a run-time error inside a command.
class clsFailingPointerServices : public clsScriptedUiServices
{
public:
    void SetPointer(MousePointer pointer) override
    {
        clsScriptedUiServices::SetPointer(pointer);
        if (pointer == MousePointer::Busy)
            throw VelError(QStringLiteral("Out of memory"));
    }
};

} // namespace

class tst_frmVelConfig : public QObject
{
    Q_OBJECT

private slots:
    void freshInstallSaysWhatToDo_data();
    void freshInstallSaysWhatToDo();
    void storeReasonIsInTheWindowsLanguage();
    void busyStoreKeepsPainting_data();
    void busyStoreKeepsPainting();
    void storeWorkThatDoesNotWaitSaysNothing_data();
    void storeWorkThatDoesNotWaitSaysNothing();
    void busyStoreCostsOneBudgetPerCommand_data();
    void busyStoreCostsOneBudgetPerCommand();
    void loadShowsTheStore();
    void loadFailureShowsDefaults();
    void unconvertibleValueIsShownAndLoadGoesOn();
    void closeWithoutChangesAsksNothing();
    void closeWithChanges_data();
    void closeWithChanges();
    void saveWritesTheStore();
    void saveFailureKeepsChanges();
    void saveFailureOnReadOnlyStore_data();
    void saveFailureOnReadOnlyStore();
    void saveThroughTheHelperKeepsEveryText_data();
    void saveThroughTheHelperKeepsEveryText();
    void saveDeclinedWritesNothing();
    void saveAfterAnotherProgramWrote_data();
    void saveAfterAnotherProgramWrote();
    void saveAfterAnotherProgramMadeTheStore();
    void helperIsSentTheCounterOfTheLoad();
    void reload();
    void reloadFailureShowsDefaults();
    void reloadOfUnconvertibleValueShowsOneBox();
    void importAppliesInstalledProviders();
    void importWithProviderNotInstalled_data();
    void importWithProviderNotInstalled();
    void importMatchesProgIdAndName();
    void importFailureLeavesModel();
    void importOfValueWithoutEntryLeavesModel();
    void importOfNoSettingsDocumentLeavesModel_data();
    void importOfNoSettingsDocumentLeavesModel();
    void importCommand();
    void exportCommand();
    void exportFailureIsReported();
    void cancelledFileDialogRefreshesStatusBar();
    void defaultSettingsEngine_data();
    void defaultSettingsEngine();
    void defaultSettingsProvider();
    void defaultSettingsEmptyProviderList();
    void objectFactory_data();
    void objectFactory();
    void statusBarCounts();
    void tabSwitchCommitsBothTabs();
    void versionBox();
    void menusAndToolbar();
    void minimumSize();
    void tabOrder();
    void mnemonics();
    void everyControlHasItsName();
    void pagesOwnTheirControls();
    void captions_data();
    void captions();
    void exitCommandCloses();
    void shortcutsAreTheDesktopsAndUnique();
    void saveAndQuitByKeyboard();
    void browseButtonTips_data();
    void browseButtonTips();
    void activateBringsTheWindowBack();
    void runTimeErrorInACommandIsShown();
    void runTimeErrorInAHandlerIsShown();
};

void tst_frmVelConfig::loadShowsTheStore()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QCOMPARE(f.ui.boxes.size(), 0);
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), 1);
    QCOMPARE(f.edit("txtLocaleID")->text(), QStringLiteral("1041"));
    QCOMPARE(f.combo("cmbFileType")->currentIndex(), 4);
    QCOMPARE(f.edit("txtFile")->text(), QStringLiteral("/var/log/vel.log"));
    QCOMPARE(f.combo("cmbLogLevel")->currentIndex(), 2);
    QVERIFY(f.check("chkPreload")->isChecked());
    QCOMPARE(f.edit("txtPrePMXFile")->text(), QStringLiteral("/opt/model.xml"));
    QCOMPARE(f.list()->count(), 3);
    QCOMPARE(f.list()->item(0)->text(), QStringLiteral("Alpha"));
    QVERIFY(f.list()->item(0)->isSelected());
    QCOMPARE(f.child<QLabel>("lblCLSID")->text(), kProvA);
    QCOMPARE(f.tabs()->currentIndex(), 0);
    QVERIFY(f.child<QWidget>("picFrame_0")->isEnabled());
    QVERIFY(!f.child<QWidget>("picFrame_1")->isEnabled());
    QVERIFY(!g_bChanged);
    QCOMPARE(f.window->LoadError(), QString());
}

void tst_frmVelConfig::loadFailureShowsDefaults()
{
    VelWindowFixture f;
    // No "Option" key: reading fails.
    QVERIFY(
        f.Start(ProviderReg(kProvA, QStringLiteral("Test.Alpha"), QStringLiteral("Alpha"), true)));
    QCOMPARE(f.ui.Texts(), QStringList{readFailedUnregistered(f.store.path())});
    QCOMPARE(f.ui.boxes[0].buttons, MsgButtons::OK);
    QCOMPARE(f.ui.boxes[0].icon, MsgIcon::Exclamation);
    QCOMPARE(f.ui.boxes[0].title, QStringLiteral("VelConfig"));
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), 2);
    QCOMPARE(f.combo("cmbFileType")->currentIndex(), 2);
    QCOMPARE(f.edit("txtLocaleID")->text(), QStringLiteral("1024"));
    QVERIFY(!g_bChanged);
    // The headless run asks, so that it neither exports nor saves the defaults.
    QCOMPARE(kReadFailed + QStringLiteral("\r\n") + f.window->LoadError(),
             readFailedUnregistered(f.store.path()));
}

void tst_frmVelConfig::unconvertibleValueIsShownAndLoadGoesOn()
{
    VelWindowFixture f;
    QVERIFY(f.Start(EngineOptionReg() +
                    ProviderReg(kProvA, QStringLiteral("Test.Alpha"), QStringLiteral("Alpha"), true)
                        .replace(QStringLiteral("\"LocaleID\"=dword:00000409"),
                                 QStringLiteral("\"LocaleID\"=\"not a number\""))));
    // The error's own description, in one box as on Reload; the window still comes up.
    QCOMPARE(f.ui.boxes.size(), 1);
    QVERIFY(!f.ui.boxes[0].text.isEmpty());
    QVERIFY(f.ui.boxes[0].text != kReadFailed);
    QCOMPARE(f.ui.boxes[0].icon, MsgIcon::Exclamation);
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), 2);
    QVERIFY(!g_bChanged);
    QCOMPARE(f.window->LoadError(),
             QStringLiteral("the settings store could not be read: ") + f.ui.boxes[0].text);
    // Reload of the same store shows the same one box after its question.
    const Box shown = f.ui.boxes[0];
    f.ui.Clear();
    f.ui.answers.enqueue(MsgResult::Yes);
    f.window->mnuFileItem_Click(1);
    QCOMPARE(f.ui.Texts(), (QStringList{kReloadQuestion, shown.text}));
    QCOMPARE(f.ui.boxes[1].icon, shown.icon);
}

void tst_frmVelConfig::closeWithoutChangesAsksNothing()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    QVERIFY(f.window->close());
    QCOMPARE(f.ui.boxes.size(), 0);
    QVERIFY(!f.window->isVisible());
    QVERIFY(g_cEngine.IsEmpty()); // the model is released at unload
}

void tst_frmVelConfig::closeWithChanges_data()
{
    QTest::addColumn<QList<MsgResult>>("answers");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<bool>("saved");

    QTest::newRow("Cancel keeps the window with its edits")
        << QList<MsgResult>{MsgResult::Cancel} << false << false;
    QTest::newRow("No closes without saving") << QList<MsgResult>{MsgResult::No} << true << false;
    QTest::newRow("Yes then No closes without saving")
        << QList<MsgResult>{MsgResult::Yes, MsgResult::No} << true << false;
    QTest::newRow("Yes then Yes saves and closes")
        << QList<MsgResult>{MsgResult::Yes, MsgResult::Yes} << true << true;
}

void tst_frmVelConfig::closeWithChanges()
{
    QFETCH(QList<MsgResult>, answers);
    QFETCH(bool, closed);
    QFETCH(bool, saved);

    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    f.combo("cmbPriority")->setCurrentIndex(3);
    for (MsgResult answer : answers)
        f.ui.answers.enqueue(answer);

    QCOMPARE(f.window->close(), closed);

    QCOMPARE(f.ui.boxes.size(), answers.size());
    const Box &box = f.ui.boxes[0];
    QCOMPARE(box.text, kCloseQuestion);
    QCOMPARE(box.buttons, MsgButtons::YesNoCancel);
    QCOMPARE(box.icon, MsgIcon::Information);
    QCOMPARE(box.defaultButton, MsgDefault::First);
    QCOMPARE(box.title, QStringLiteral("VelConfig"));
    if (answers.size() > 1) {
        QCOMPARE(f.ui.boxes[1].text, kSaveQuestion);
        QCOMPARE(f.ui.boxes[1].buttons, MsgButtons::YesNo);
        QCOMPARE(f.ui.boxes[1].icon, MsgIcon::Information);
        QCOMPARE(f.ui.boxes[1].defaultButton, MsgDefault::First);
        QCOMPARE(f.ui.boxes[1].title, QStringLiteral("VelConfig"));
    }
    QCOMPARE(f.window->isVisible(), !closed);
    QCOMPARE(f.storedOption(QStringLiteral("Priority")),
             saved ? QStringLiteral("dword:00000003") : QStringLiteral("dword:00000001"));
    if (!closed) {
        QCOMPARE(f.combo("cmbPriority")->currentIndex(), 3);
        QVERIFY(g_bChanged);
        // Leave without a question for the fixture's own unload.
        f.ui.answers.enqueue(MsgResult::No);
    }
}

void tst_frmVelConfig::saveWritesTheStore()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.combo("cmbPriority")->setCurrentIndex(3);
    f.edit("txtLocaleID")->setText(QStringLiteral("&H409"));
    f.switchTab(1);
    f.edit("txtParam")->setText(QStringLiteral("changed"));
    f.ui.answers.enqueue(MsgResult::Yes);

    f.action("mnuFileItem_0")->trigger();

    QCOMPARE(f.ui.Texts(), QStringList{kSaveQuestion});
    QVERIFY(!g_bChanged);
    QCOMPARE(f.storedOption(QStringLiteral("Priority")), QStringLiteral("dword:00000003"));
    QCOMPARE(f.storedOption(QStringLiteral("LocaleID")), QStringLiteral("dword:00000409"));
    QCOMPARE(f.storedProvider(kProvA, QStringLiteral("Parameter")), QStringLiteral("\"changed\""));
    QCOMPARE(f.ui.pointerHistory, (QList<MousePointer>{MousePointer::Busy, MousePointer::Default}));
    QVERIFY(f.list()->item(0)->isSelected()); // the first provider is selected again
}

void tst_frmVelConfig::saveFailureKeepsChanges()
{
    VelWindowFixture f;
    // Without the engine's "Option" key neither reading nor writing works.
    QVERIFY(
        f.Start(ProviderReg(kProvA, QStringLiteral("Test.Alpha"), QStringLiteral("Alpha"), true)));
    f.ui.Clear();
    f.combo("cmbPriority")->setCurrentIndex(0);
    f.ui.answers.enqueue(MsgResult::Yes);

    f.window->mnuFileItem_Click(0);

    QCOMPARE(f.ui.boxes.size(), 2);
    const Box &box = f.ui.boxes[1];
    // Not a question of rights: the box says what is wrong, and with which store.
    QCOMPARE(box.text, QStringLiteral("Failed in saving data to the registry.\r\n"
                                      "the engine is not registered in the store, so its settings "
                                      "have no place there (store %1): register the engine "
                                      "(Action menu, as root), or load its registration with "
                                      "\"sudo velreg import FILE.reg\", then reload")
                           .arg(f.store.path()));
    QCOMPARE(box.buttons, MsgButtons::OK);
    QCOMPARE(box.icon, MsgIcon::Exclamation);
    QVERIFY(g_bChanged);
    QCOMPARE(f.engine().m_lPriority, 0);
    QCOMPARE(f.ui.CurrentPointer(), MousePointer::Default);
    f.ui.answers.enqueue(MsgResult::No); // the fixture's unload asks about the unsaved change
}

void tst_frmVelConfig::saveFailureOnReadOnlyStore_data()
{
    using Answer = clsScriptedPrivilegedSave::Answer;
    using PrivilegedSave::Result;
    QTest::addColumn<bool>("scripted");
    QTest::addColumn<QList<Answer>>("answers");
    QTest::addColumn<QList<MsgResult>>("userAnswers");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("saved");
    QTest::newRow("the helper saves") << true << QList<Answer>{{true, Result::Saved, QString()}}
                                      << QList<MsgResult>{} << QStringList{kSaveQuestion} << true;
    QTest::newRow("polkit refuses")
        << true
        << QList<Answer>{{false, Result::NotAuthorized,
                          QStringLiteral("Saving the settings was not authorized.")}}
        << QList<MsgResult>{}
        << QStringList{kSaveQuestion, QStringLiteral("Failed in saving data to the registry.\r\n"
                                                     "Saving the settings was not authorized.")}
        << false;
    QTest::newRow("another program wrote: asked, Yes, saved over it")
        << true
        << QList<Answer>{{false, Result::StoreChanged, QStringLiteral("changed")},
                         {true, Result::Saved, QString()}}
        << QList<MsgResult>{MsgResult::Yes} << QStringList{kSaveQuestion, kChangedQuestion} << true;
    QTest::newRow("the helper cannot be reached: the rights hint and why")
        << true
        << QList<Answer>{{false, Result::Unreachable,
                          QStringLiteral("the settings service could not be reached: gone")}}
        << QList<MsgResult>{}
        << QStringList{kSaveQuestion,
                       kSaveFailed + QStringLiteral("\r\nthe settings service could not be "
                                                    "reached: gone")}
        << false;
    QTest::newRow("no helper to ask")
        << false << QList<Answer>{} << QList<MsgResult>{} << QStringList{kSaveQuestion} << false;
}

void tst_frmVelConfig::saveFailureOnReadOnlyStore()
{
    QFETCH(bool, scripted);
    QFETCH(QList<clsScriptedPrivilegedSave::Answer>, answers);
    QFETCH(QList<MsgResult>, userAnswers);
    QFETCH(QStringList, texts);
    QFETCH(bool, saved);
    VelWindowFixture f;
    QVERIFY(f.Start());
    clsScriptedPrivilegedSave saver;
    saver.answers = answers;
    QStringList waitingTexts;
    saver.whileSaving = [&] { waitingTexts << f.child<QLabel>("stbrMain_Panel1")->text(); };
    std::unique_ptr<PrivilegedSaveScope> scope;
    if (scripted)
        scope = std::make_unique<PrivilegedSaveScope>(&saver);
    f.combo("cmbPriority")->setCurrentIndex(3);
    f.switchTab(1);
    f.edit("txtParam")->setText(QStringLiteral("changed"));
    {
        clsReadOnlyStore readOnly(f.store);
        if (!readOnly.SkipReason().isEmpty())
            QSKIP(qPrintable(readOnly.SkipReason()));
        f.ui.answers.enqueue(MsgResult::Yes);
        for (MsgResult answer : userAnswers)
            f.ui.answers.enqueue(answer);
        f.action("mnuFileItem_0")->trigger();
    }
    if (scripted) {
        QCOMPARE(f.ui.Texts(), texts);
        // The helper is sent the settings file an export writes, with the window's values, and
        // the store's state at the load unless the user chose to save over another's write.
        QCOMPARE(saver.documents.size(), answers.size());
        QVERIFY(saver.documents.value(0).contains("<m_lPriority>3</m_lPriority>"));
        QVERIFY(saver.documents.value(0).contains(">changed</m_strParameter>"));
        QVERIFY(saver.loadedChanges.value(0) >= 0);
        QCOMPARE(saver.stores.value(0), f.store.path()); // the store the window read
        if (answers.size() > 1)
            QCOMPARE(saver.loadedChanges.value(1), qint64(-1));
        // While the desktop asks for the password the window says what it waits for.
        QCOMPARE(waitingTexts.value(0),
                 QStringLiteral("Waiting for permission to save the settings..."));
        QCOMPARE(f.child<QLabel>("stbrMain_Panel1")->text(), QString());
    } else {
        // Without a bus only an account that may write the store could save: the rights hint,
        // then why the helper could not be asked.
        QCOMPARE(f.ui.boxes.size(), 2);
        const QStringList lines = f.ui.boxes[1].text.split(QStringLiteral("\r\n"));
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.mid(0, 2).join(QStringLiteral("\r\n")), kSaveFailed);
        QVERIFY2(lines[2].startsWith(QStringLiteral("the settings service could not be reached: "
                                                    "the system bus cannot be reached (")),
                 qPrintable(lines[2]));
    }
    if (f.ui.boxes.size() > 1 && !saved) {
        const Box &box = f.ui.boxes.last();
        QCOMPARE(box.buttons, MsgButtons::OK);
        QCOMPARE(box.icon, MsgIcon::Exclamation);
        QCOMPARE(box.title, QStringLiteral("VelConfig"));
    }
    QCOMPARE(g_bChanged, !saved);
    // The model keeps the user's values either way; the store itself is the helper's to write.
    QCOMPARE(f.engine().m_lPriority, 3);
    QCOMPARE(f.provider(kProvA)->m_strParameter, QStringLiteral("changed"));
    QCOMPARE(f.edit("txtParam")->text(), QStringLiteral("changed"));
    QCOMPARE(f.storedOption(QStringLiteral("Priority")), QStringLiteral("dword:00000001"));
    QCOMPARE(f.ui.CurrentPointer(), MousePointer::Default);
    f.ui.answers.enqueue(MsgResult::No);
}

void tst_frmVelConfig::saveThroughTheHelperKeepsEveryText_data()
{
    // The store keeps the text of the chosen log destination only.
    QTest::addColumn<int>("logType");
    QTest::newRow("text file") << 4;
    QTest::newRow("syslog") << 5;
    QTest::newRow("UDP") << 6;
}

// What Shift_JIS cannot hold, the helper is sent all the same: a desktop user's Save of it
// through velconfig-helper on a private bus, read back from the store.
void tst_frmVelConfig::saveThroughTheHelperKeepsEveryText()
{
    QFETCH(int, logType);
    const QString progId = QStringLiteral("T\u00e9st.Alpha");
    const QString name = QStringLiteral("Alpha \u00df \u20ac \U0001F600");
    const QString destination = QStringLiteral("caf\u00e9 \U0001F600 \u20ac");
    VelWindowFixture f;
    // The texts the window cannot edit are the store's: the ones that name the provider.
    QVERIFY(
        f.Start(EngineOptionReg() + ProviderReg(kProvA, progId, name, true, QStringLiteral("pa"))));
    // A bus that the account acting below may reach.
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(true, 2000, QStringLiteral(R"(  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
)")),
             qPrintable(polkit.Error()));
    QVERIFY(polkit.SetAnswer(QStringLiteral("grant")));
    QVERIFY(QFile::setPermissions(polkit.Folder(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ReadOther |
                                                       QFile::ExeOther));
    f.combo("cmbFileType")->setCurrentIndex(logType);
    f.edit("txtFile")->setText(destination);
    f.edit("txtPrePMXFile")->setText(QStringLiteral("/opt/stra\u00dfe.xml"));
    f.switchTab(1);
    f.edit("txtParam")->setText(QStringLiteral("Rate=\u20ac5 \U0001F680"));
    f.edit("txtPMXFile")->setText(QStringLiteral("/opt/\u00e9t\u00e9.xml"));
    f.switchTab(0);
    {
        clsReadOnlyStore readOnly(f.store);
        if (!readOnly.SkipReason().isEmpty())
            QSKIP(qPrintable(readOnly.SkipReason()));
        f.ui.answers.enqueue(MsgResult::Yes);
        f.action("mnuFileItem_0")->trigger();
    }
    QCOMPARE(f.ui.Texts(), QStringList{kSaveQuestion});
    QCOMPARE(polkit.Calls().size(), 1);
    QVERIFY(!g_bChanged);

    clsVelEngine stored;
    QVERIFY(stored.ReadInfo());
    QCOMPARE(stored.m_lLogType, logType);
    const QString strStored = logType == 4   ? stored.m_strLogTxtFile
                              : logType == 5 ? stored.m_strSysLogParam
                                             : stored.m_strUDPLogParam;
    QCOMPARE(strStored, destination);
    QCOMPARE(stored.m_strPMXFile, QStringLiteral("/opt/stra\u00dfe.xml"));
    const auto provider = stored.m_mapItem->ItemAs<clsVelProvider>(kProvA);
    QVERIFY(provider);
    QCOMPARE(provider->m_strProgID, progId);
    QCOMPARE(provider->m_strProvider, name);
    QCOMPARE(provider->m_strParameter, QStringLiteral("Rate=\u20ac5 \U0001F680"));
    QCOMPARE(provider->m_strPMXFile, QStringLiteral("/opt/\u00e9t\u00e9.xml"));
}

void tst_frmVelConfig::saveDeclinedWritesNothing()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.combo("cmbLogLevel")->setCurrentIndex(0);
    f.ui.answers.enqueue(MsgResult::No);
    f.window->mnuFileItem_Click(0);
    QCOMPARE(f.ui.Texts(), QStringList{kSaveQuestion});
    QCOMPARE(f.storedOption(QStringLiteral("LogLevel")), QStringLiteral("dword:00000002"));
    QVERIFY(g_bChanged);
    QVERIFY(f.ui.pointerHistory.isEmpty());
    f.ui.answers.enqueue(MsgResult::No);
}

void tst_frmVelConfig::saveAfterAnotherProgramWrote_data()
{
    QTest::addColumn<MsgResult>("answer");
    QTest::addColumn<QString>("storedLogLevel");
    QTest::addColumn<QString>("storedPriority");
    QTest::newRow("Yes saves the window's settings over theirs")
        << MsgResult::Yes << "dword:00000002"
        << "dword:00000003";
    QTest::newRow("No keeps theirs and the window as it is") << MsgResult::No << "dword:00000000"
                                                             << "dword:00000001";
}

void tst_frmVelConfig::saveAfterAnotherProgramWrote()
{
    QFETCH(MsgResult, answer);
    VelWindowFixture f;
    QVERIFY(f.Start());
    // Another program writes after the load.
    QVERIFY(f.store.Load(QStringLiteral(
        "[HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option]\n"
        "\"LogLevel\"=dword:00000000\n")));
    f.combo("cmbPriority")->setCurrentIndex(3);
    f.ui.answers.enqueue(MsgResult::Yes);
    f.ui.answers.enqueue(answer);
    f.window->mnuFileItem_Click(0);

    QCOMPARE(f.ui.Texts(),
             (QStringList{kSaveQuestion,
                          QStringLiteral("The settings in the store were changed by another "
                                         "program after they were loaded. Save your settings "
                                         "over them?")}));
    const Box &box = f.ui.boxes[1];
    QCOMPARE(box.buttons, MsgButtons::YesNo);
    QCOMPARE(box.icon, MsgIcon::Question);
    QCOMPARE(box.defaultButton, MsgDefault::Second); // overwriting is never the default
    QTEST(f.storedOption(QStringLiteral("LogLevel")), "storedLogLevel");
    QTEST(f.storedOption(QStringLiteral("Priority")), "storedPriority");
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), 3);
    QCOMPARE(g_bChanged, answer == MsgResult::No);
    if (answer == MsgResult::No) {
        // Reload then shows the other program's settings.
        f.ui.Clear();
        f.ui.answers.enqueue(MsgResult::Yes);
        f.window->mnuFileItem_Click(1);
        QCOMPARE(f.combo("cmbLogLevel")->currentIndex(), 0);
        QCOMPARE(f.combo("cmbPriority")->currentIndex(), 1);
        QVERIFY(!g_bChanged);
    } else {
        // Saved: the next Save finds the store as this window left it and asks nothing more.
        f.ui.Clear();
        f.combo("cmbPriority")->setCurrentIndex(0);
        f.ui.answers.enqueue(MsgResult::Yes);
        f.window->mnuFileItem_Click(0);
        QCOMPARE(f.ui.Texts(), QStringList{kSaveQuestion});
    }
}

// The window came up on no store at all (change counter 0); another program then creates and
// writes one: a Save must not replace that program's settings unasked.
void tst_frmVelConfig::saveAfterAnotherProgramMadeTheStore()
{
    VelWindowFixture f;
    QVERIFY(!QFile::exists(f.store.path()));
    f.window = std::make_unique<frmVelConfig>();
    f.window->LoadHidden();
    QCOMPARE(f.ui.Texts(), QStringList{readFailedNoStore(f.store.path())});
    QVERIFY(f.store.Load(StandardReg()));
    f.ui.Clear();
    f.combo("cmbPriority")->setCurrentIndex(3);
    f.ui.answers.enqueue(MsgResult::Yes);
    f.ui.answers.enqueue(MsgResult::No);
    f.window->mnuFileItem_Click(0);
    QCOMPARE(f.ui.Texts(), (QStringList{kSaveQuestion, kChangedQuestion}));
    QCOMPARE(f.storedOption(QStringLiteral("Priority")), QStringLiteral("dword:00000001"));
    QVERIFY(g_bChanged);
    f.ui.answers.enqueue(MsgResult::No);
}

// The helper compares the counter it is sent with the store's: it must be the one of the load.
void tst_frmVelConfig::helperIsSentTheCounterOfTheLoad()
{
    VelWindowFixture f;
    // Some writes first, so that the counter is neither 0 nor 1 (a write that changes nothing
    // does not count).
    QVERIFY(f.store.Load(StandardReg()));
    QVERIFY(f.store.Load(StandardReg() + QStringLiteral("[HKEY_CLASSES_ROOT\\Other]\n")));
    QVERIFY(f.Start());
    qint64 lLoaded = -1;
    QCOMPARE(clsSqliteStore::Instance().ChangeCounter(&lLoaded), 0);
    QVERIFY2(lLoaded > 1, qPrintable(QString::number(lLoaded)));
    clsScriptedPrivilegedSave saver;
    saver.answers = {{true, PrivilegedSave::Result::Saved, QString()}};
    PrivilegedSaveScope scope(&saver);
    f.combo("cmbPriority")->setCurrentIndex(3);
    {
        clsReadOnlyStore readOnly(f.store);
        if (!readOnly.SkipReason().isEmpty())
            QSKIP(qPrintable(readOnly.SkipReason()));
        f.ui.answers.enqueue(MsgResult::Yes);
        f.action("mnuFileItem_0")->trigger();
    }
    QCOMPARE(saver.loadedChanges, QList<qint64>{lLoaded});
    // The next Save goes from the counter the helper's save left (the script's 42).
    f.combo("cmbPriority")->setCurrentIndex(0);
    saver.answers = {{true, PrivilegedSave::Result::Saved, QString()}};
    {
        clsReadOnlyStore readOnly(f.store);
        f.ui.answers.enqueue(MsgResult::Yes);
        f.action("mnuFileItem_0")->trigger();
    }
    QCOMPARE(saver.loadedChanges, (QList<qint64>{lLoaded, 42}));
}

void tst_frmVelConfig::reload()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.combo("cmbPriority")->setCurrentIndex(3);
    // Someone else changes the store meanwhile.
    QVERIFY(f.store.Load(QStringLiteral(
        "[HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option]\n"
        "\"LogLevel\"=dword:00000000\n")));

    f.ui.answers.enqueue(MsgResult::No);
    f.window->mnuFileItem_Click(1);
    QCOMPARE(f.ui.Texts(), QStringList{kReloadQuestion});
    QCOMPARE(f.combo("cmbLogLevel")->currentIndex(), 2);
    QVERIFY(g_bChanged);

    f.ui.Clear();
    f.ui.answers.enqueue(MsgResult::Yes);
    f.window->mnuFileItem_Click(1);
    QCOMPARE(f.ui.Texts(), QStringList{kReloadQuestion});
    QCOMPARE(f.ui.boxes[0].buttons, MsgButtons::YesNo);
    QCOMPARE(f.ui.boxes[0].icon, MsgIcon::Information);
    QCOMPARE(f.ui.boxes[0].defaultButton, MsgDefault::First);
    QCOMPARE(f.ui.boxes[0].title, QStringLiteral("VelConfig"));
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), 1);
    QCOMPARE(f.combo("cmbLogLevel")->currentIndex(), 0);
    QVERIFY(!g_bChanged);
    QVERIFY(f.list()->item(0)->isSelected());
}

void tst_frmVelConfig::reloadFailureShowsDefaults()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.store.Load(QStringLiteral(
        "[-HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option]\n")));
    f.ui.answers.enqueue(MsgResult::Yes);
    f.window->mnuFileItem_Click(1);
    QCOMPARE(f.ui.Texts(), (QStringList{kReloadQuestion, readFailedUnregistered(f.store.path())}));
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), 2);
    QCOMPARE(f.list()->count(), 0);
    QCOMPARE(f.child<QLabel>("stbrMain_Panel3")->text(), QStringLiteral("0"));
    QVERIFY(!g_bChanged);
}

void tst_frmVelConfig::reloadOfUnconvertibleValueShowsOneBox()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.store.Load(QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\") + kProvA +
                         QStringLiteral("\\VEL Provider]\n\"LocaleID\"=\"not a number\"\n")));
    f.ui.answers.enqueue(MsgResult::Yes);
    f.window->mnuFileItem_Click(1);
    // The error's own description says what failed: no second box after it.
    QCOMPARE(f.ui.boxes.size(), 2);
    QCOMPARE(f.ui.boxes[0].text, kReloadQuestion);
    QVERIFY(f.ui.boxes[1].text.contains(QStringLiteral("LocaleID")));
    QCOMPARE(f.ui.boxes[1].icon, MsgIcon::Exclamation);
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), 2); // the defaults, as after any failed read
    QVERIFY(!g_bChanged);
}

void tst_frmVelConfig::importAppliesInstalledProviders()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    const QString path = f.store.dirPath() + QStringLiteral("/in.xml");
    QVERIFY(writeFile(path, importDocument(importedProvider(1, QStringLiteral("Test.Beta"),
                                                            QStringLiteral("Beta"),
                                                            QStringLiteral("imported")))));
    const QString version = f.engine().m_strProductVersion;

    QVERIFY(f.importFile(path, false));

    QCOMPARE(f.ui.boxes.size(), 0);
    QVERIFY(g_bChanged);
    QCOMPARE(f.engine().m_lPriority, 3);
    QCOMPARE(f.engine().m_lLogType, 5);
    QCOMPARE(f.engine().m_strSysLogParam, QStringLiteral("imported-syslog"));
    QCOMPARE(f.engine().m_lProvCount, 3); // not copied
    QCOMPARE(f.engine().m_strProductVersion, version);
    QCOMPARE(f.combo("cmbFileType")->currentIndex(), 5);
    QCOMPARE(f.edit("txtFile")->text(), QStringLiteral("imported-syslog"));
    const auto beta = f.provider(kProvB);
    QVERIFY(beta->m_bEnabled);
    QCOMPARE(beta->m_lLocaleID, 2052);
    QCOMPARE(beta->m_strParameter, QStringLiteral("imported"));
    QCOMPARE(beta->m_strPMXFile, QStringLiteral("/imported/Test.Beta.xml"));
    QVERIFY(beta->m_bWritable && beta->m_bBindCmds && !beta->m_bBindExec && beta->m_bRunAsLocal);
    QCOMPARE(beta->m_strCLSID, kProvB); // identity fields stay
    QCOMPARE(beta->m_strPath, QString());
    QCOMPARE(f.list()->item(1)->checkState(), Qt::Checked);
    QCOMPARE(f.child<QLabel>("stbrMain_Panel2")->text(), QStringLiteral("3"));
    f.ui.answers.enqueue(MsgResult::No);
}

void tst_frmVelConfig::importWithProviderNotInstalled_data()
{
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QList<MsgResult>>("answers");
    QTest::addColumn<bool>("gammaApplied");

    QTest::newRow("interactive Yes goes on") << false << QList<MsgResult>{MsgResult::Yes} << true;
    QTest::newRow("interactive No stops") << false << QList<MsgResult>{MsgResult::No} << false;
    QTest::newRow("headless skips without a question") << true << QList<MsgResult>{} << true;
}

void tst_frmVelConfig::importWithProviderNotInstalled()
{
    QFETCH(bool, silent);
    QFETCH(QList<MsgResult>, answers);
    QFETCH(bool, gammaApplied);

    VelWindowFixture f;
    QVERIFY(f.Start());
    const QString path = f.store.dirPath() + QStringLiteral("/in.xml");
    QVERIFY(writeFile(
        path, importDocument(importedProvider(1, QStringLiteral("Test.Alpha"),
                                              QStringLiteral("Alpha"), QStringLiteral("a2")) +
                             importedProvider(2, QStringLiteral("Test.Missing"),
                                              QStringLiteral("Missing"), QStringLiteral("m")) +
                             importedProvider(3, QStringLiteral("Test.Gamma"),
                                              QStringLiteral("Gamma"), QStringLiteral("g2")))));
    for (MsgResult answer : answers)
        f.ui.answers.enqueue(answer);

    QVERIFY(f.importFile(path, silent));

    if (silent) {
        QCOMPARE(f.ui.boxes.size(), 0);
    } else {
        QCOMPARE(f.ui.boxes.size(), 1);
        const Box &box = f.ui.boxes[0];
        QCOMPARE(box.text, QStringLiteral("\"Missing\" is Nothing.\r\nDo you continue to import?"));
        QCOMPARE(box.buttons, MsgButtons::YesNo);
        QCOMPARE(box.icon, MsgIcon::Question);
        QCOMPARE(box.defaultButton, MsgDefault::First);
        QCOMPARE(box.title, QStringLiteral("Warning"));
    }
    QCOMPARE(f.engine().m_lPriority, 3);                                // engine always applied
    QCOMPARE(f.provider(kProvA)->m_strParameter, QStringLiteral("a2")); // before the stop
    QCOMPARE(f.provider(kProvC)->m_strParameter,
             gammaApplied ? QStringLiteral("g2") : QStringLiteral("pc"));
    QCOMPARE(f.engine().m_mapItem->Count(), 3); // a file cannot add a provider
    QVERIFY(g_bChanged);
    f.ui.answers.enqueue(MsgResult::No);
}

void tst_frmVelConfig::importMatchesProgIdAndName()
{
    VelWindowFixture f;
    // Two installed providers share a ProgID; only ProgID and name together identify one.
    QVERIFY(f.Start(EngineOptionReg() +
                    ProviderReg(kProvA, QStringLiteral("Test.Same"), QStringLiteral("First"), true,
                                QStringLiteral("one")) +
                    ProviderReg(kProvB, QStringLiteral("Test.Same"), QStringLiteral("Second"), true,
                                QStringLiteral("two"))));
    const QString path = f.store.dirPath() + QStringLiteral("/in.xml");
    QVERIFY(writeFile(
        path, importDocument(importedProvider(1, QStringLiteral("Test.Same"),
                                              QStringLiteral("Second"), QStringLiteral("new")) +
                             importedProvider(2, QStringLiteral("test.same"),
                                              QStringLiteral("First"), QStringLiteral("case")))));
    f.ui.answers.enqueue(MsgResult::Yes);
    QVERIFY(f.importFile(path, false));
    QCOMPARE(f.provider(kProvA)->m_strParameter, QStringLiteral("one"));
    QCOMPARE(f.provider(kProvB)->m_strParameter, QStringLiteral("new"));
    // The ProgID compares case-sensitively: "test.same" is not installed.
    QCOMPARE(f.ui.Texts(),
             QStringList{QStringLiteral("\"First\" is Nothing.\r\nDo you continue to import?")});
    f.ui.answers.enqueue(MsgResult::No);
}

void tst_frmVelConfig::importFailureLeavesModel()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    const QString path = f.store.dirPath() + QStringLiteral("/broken.xml");
    QVERIFY(writeFile(path, QStringLiteral("<clsVelEngine Object=\"True\"><m_lPriority>3")));
    QVERIFY(!f.importFile(path, true));
    QVERIFY(!f.lastError.isEmpty());
    QCOMPARE(f.engine().m_lPriority, 1);
    QVERIFY(!g_bChanged);
    QVERIFY(!f.importFile(f.store.dirPath() + QStringLiteral("/missing.xml"), true));
    QVERIFY(!f.lastError.isEmpty());
    QCOMPARE(f.ui.boxes.size(), 0);
}

void tst_frmVelConfig::importOfValueWithoutEntryLeavesModel()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    const QString path = f.store.dirPath() + QStringLiteral("/in.xml");
    QVERIFY(writeFile(
        path, importDocument(importedProvider(1, QStringLiteral("Test.Alpha"),
                                              QStringLiteral("Alpha"), QStringLiteral("imported")),
                             9)));
    QVERIFY(!f.importFile(path, true));
    QCOMPARE(f.lastError,
             QStringLiteral("the file holds an engine setting no entry stands for (Priority 9)"));
    // Nothing applied: not the engine's values, not the providers', no defaults in their place.
    QCOMPARE(f.engine().m_lPriority, 1);
    QCOMPARE(f.engine().m_strLogTxtFile, QStringLiteral("/var/log/vel.log"));
    QCOMPARE(f.provider(kProvA)->m_strParameter, QStringLiteral("pa"));
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), 1);
    QVERIFY(!g_bChanged);

    g_strAppPath = f.store.dirPath() + QLatin1Char('/');
    f.ui.fileAnswers.enqueue(path);
    f.window->mnuFileItem_Click(3);
    QCOMPARE(f.ui.Texts(), QStringList{QStringLiteral("Failed in importing data to the file.\r\n"
                                                      "the file holds an engine setting no "
                                                      "entry stands for (Priority 9)")});
    QVERIFY(!g_bChanged);
}

void tst_frmVelConfig::importOfNoSettingsDocumentLeavesModel_data()
{
    QTest::addColumn<QString>("document");
    QTest::addColumn<QString>("reason");
    const QString full = importDocument(QString());
    const QString noSettings = QStringLiteral("the file holds no engine settings");
    QTest::newRow("another root element") << QStringLiteral("<x/>") << noSettings;
    QTest::newRow("an object the program does not know")
        << QStringLiteral("<foo Object=\"True\"><bar>1</bar></foo>") << noSettings;
    QTest::newRow("engine element without content")
        << QStringLiteral("<clsVelEngine Object=\"True\"></clsVelEngine>") << noSettings;
    QTest::newRow("log level left out")
        << QString(full).remove(QStringLiteral("\t<m_lLogLevel>4</m_lLogLevel>\n"))
        << QStringLiteral("the file lacks the engine setting m_lLogLevel");
    QTest::newRow("preload that is no number")
        << QString(full).replace(QStringLiteral("<m_lPreload>0</m_lPreload>"),
                                 QStringLiteral("<m_lPreload>yes</m_lPreload>"))
        << QStringLiteral("the file lacks the engine setting m_lPreload");
}

void tst_frmVelConfig::importOfNoSettingsDocumentLeavesModel()
{
    QFETCH(QString, document);
    QFETCH(QString, reason);
    VelWindowFixture f;
    QVERIFY(f.Start());
    const QString path = f.store.dirPath() + QStringLiteral("/in.xml");
    QVERIFY(writeFile(path, document));

    // Applied, the fresh engine's zeros would replace the real options and be saved.
    QVERIFY(!f.importFile(path, true));
    QCOMPARE(f.lastError, reason);
    QCOMPARE(f.engine().m_lPriority, 1);
    QCOMPARE(f.engine().m_strLogTxtFile, QStringLiteral("/var/log/vel.log"));
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), 1);
    QVERIFY(!g_bChanged);
}

void tst_frmVelConfig::importCommand()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    const QString good = f.store.dirPath() + QStringLiteral("/good.xml");
    const QString bad = f.store.dirPath() + QStringLiteral("/bad.xml");
    QVERIFY(writeFile(good, importDocument(QString(), 0)));
    QVERIFY(writeFile(bad, QStringLiteral("not xml")));
    g_strAppPath = f.store.dirPath() + QLatin1Char('/');

    f.ui.fileAnswers.enqueue(bad);
    f.window->mnuFileItem_Click(3);
    QCOMPARE(f.ui.fileRequests.size(), 1);
    const FileDialogRequest &request = f.ui.fileRequests[0];
    QVERIFY(!request.save);
    QCOMPARE(request.caption, QStringLiteral("Import"));
    QCOMPARE(request.filter, QStringLiteral("XML File(*.xml)|*.xml|All Files (*.*)|*.*"));
    // The user's home, not the program's folder, where a desktop user cannot write.
    QCOMPARE(request.initialFolder, QDir::homePath());
    // The reason follows on a line of its own, as after a failed export.
    QCOMPARE(f.ui.Texts(),
             QStringList{QStringLiteral("Failed in importing data to the file.\r\n"
                                        "the document is not well-formed XML: syntax error "
                                        "(line 1)")});
    QCOMPARE(f.ui.boxes[0].buttons, MsgButtons::OK);
    QCOMPARE(f.ui.boxes[0].icon, MsgIcon::Exclamation);
    QCOMPARE(f.ui.boxes[0].title, QStringLiteral("VelConfig"));
    QCOMPARE(f.engine().m_lPriority, 1);

    f.ui.Clear();
    f.ui.fileAnswers.enqueue(good);
    f.window->mnuFileItem_Click(3);
    QCOMPARE(f.ui.boxes.size(), 0);
    // The folder used last.
    QCOMPARE(f.ui.fileRequests.value(0).initialFolder, f.store.dirPath());
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), 0);
    QVERIFY(g_bChanged);
    QCOMPARE(f.ui.CurrentPointer(), MousePointer::Default);
    f.ui.answers.enqueue(MsgResult::No);
}

void tst_frmVelConfig::exportCommand()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    const QString path = f.store.dirPath() + QStringLiteral("/out.xml");
    g_strAppPath = f.store.dirPath() + QLatin1Char('/');
    f.combo("cmbPriority")->setCurrentIndex(0); // committed by the command first
    f.ui.fileAnswers.enqueue(path);

    f.window->mnuFileItem_Click(4);

    QCOMPARE(f.ui.boxes.size(), 0);
    const FileDialogRequest &request = f.ui.fileRequests.value(0);
    QVERIFY(request.save);
    QVERIFY(request.confirmOverwrite);
    QCOMPARE(request.caption, QStringLiteral("Export"));
    QCOMPARE(request.initialFolder, QDir::homePath());
    const QString text = readFile(path);
    QVERIFY(text.contains(QStringLiteral("<m_lPriority>0</m_lPriority>")));
    QVERIFY(text.contains(QStringLiteral("<m_strProvider VT=\"8\">Gamma</m_strProvider>")));
    QVERIFY(!text.contains(QStringLiteral("m_strProductVersion")));
    QVERIFY(!text.contains(QStringLiteral("m_strProductType")));

    // The exported file imports back into the same values.
    f.engine().m_lPriority = 3;
    QVERIFY(f.importFile(path, true));
    QCOMPARE(f.engine().m_lPriority, 0);
    f.ui.answers.enqueue(MsgResult::No);
}

void tst_frmVelConfig::exportFailureIsReported()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    const QString path = f.store.dirPath() + QStringLiteral("/no/such/folder/out.xml");
    QVERIFY(!f.exportFile(path));
    const QString why = f.lastError;
    QVERIFY(!why.isEmpty());

    f.ui.fileAnswers.enqueue(path);
    f.window->mnuFileItem_Click(4);
    QCOMPARE(f.ui.Texts(),
             QStringList{QStringLiteral("Failed in exporting data to the file.\r\n") + why});
    QCOMPARE(f.ui.boxes[0].icon, MsgIcon::Exclamation);
    QVERIFY(!QFile::exists(path));
}

void tst_frmVelConfig::cancelledFileDialogRefreshesStatusBar()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    auto *enabledPanel = f.child<QLabel>("stbrMain_Panel2");
    QCOMPARE(enabledPanel->text(), QStringLiteral("2"));
    f.switchTab(1);
    f.check("chkEnabled")->setChecked(false); // Alpha, committed by the command
    for (int item : {3, 4}) {
        enabledPanel->setText(QString());
        f.window->mnuFileItem_Click(item);
        QCOMPARE(enabledPanel->text(), QStringLiteral("1"));
    }
    QCOMPARE(f.ui.boxes.size(), 0);
    QCOMPARE(f.ui.fileRequests.size(), 2);
    f.ui.answers.enqueue(MsgResult::No);
}

void tst_frmVelConfig::defaultSettingsEngine_data()
{
    QTest::addColumn<MsgResult>("answer");
    QTest::newRow("OK applies the defaults") << MsgResult::OK;
    QTest::newRow("Cancel changes nothing") << MsgResult::Cancel;
}

void tst_frmVelConfig::defaultSettingsEngine()
{
    QFETCH(MsgResult, answer);
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.ui.answers.enqueue(answer);

    f.action("mnuActionItem_0")->trigger();

    QCOMPARE(f.ui.boxes.size(), 1);
    const Box &box = f.ui.boxes[0];
    QCOMPARE(box.text, QStringLiteral("All settings in the [Engine] tab will be initialized to "
                                      "default values.\r\nThe changes are applied after saving. "
                                      "Are you sure ?"));
    QCOMPARE(box.buttons, MsgButtons::OKCancel);
    QCOMPARE(box.icon, MsgIcon::Exclamation);
    QCOMPARE(box.defaultButton, MsgDefault::Second);
    QCOMPARE(box.title, QStringLiteral("Default"));
    const bool ok = answer == MsgResult::OK;
    QCOMPARE(g_bChanged, ok);
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), ok ? 2 : 1);
    QCOMPARE(f.edit("txtLocaleID")->text(), ok ? QStringLiteral("1024") : QStringLiteral("1041"));
    QCOMPARE(f.engine().m_lProvCount, 3); // providers untouched
    QCOMPARE(f.storedOption(QStringLiteral("Priority")), QStringLiteral("dword:00000001"));
    f.ui.answers.enqueue(MsgResult::No);
}

void tst_frmVelConfig::defaultSettingsProvider()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.switchTab(1);
    f.list()->setCurrentRow(1); // Beta: disabled, not writable
    QCOMPARE(f.child<QLabel>("lblCLSID")->text(), kProvB);

    f.ui.answers.enqueue(MsgResult::Cancel);
    f.window->RestoreDefaultSettings(1);
    QCOMPARE(f.ui.boxes.size(), 1);
    QCOMPARE(f.ui.boxes[0].text,
             QStringLiteral("All settings in the [Beta] will be initialized to the default "
                            "values.\r\nThe changes are applied after saving. Are you sure ?"));
    QCOMPARE(f.ui.boxes[0].buttons, MsgButtons::OKCancel);
    QCOMPARE(f.ui.boxes[0].icon, MsgIcon::Exclamation);
    QCOMPARE(f.ui.boxes[0].defaultButton, MsgDefault::Second);
    QCOMPARE(f.ui.boxes[0].title, QStringLiteral("Default"));
    QVERIFY(!f.provider(kProvB)->m_bEnabled);
    QVERIFY(!g_bChanged);

    f.ui.answers.enqueue(MsgResult::OK);
    f.window->RestoreDefaultSettings(1);
    QVERIFY(f.provider(kProvB)->m_bEnabled);
    QVERIFY(f.provider(kProvB)->m_strParameter.isEmpty());
    QVERIFY(f.check("chkEnabled")->isChecked());
    QVERIFY(f.check("chkWritable")->isChecked());
    QCOMPARE(f.edit("txtParam")->text(), QString());
    QVERIFY(g_bChanged);
    f.ui.answers.enqueue(MsgResult::No);
}

void tst_frmVelConfig::defaultSettingsEmptyProviderList()
{
    VelWindowFixture f;
    QVERIFY(f.Start(EngineOptionReg()));
    f.switchTab(1);
    f.window->RestoreDefaultSettings(1);
    f.window->RestoreDefaultSettings(2);
    QCOMPARE(f.ui.boxes.size(), 0);
    QVERIFY(!g_bChanged);
}

void tst_frmVelConfig::objectFactory_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("made");
    QTest::newRow("engine") << "clsVelEngine"
                            << "clsVelEngine";
    QTest::newRow("provider") << "clsVelProvider"
                              << "clsVelProvider";
    QTest::newRow("collection") << "Collection"
                                << "Collection";
    QTest::newRow("case differs: nothing") << "clsvelengine"
                                           << "";
    QTest::newRow("unknown type: nothing") << "clsNodes"
                                           << "";
}

void tst_frmVelConfig::objectFactory()
{
    QFETCH(QString, name);
    QFETCH(QString, made);
    VelWindowFixture f;
    QVERIFY(f.Start());
    ObjectRef object;
    f.window->Controller().CreateObjectByName(name, object);
    QCOMPARE(object ? object->TypeName() : QString(), made);
    if (made == QLatin1String("Collection"))
        QCOMPARE(std::dynamic_pointer_cast<clsCollection>(object)->Count(), 0);
}

void tst_frmVelConfig::statusBarCounts()
{
    {
        VelWindowFixture f;
        QVERIFY(f.Start());
        QCOMPARE(f.child<QLabel>("stbrMain_Panel1")->text(), QString());
        QCOMPARE(f.child<QLabel>("stbrMain_Panel2")->text(), QStringLiteral("2"));
        QCOMPARE(f.child<QLabel>("stbrMain_Panel3")->text(), QStringLiteral("3"));
    }
    {
        VelWindowFixture f;
        QVERIFY(f.Start(EngineOptionReg()));
        QCOMPARE(f.child<QLabel>("stbrMain_Panel2")->text(), QStringLiteral("0"));
        QCOMPARE(f.child<QLabel>("stbrMain_Panel3")->text(), QStringLiteral("0"));
    }
}

void tst_frmVelConfig::tabSwitchCommitsBothTabs()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.combo("cmbLogLevel")->setCurrentIndex(4);
    f.edit("txtLocaleID")->setText(QStringLiteral("&H409"));
    QVERIFY(!g_bChanged);

    f.switchTab(1);
    QCOMPARE(f.engine().m_lLogLevel, 4);
    QCOMPARE(f.engine().m_lLocaleID, 1033);
    QCOMPARE(f.edit("txtLocaleID")->text(), QStringLiteral("1033")); // normalised first
    QVERIFY(g_bChanged);
    QVERIFY(!f.child<QWidget>("picFrame_0")->isEnabled());
    QVERIFY(f.child<QWidget>("picFrame_1")->isEnabled());

    f.edit("txtParam")->setText(QStringLiteral("edited"));
    f.edit("txtProvLocaleID")->setText(QStringLiteral("2.5"));
    f.switchTab(0);
    QCOMPARE(f.provider(kProvA)->m_strParameter, QStringLiteral("edited"));
    QCOMPARE(f.provider(kProvA)->m_lLocaleID, 2);
    QVERIFY(f.child<QWidget>("picFrame_0")->isEnabled());
    QVERIFY(!f.child<QWidget>("picFrame_1")->isEnabled());
    f.ui.answers.enqueue(MsgResult::No);
}

void tst_frmVelConfig::versionBox()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.action("mnuHelpItem_0")->trigger();
    QCOMPARE(f.ui.boxes.size(), 1);
    const Box &box = f.ui.boxes[0];
    // The edition goes through GetProductType; its text is trimmed of spaces either way.
    const QString edition = f.engine().GetProductType().trimmed();
    QCOMPARE(box.text, QStringLiteral("Pelta2 SDK version 4.2.1017\r\nEdition : ") + edition +
                           QStringLiteral("\r\n\r\nVelConfig version 1.0.480"));
    QCOMPARE(box.buttons, MsgButtons::OK);
    QCOMPARE(box.icon, MsgIcon::None);
    QCOMPARE(box.title, QStringLiteral("VelConfig"));
}

void tst_frmVelConfig::menusAndToolbar()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    const QStringList file = {"&Save", "&ReLoad", "", "&Import...", "&Export...", "", "E&xit"};
    for (int i = 0; i < file.size(); ++i) {
        QAction *item = f.action(QStringLiteral("mnuFileItem_%1").arg(i));
        QVERIFY(item);
        QCOMPARE(item->isSeparator(), file[i].isEmpty());
        QCOMPARE(item->text(), file[i]); // a separator shows no text
    }
    const QStringList action = {"&Default Settings",
                                "",
                                "Register VEL as Loc&al Server",
                                "Register VEL as Servic&e",
                                "",
                                "Service &Start",
                                "Service Sto&p",
                                "Service &Restart"};
    for (int i = 0; i < action.size(); ++i) {
        QAction *item = f.action(QStringLiteral("mnuActionItem_%1").arg(i));
        QVERIFY(item);
        QCOMPARE(item->isSeparator(), action[i].isEmpty());
        QCOMPARE(item->text(), action[i]);
    }
    QCOMPARE(f.action("mnuActionItem_5")->shortcut(), QKeySequence(Qt::Key_F5));
    QCOMPARE(f.action("mnuHelpItem_0")->text(), QStringLiteral("&Version..."));
    QStringList titles;
    for (QAction *menu : f.window->menuBar()->actions())
        titles << menu->text();
    QCOMPARE(titles, (QStringList{"&File", "&Action", "&Help"}));

    QCOMPARE(f.tabs()->tabText(0), QStringLiteral(" Vel &Engine"));
    QCOMPARE(f.tabs()->tabText(1), QStringLiteral(" Vel &Provider"));

    auto *toolbar = f.child<QToolBar>("tbarMain");
    const QList<QAction *> buttons = toolbar->actions();
    QCOMPARE(buttons.size(), 6);
    QVERIFY(buttons[0]->isSeparator());
    QVERIFY(buttons[3]->isSeparator());
    const QStringList tips = {"", "Save", "Reload", "", "Default Settings", "Service Start/Stop"};
    for (int i : {1, 2, 4, 5}) {
        QCOMPARE(buttons[i]->objectName(), QStringLiteral("tbarMainButton_%1").arg(i + 1));
        QCOMPARE(buttons[i]->toolTip(), tips[i]);
        QVERIFY(!buttons[i]->icon().isNull());
    }
    QVERIFY(buttons[5]->isCheckable());
    QVERIFY(!buttons[4]->isCheckable());
    for (const char *key : {"SAVE", "RELOAD", "DEFAULT", "SERVICE_STOP", "SERVICE_START"})
        QVERIFY2(!f.window->ListImage(QLatin1String(key)).isNull(), key);
    QVERIFY(f.window->ListImage(QStringLiteral("OTHER")).isNull());

    // The toolbar's Save runs File > Save.
    f.ui.answers.enqueue(MsgResult::No);
    f.action("tbarMainButton_2")->trigger();
    QCOMPARE(f.ui.Texts(), QStringList{kSaveQuestion});
}

void tst_frmVelConfig::minimumSize()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    const int dpiX = f.window->logicalDpiX();
    const int dpiY = f.window->logicalDpiY();
    const QSize minimum(qRound(9600 * dpiX / 1440.0), qRound(7200 * dpiY / 1440.0));
    f.window->resize(100, 100);
    QTRY_COMPARE(f.window->frameGeometry().size(), minimum);
    f.window->resize(minimum.width() + 50, minimum.height() + 40);
    QTRY_VERIFY(f.window->frameGeometry().width() > minimum.width());
    // The tab control follows the client area, 30 twips from its edges.
    auto *tab = f.tabs();
    const QWidget *client = f.window->centralWidget();
    QTRY_COMPARE(tab->width(), client->width() - 2 * qRound(30 * dpiX / 1440.0));
    // The pages keep their design width and follow the height.
    auto *page = f.child<QWidget>("picFrame_0");
    QCOMPARE(page->width(), qRound(9195 * dpiX / 1440.0));
    const int strip = tab->tabBar()->geometry().bottom() + 1;
    QCOMPARE(page->height(), tab->height() - strip - qRound(300 * dpiY / 1440.0));
    QVERIFY(page->mapTo(tab, QPoint(0, 0)).y() >= strip);
}

void tst_frmVelConfig::tabOrder()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    const QStringList engineOrder = {"cmbPriority",   "txtLocaleID", "cmdRef",      "cmbFileType",
                                     "txtFile",       "cmdRefer_0",  "cmbLogLevel", "chkPreload",
                                     "txtPrePMXFile", "cmdRefer_1"};
    f.combo("cmbPriority")->setFocus();
    QTRY_VERIFY(f.combo("cmbPriority")->hasFocus());
    for (int i = 1; i < engineOrder.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), engineOrder[i]);
    }
    f.switchTab(1);
    const QStringList providerOrder = {
        "lstProv",    "chkEnabled",  "txtProvLocaleID", "txtParam",   "txtPMXFile",
        "cmdRefer_2", "chkWritable", "chkBindCmd",      "chkBindExe", "chkRunAsLocal"};
    f.list()->setFocus();
    QTRY_VERIFY(f.list()->hasFocus());
    for (int i = 1; i < providerOrder.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), providerOrder[i]);
    }
    // Captions name their controls.
    QCOMPARE(f.child<QLabel>("lblCaption_cmbPriority")->buddy(), f.combo("cmbPriority"));
    QCOMPARE(f.child<QLabel>("lblCaption_txtParam")->buddy(), f.edit("txtParam"));
}

void tst_frmVelConfig::mnemonics()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    f.combo("cmbLogLevel")->setFocus();
    f.combo("cmbLogLevel")->setCurrentIndex(4);

    // Alt+P and Alt+E switch tabs as a click on the tab does: both tabs are committed.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
    QCOMPARE(f.tabs()->currentIndex(), 1);
    QCOMPARE(f.engine().m_lLogLevel, 4);
    QVERIFY(g_bChanged);
    f.edit("txtParam")->setFocus();
    f.edit("txtParam")->setText(QStringLiteral("by keyboard"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::AltModifier);
    QCOMPARE(f.tabs()->currentIndex(), 0);
    QCOMPARE(f.provider(kProvA)->m_strParameter, QStringLiteral("by keyboard"));

    // Alt+F, Alt+A and Alt+H open their menus; opening each validates the locale boxes.
    const char *menus[][2] = {{"mnuFile", "F"}, {"mnuAction", "A"}, {"mnuHelp", "H"}};
    for (const auto &[name, key] : menus) {
        // The focus is elsewhere, so only the menu's opening can have normalised the boxes.
        f.combo("cmbPriority")->setFocus();
        f.edit("txtLocaleID")->setText(QStringLiteral("&H409"));
        f.edit("txtProvLocaleID")->setText(QStringLiteral("-3"));
        auto *menu = f.child<QMenu>(QLatin1String(name));
        QTest::keyClick(QApplication::focusWidget(), key[0], Qt::AltModifier);
        QTRY_VERIFY2(menu->isVisible(), name);
        QCOMPARE(f.edit("txtLocaleID")->text(), QStringLiteral("1033"));
        QCOMPARE(f.edit("txtProvLocaleID")->text(), QStringLiteral("0"));
        QTest::keyClick(menu, Qt::Key_Escape);
        QTRY_VERIFY2(!menu->isVisible(), name);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); // leave the menu bar
    }

    // A menu item's mnemonic runs its command: Alt+H, then V.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_H, Qt::AltModifier);
    QTRY_VERIFY(f.child<QMenu>("mnuHelp")->isVisible());
    QTest::keyClick(f.child<QMenu>("mnuHelp"), Qt::Key_V);
    QTRY_COMPARE(f.ui.boxes.size(), 1);
    QVERIFY(f.ui.boxes[0].text.startsWith(QStringLiteral("Pelta2 SDK version ")));
    f.ui.answers.enqueue(MsgResult::No);
}

void tst_frmVelConfig::pagesOwnTheirControls()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    auto *engine = qobject_cast<clsEnginePage *>(f.child<QWidget>("picFrame_0"));
    auto *provider = qobject_cast<clsProviderPage *>(f.child<QWidget>("picFrame_1"));
    QVERIFY(engine && provider);
    const QStringList engineControls = {
        "cmbPriority", "txtLocaleID", "cmdRef",     "cmbFileType",   "txtFile",
        "cmdRefer_0",  "cmbLogLevel", "chkPreload", "txtPrePMXFile", "cmdRefer_1"};
    const QStringList providerControls = {
        "lstProv",    "chkEnabled", "lblProgID",   "lblCLSID",   "txtParam",   "txtProvLocaleID",
        "txtPMXFile", "cmdRefer_2", "chkWritable", "chkBindCmd", "chkBindExe", "chkRunAsLocal"};
    // A control outside its page would stay enabled while the other tab is shown.
    for (const QString &name : engineControls) {
        QVERIFY2(engine->findChild<QWidget *>(name), qPrintable(name));
        QVERIFY2(!provider->findChild<QWidget *>(name), qPrintable(name));
    }
    for (const QString &name : providerControls) {
        QVERIFY2(provider->findChild<QWidget *>(name), qPrintable(name));
        QVERIFY2(!engine->findChild<QWidget *>(name), qPrintable(name));
    }
}

void tst_frmVelConfig::everyControlHasItsName()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    const QStringList controls = {
        "tbarMain",      "tabMain",     "picFrame_0",  "picFrame_1",      "stbrMain",
        "cmbPriority",   "txtLocaleID", "cmdRef",      "fraLogType",      "cmbFileType",
        "txtFile",       "cmdRefer_0",  "cmbLogLevel", "fraPreload",      "chkPreload",
        "txtPrePMXFile", "cmdRefer_1",  "lstProv",     "fraEdit",         "chkEnabled",
        "lblProgID",     "lblCLSID",    "txtParam",    "txtProvLocaleID", "txtPMXFile",
        "cmdRefer_2",    "chkWritable", "chkBindCmd",  "chkBindExe",      "chkRunAsLocal",
        "mnuFile",       "mnuAction",   "mnuHelp"};
    for (const QString &name : controls)
        QVERIFY2(f.window->findChild<QWidget *>(name), qPrintable(name));
    QCOMPARE(f.window->objectName(), QStringLiteral("frmVelConfig"));

    // Nothing the user can reach is left without a name.
    const QList<QWidget *> widgets = f.window->findChildren<QWidget *>();
    for (QWidget *w : widgets) {
        const bool ours = qobject_cast<QLabel *>(w) || qobject_cast<QLineEdit *>(w) ||
                          qobject_cast<QComboBox *>(w) || qobject_cast<QAbstractButton *>(w) ||
                          qobject_cast<QGroupBox *>(w) || qobject_cast<QListWidget *>(w);
        // The toolkit's own parts of a control (tab scroll buttons, size grip) are not ours.
        if (ours && w->parentWidget() && !w->parentWidget()->inherits("QTabBar") &&
            !w->inherits("QToolBarExtension") && !w->inherits("QSizeGrip"))
            QVERIFY2(!w->objectName().isEmpty(), w->metaObject()->className());
    }
    for (QAction *title : f.window->menuBar()->actions()) {
        QVERIFY2(title->menu() && !title->menu()->objectName().isEmpty(),
                 qPrintable(title->text()));
        for (QAction *item : title->menu()->actions())
            QVERIFY2(!item->objectName().isEmpty(), qPrintable(item->text()));
    }
    for (QAction *button : f.child<QToolBar>("tbarMain")->actions())
        QVERIFY2(!button->objectName().isEmpty(), qPrintable(button->text()));
}

void tst_frmVelConfig::captions_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("buddy");

    const struct
    {
        const char *name;
        const char *text;
        const char *buddy;
    } rows[] = {
        {"frmVelConfig", "VelConfig", ""},
        {"lblCaption_cmbPriority", "Process Priority : ", "cmbPriority"},
        {"lblCaption_txtLocaleID", "Locale ID : ", "txtLocaleID"},
        {"cmdRef", "...", ""},
        {"fraLogType", "Log", ""},
        {"lblCaption_cmbFileType", "Log Type : ", "cmbFileType"},
        {"lblCaption_txtFile", "Parameter : ", "txtFile"},
        {"cmdRefer_0", "...", ""},
        {"lblCaption_cmbLogLevel", "Log Level : ", "cmbLogLevel"},
        {"fraPreload", "", ""},
        {"chkPreload", "VEL Model", ""},
        {"lblCaption_txtPrePMXFile", "PMX File : ", "txtPrePMXFile"},
        {"cmdRefer_1", "...", ""},
        {"cmbPriority", "IDLE|NORMAL|HIGH|REALTIME", ""},
        {"cmbFileType", "Console|Message Box|Event Viewer|Debug Viewer|Text File|Syslog|UDP", ""},
        {"cmbLogLevel", "DEBUG|INFO|WARN|ERROR|FATAL", ""},
        {"lblCaption_lstProv", "Provider List : ", "lstProv"},
        {"fraEdit", "", ""},
        {"chkEnabled", "Enabled", ""},
        {"lblCaption_lblProgID", "ProgID : ", "lblProgID"},
        {"lblCaption_lblCLSID", "CLSID : ", "lblCLSID"},
        {"lblCaption_txtProvLocaleID", "Locale ID : ", "txtProvLocaleID"},
        {"lblCaption_txtParam", "Parameter : ", "txtParam"},
        {"lblCaption_txtPMXFile", "PMX File : ", "txtPMXFile"},
        {"cmdRefer_2", "...", ""},
        {"chkWritable", "Writable (NOT read-only)", ""},
        {"chkBindCmd", "Bind to a 'Commands' collection", ""},
        {"chkBindExe", "Bind to a 'Execute' method", ""},
        {"chkRunAsLocal", "[Optional] Run as a local server (Dllhost)", ""},
    };
    for (const auto &row : rows)
        QTest::newRow(row.name) << QString::fromLatin1(row.name) << QString::fromLatin1(row.text)
                                << QString::fromLatin1(row.buddy);
}

void tst_frmVelConfig::captions()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QString, buddy);

    VelWindowFixture f;
    QVERIFY(f.Start());
    QWidget *w = name == QLatin1String("frmVelConfig") ? f.window.get() : f.child<QWidget>(name);
    QVERIFY(w);
    QString shown;
    if (auto *label = qobject_cast<QLabel *>(w)) {
        shown = label->text();
        QVERIFY(label->buddy());
        QCOMPARE(label->buddy()->objectName(), buddy);
    } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
        shown = button->text();
    } else if (auto *frame = qobject_cast<QGroupBox *>(w)) {
        shown = frame->title();
    } else if (auto *list = qobject_cast<QComboBox *>(w)) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        shown = items.join(QLatin1Char('|'));
    } else {
        shown = w->windowTitle();
    }
    QCOMPARE(shown, text);
}

void tst_frmVelConfig::exitCommandCloses()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    f.action("mnuFileItem_6")->trigger();
    QVERIFY(!f.window->isVisible());
    QCOMPARE(f.ui.boxes.size(), 0);
}

void tst_frmVelConfig::shortcutsAreTheDesktopsAndUnique()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QHash<QString, QString> owner; // key text -> action
    for (QAction *action : f.window->findChildren<QAction *>()) {
        for (const QKeySequence &key : action->shortcuts()) {
            const QString text = key.toString(QKeySequence::PortableText);
            QVERIFY2(!owner.contains(text), qPrintable(text + " twice: " + owner.value(text) +
                                                       ", " + action->objectName()));
            owner.insert(text, action->objectName());
        }
    }
    QCOMPARE(owner.value(QStringLiteral("Ctrl+S")), QStringLiteral("mnuFileItem_0"));
    QCOMPARE(owner.value(QStringLiteral("Ctrl+Q")), QStringLiteral("mnuFileItem_6"));
    QCOMPARE(owner.value(QStringLiteral("F5")), QStringLiteral("mnuActionItem_5"));
    QCOMPARE(f.action("mnuFileItem_0")->shortcut(), QKeySequence(QKeySequence::Save));
    const QList<QKeySequence> quit = QKeySequence::keyBindings(QKeySequence::Quit);
    if (!quit.isEmpty())
        QCOMPARE(f.action("mnuFileItem_6")->shortcuts(), quit);
}

void tst_frmVelConfig::saveAndQuitByKeyboard()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    QLineEdit *box = f.edit("txtLocaleID");
    box->setFocus();
    QTRY_VERIFY(box->hasFocus());
    box->selectAll();
    QTest::keyClicks(box, QStringLiteral("2052"));
    f.ui.answers.enqueue(MsgResult::Yes);

    // Pressed while the box still has the focus: the typed number is committed and saved.
    QTest::keyClick(box, Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(f.ui.Texts(), QStringList{kSaveQuestion});
    QCOMPARE(f.storedOption(QStringLiteral("LocaleID")), QStringLiteral("dword:00000804"));
    QVERIFY(!g_bChanged);

    // Saved, so Ctrl+Q closes without asking.
    QTest::keyClick(box, Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(!f.window->isVisible());
    QCOMPARE(f.ui.Texts(), QStringList{kSaveQuestion});
}

void tst_frmVelConfig::browseButtonTips_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("tip");
    QTest::newRow("locale ID") << "cmdRef"
                               << "Choose a locale";
    QTest::newRow("log file") << "cmdRefer_0"
                              << "Choose the log file";
    QTest::newRow("engine PMX file") << "cmdRefer_1"
                                     << "Choose the PMX file";
    QTest::newRow("provider PMX file") << "cmdRefer_2"
                                       << "Choose the PMX file";
}

void tst_frmVelConfig::browseButtonTips()
{
    QFETCH(QString, button);
    QFETCH(QString, tip);
    VelWindowFixture f;
    QVERIFY(f.Start());
    auto *browse = f.child<QPushButton>(button);
    QVERIFY(browse);
    QCOMPARE(browse->text(), QStringLiteral("..."));
    QCOMPARE(browse->toolTip(), tip);
}

void tst_frmVelConfig::activateBringsTheWindowBack()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    f.window->showMinimized();
    QTRY_VERIFY(f.window->isMinimized());
    f.window->Activate();
    QTRY_VERIFY(!f.window->isMinimized());
    QVERIFY(f.window->isVisible());
    QVERIFY(QTest::qWaitForWindowActive(f.window.get()));
    // A window already closed is not brought back.
    f.window->Unload();
    f.window->Activate();
    QVERIFY(!f.window->isVisible());
}

void tst_frmVelConfig::runTimeErrorInACommandIsShown()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    clsFailingPointerServices failing;
    {
        UiServicesScope scope(&failing);
        failing.answers.enqueue(MsgResult::Yes);
        f.window->mnuFileItem_Click(0);
    }
    QCOMPARE(failing.Texts(), (QStringList{kSaveQuestion, QStringLiteral("Out of memory")}));
    QCOMPARE(failing.boxes[1].buttons, MsgButtons::OK);
    QCOMPARE(failing.boxes[1].icon, MsgIcon::Exclamation);
    QCOMPARE(failing.boxes[1].title, QStringLiteral("VelConfig"));
    // The frame still ends its way: the pointer is restored.
    QCOMPARE(failing.pointerHistory,
             (QList<MousePointer>{MousePointer::Busy, MousePointer::Default}));
    QCOMPARE(f.storedOption(QStringLiteral("Priority")), QStringLiteral("dword:00000001"));
}

void tst_frmVelConfig::runTimeErrorInAHandlerIsShown()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.switchTab(1);
    // The list still holds items whose providers the model no longer has.
    f.engine().m_mapItem->Clear();
    f.window->RestoreDefaultSettings(1);
    QCOMPARE(f.ui.boxes.size(), 1);
    QVERIFY(!f.ui.boxes[0].text.isEmpty());
    QCOMPARE(f.ui.boxes[0].icon, MsgIcon::Exclamation);
    QVERIFY(!g_bChanged);
}

namespace {

// Counts the paint events the window's widgets handle while the store work waits.
class clsPaintCounter : public QObject
{
public:
    explicit clsPaintCounter(QWidget *window) : m_pWindow(window)
    {
        qApp->installEventFilter(this);
    }
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *widget = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::Paint && widget && widget->window() == m_pWindow &&
            modStoreWait::Waiting())
            ++paints;
        return false;
    }

private:
    QWidget *m_pWindow;
};

} // namespace

void tst_frmVelConfig::freshInstallSaysWhatToDo_data()
{
    QTest::addColumn<QString>("store");  // "none", "no folder", "no engine", "empty"
    QTest::addColumn<QString>("reason"); // the box's second line; %1 is the store's path
    QTest::addColumn<QString>("saveReason");
    QTest::addColumn<bool>("fileAfter"); // the store file is there after the failed Save
    const QString next = "register the engine (Action menu, as root), or load its registration "
                         "with \"sudo velreg import FILE.reg\"";
    const QString unregisteredSave =
        "the engine is not registered in the store, so its settings have no place there (store "
        "%1): register the engine (Action menu, as root), or load its registration with \"sudo "
        "velreg import FILE.reg\", then reload";
    QTest::newRow("no store file")
        << "none"
        << "the settings store could not be read: the store file does not exist (store %1); a "
           "new machine has none until the engine is registered: " +
               next
        << unregisteredSave << false;
    QTest::newRow("no folder")
        << "no folder"
        << "the settings store could not be read: the folder of the store does not exist (store "
           "%1); a new machine has none until the engine is registered: " +
               next
        << unregisteredSave << false;
    QTest::newRow("a store without the engine")
        << "no engine"
        << "the settings store could not be read: the engine is not registered in it (store "
           "%1): " +
               next
        << unregisteredSave << true;
    QTest::newRow("a 0-byte store file")
        << "empty"
        << "the settings store could not be read: the store file is empty (0 bytes), which no "
           "settings store is: restore it from a backup, or remove it to start an empty store "
           "(store %1)"
        << "the store file is empty (0 bytes), which no settings store is: restore it from a "
           "backup, or remove it to start an empty store (store %1)"
        << true;
}

void tst_frmVelConfig::freshInstallSaysWhatToDo()
{
    QFETCH(QString, store);
    QFETCH(QString, reason);
    QFETCH(QString, saveReason);
    QFETCH(bool, fileAfter);
    VelWindowFixture f;
    QString path = f.store.path();
    if (store == u"no folder") {
        path = f.store.dirPath() + QStringLiteral("/vel/registry.db");
        qputenv("VELCONFIG_STORE", QFile::encodeName(path));
        clsSqliteStore::Instance().Reopen();
    } else if (store == u"no engine") {
        // Another program's class, and no engine.
        QVERIFY(f.store.Load(QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\{11111111-1111-4111-8111-"
                                            "111111111111}]\n@=\"other\"\n")));
    } else if (store == u"empty") {
        QFile empty(path);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
    }
    f.window = std::make_unique<frmVelConfig>();
    f.window->LoadHidden();
    QCOMPARE(f.ui.Texts(),
             QStringList{QStringLiteral("Failed in reading the registry.\r\n") + reason.arg(path)});
    QCOMPARE(f.ui.boxes[0].icon, MsgIcon::Exclamation);

    f.ui.Clear();
    f.combo("cmbPriority")->setCurrentIndex(0);
    f.ui.answers.enqueue(MsgResult::Yes);
    f.window->mnuFileItem_Click(fmiSave);
    QCOMPARE(f.ui.Texts(),
             (QStringList{QStringLiteral("Do you really want to save ?"),
                          QStringLiteral("Failed in saving data to the registry.\r\n") +
                              saveReason.arg(path)}));
    QCOMPARE(QFile::exists(path), fileAfter); // a failed Save makes no store file
    f.ui.Clear();
    f.ui.answers.enqueue(MsgResult::No);
}

// The store makes its texts in English (for velreg and the helper); inside the window's box
// they are in the window's language, as the box around them.
void tst_frmVelConfig::storeReasonIsInTheWindowsLanguage()
{
    VelWindowFixture f;
    QFile::remove(f.store.path());
    QVERIFY(modTranslations::InstallTranslations(*qApp, QLocale(QStringLiteral("ja_JP"))));
    const auto english = qScopeGuard(
        [] { modTranslations::InstallTranslations(*qApp, QLocale(QStringLiteral("en_US"))); });
    const QString source = QStringLiteral("the store file does not exist");
    const QString local =
        QCoreApplication::translate("clsSqliteStore", "the store file does not exist");
    QVERIFY(local != source);
    f.window = std::make_unique<frmVelConfig>();
    f.window->LoadHidden();
    QCOMPARE(f.ui.Texts().size(), 1);
    const QString text = f.ui.Texts().at(0);
    QVERIFY2(text.contains(local) && !text.contains(source), qPrintable(text));
}

namespace {

// The window, keeping every text it was told to show for store work.
class clsStoreWorkWindow : public frmVelConfig
{
public:
    // Seeds the fixture's store and loads such a window there, hidden; nullptr on failure.
    static clsStoreWorkWindow *Open(VelWindowFixture &f)
    {
        if (!f.store.Load(StandardReg()))
            return nullptr;
        auto *window = new clsStoreWorkWindow;
        f.window.reset(window);
        window->LoadHidden();
        return window;
    }

    QStringList storeWork;
    void ShowStoreWork(const QString &text) override
    {
        storeWork << text;
        frmVelConfig::ShowStoreWork(text);
    }
};

// Another program holding the store with a transaction, for as long as it lives.
class clsStoreHolder
{
public:
    bool Hold(const QString &path, const QString &lock)
    {
        m_process.start(QStringLiteral(STORE_HOLDER), {path, lock});
        return m_process.waitForReadyRead() && m_process.readLine().trimmed() == "held";
    }
    bool Release()
    {
        m_process.write("\n");
        m_process.closeWriteChannel();
        return (m_process.state() == QProcess::NotRunning || m_process.waitForFinished()) &&
               m_process.exitCode() == 0;
    }
    ~clsStoreHolder()
    {
        if (m_process.state() != QProcess::NotRunning)
            Release();
    }

private:
    QProcess m_process;
};

const QString kWriteWait = QStringLiteral(
    "Writing the settings to the store (waiting up to 5 seconds while another program uses "
    "it)...");
const QString kReadWait = QStringLiteral(
    "Reading the settings store (waiting up to 5 seconds while another program uses it)...");

} // namespace

void tst_frmVelConfig::busyStoreKeepsPainting_data()
{
    QTest::addColumn<int>("item");     // the File item run
    QTest::addColumn<QString>("lock"); // what the other program holds
    QTest::addColumn<QString>("status");
    QTest::newRow("Save behind another program's write transaction")
        << int(fmiSave) << "BEGIN IMMEDIATE" << kWriteWait;
    QTest::newRow("Reload behind another program's commit")
        << int(fmiReload) << "BEGIN EXCLUSIVE" << kReadWait;
}

void tst_frmVelConfig::busyStoreKeepsPainting()
{
    QFETCH(int, item);
    QFETCH(QString, lock);
    QFETCH(QString, status);
    VelWindowFixture f;
    clsStoreWorkWindow *window = clsStoreWorkWindow::Open(f);
    QVERIFY(window);
    QVERIFY(f.ShowWindow());
    f.combo("cmbPriority")->setCurrentIndex(0); // something to save
    window->storeWork.clear();
    clsStoreHolder holder;
    QVERIFY(holder.Hold(f.store.path(), lock));

    // While the command waits, the user drags the window's frame: the window must repaint
    // and say what it waits for. Once it has painted a few times and said so, the other
    // program lets go.
    auto *panel = f.child<QLabel>(QStringLiteral("stbrMain_Panel1"));
    clsPaintCounter counter(f.window.get());
    QString shown;
    bool released = false;
    QTimer drag;
    connect(&drag, &QTimer::timeout, [&] {
        if (!modStoreWait::Waiting() || released)
            return;
        if (!panel->text().isEmpty())
            shown = panel->text();
        if (counter.paints >= 3 && !shown.isEmpty()) {
            released = holder.Release();
            return;
        }
        f.window->resize(f.window->width() + 1, f.window->height());
    });
    drag.start(10);
    f.ui.answers.enqueue(MsgResult::Yes); // "Do you really want to save ?" / the reload question
    f.window->mnuFileItem_Click(item);
    drag.stop();
    QVERIFY(released);

    QVERIFY2(counter.paints >= 3, qPrintable(QString::number(counter.paints)));
    QCOMPARE(shown, status);
    // Said when the wait began and taken back when it ended, once.
    QCOMPARE(window->storeWork, (QStringList{status, QString()}));
    QCOMPARE(panel->text(), QString());
    QCOMPARE(f.ui.boxes.size(), 1); // the question, and no failure
    QCOMPARE(f.ui.CurrentPointer(), MousePointer::Default);
    QVERIFY(!g_bChanged);
}

void tst_frmVelConfig::storeWorkThatDoesNotWaitSaysNothing_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("lock"); // what another program holds meanwhile; "" nothing
    QTest::newRow("Save") << int(fmiSave) << "";
    QTest::newRow("Reload") << int(fmiReload) << "";
    // Readers do not keep a reader out.
    QTest::newRow("Reload beside another program's read") << int(fmiReload)
                                                          << "BEGIN; SELECT "
                                                             "count(*) FROM "
                                                             "sqlite_master";
}

void tst_frmVelConfig::storeWorkThatDoesNotWaitSaysNothing()
{
    QFETCH(int, item);
    QFETCH(QString, lock);
    VelWindowFixture f;
    clsStoreWorkWindow *window = clsStoreWorkWindow::Open(f);
    QVERIFY(window);
    QCOMPARE(window->storeWork, QStringList()); // nor did the load
    f.combo("cmbPriority")->setCurrentIndex(0);
    clsStoreHolder holder;
    if (!lock.isEmpty())
        QVERIFY(holder.Hold(f.store.path(), lock));
    const qint64 waitedBefore = clsStoreOperation::LockWaitUs();
    f.ui.answers.enqueue(MsgResult::Yes);
    f.window->mnuFileItem_Click(item);
    QCOMPARE(clsStoreOperation::LockWaitUs(), waitedBefore);
    QCOMPARE(window->storeWork, QStringList());
    QCOMPARE(f.ui.boxes.size(), 1);
    QVERIFY(!g_bChanged);
}

void tst_frmVelConfig::busyStoreCostsOneBudgetPerCommand_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<QString>("failure");
    QTest::newRow("Save") << int(fmiSave) << "Failed in saving data to the registry.\r\n";
    QTest::newRow("Reload") << int(fmiReload) << "Failed in reading the registry.\r\n";
}

// Another program holds the store for the whole command: every wait of the command comes out
// of one budget of 5 s, however many store steps it takes.
void tst_frmVelConfig::busyStoreCostsOneBudgetPerCommand()
{
    QFETCH(int, item);
    QFETCH(QString, failure);
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.combo("cmbPriority")->setCurrentIndex(0);
    clsStoreHolder holder;
    QVERIFY(holder.Hold(f.store.path(), QStringLiteral("BEGIN EXCLUSIVE")));
    f.ui.Clear();
    const qint64 waitedBefore = clsStoreOperation::LockWaitUs();
    f.ui.answers.enqueue(MsgResult::Yes);
    f.ui.answers.enqueue(MsgResult::OK);
    f.window->mnuFileItem_Click(item);
    // Time slept waiting, which load stretches by one pause at most (unlike the run's length).
    const qint64 waitedUs = clsStoreOperation::LockWaitUs() - waitedBefore;
    QVERIFY(holder.Release());
    QCOMPARE(f.ui.boxes.size(), 2);
    QVERIFY2(f.ui.boxes.at(1).text.startsWith(failure), qPrintable(f.ui.boxes.at(1).text));
    QVERIFY2(f.ui.boxes.at(1).text.contains(QStringLiteral("the store is busy")),
             qPrintable(f.ui.boxes.at(1).text));
    QVERIFY2(waitedUs >= 5000 * 1000 && waitedUs < 2 * 5000 * 1000,
             qPrintable(QString::number(waitedUs)));
}

QTEST_MAIN(tst_frmVelConfig)
#include "tst_frmVelConfig.moc"
