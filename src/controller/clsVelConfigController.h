#pragma once

#include <memory>

#include <QSet>
#include <QString>
#include <QStringList>

#include "ISerializerEvents.h"
#include "IVelConfigController.h"
#include "modFileDialog.h"

class clsNodesSerializer;
class clsVelEngine;
class clsVelProvider;
class IVelConfigView;

// The window holds changes that are not saved. Raised by a commit that finds a difference, an
// import, a reset to defaults and a server registration; cleared after a load and a good save.
extern bool g_bChanged;

// The main window's rules without a widget: the one settings model (g_cEngine), its load,
// Save, Reload, Import, Export and Default Settings, the close query and the object factory.
// The window is its view; a headless run drives it with no view.
class clsVelConfigController : public IVelConfigController, public ISerializerEvents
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
    void Unload() override;

    void InitializeApplication();
    // The store into the model and the model into the view. False when the store was not read
    // whole; *error then says why. *pbErrorShown tells whether a box already said so.
    bool LoadSettingsToWindow(QString *error = nullptr, bool *pbErrorShown = nullptr);
    // The close query: false when the user cancels the close.
    bool QueryUnload();
    // Releases the model (the window's unload).
    void ReleaseModel();

    // The File menu's command frame for the item with that index (0 Save, 1 Reload, 3 Import,
    // 4 Export, 6 Exit).
    void FileCommand(int index);
    // Default Settings for the tab with that index (0 engine, 1 provider; others nothing).
    void RestoreDefaultSettings(int index);
    void ResetEngineDefaults();
    void ResetProviderDefaults(const std::shared_ptr<clsVelProvider> &provider);
    void ApplyImportedSettings(clsVelEngine &cImported, bool bSilent);

    // The first engine value that no list entry stands for ("Priority 9"), or "".
    static QString UnshownEngineValue(const clsVelEngine &cEngine);

    // ISerializerEvents: the object factory for the type names the serializer writes.
    void CreateObjectByName(const QString &ObjectName, ObjectRef &NewObject) override;
    // Notes which numeric options of the engine being imported the file sets.
    void LetProperty(const ObjectRef &oSourceObject, const QString &sName, Variant &vValue,
                     bool &bCommit) override;

    clsCommonDialog &FileDialog() { return m_cmndlg; }

private:
    // A serializer as the window's, in Shift_JIS until told otherwise.
    std::unique_ptr<clsNodesSerializer> NewSerializer();
    bool ShowModel();
    // The first numeric engine option the file being imported did not set, or "".
    QString MissingImportedOption() const;
    // SaveVelConfig with the store's code of a failure in *plResult.
    bool Save(qint32 *plResult, QString *error);
    // The model into the store, through the privileged helper when this user may not write it.
    bool WriteSettings(bool bCheckChanges, qint32 *plResult, QString *error);
    // Sends an export of the model to velconfig-helper, which writes it as one transaction.
    bool SaveThroughHelper(qint64 lLoadedChange, qint32 *plResult, QString *error);
    // Writes the model in one store transaction; *plResult gets the store's code.
    bool WriteModel(bool bCheckChanges, qint32 *plResult, QString *error);

    IVelConfigView *m_pView;
    std::unique_ptr<clsNodesSerializer> m_cSerializer;
    clsCommonDialog m_cmndlg;
    // During ImportFile: the engine being filled, and which of its numeric options the file set.
    const ISerializableObject *m_pImportTarget = nullptr;
    QSet<QString> m_setImportedOptions;
    // The store's change counter when the model was read; -1 when unknown.
    qint64 m_lLoadedChange = -1;
    // Without a view: the stored engine value the last load found no entry for, or "".
    QString m_strUnshownStored;
    bool m_bReleased = false;
};

// The entries of the engine tab's lists, in list order (index = the option's number).
const QStringList &PriorityEntries();
const QStringList &LogTypeEntries();
const QStringList &LogLevelEntries();
