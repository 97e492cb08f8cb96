#pragma once

#include <functional>
#include <memory>

// What the interactive start-up needs of the main window.
class IMainWindow
{
public:
    virtual ~IMainWindow() = default;
    // Loads the window (reads the store into the model) if needed and shows it.
    virtual void Show() = 0;
    // Brings the shown window to the front (a second launch asks for it).
    virtual void Activate() {}
};

using MainWindowFactory = std::function<std::unique_ptr<IMainWindow>()>;

// The real main window (frmVelConfig).
std::unique_ptr<IMainWindow> CreateMainWindow();
