#pragma once

// One tab page of the main window over the settings model (g_cEngine): it owns its controls
// and their handlers, and moves values between them and the model only when asked.
class IVelConfigPage
{
public:
    virtual ~IVelConfigPage() = default;
    // Fills the page's fixed lists and sets its controls to their start values.
    virtual void InitializeControls() = 0;
    // The model's values into the controls; false when one of them cannot be shown.
    virtual bool ShowSettings() = 0;
    // Copies every control that differs from the model into it and raises g_bChanged.
    virtual void CollectSettings() = 0;
    // Normalises the page's locale box, as when the focus leaves it.
    virtual void ValidateLocaleFields() = 0;
};
