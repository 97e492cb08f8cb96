#pragma once

#include <memory>

#include <QString>

// What start-up needs of the main window's controller, for the interactive and the headless run.
class IMainWindow
{
public:
    virtual ~IMainWindow() = default;
    // Runs the window's load (reads the store into the model) without showing the window.
    virtual void LoadHidden() = 0;
    virtual bool ExportFile(const QString &strFilePath) = 0;
    virtual bool ImportFile(const QString &strFilePath, bool bSilent) = 0;
    virtual bool SaveVelConfig() = 0;
    // Closes the window the normal way (close query, then unload).
    virtual void Unload() = 0;
    // Loads the window if needed and shows it.
    virtual void Show() = 0;
    // Why the last ExportFile or ImportFile failed, in a few words for a one-line message
    // ("the file could not be read"); "" when nothing more is known.
    virtual QString LastTransferError() const { return QString(); }
    // Why the last load could not read the store into the model (the model then holds only
    // part of the settings, or the defaults), in a few words; "" when it read it. A headless
    // run neither exports such a model nor saves it over the store after an import.
    virtual QString LoadError() const { return QString(); }
};

// The real main window (frmVelConfig).
std::unique_ptr<IMainWindow> CreateMainWindow();
