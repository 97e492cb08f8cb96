#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "AppPath.h"
#include "IServiceManager.h"
#include "IUiServices.h"
#include "VelError.h"
#include "clsEngineRef.h"
#include "clsRegKey.h"
#include "clsVelConfigController.h"
#include "clsVelConfigController_p.h"
#include "clsVelEngine.h"
#include "modService.h"
#include "modStoreUnit.h"
#include "modStoreWait.h"

using namespace clsVelConfigControllerPrivate;

namespace {

const QString kServiceName = QStringLiteral("Vel");

qint32 engineServiceState()
{
    QString name = kServiceName;
    return GetServiceState(name);
}

// A text of the Action menu, in the window's translation context, where it has always been.
QString actionText(const char *text)
{
    return QCoreApplication::translate("frmVelConfig", text);
}

// A failure's line, with the reason as a second line when there is one.
QString withReason(const QString &failure, const QString &why)
{
    return why.isEmpty() ? failure : failure + kCrLf + why;
}

// Why the service cannot be controlled in that state, in a few words; "" when it can.
QString serviceStateReason(qint32 state)
{
    switch (state) {
    case vssUnreachable:
        return actionText(QT_TRANSLATE_NOOP(
            "frmVelConfig", "No service manager can be reached (systemd on the system bus), so "
                            "the engine's service cannot be started or stopped."));
    case vssNotInstalled:
        return actionText(QT_TRANSLATE_NOOP(
            "frmVelConfig", "The engine's service (vel.service) is not installed: register VEL "
                            "as a service first."));
    case vssQueryFailed:
        return actionText(QT_TRANSLATE_NOOP(
            "frmVelConfig", "The state of the engine's service (vel.service) could not be read."));
    case vssStartPending:
        return actionText(QT_TRANSLATE_NOOP(
            "frmVelConfig", "The engine's service is starting; wait until it runs."));
    case vssStopPending:
        return actionText(QT_TRANSLATE_NOOP(
            "frmVelConfig", "The engine's service is stopping; wait until it has stopped."));
    case vssContinuePending:
    case vssPausePending:
    case vssPaused:
        return actionText(QT_TRANSLATE_NOOP(
            "frmVelConfig", "The engine's service is paused or pausing; it can be started or "
                            "stopped only when it runs or has stopped."));
    default:
        return QString();
    }
}

// systemd's own words: its message and the error's name, as they came.
QString managerText(const clsServiceResult &result)
{
    return result.m_strMessage + QStringLiteral(" (") + result.m_strErrorName + QLatin1Char(')');
}

// systemd's errors that a sentence of ours explains; any other is given as it came.
struct clsManagerError
{
    const char *name;
    const char *text;
};
const clsManagerError kManagerErrors[] = {
    {"org.freedesktop.systemd1.NoSuchUnit",
     QT_TRANSLATE_NOOP("frmVelConfig", "The engine's service (vel.service) is not installed: "
                                       "register VEL as a service first. systemd says: %1")},
    {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
     QT_TRANSLATE_NOOP("frmVelConfig", "Controlling vel.service needs an administrator's "
                                       "password, and no password agent runs in this session "
                                       "to ask for it. systemd says: %1")},
    {"org.freedesktop.DBus.Error.AccessDenied",
     QT_TRANSLATE_NOOP("frmVelConfig", "This account may not control vel.service (an "
                                       "administrator's password or a polkit rule is needed). "
                                       "systemd says: %1")},
};

// Why a start or stop failed: the manager's own reason in a sentence of ours, else what the
// state it reports afterwards tells.
QString serviceFailureReason(bool start, const clsServiceResult &result)
{
    const QString &error = result.m_strErrorName;
    for (const clsManagerError &known : kManagerErrors)
        if (error == QLatin1String(known.name))
            return actionText(known.text).arg(managerText(result));
    if (!error.isEmpty())
        return actionText(QT_TRANSLATE_NOOP("frmVelConfig", "systemd says: %1"))
            .arg(managerText(result));
    if (!result.m_strJobResult.isEmpty())
        return (start ? actionText(QT_TRANSLATE_NOOP(
                            "frmVelConfig", "The start job of vel.service ended with the result "
                                            "\"%1\"; \"journalctl -u vel.service\" tells why."))
                      : actionText(QT_TRANSLATE_NOOP(
                            "frmVelConfig", "The stop job of vel.service ended with the result "
                                            "\"%1\"; \"journalctl -u vel.service\" tells why.")))
            .arg(result.m_strJobResult);
    if (result.m_bStillStopping)
        return actionText(QT_TRANSLATE_NOOP("frmVelConfig",
                                            "vel.service did not stop within 60 seconds; "
                                            "\"journalctl -u vel.service\" tells more."));
    const qint32 state = engineServiceState();
    const QString reason = serviceStateReason(state);
    if (!reason.isEmpty() && state != vssStartPending && state != vssStopPending)
        return reason;
    return start ? actionText(QT_TRANSLATE_NOOP("frmVelConfig",
                                                "systemd did not start vel.service; "
                                                "\"journalctl -u vel.service\" tells more."))
                 : actionText(QT_TRANSLATE_NOOP("frmVelConfig",
                                                "systemd did not stop vel.service; "
                                                "\"journalctl -u vel.service\" tells more."));
}

// Whether this account may write the store (its file, and the folder for the journal), as the
// engine's registration does; root may always.
bool storeWritable()
{
    if (::geteuid() == 0)
        return true;
    QFileInfo file(StorePath());
    QString folder = file.absolutePath();
    // A store not made yet is made in the nearest folder there is.
    while (!QFileInfo::exists(folder) && folder != QFileInfo(folder).absolutePath())
        folder = QFileInfo(folder).absolutePath();
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        return false;
    return !file.exists() || ::access(QFile::encodeName(file.filePath()).constData(), W_OK) == 0;
}

} // namespace

void clsVelConfigController::FileCommand(int index)
{
    IUiServices &ui = UiServices();
    const MousePointer previous = ui.CurrentPointer();
    // However many store steps the command takes, other programs' locks hold it up 5 s in all.
    const clsStoreOperation operation;
    std::optional<QString> message;
    try {
        if (m_pView)
            m_pView->CommitControls(false);
        message = RunFileCommand(FileMenuItem(index));
    } catch (...) {
        message = CurrentErrorDescription();
    }
    if (!message)
        return;
    if (!message->isEmpty())
        ui.MsgBox(*message, MsgButtons::OK, MsgIcon::Exclamation);
    if (m_pView)
        m_pView->UpdateStatusBar();
    ui.SetPointer(previous);
}

std::optional<QString> clsVelConfigController::RunFileCommand(FileMenuItem item)
{
    switch (item) {
    case fmiSave:
        return SaveCommand();
    case fmiReload:
        return ReloadCommand();
    case fmiImport:
        return ImportCommand();
    case fmiExport:
        return ExportCommand();
    case fmiExit:
        if (m_pView)
            m_pView->CloseView();
        return std::nullopt;
    }
    return QString();
}

std::optional<QString> clsVelConfigController::SaveCommand()
{
    IUiServices &ui = UiServices();
    if (ui.MsgBox(
            QCoreApplication::translate("clsVelConfigController", "Do you really want to save ?"),
            MsgButtons::YesNo, MsgIcon::Information) != MsgResult::Yes)
        return std::nullopt;
    ui.SetPointer(MousePointer::Busy);
    qint32 result = 0;
    QString why;
    if (Save(&result, &why) || result == kSaveDeclined)
        return QString();
    const QString rights = QCoreApplication::translate(
        "clsVelConfigController",
        "Please confirm that your account has the administrator privilege.");
    const QString failed = QCoreApplication::translate("clsVelConfigController",
                                                       "Failed in saving data to the registry.") +
                           kCrLf;
    // Without the helper, only an account that may write the store can save.
    if (result == ERROR_ACCESS_DENIED)
        return failed + rights;
    if (result == kHelperUnreachable)
        return failed + rights + kCrLf + why;
    return failed + why;
}

std::optional<QString> clsVelConfigController::ReloadCommand()
{
    IUiServices &ui = UiServices();
    if (ui.MsgBox(QCoreApplication::translate(
                      "clsVelConfigController",
                      "When reloaded, the current settings are annulled. Are you sure ?"),
                  MsgButtons::YesNo, MsgIcon::Information) != MsgResult::Yes)
        return std::nullopt;
    ui.SetPointer(MousePointer::Busy);
    g_cEngine->Cleanup(false);
    bool shown = false;
    QString why;
    if (LoadSettingsToWindow(&why, &shown)) {
        if (m_pView)
            m_pView->SelectFirstProvider();
        return QString();
    }
    // A value that could not be converted has said so already, in one box.
    return shown ? QString()
                 : withReason(QCoreApplication::translate("clsVelConfigController", kReadFailed),
                              why);
}

std::optional<QString> clsVelConfigController::ImportCommand()
{
    const QString path =
        ShowFileDialog(m_cmndlg, QCoreApplication::translate("clsVelConfigController", kXmlFilter),
                       QCoreApplication::translate("clsVelConfigController", "Import"), QString(),
                       0, 0, StartFolder(m_cmndlg));
    if (path.isEmpty())
        return QString();
    UiServices().SetPointer(MousePointer::Busy);
    QString why;
    if (ImportFile(path, false, &why))
        return QString();
    return withReason(QCoreApplication::translate("clsVelConfigController",
                                                  "Failed in importing data to the file."),
                      why);
}

std::optional<QString> clsVelConfigController::ExportCommand()
{
    const QString path =
        ShowFileDialog(m_cmndlg, QCoreApplication::translate("clsVelConfigController", kXmlFilter),
                       QCoreApplication::translate("clsVelConfigController", "Export"), QString(),
                       1, cdlOFNOverwritePrompt, StartFolder(m_cmndlg));
    if (path.isEmpty())
        return QString();
    UiServices().SetPointer(MousePointer::Busy);
    // Told, so that a failed export is not taken for a written file.
    QString why;
    if (ExportFile(path, &why))
        return QString();
    return withReason(QCoreApplication::translate("clsVelConfigController",
                                                  "Failed in exporting data to the file."),
                      why);
}

void clsVelConfigController::ActionCommand(int index)
{
    if (!m_pView)
        return;
    switch (ActionMenuItem(index)) {
    case amiDefaultSettings:
        RestoreDefaultSettings(m_pView->CurrentTab());
        break;
    case amiRegisterLocalServer:
    case amiRegisterService:
        // Registering initializes the engine's stored settings, so the window's values count
        // as unsaved: closing it then asks whether to write them back.
        if (RegisterEngine(index == amiRegisterLocalServer))
            g_bChanged = true;
        break;
    case amiServiceStart:
    case amiServiceStop:
        ControlEngineService(ActionMenuItem(index));
        break;
    case amiServiceRestart:
        // The stop has waited for the service to leave its stopping state; a failed stop has
        // shown its message and the start is still tried.
        ControlEngineService(amiServiceStop);
        ControlEngineService(amiServiceStart);
        break;
    }
    UpdateServiceButton();
}

bool clsVelConfigController::RegisterEngine(bool localServer)
{
    IUiServices &ui = UiServices();
    const QString question = localServer
                                 ? actionText("Are you sure to register VEL.exe as a local server?")
                                 : actionText("Are you sure to register VEL.exe as a service?");
    if (ui.MsgBox(question + kCrLf +
                      actionText("After registering it, all settings in the [Engine] tab are "
                                 "initialized."),
                  MsgButtons::OKCancel, MsgIcon::Exclamation, MsgDefault::Second,
                  AppTitle()) != MsgResult::OK)
        return false;
    // The engine writes its registration into the store: started without the right to, it
    // fails where nobody sees it, and the window would look as if it had worked.
    if (!storeWritable()) {
        ui.MsgBox(actionText(QT_TRANSLATE_NOOP("frmVelConfig",
                                               "Registering VEL.exe needs administrator rights.")) +
                      kCrLf +
                      actionText(QT_TRANSLATE_NOOP(
                                     "frmVelConfig",
                                     "The engine writes its registration into the settings "
                                     "store, which this account may not write (store %1). Run "
                                     "VelConfig as root, e.g. with sudo."))
                          .arg(StorePath()),
                  MsgButtons::OK, MsgIcon::Exclamation);
        return false;
    }
    QString error;
    // Not waited for; an engine that ends with an error says so in a box of its own then.
    const auto failed = [](const QString &why) {
        UiServices().MsgBox(why, MsgButtons::OK, MsgIcon::Exclamation);
    };
    if (!LaunchEngine(g_strAppPath,
                      localServer ? QStringLiteral("/Regserver") : QStringLiteral("/Service"),
                      &error, failed)) {
        ui.MsgBox(error, MsgButtons::OK, MsgIcon::Exclamation);
        return false;
    }
    return true;
}

void clsVelConfigController::ControlEngineService(ActionMenuItem item)
{
    if (item != amiServiceStart && item != amiServiceStop)
        return;
    IUiServices &ui = UiServices();
    const MousePointer previous = ui.CurrentPointer();
    ui.SetPointer(MousePointer::Busy);
    const bool start = item == amiServiceStart;
    QString name = kServiceName;
    clsServiceResult result;
    bool done = false;
    // The wait for systemd's job lets the window paint meanwhile, as a busy store does.
    modStoreWait::RunKeepingPaint(
        [&] { done = start ? StartNamedService(name, &result) : StopNamedService(name, &result); });
    // The manager's reason follows on a second line, as after a failed Save.
    if (!done)
        ui.MsgBox(withReason(start ? actionText("Failed in starting as service.")
                                   : actionText("Failed in stopping the service."),
                             serviceFailureReason(start, result)),
                  MsgButtons::OK, MsgIcon::Exclamation);
    ui.SetPointer(previous);
}

void clsVelConfigController::UpdateServiceButton()
{
    if (!m_pView)
        return;
    const qint32 state = engineServiceState();
    // The items follow the same state wherever the button does, so that their shortcuts (F5)
    // never run a command the menu would not offer. Default Settings is always there.
    const bool installed = state == vssStopped || state == vssRunning;
    m_pView->EnableActionItem(amiDefaultSettings, true);
    m_pView->EnableActionItem(amiRegisterLocalServer, installed);
    m_pView->EnableActionItem(amiRegisterService, !installed);
    m_pView->EnableActionItem(amiServiceStart, state == vssStopped);
    m_pView->EnableActionItem(amiServiceStop, state == vssRunning);
    m_pView->EnableActionItem(amiServiceRestart, state == vssRunning);
    m_pView->ShowServiceTip(serviceStateReason(state));
    switch (state) {
    case vssNotInstalled:
    case vssUnreachable:
    case vssQueryFailed:
        m_pView->ShowServiceButton(sbtUnavailable);
        break;
    case vssStopped:
    case vssStopPending:
        m_pView->ShowServiceButton(sbtStart);
        break;
    case vssStartPending:
    case vssRunning:
        m_pView->ShowServiceButton(sbtStop);
        break;
    default:
        m_pView->ShowServiceButton(sbtUnchanged);
        break;
    }
}
