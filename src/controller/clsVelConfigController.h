#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QSet>
#include <QString>
#include <QStringList>

#include "IVelConfigController.h"
#include "IVelConfigView.h"
#include "clsSettingsImport.h"
#include "modFileDialog.h"

class clsNodesSerializer;
class clsVelEngine;
class clsVelProvider;

// The window holds changes that are not saved. Raised by a commit that finds a difference, an
// import, a reset to defaults and a server registration; cleared after a load and a good save.
extern bool g_bChanged;

// The main window's rules without a widget: the one settings model (g_cEngine), its load,
// Save, Reload, Import, Export and Default Settings, the close query and the object factory.
// The window is its view; a headless run drives it with no view.
class clsVelConfigController : public IVelConfigController
{
public:
    explicit clsVelConfigController(IVelConfigView *view = nullptr);
    ~clsVelConfigController() override;

    // IVelConfigController
    bool Load(QString *error, QString *note = nullptr) override;
    bool ExportFile(const QString &strFilePath, QString *error = nullptr) override;
    bool ImportFile(const QString &strFilePath, bool bSilent = false,
                    QString *error = nullptr) override;
    bool SaveVelConfig(QString *error = nullptr) override;
    QStringList SkippedProviders() const override { return m_lstSkipped; }
    qint64 SavedRevision() const override { return m_lSavedRevision; }
    void Unload() override;

    void InitializeApplication();
    // The store into the model and the model into the view. False when the store was not read
    // whole; *error then says why. *errorShown tells whether a box already said so.
    bool LoadSettingsToWindow(QString *error = nullptr, bool *errorShown = nullptr);
    // The close query: false when the user cancels the close.
    bool QueryUnload();
    // Releases the model (the window's unload).
    void ReleaseModel();

    // The File menu's command frame for the item with that index (FileMenuItem); an index
    // that names no command does nothing but refresh the status bar.
    void FileCommand(int index);
    // The Action menu's item with that index (ActionMenuItem), then the service button and the
    // items brought in line with the service's state.
    void ActionCommand(int index);
    // Offers only the Action items that make sense in the service's state, and the service
    // button for it.
    void UpdateServiceButton();
    // Default Settings for the tab with that index (0 engine, 1 provider; others nothing).
    void RestoreDefaultSettings(int index);
    void ResetEngineDefaults();
    void ResetProviderDefaults(const std::shared_ptr<clsVelProvider> &provider);
    void ApplyImportedSettings(clsVelEngine &imported, bool bSilent);

    // The object factory the serializer asks, for the type names it writes.
    void CreateObjectByName(const QString &ObjectName, ObjectRef &NewObject);

    clsCommonDialog &FileDialog() { return m_cmndlg; }

private:
    // Runs store work; with a window, off the GUI thread while the window keeps painting and
    // its status bar shows text.
    void RunStoreWork(const QString &text, const std::function<void()> &work);
    // Why a load could not read the store, with the next step where there is one.
    QString ReadFailureText(qint32 readResult);
    // A serializer as the window's, in Shift_JIS until told otherwise.
    std::unique_ptr<clsNodesSerializer> NewSerializer();
    bool ShowModel();
    // The File commands (clsVelConfigControllerCommands.cpp): each gives the message its
    // failure shows ("" for none), or nothing when it returned early, with no refresh.
    std::optional<QString> RunFileCommand(FileMenuItem item);
    std::optional<QString> SaveCommand();
    std::optional<QString> ReloadCommand();
    std::optional<QString> ImportCommand();
    std::optional<QString> ExportCommand();
    // Asks before registering the engine as a local server or a service and launches it on OK;
    // true when it was started.
    bool RegisterEngine(bool localServer);
    void ControlEngineService(ActionMenuItem item);
    // SaveVelConfig with the store's code of a failure in *result.
    bool Save(qint32 *result, QString *error);
    // The model into the store, through the privileged helper when this user may not write it.
    bool WriteSettings(bool checkChanges, qint32 *result, QString *error);
    // Sends an export of the model to velconfig-helper, which writes it as one transaction.
    bool SaveThroughHelper(qint64 loadedChange, qint32 *result, QString *error);
    // Writes the model in one store transaction; *result gets the store's code.
    bool WriteModel(bool checkChanges, qint32 *result, QString *error);

    IVelConfigView *m_pView;
    std::unique_ptr<clsNodesSerializer> m_cSerializer;
    clsCommonDialog m_cmndlg;
    // The serializer's handlers and the import's checks.
    clsSettingsImport m_cImport;
    // The store's change counter when the model was read; -1 when unknown.
    qint64 m_lLoadedChange = -1;
    // The revision the last Save recorded in the store's history; 0 when none.
    qint64 m_lSavedRevision = 0;
    // Without a view: the stored engine value the last load found no entry for, or "".
    QString m_strUnshownStored;
    bool m_bReleased = false;
    // The last load found no store, or no engine in it: a Save cannot make up for that.
    bool m_bEngineUnregistered = false;
    // The providers the last silent import skipped.
    QStringList m_lstSkipped;
};
