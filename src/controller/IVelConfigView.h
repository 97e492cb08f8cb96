#pragma once

#include <memory>

#include <QString>

class clsVelProvider;

// The File menu's items by their documented numbers (the menu's objectNames carry them).
enum FileMenuItem : int { fmiSave = 0, fmiReload = 1, fmiImport = 3, fmiExport = 4, fmiExit = 6 };

// The Action menu's items by their documented numbers.
enum ActionMenuItem : int {
    amiDefaultSettings = 0,
    amiRegisterLocalServer = 2,
    amiRegisterService = 3,
    amiServiceStart = 5,
    amiServiceStop = 6,
    amiServiceRestart = 7
};

// What the toolbar's service button offers.
enum ServiceButton : int {
    sbtUnavailable, // no service to control: disabled
    sbtStart,       // stopped or stopping: released, Start on a press
    sbtStop,        // running or starting: pressed, Stop on a release
    sbtUnchanged    // another state: enabled, otherwise as it was
};

// What the controller needs of the window that shows its model. A headless run has no view:
// the controller then only reads, writes and transfers the model.
class IVelConfigView
{
public:
    virtual ~IVelConfigView() = default;
    // Copies every control that differs from the model into it and raises g_bChanged; the
    // close query normalises the locale boxes first.
    virtual void CommitControls(bool validateLocales) = 0;
    // The model's engine options into their controls; false when one cannot be shown.
    virtual bool ShowEngineSettings() = 0;
    // The providers into the list; false when the list could not be filled.
    virtual bool ShowProviderList() = 0;
    virtual bool ShowProviderSettings(const std::shared_ptr<clsVelProvider> &provider) = 0;
    virtual void SelectFirstProvider() = 0;
    // Every list item's check mark from its provider's Enabled flag.
    virtual void ShowProviderCheckMarks() = 0;
    virtual void UpdateStatusBar() = 0;
    // The provider whose options Default Settings resets on the provider tab (the selected one,
    // else the one the edit frame shows); none when the list is empty.
    virtual std::shared_ptr<clsVelProvider> DefaultsTarget() = 0;
    // Closes the window the normal way (the close query runs).
    virtual void CloseView() = 0;
    // The index of the current tab (0 engine, 1 provider).
    virtual int CurrentTab() = 0;
    virtual void EnableActionItem(ActionMenuItem item, bool enabled) = 0;
    virtual void ShowServiceButton(ServiceButton button) = 0;
    // Why the service items and the service button are not offered now, as their status tip;
    // "" when they are.
    virtual void ShowServiceTip(const QString &tip) = 0;
    // Says, while it lasts, that the Save waits for the desktop to authorize it.
    virtual void ShowSaveWaiting(bool waiting) = 0;
    // Says, while it lasts, what store work the window waits for; "" when it is done.
    virtual void ShowStoreWork(const QString &text) = 0;
};
