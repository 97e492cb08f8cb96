/*
 * Drives the service commands of the window's Action menu and toolbar against a fake systemd and
 * scripted message boxes, and checks both what the window shows and which calls reach the manager.
 * init() builds a fresh store, fake and folder but no window: a test first sets the unit's state
 * and then calls OpenWindow(), because the load already reads that state. Answers must be queued
 * before the click or trigger that raises their boxes. The window and the tests also share
 * process-wide state, namely g_bChanged, g_strAppPath and the VELCONFIG_ENGINE variable, so a test
 * that changes it relies on init() and cleanup() to set it right for the next.
 */
#include <memory>

#include <QAction>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>

#include "AppPath.h"
#include "IServiceManager.h"
#include "ManagerScope.h"
#include "ReadOnlyStore.h"
#include "TempStore.h"
#include "clsEngineRecorder.h"
#include "clsFakeSystemd.h"
#include "clsScriptedUiServices.h"
#include "frmVelConfig.h"
#include "modService.h"
#include "modTranslations.h"

namespace {

const QString kUnit = QStringLiteral("vel.service");
// The fake logs a job call as one line, and the tests compare whole lines, so the job mode and the
// interactive flag are checked together with the unit's name.
const QString kStartCall = QStringLiteral("StartUnit vel.service replace [interactive]");
const QString kStopCall = QStringLiteral("StopUnit vel.service replace [interactive]");
// The manager's reason on a second line; systemd's refusal leaves the service as it was.
const QString kDenied = QStringLiteral(
    "This account may not control vel.service (an administrator's password or a polkit rule is "
    "needed). systemd says: Access denied (org.freedesktop.DBus.Error.AccessDenied)");
// Uses kDenied, so it has to stay below it: objects in one source file are initialised in the
// order of their definitions.
const QString kStartFailed = QStringLiteral("Failed in starting as service.\r\n") + kDenied;
const QString kStopFailed = QStringLiteral("Failed in stopping the service.\r\n") + kDenied;
const QString kAskSave = QStringLiteral("The changes are not saved. Do you want to save changes ?");

// A state in which the menu offers that registration item: an installed service (stopped) for
// the local server, no service for the service registration.
QString RegistrationState(int item)
{
    // Item 2 is the local server and item 3 the service registration. The menu offers item 3 but
    // not item 2 while the unit is missing, and item 2 but not item 3 once it is stopped.
    return item == 2 ? QStringLiteral("inactive") : QStringLiteral("missing");
}

// A service manager that reports whatever state the test sets, for states systemd never reports
// (continue pending, pause pending, paused).
class clsStateServiceManager : public IServiceManager
{
public:
    // The number State() hands to the window. The tests use -2 for not installed, 1 for stopped, 4
    // for running, 5 for continue pending, 6 for pause pending and 7 for paused.
    qint32 state = 1;
    QStringList calls;

    clsServiceResult Start(const QString &name) override
    {
        // Logs the call and reports success but leaves state alone, so the window sees a new state
        // only when the test sets one.
        calls << QStringLiteral("start ") + name;
        return clsServiceResult::Accepted();
    }
    clsServiceResult Stop(const QString &name) override
    {
        calls << QStringLiteral("stop ") + name;
        return clsServiceResult::Accepted();
    }
    qint32 State(const QString &) override { return state; }
};

} // namespace

class tst_frmVelConfigService : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init() before and cleanup() after each test function, and for a data-driven
    // test around each of its rows.
    void init();
    void cleanup();

    void menuAndButtonFollowState_data();
    void menuAndButtonFollowState();
    void menuOpeningRefreshesButton();
    void menuOpeningNormalisesLocaleBox();
    void otherStatesKeepButton_data();
    void otherStatesKeepButton();
    void toolbarStartsAndStops();
    void failedStartLeavesButtonReleased();
    void failedStopLeavesButtonPressed();
    void failureGivesManagersReason_data();
    void failureGivesManagersReason();
    void disabledButtonStartsNothing();
    void startShortcutFollowsState_data();
    void startShortcutFollowsState();
    void restartStartsAfterStopFinished();
    void restartTriesStartAfterFailedStop();
    void registrationLaunchesEngine_data();
    void registrationLaunchesEngine();
    void registrationCancelled_data();
    void registrationCancelled();
    void registrationWithMissingEngine();
    void registrationReportsEngineFailure_data();
    void registrationReportsEngineFailure();
    void registrationWithoutStoreRights();
    void disabledItemSaysWhyOnHover();

private:
    // The window, loaded and shown over the test's store and fake systemd.
    void OpenWindow();
    QAction *Item(int index) const;
    QAction *Button() const;
    QWidget *ButtonWidget() const;
    void OpenActionMenu();
    void ClickButton();
    QStringList EnabledItems() const;
    bool ButtonShows(const QString &key) const;

    // Declared in the order in which init() builds them; cleanup() takes them down in reverse.
    // m_uiScope holds a pointer to what m_ui owns, so it must be gone before m_ui is.
    std::unique_ptr<TempStore> m_store;
    std::unique_ptr<clsScriptedUiServices> m_ui;
    std::unique_ptr<UiServicesScope> m_uiScope;
    std::unique_ptr<clsFakeSystemd> m_systemd;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<frmVelConfig> m_window;
};

void tst_frmVelConfigService::init()
{
    m_store = std::make_unique<TempStore>();
    QVERIFY(m_store->Load(R"(
        [HKEY_CLASSES_ROOT\CLSID\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\Option]
        "Priority"=dword:00000002
        "LogType"=dword:00000000
        "LogLevel"=dword:00000001
        "LocaleID"=dword:00000411
        "Preload"=dword:00000000
    )"));
    m_ui = std::make_unique<clsScriptedUiServices>();
    // From here on the window's boxes and pointer changes land in m_ui, where the tests read them,
    // and no real dialog can block the run.
    m_uiScope = std::make_unique<UiServicesScope>(m_ui.get());
    m_systemd = std::make_unique<clsFakeSystemd>();
    // When this fails, Qt Test skips the test function but still calls cleanup(), which therefore
    // has to cope with members that are still null.
    QVERIFY2(m_systemd->Start(), qPrintable(m_systemd->Error()));
    m_dir = std::make_unique<QTemporaryDir>();
    // Ends in a slash, as does the value that registrationLaunchesEngine sets. The folder has a
    // space in its name, so paths built from it are tried with one.
    g_strAppPath = m_dir->filePath(QStringLiteral("Vel Tools/Config/bin/"));
    QVERIFY(QDir().mkpath(g_strAppPath));
    // Points at nothing unless a test puts an engine there.
    qputenv("VELCONFIG_ENGINE", QFile::encodeName(m_dir->filePath("no engine/VEL.EXE")));
}

void tst_frmVelConfigService::cleanup()
{
    // Null when the test opened no window or has closed it itself.
    if (m_window) {
        // With changes pending, Unload() asks whether to save them, and no answer is queued for
        // that question here.
        g_bChanged = false;
        m_window->Unload();
        m_window.reset();
    }
    qunsetenv("VELCONFIG_ENGINE");
    g_strAppPath.clear();
    m_dir.reset();
    m_systemd.reset();
    m_uiScope.reset();
    m_ui.reset();
    m_store.reset();
}

void tst_frmVelConfigService::OpenWindow()
{
    m_window = std::make_unique<frmVelConfig>();
    m_window->Show();
    // Drops what the load itself produced, so the tests count boxes and pointer changes from the
    // open window on.
    m_ui->Clear();
    m_systemd->ClearCalls(); // fails harmlessly when the test has ended the manager
}

QAction *tst_frmVelConfigService::Item(int index) const
{
    // Looked up by object name, mnuActionItem_5 for index 5, so the window must be open and the
    // names must match those it gives its actions.
    return m_window->findChild<QAction *>(QStringLiteral("mnuActionItem_%1").arg(index));
}

QAction *tst_frmVelConfigService::Button() const
{
    return m_window->findChild<QAction *>(QStringLiteral("tbarMainButton_6"));
}

QWidget *tst_frmVelConfigService::ButtonWidget() const
{
    // The widget that the toolbar made for the action. Mouse events need a widget; a QAction
    // cannot receive them.
    return m_window->findChild<QToolBar *>(QStringLiteral("tbarMain"))->widgetForAction(Button());
}

void tst_frmVelConfigService::OpenActionMenu()
{
    // Emits by hand the signal that Qt sends just before a menu opens. The window's refresh runs,
    // but no popup appears that would have to be closed again.
    emit m_window->findChild<QMenu *>(QStringLiteral("mnuAction"))->aboutToShow();
}

void tst_frmVelConfigService::ClickButton()
{
    // Goes through the widget and not through trigger(), so the test covers what a user's click
    // does to the button's enabled and pressed look as well.
    QTest::mouseClick(ButtonWidget(), Qt::LeftButton);
}

QStringList tst_frmVelConfigService::EnabledItems() const
{
    QStringList items;
    // The indexes are visited in rising order, and callers compare the result as a list, so
    // expected lists must be in rising order too. Indexes 1 and 4 are not looked at.
    for (int i : {0, 2, 3, 5, 6, 7})
        if (Item(i)->isEnabled())
            items << QString::number(i);
    return items;
}

bool tst_frmVelConfigService::ButtonShows(const QString &key) const
{
    // Copies of a QIcon share one cache key, so equal keys mean that the button carries the very
    // icon of the window's list. Pixels are not compared.
    return Button()->icon().cacheKey() == m_window->ListImage(key).cacheKey();
}

void tst_frmVelConfigService::menuAndButtonFollowState_data()
{
    QTest::addColumn<QString>("fakeState"); // "" = no manager on the bus
    QTest::addColumn<QStringList>("enabledItems");
    QTest::addColumn<bool>("buttonEnabled");
    QTest::addColumn<bool>("buttonPressed");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("tip"); // the status tip of the service items and the button
    // The trailing underscore is needed because register is a reserved word in C++. These two
    // items are what the menu offers when no service command is possible.
    const QStringList register_ = {"0", "3"};
    QTest::newRow("not installed: service registration only, button off")
        << "missing" << register_ << false << false << "SERVICE_START"
        << "The engine's service (vel.service) is not installed: register VEL as a service first.";
    // This row, the one above and the one below look the same in menu and button; the tip alone
    // tells the user which of the three causes it is.
    QTest::newRow("manager unreachable: as not installed")
        << "" << register_ << false << false << "SERVICE_START"
        << "No service manager can be reached (systemd on the system bus), so the engine's service "
           "cannot be started or stopped.";
    QTest::newRow("status unreadable: as not installed")
        << "broken" << register_ << false << false << "SERVICE_START"
        << "The state of the engine's service (vel.service) could not be read.";
    QTest::newRow("stopped: local server and start, button released")
        << "inactive" << QStringList{"0", "2", "5"} << true << false << "SERVICE_START"
        << "";
    QTest::newRow("running: local server, stop, restart, button pressed")
        << "active" << QStringList{"0", "2", "6", "7"} << true << true << "SERVICE_STOP"
        << "";
    // In both pending states the button stays enabled although the menu offers neither start, stop
    // nor restart. Its look already shows the state to come: pressed while starting, released
    // while stopping.
    QTest::newRow("start pending: service registration, button pressed")
        << "activating" << register_ << true << true << "SERVICE_STOP"
        << "The engine's service is starting; wait until it runs.";
    QTest::newRow("stop pending: service registration, button released")
        << "deactivating" << register_ << true << false << "SERVICE_START"
        << "The engine's service is stopping; wait until it has stopped.";
}

void tst_frmVelConfigService::menuAndButtonFollowState()
{
    QFETCH(QString, fakeState);
    QFETCH(QStringList, enabledItems);
    QFETCH(bool, buttonEnabled);
    QFETCH(bool, buttonPressed);
    QFETCH(QString, image);
    QFETCH(QString, tip);
    // Must come before OpenWindow(): the checks right after it expect the load to have read this
    // state. An empty name means that the bus has no manager at all.
    if (fakeState.isEmpty())
        m_systemd->StopManager();
    else
        QVERIFY(m_systemd->SetUnit(kUnit, fakeState));
    OpenWindow();

    // Brought in line by the load already.
    QCOMPARE(Button()->isEnabled(), buttonEnabled);
    QCOMPARE(Button()->isChecked(), buttonPressed);
    QVERIFY(ButtonShows(image));

    // The same values are checked a second time after the menu's refresh, so a refresh that undid
    // what the load had set would show up.
    OpenActionMenu();
    QCOMPARE(EnabledItems(), enabledItems);
    QCOMPARE(Button()->isEnabled(), buttonEnabled);
    QCOMPARE(Button()->isChecked(), buttonPressed);
    QVERIFY(ButtonShows(image));
    QCOMPARE(m_ui->boxes.size(), 0);
    // Start, stop and restart share one tip, whichever of them are enabled. It is empty in the two
    // rows where a service command is on offer.
    for (int i : {5, 6, 7})
        QCOMPARE(Item(i)->statusTip(), tip);
    QCOMPARE(Button()->statusTip(), tip);
}

void tst_frmVelConfigService::menuOpeningRefreshesButton()
{
    QVERIFY(m_systemd->SetUnit(kUnit, "inactive"));
    OpenWindow();
    QVERIFY(!Button()->isChecked());
    // The window is open by now, so it can learn of this change only by asking the manager again.
    QVERIFY(m_systemd->SetUnit(kUnit, "active")); // started from outside
    QVERIFY(!Button()->isChecked());              // no timer refreshes it
    OpenActionMenu();
    QVERIFY(Button()->isChecked());
    QVERIFY(ButtonShows("SERVICE_STOP"));
}

void tst_frmVelConfigService::menuOpeningNormalisesLocaleBox()
{
    OpenWindow();
    auto *locale = m_window->findChild<QLineEdit *>(QStringLiteral("txtLocaleID"));
    QVERIFY(locale);
    // setText() skips any validator on the box, so text that could perhaps not be typed gets in.
    // Opening the menu has to turn it into a number, here 0.
    locale->setText(QStringLiteral("not a number"));
    OpenActionMenu();
    QCOMPARE(locale->text(), QStringLiteral("0"));
}

void tst_frmVelConfigService::otherStatesKeepButton_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("pressed");
    QTest::addColumn<QString>("image");
    // The numbers are those of clsStateServiceManager::state: 4 loads the window as running, then
    // 7 is what the menu's refresh finds.
    QTest::newRow("running, then paused: stays pressed") << 4 << 7 << true << "SERVICE_STOP";
    QTest::newRow("stopped, then pause pending: stays released")
        << 1 << 6 << false << "SERVICE_START";
    // The button is off while the service is not installed, so this row shows that a refresh which
    // keeps the image and the released look still turns the button on.
    QTest::newRow("not installed, then continue pending: enabled, image kept")
        << -2 << 5 << false << "SERVICE_START";
}

// Pending and paused states offer no service command and leave the button as it was, enabled.
void tst_frmVelConfigService::otherStatesKeepButton()
{
    QFETCH(int, before);
    QFETCH(int, state);
    QFETCH(bool, pressed);
    QFETCH(QString, image);
    clsStateServiceManager manager;
    // Puts this manager in the place of the fake systemd for the rest of the function. The manager
    // is declared first, so it outlives the scope that points to it.
    const ManagerScope scope(&manager);
    manager.state = before;
    OpenWindow();
    // Makes sure that the load set the look which the second state is then expected to keep;
    // without it the later check could pass by chance.
    QCOMPARE(Button()->isChecked(), pressed);
    manager.state = state;
    OpenActionMenu();
    QCOMPARE(EnabledItems(), (QStringList{"0", "3"}));
    QVERIFY(Button()->isEnabled());
    QCOMPARE(Button()->isChecked(), pressed);
    QVERIFY(ButtonShows(image));
    // Reading the state and opening the menu must not send a command by themselves.
    QCOMPARE(manager.calls, QStringList());
}

void tst_frmVelConfigService::toolbarStartsAndStops()
{
    QVERIFY(m_systemd->SetUnit(kUnit, "inactive"));
    // The third time makes the stop take a while. The unit's state is compared right after the
    // click, with no waiting in the test, so the window has to wait for the end of the job itself.
    QVERIFY(m_systemd->SetTimes(0, 0, 200));
    OpenWindow();

    ClickButton();
    QCOMPARE(m_systemd->JobCalls(), QStringList{kStartCall});
    QCOMPARE(m_systemd->UnitState(kUnit), QStringLiteral("active"));
    QVERIFY(Button()->isChecked());
    QVERIFY(ButtonShows("SERVICE_STOP"));
    // One pair for the one click so far: busy while the job runs, then back to the default. A
    // pointer left busy would lack the second entry.
    QCOMPARE(m_ui->pointerHistory,
             (QList<MousePointer>{MousePointer::Busy, MousePointer::Default}));

    ClickButton();
    // The log was last cleared in OpenWindow(), so it still holds the start. One click sends one
    // call, and the button's state decides which.
    QCOMPARE(m_systemd->JobCalls(), (QStringList{kStartCall, kStopCall}));
    QCOMPARE(m_systemd->UnitState(kUnit), QStringLiteral("inactive"));
    QVERIFY(!Button()->isChecked());
    QVERIFY(ButtonShows("SERVICE_START"));
    QCOMPARE(m_ui->boxes.size(), 0);
}

void tst_frmVelConfigService::failedStartLeavesButtonReleased()
{
    QVERIFY(m_systemd->SetUnit(kUnit, "inactive"));
    // The first flag makes the fake refuse starts, the second makes it refuse stops.
    QVERIFY(m_systemd->SetRefuse(true, false));
    OpenWindow();
    m_ui->answers.enqueue(MsgResult::OK);
    ClickButton();
    QCOMPARE(m_ui->boxes.size(), 1);
    const clsScriptedUiServices::Box box = m_ui->boxes.at(0);
    QCOMPARE(box.text, kStartFailed);
    QCOMPARE(box.buttons, MsgButtons::OK);
    QCOMPARE(box.icon, MsgIcon::Exclamation);
    QCOMPARE(box.title, QStringLiteral("VelConfig"));
    QVERIFY(Button()->isEnabled());
    // Qt toggles a checkable action on the click itself, before the outcome is known, so after a
    // refusal the window has to bring the button back to the unit's real state.
    QVERIFY(!Button()->isChecked());
    QVERIFY(ButtonShows("SERVICE_START"));
    // The pointer has to be restored on the failure path as well.
    QCOMPARE(m_ui->CurrentPointer(), MousePointer::Default);
}

void tst_frmVelConfigService::failedStopLeavesButtonPressed()
{
    QVERIFY(m_systemd->SetUnit(kUnit, "active"));
    QVERIFY(m_systemd->SetRefuse(false, true));
    OpenWindow();
    m_ui->answers.enqueue(MsgResult::OK);
    ClickButton();
    QCOMPARE(m_ui->Texts(), QStringList{kStopFailed});
    QCOMPARE(m_ui->boxes.at(0).icon, MsgIcon::Exclamation);
    // The mirror image of the failed start: the unit still runs, so the button must end up pressed
    // even though the click was meant to release it.
    QVERIFY(Button()->isChecked());
    QVERIFY(ButtonShows("SERVICE_STOP"));
}

void tst_frmVelConfigService::failureGivesManagersReason_data()
{
    // A row fills either error and message, for a call that is refused, or jobResult, for a job
    // that is accepted and then ends badly. The test applies whichever is not empty.
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QString>("error"); // what StartUnit or StopUnit answers; "" for a job
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("jobResult");
    QTest::addColumn<QString>("english"); // the box's second line
    QTest::addColumn<QString>("japanese");
    const QString noAgent = "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";
    // For an error that the window knows, the box gives a sentence of its own, then systemd's
    // message and the error's name in brackets. Those last two stay as they came in both
    // languages.
    QTest::newRow("start: no such unit")
        << false << "org.freedesktop.systemd1.NoSuchUnit"
        << "Unit vel.service not found."
        << ""
        << "The engine's service (vel.service) is not installed: register VEL as a service "
           "first. systemd says: Unit vel.service not found. (org.freedesktop.systemd1.NoSuchUnit)"
        << "エンジンのサービス (vel.service) がインストールされていません。先に VEL "
           "をサービスとして登録してください。systemd の応答: Unit vel.service not found. "
           "(org.freedesktop.systemd1.NoSuchUnit)";
    QTest::newRow("start: access denied")
        << false << "org.freedesktop.DBus.Error.AccessDenied"
        << "Access denied"
        << "" << kDenied
        << "このアカウントは vel.service を操作できません (管理者のパスワードか polkit "
           "の規則が必要です)。systemd の応答: Access denied "
           "(org.freedesktop.DBus.Error.AccessDenied)";
    QTest::newRow("stop: interactive authorization required, no agent")
        << true << noAgent << "Interactive authentication required."
        << ""
        << "Controlling vel.service needs an administrator's password, and no password agent "
           "runs in this session to ask for it. systemd says: Interactive authentication "
           "required. (" +
               noAgent + ")"
        << "vel.service "
           "の操作には管理者のパスワードが必要ですが、このセッションにはパスワードを尋ねるエージ"
           "ェントが動いていません。systemd の応答: Interactive authentication required. (" +
               noAgent + ")";
    // An error without a sentence of its own: just the lead-in is translated, and systemd's
    // message carries the whole reason.
    QTest::newRow("start: another error, systemd's words")
        << false << "org.freedesktop.systemd1.UnitMasked"
        << "Unit vel.service is masked."
        << ""
        << "systemd says: Unit vel.service is masked. (org.freedesktop.systemd1.UnitMasked)"
        << "systemd の応答: Unit vel.service is masked. (org.freedesktop.systemd1.UnitMasked)";
    // Adds three rows, one for each result. StartUnit itself succeeds here, so the failure shows
    // only if the window waits for the job's result and does not stop at the accepted call.
    for (const char *result : {"failed", "timeout", "dependency"})
        QTest::addRow("start job ends \"%s\"", result)
            << false << ""
            << "" << result
            << QStringLiteral("The start job of vel.service ended with the result \"%1\"; "
                              "\"journalctl -u vel.service\" tells why.")
                   .arg(result)
            << QStringLiteral("vel.service の開始ジョブは結果 \"%1\" "
                              "で終わりました。理由は \"journalctl -u vel.service\" "
                              "で確認できます。")
                   .arg(result);
    // The same path for a stop: the sentence has to name the stop job, not the start job.
    QTest::newRow("stop job ends \"canceled\"")
        << true << ""
        << ""
        << "canceled"
        << "The stop job of vel.service ended with the result \"canceled\"; \"journalctl -u "
           "vel.service\" tells why."
        << "vel.service の停止ジョブは結果 \"canceled\" で終わりました。理由は \"journalctl -u "
           "vel.service\" で確認できます。";
}

// The specified first line, then the manager's own reason in a sentence of the window's
// language, with systemd's words as they came.
void tst_frmVelConfigService::failureGivesManagersReason()
{
    QFETCH(bool, stop);
    QFETCH(QString, error);
    QFETCH(QString, message);
    QFETCH(QString, jobResult);
    QFETCH(QString, english);
    QFETCH(QString, japanese);
    // The item triggered below must be enabled: stop (6) needs a running unit, start (5) a stopped
    // one.
    QVERIFY(m_systemd->SetUnit(kUnit, stop ? "active" : "inactive"));
    // Exactly one of the two flags is true, so the fake refuses just the kind of call that this
    // row makes.
    if (!error.isEmpty())
        QVERIFY(m_systemd->SetRefusal(!stop, stop, error, message));
    if (!jobResult.isEmpty())
        QVERIFY(m_systemd->SetJobResult(jobResult));
    for (const bool inJapanese : {false, true}) {
        // Set anew for each language, so the second pass starts from the same state whatever the
        // first one left behind.
        QVERIFY(m_systemd->SetUnit(kUnit, stop ? "active" : "inactive"));
        const bool installed = modTranslations::InstallTranslations(
            *qApp, QLocale(inJapanese ? QStringLiteral("ja_JP") : QStringLiteral("en_US")));
        // The program's own texts are English, so for en_US there is nothing to install and the
        // call returns false; for ja_JP it must return true.
        QCOMPARE(installed, inJapanese);
        OpenWindow();
        m_ui->answers.enqueue(MsgResult::OK);
        Item(stop ? 6 : 5)->trigger();
        // Back to English before the first check on the texts: a failing QCOMPARE leaves the
        // function at once and would otherwise leave Japanese installed for the tests that follow.
        modTranslations::InstallTranslations(*qApp, QLocale(QStringLiteral("en_US")));
        const QString first = inJapanese
                                  ? (stop ? QStringLiteral("サービスの停止に失敗しました。")
                                          : QStringLiteral("サービスとしての開始に失敗しました。"))
                                  : (stop ? QStringLiteral("Failed in stopping the service.")
                                          : QStringLiteral("Failed in starting as service."));
        QCOMPARE(m_ui->Texts(),
                 QStringList{first + QStringLiteral("\r\n") + (inJapanese ? japanese : english)});
        QCOMPARE(m_ui->boxes.at(0).icon, MsgIcon::Exclamation);
        // OpenWindow() cleared the log, so it holds the one call of this pass and not that of the
        // other language.
        QCOMPARE(m_systemd->JobCalls(), QStringList{stop ? kStopCall : kStartCall});
        // The next pass opens a window of its own, so this one is closed here. The flag is cleared
        // first to keep Unload() from asking about unsaved changes.
        g_bChanged = false;
        m_window->Unload();
        m_window.reset();
    }
}

void tst_frmVelConfigService::disabledButtonStartsNothing()
{
    QVERIFY(m_systemd->SetUnit(kUnit, "missing"));
    OpenWindow();
    // The click lands on a disabled widget, so it may neither toggle the button nor reach the
    // manager, and no box may explain a start that was never tried.
    ClickButton();
    QVERIFY(!Button()->isChecked());
    QCOMPARE(m_systemd->JobCalls(), QStringList());
    QCOMPARE(m_ui->boxes.size(), 0);
}

void tst_frmVelConfigService::startShortcutFollowsState_data()
{
    QTest::addColumn<QString>("fakeState");
    QTest::addColumn<QStringList>("jobCalls");
    // The first F5 brings the unit to running, which turns the start item off, so the second key
    // press finds no enabled shortcut and the log keeps one call.
    QTest::newRow("stopped: F5 starts, a second F5 does nothing")
        << "inactive" << QStringList{kStartCall};
    QTest::newRow("running: nothing") << "active" << QStringList();
    QTest::newRow("not installed: nothing") << "missing" << QStringList();
    QTest::newRow("start pending: nothing") << "activating" << QStringList();
}

// The Action items follow the state from the load on, not only once the menu has been opened:
// F5 must not try a start that cannot be made.
void tst_frmVelConfigService::startShortcutFollowsState()
{
    QFETCH(QString, fakeState);
    QFETCH(QStringList, jobCalls);
    QVERIFY(m_systemd->SetUnit(kUnit, fakeState));
    OpenWindow();
    // Qt gives a window shortcut to the active window only. Without the wait the key presses could
    // be lost, and the rows that expect no call would pass for the wrong reason.
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QCOMPARE(Item(5)->isEnabled(), fakeState == QLatin1String("inactive"));

    QTest::keyClick(m_window.get(), Qt::Key_F5);
    // After the start the items follow the new state at once.
    QTest::keyClick(m_window.get(), Qt::Key_F5);
    QCOMPARE(m_systemd->JobCalls(), jobCalls);
    // Holds in each row: after the start the unit runs, and in the other three states the item was
    // never enabled.
    QVERIFY(!Item(5)->isEnabled());
    QCOMPARE(m_ui->boxes.size(), 0);
}

void tst_frmVelConfigService::restartStartsAfterStopFinished()
{
    QVERIFY(m_systemd->SetUnit(kUnit, "active"));
    // A slow stop opens the gap that this test is about: a restart that did not wait for it would
    // send its start to a unit that is still stopping.
    QVERIFY(m_systemd->SetTimes(0, 0, 300));
    OpenWindow();
    OpenActionMenu();
    QVERIFY(Item(7)->isEnabled());
    Item(7)->trigger();
    // The order matters as well as the content: stop first, then start, as two separate jobs and
    // not one restart job.
    QCOMPARE(m_systemd->JobCalls(), (QStringList{kStopCall, kStartCall}));
    // A start that came while the unit was still stopping would have been lost.
    QCOMPARE(m_systemd->UnitState(kUnit), QStringLiteral("active"));
    QVERIFY(Button()->isChecked());
    QCOMPARE(m_ui->boxes.size(), 0);
}

void tst_frmVelConfigService::restartTriesStartAfterFailedStop()
{
    QVERIFY(m_systemd->SetUnit(kUnit, "active"));
    QVERIFY(m_systemd->SetRefuse(false, true));
    OpenWindow();
    m_ui->answers.enqueue(MsgResult::OK);
    Item(7)->trigger();
    // One box only: the fake refuses the stop but not the start, so the start that follows has
    // nothing to report.
    QCOMPARE(m_ui->Texts(), QStringList{kStopFailed});
    // The start is sent even though the stop was refused. The unit never stopped, so the button
    // stays pressed.
    QCOMPARE(m_systemd->JobCalls(), (QStringList{kStopCall, kStartCall}));
    QVERIFY(Button()->isChecked());
}

void tst_frmVelConfigService::registrationLaunchesEngine_data()
{
    QTest::addColumn<int>("item");
    // True leaves VELCONFIG_ENGINE unset, so the engine has to be found from g_strAppPath; false
    // names it through the variable.
    QTest::addColumn<bool>("fromProgramFolder");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("engineSwitch");
    const QString local = "Are you sure to register VEL.exe as a local server?\r\n"
                          "After registering it, all settings in the [Engine] tab are initialized.";
    const QString service =
        "Are you sure to register VEL.exe as a service?\r\n"
        "After registering it, all settings in the [Engine] tab are initialized.";
    QTest::newRow("local server, VELCONFIG_ENGINE") << 2 << false << local << "/Regserver";
    QTest::newRow("service, VELCONFIG_ENGINE") << 3 << false << service << "/Service";
    QTest::newRow("service, below the program folder") << 3 << true << service << "/Service";
}

void tst_frmVelConfigService::registrationLaunchesEngine()
{
    QFETCH(int, item);
    QFETCH(bool, fromProgramFolder);
    QFETCH(QString, question);
    QFETCH(QString, engineSwitch);
    // Both paths have a space in a folder name, so a launch that split its command line at spaces
    // would not find the engine.
    const clsEngineRecorder engine(fromProgramFolder
                                       ? m_dir->filePath("Vel Tools/Engine/Bin/VEL.EXE")
                                       : m_dir->filePath("Engine with spaces/VEL.EXE"),
                                   m_dir->filePath("args.txt"));
    QVERIFY(engine.Write());
    // init() has pointed the variable at a file that does not exist, so it must be removed here
    // for the program folder to be searched.
    if (fromProgramFolder)
        qunsetenv("VELCONFIG_ENGINE");
    else
        qputenv("VELCONFIG_ENGINE", QFile::encodeName(engine.ScriptPath()));
    QVERIFY(QDir().mkpath(m_dir->filePath("Vel Tools/Config/bin/one")));
    // The engine lies three levels up and down again: from Vel Tools/Config/bin/one/ to Vel Tools,
    // then into Engine/Bin.
    g_strAppPath = m_dir->filePath("Vel Tools/Config/bin/one/");
    QVERIFY(m_systemd->SetUnit(kUnit, RegistrationState(item)));
    OpenWindow();
    QVERIFY(Item(item)->isEnabled());
    QVERIFY(!g_bChanged);

    m_ui->answers.enqueue(MsgResult::OK);
    Item(item)->trigger();
    QCOMPARE(m_ui->boxes.size(), 1);
    const clsScriptedUiServices::Box box = m_ui->boxes.at(0);
    QCOMPARE(box.text, question);
    QCOMPARE(box.buttons, MsgButtons::OKCancel);
    QCOMPARE(box.icon, MsgIcon::Exclamation);
    // The second button is Cancel, so pressing Enter without reading registers nothing.
    QCOMPARE(box.defaultButton, MsgDefault::Second);
    QCOMPARE(box.title, QStringLiteral("VelConfig"));
    // The engine is a process of its own and the window does not wait for it, so the test polls
    // for its trace for up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(engine.HasRun(), 10000);
    QCOMPARE(engine.Recorded(), (QStringList{"1", engineSwitch}));
    // Registering initialises the engine's settings in the store, while the window goes on showing
    // the old values, so they now count as changed.
    QVERIFY(g_bChanged);
    // An engine that succeeded says nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!EngineLaunchPending(), 10000);
    QCOMPARE(m_ui->boxes.size(), 1);

    // The values the window still shows are now unsaved.
    m_ui->answers.enqueue(MsgResult::No);
    // With the flag set, Unload() asks the save question, which becomes the second box; No closes
    // the window without saving.
    m_window->Unload();
    QCOMPARE(m_ui->boxes.size(), 2);
    QCOMPARE(m_ui->boxes.at(1).text, kAskSave);
    m_window.reset();
}

void tst_frmVelConfigService::registrationCancelled_data()
{
    QTest::addColumn<int>("item");
    QTest::addColumn<bool>("changedBefore");
    // The two rows also differ in the flag, so that Cancel is seen neither to set it nor to clear
    // it.
    QTest::newRow("local server, nothing changed") << 2 << false;
    QTest::newRow("service, changes pending") << 3 << true;
}

void tst_frmVelConfigService::registrationCancelled()
{
    QFETCH(int, item);
    QFETCH(bool, changedBefore);
    // The engine path names no file: an attempt to launch it would show its failure box.
    QVERIFY(m_systemd->SetUnit(kUnit, RegistrationState(item)));
    OpenWindow();
    QVERIFY(Item(item)->isEnabled());
    // Set by hand after the load, without touching a control, as the flag alone matters here.
    g_bChanged = changedBefore;
    m_ui->answers.enqueue(MsgResult::Cancel);
    Item(item)->trigger();
    // The question is the only box. A launch would have added a second one, because no engine
    // exists at the path.
    QCOMPARE(m_ui->boxes.size(), 1);
    QCOMPARE(m_ui->boxes.at(0).answer, MsgResult::Cancel);
    QCOMPARE(g_bChanged, changedBefore);
}

void tst_frmVelConfigService::registrationWithMissingEngine()
{
    // The same path that init() puts into VELCONFIG_ENGINE; the box has to name it, so that the
    // user can see where the engine was looked for.
    const QString missing = m_dir->filePath("no engine/VEL.EXE");
    OpenWindow();
    QVERIFY(Item(3)->isEnabled());
    // The first OK confirms the question, the second closes the failure box.
    m_ui->answers.enqueue(MsgResult::OK);
    m_ui->answers.enqueue(MsgResult::OK);
    Item(3)->trigger();
    QCOMPARE(m_ui->boxes.size(), 2);
    const clsScriptedUiServices::Box box = m_ui->boxes.at(1);
    // Only the beginning is compared: a further line has to follow the path, but its wording is
    // left open.
    QVERIFY2(box.text.startsWith("The engine could not be started:\r\n" + missing + "\r\n"),
             qPrintable(box.text));
    QCOMPARE(box.buttons, MsgButtons::OK);
    QCOMPARE(box.icon, MsgIcon::Exclamation);
    QCOMPARE(box.title, QStringLiteral("VelConfig"));
    // No engine ran, so the store was not initialised and the window's values are not made
    // unsaved.
    QVERIFY(!g_bChanged);
}

void tst_frmVelConfigService::registrationReportsEngineFailure_data()
{
    QTest::addColumn<QByteArray>("script"); // the engine's body
    QTest::addColumn<QString>("reason");    // the box's last line
    // Two lines go to stderr, and just the last one may appear in the box.
    QTest::newRow("exit 3 with a line on stderr")
        << QByteArray("echo 'starting' >&2\necho 'cannot write the store' >&2\nexit 3\n")
        << "exit code 3; its last error line: cannot write the store";
    QTest::newRow("exit 2, nothing on stderr") << QByteArray("exit 2\n") << "exit code 2";
    // $$ is the shell's own process id, so the script ends itself with SIGTERM, signal 15, and has
    // no exit code to report.
    QTest::newRow("ended by a signal")
        << QByteArray("echo 'terminated' >&2\nkill -TERM $$\n")
        << "it was ended by signal 15 (Terminated); its last error line: terminated";
}

// The registration is not waited for, but an engine that ends with an error is reported then.
void tst_frmVelConfigService::registrationReportsEngineFailure()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, reason);
    const QString path = m_dir->filePath(QStringLiteral("Engine/VEL.EXE"));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("Engine"))));
    QFile engine(path);
    QVERIFY(engine.open(QIODevice::WriteOnly));
    engine.write("#!/bin/sh\n" + script);
    // Closed before the launch: this writes out the buffered text, and Linux refuses to execute a
    // file that is still open for writing.
    engine.close();
    // A newly written file has no execute permission, and without it the launch itself would fail
    // instead of the engine.
    QVERIFY(engine.setPermissions(engine.permissions() | QFile::ExeOwner));
    qputenv("VELCONFIG_ENGINE", QFile::encodeName(path));
    OpenWindow();
    QVERIFY(Item(3)->isEnabled());
    m_ui->answers.enqueue(MsgResult::OK);
    m_ui->answers.enqueue(MsgResult::OK);
    Item(3)->trigger();
    QCOMPARE(m_ui->boxes.size(), 1); // the question; the engine has not ended yet or is waited for
    QVERIFY(g_bChanged);             // as after any registration
    // The macro runs the event loop while it waits, which lets the report of the engine's end
    // reach the window.
    QTRY_COMPARE_WITH_TIMEOUT(m_ui->boxes.size(), 2, 10000);
    const clsScriptedUiServices::Box box = m_ui->boxes.at(1);
    QCOMPARE(
        box.text,
        QStringLiteral("The engine ended with an error:\r\n%1 /Service\r\n%2").arg(path, reason));
    QCOMPARE(box.buttons, MsgButtons::OK);
    QCOMPARE(box.icon, MsgIcon::Exclamation);
    QCOMPARE(box.title, QStringLiteral("VelConfig"));
    // Once the failure is reported the launch is over, so nothing is left pending for the next
    // test.
    QVERIFY(!EngineLaunchPending());
}

void tst_frmVelConfigService::registrationWithoutStoreRights()
{
    // An engine that would run: the refusal comes before it is started.
    const clsEngineRecorder engine(m_dir->filePath("Engine/VEL.EXE"), m_dir->filePath("args.txt"));
    QVERIFY(engine.Write());
    qputenv("VELCONFIG_ENGINE", QFile::encodeName(engine.ScriptPath()));
    OpenWindow();
    QVERIFY(Item(3)->isEnabled());
    // Made only now, after the window has loaded from a store it could write, so the refusal comes
    // from the registration and not from the load.
    const clsReadOnlyStore readOnly(*m_store);
    // Not every account can be kept from writing the store, so where that is impossible the test
    // is skipped and not failed.
    if (!readOnly.SkipReason().isEmpty())
        QSKIP(qPrintable(readOnly.SkipReason()));
    m_ui->answers.enqueue(MsgResult::OK);
    // For the box that refuses; the first OK is for the question, which comes before the check of
    // the rights.
    m_ui->answers.enqueue(MsgResult::OK);
    Item(3)->trigger();
    QCOMPARE(m_ui->boxes.size(), 2);
    const clsScriptedUiServices::Box box = m_ui->boxes.at(1);
    QCOMPARE(box.text, QStringLiteral("Registering VEL.exe needs administrator rights.\r\n"
                                      "The engine writes its registration into the settings "
                                      "store, which this account may not write (store %1). Run "
                                      "VelConfig as root, e.g. with sudo.")
                           .arg(m_store->path()));
    QCOMPARE(box.icon, MsgIcon::Exclamation);
    QCOMPARE(box.title, QStringLiteral("VelConfig"));
    QVERIFY(!engine.HasRun());
    QVERIFY(!g_bChanged); // nothing happened that the window's values would have to undo
}

void tst_frmVelConfigService::disabledItemSaysWhyOnHover()
{
    // Done before the window opens, so the load finds no manager and gives the items the tip that
    // is compared below.
    m_systemd->StopManager();
    OpenWindow();
    auto *menu = m_window->findChild<QMenu *>(QStringLiteral("mnuAction"));
    auto *status = m_window->findChild<QStatusBar *>(QStringLiteral("stbrMain"));
    // A real popup, unlike OpenActionMenu(), because hovering needs a visible menu with item
    // positions. popup() returns at once, where exec() would block the test.
    menu->popup(QPoint(0, 0));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QVERIFY(!Item(5)->isEnabled());
    const QString why =
        QStringLiteral("No service manager can be reached (systemd on the system bus), so the "
                       "engine's service cannot be started or stopped.");
    // The pointer rests on a disabled item, which must show its tip all the same: that is when the
    // user needs the reason.
    QTest::mouseMove(menu, menu->actionGeometry(Item(5)).center());
    QTRY_COMPARE(status->currentMessage(), why);
    menu->hide();
    // Emptied so that the check on the toolbar button cannot pass on the message left by the menu.
    status->clearMessage();

    // The toolbar's service button says the same when the pointer rests on it.
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(!Button()->isEnabled());
    // The widget is checked besides its action, because the hover below has to work on a widget
    // that is itself disabled.
    QVERIFY(!ButtonWidget()->isEnabled());
    QTest::mouseMove(ButtonWidget(), ButtonWidget()->rect().center());
    QTRY_COMPARE(status->currentMessage(), why);
    // And takes it back when the pointer leaves.
    QTest::mouseMove(status, status->rect().center());
    QTRY_COMPARE(status->currentMessage(), QString());
}

// Supplies main() with the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(tst_frmVelConfigService)
#include "tst_frmVelConfigService.moc"
