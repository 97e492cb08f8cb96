#include "frmVelConfig.h"

#include <QCoreApplication>
#include <QAction>
#include <QTabWidget>

#include "AppPath.h"
#include "IUiServices.h"
#include "modService.h"

namespace {

const QString kServiceName = QStringLiteral("Vel");
const QString kCrLf = QStringLiteral("\r\n");

qint32 EngineServiceState()
{
    QString name = kServiceName;
    return GetServiceState(name);
}

// Asks before registering the engine executable in one of its two ways and launches it on OK.
// True when the engine was started.
bool RegisterEngine(bool bLocalServer)
{
    IUiServices &ui = UiServices();
    const QString question =
        bLocalServer
            ? QCoreApplication::translate("frmVelConfig",
                                          "Are you sure to register VEL.exe as a local server?")
            : QCoreApplication::translate("frmVelConfig",
                                          "Are you sure to register VEL.exe as a service?");
    if (ui.MsgBox(
            question + kCrLf +
                QCoreApplication::translate(
                    "frmVelConfig",
                    "After registering it, all settings in the [Engine] tab are initialized."),
            MsgButtons::OKCancel, MsgIcon::Exclamation, MsgDefault::Second,
            AppTitle()) != MsgResult::OK)
        return false;
    QString error;
    if (!LaunchEngine(g_strAppPath,
                      bLocalServer ? QStringLiteral("/Regserver") : QStringLiteral("/Service"),
                      &error)) {
        ui.MsgBox(error, MsgButtons::OK, MsgIcon::Exclamation);
        return false;
    }
    return true;
}

// Offers only the commands that make sense in service state s; Default Settings always.
void EnableActionItems(QAction *const items[8], qint32 s)
{
    const bool bInstalled = s == vssStopped || s == vssRunning;
    items[0]->setEnabled(true);
    items[2]->setEnabled(bInstalled);
    items[3]->setEnabled(!bInstalled);
    items[5]->setEnabled(s == vssStopped);
    items[6]->setEnabled(s == vssRunning);
    items[7]->setEnabled(s == vssRunning);
}

} // namespace

void frmVelConfig::mnuAction_Click()
{
    ValidateLocaleFields();
    UpdateServiceButton();
}

void frmVelConfig::mnuActionItem_Click(int index)
{
    switch (index) {
    case 0:
        RestoreDefaultSettings(tabMain->currentIndex());
        break;
    case 2:
    case 3:
        // Registering initializes the engine's stored settings, so the window's values count
        // as unsaved: closing it then asks whether to write them back.
        if (RegisterEngine(index == 2))
            g_bChanged = true;
        break;
    case 5:
        ControlEngineService(5);
        break;
    case 6:
        ControlEngineService(6);
        break;
    case 7:
        // The stop has waited for the service to leave its stopping state; a failed stop has
        // shown its message and the start is still tried.
        ControlEngineService(6);
        ControlEngineService(5);
        break;
    default:
        break;
    }
    UpdateServiceButton();
}

void frmVelConfig::ControlEngineService(int command)
{
    IUiServices &ui = UiServices();
    const MousePointer previous = ui.CurrentPointer();
    ui.SetPointer(MousePointer::Busy);
    QString name = kServiceName;
    if (command == 5) {
        if (!StartNamedService(name))
            ui.MsgBox(QCoreApplication::translate("frmVelConfig", "Failed in starting as service."),
                      MsgButtons::OK, MsgIcon::Exclamation);
    } else if (command == 6) {
        if (!StopNamedService(name))
            ui.MsgBox(
                QCoreApplication::translate("frmVelConfig", "Failed in stopping the service."),
                MsgButtons::OK, MsgIcon::Exclamation);
    }
    ui.SetPointer(previous);
}

void frmVelConfig::UpdateServiceButton()
{
    QAction *button = tbarMainButton[6];
    button->setEnabled(true);
    const qint32 s = EngineServiceState();
    // The items follow the same state wherever the button does, so that their shortcuts (F5)
    // never run a command the menu would not offer.
    EnableActionItems(mnuActionItem, s);
    switch (s) {
    case vssNotInstalled:
    case vssUnreachable:
    case vssQueryFailed:
        button->setEnabled(false);
        button->setIcon(ListImage(QStringLiteral("SERVICE_START")));
        break;
    case vssStopped:
    case vssStopPending:
        button->setChecked(false);
        button->setIcon(ListImage(QStringLiteral("SERVICE_START")));
        break;
    case vssStartPending:
    case vssRunning:
        button->setChecked(true);
        button->setIcon(ListImage(QStringLiteral("SERVICE_STOP")));
        break;
    default:
        break;
    }
}
