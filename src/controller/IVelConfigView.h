#pragma once

#include <memory>

class clsVelProvider;

// What the controller needs of the window that shows its model. A headless run has no view:
// the controller then only reads, writes and transfers the model.
class IVelConfigView
{
public:
    virtual ~IVelConfigView() = default;
    // Copies every control that differs from the model into it and raises g_bChanged; the
    // close query normalises the locale boxes first.
    virtual void CommitControls(bool bValidateLocales) = 0;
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
    // Says, while it lasts, that the Save waits for the desktop to authorize it.
    virtual void ShowSaveWaiting(bool bWaiting) = 0;
};
