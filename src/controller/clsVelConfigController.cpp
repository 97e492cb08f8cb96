#include "clsVelConfigController.h"

#include <QCoreApplication>
#include <QHash>

#include "IUiServices.h"
#include "IVelConfigView.h"
#include "VelError.h"
#include "clsCollection.h"
#include "clsEngineRef.h"
#include "clsNodesSerializer.h"
#include "clsRegKey.h"
#include "clsVelConfigController_p.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "modEngineEntries.h"
#include "modStoreUnit.h"

bool g_bChanged = false;

using namespace clsVelConfigControllerPrivate;

std::unique_ptr<IVelConfigController> CreateController()
{
    return std::make_unique<clsVelConfigController>();
}

clsVelConfigController::clsVelConfigController(IVelConfigView *view) : m_pView(view) {}

clsVelConfigController::~clsVelConfigController() = default;

void clsVelConfigController::InitializeApplication()
{
    m_cSerializer = NewSerializer();
}

std::unique_ptr<clsNodesSerializer> clsVelConfigController::NewSerializer()
{
    auto serializer = std::make_unique<clsNodesSerializer>();
    serializer->SetIgnoreList(QStringLiteral("m_strProductVersion;m_strProductType"));
    serializer->SetEventSink(&m_cImport);
    return serializer;
}

bool clsVelConfigController::Load(QString *error, QString *note)
{
    m_bReleased = false;
    InitializeApplication();
    QString strWhy;
    bool bShown = false;
    // A value that could not be converted has said so already, in one box, as on Reload.
    if (!LoadSettingsToWindow(&strWhy, &bShown) && !bShown)
        UiServices().MsgBox(QCoreApplication::translate("clsVelConfigController", kReadFailed),
                            MsgButtons::OK, MsgIcon::Exclamation);
    setError(error, strWhy);
    if (!m_strUnshownStored.isEmpty())
        setError(note, QCoreApplication::translate(
                           "clsVelConfigController",
                           "the store holds an engine setting no entry stands for (") +
                           m_strUnshownStored + QLatin1Char(')'));
    return strWhy.isEmpty();
}

bool clsVelConfigController::LoadSettingsToWindow(QString *error, bool *pbErrorShown)
{
    bool bResult = true;
    bool bRead = false;
    QString strWhy;
    if (pbErrorShown)
        *pbErrorShown = false;
    m_lLoadedChange = -1;
    qint32 lReadResult = 0;
    try {
        bRead = g_cEngine->ReadInfo(&lReadResult, &m_lLoadedChange);
        if (!bRead)
            strWhy = QCoreApplication::translate("clsVelConfigController",
                                                 "the settings store could not be read") +
                     (lReadResult > 0 && lReadResult != ERROR_FILE_NOT_FOUND
                          ? QStringLiteral(": ") + StoreFailureText(lReadResult)
                          : QCoreApplication::translate("clsVelConfigController", " (store %1)")
                                .arg(StorePath()));
    } catch (...) {
        // A stored value that cannot be converted: say which, then fall back as for any failed
        // read, so that the window still comes up with defaults.
        const QString strError = CurrentErrorDescription();
        strWhy = QCoreApplication::translate("clsVelConfigController",
                                             "the settings store could not be read: ") +
                 strError;
        UiServices().MsgBox(strError, MsgButtons::OK, MsgIcon::Exclamation);
        if (pbErrorShown)
            *pbErrorShown = true;
    }
    if (!bRead) {
        // Only a store without the settings is a state a Save may later compare with.
        if (lReadResult != ERROR_FILE_NOT_FOUND)
            m_lLoadedChange = -1;
        g_cEngine->Cleanup(false);
        // A store that is busy, corrupt or unreadable fails the same way again, after the same
        // wait, and a value that could not be converted raises again after the boxes of a second
        // discovery: only a read that found settings missing is tried once more.
        if (lReadResult == ERROR_FILE_NOT_FOUND) {
            try {
                g_cEngine->Initialize(); // its result is not used
            } catch (...) {
                g_cEngine->Cleanup(false); // the same value fails again: the defaults stay
            }
        }
        bResult = false;
    }

    bool bDefaultsStandIn = false;
    m_strUnshownStored.clear();
    const QString strUnshown = modEngineEntries::UnshownEngineValue(*g_cEngine);
    if (!strUnshown.isEmpty() && bRead) {
        if (m_pView) {
            // The window shows the defaults in its place, so saving them is a change the user
            // is asked about on closing; the store keeps its value unless the user saves.
            UiServices().MsgBox(
                QCoreApplication::translate("clsVelConfigController",
                                            "The stored engine setting ") +
                    strUnshown +
                    QCoreApplication::translate("clsVelConfigController", " cannot be shown.") +
                    kCrLf +
                    QCoreApplication::translate("clsVelConfigController",
                                                "The default engine settings are shown in "
                                                "its place; saving writes them."),
                MsgButtons::OK, MsgIcon::Exclamation);
            bDefaultsStandIn = true;
        } else {
            // With no window to tell, the model keeps the stored value: Load says so, and an
            // import writes over it.
            m_strUnshownStored = strUnshown;
        }
    }
    if (!ShowModel()) {
        bResult = false;
        if (strWhy.isEmpty())
            strWhy = QCoreApplication::translate("clsVelConfigController",
                                                 "the providers could not be listed");
    }
    g_bChanged = bDefaultsStandIn;
    setError(error, strWhy);
    return bResult;
}

bool clsVelConfigController::ShowModel()
{
    if (!m_pView)
        return true;
    if (!m_pView->ShowEngineSettings())
        ResetEngineDefaults();
    const bool bResult = m_pView->ShowProviderList();
    m_pView->UpdateStatusBar();
    return bResult;
}

bool clsVelConfigController::QueryUnload()
{
    if (m_pView) {
        try {
            m_pView->CommitControls(true);
        } catch (...) {
            UiServices().MsgBox(CurrentErrorDescription(), MsgButtons::OK, MsgIcon::Exclamation);
        }
    }
    if (!g_bChanged)
        return true;
    const MsgResult answer = UiServices().MsgBox(
        QCoreApplication::translate("clsVelConfigController",
                                    "The changes are not saved. Do you want to save changes ?"),
        MsgButtons::YesNoCancel, MsgIcon::Information);
    if (answer == MsgResult::Cancel)
        return false;
    if (answer == MsgResult::Yes)
        FileCommand(fmiSave);
    return true;
}

void clsVelConfigController::ReleaseModel()
{
    m_bReleased = true;
    g_cEngine.Reset();
}

void clsVelConfigController::Unload()
{
    if (m_bReleased)
        return;
    // Without a window nobody can answer the close query: it is taken as answered No, unasked,
    // so that a headless run never prints a window's question.
    if (m_pView)
        QueryUnload();
    ReleaseModel();
}

bool clsVelConfigController::ExportFile(const QString &strFilePath, QString *error)
{
    if (!m_cSerializer)
        InitializeApplication();
    QString strWhy;
    const bool bResult = m_cSerializer->SerializeFile(g_cEngine.Get(), strFilePath, &strWhy);
    if (!bResult)
        setError(error, strWhy);
    return bResult;
}

bool clsVelConfigController::ImportFile(const QString &strFilePath, bool bSilent, QString *error)
{
    if (!m_cSerializer)
        InitializeApplication();
    ObjectRef target = std::make_shared<clsVelEngine>();
    m_cImport.Begin(target.get());
    QString strWhy;
    bool ok = m_cSerializer->DeserializeFile(target, strFilePath, {}, &strWhy);
    m_cImport.End();
    if (!ok) {
        setError(error, strWhy);
        return false;
    }
    const auto cImported = std::dynamic_pointer_cast<clsVelEngine>(target);
    const QString strRefused = m_cImport.Refusal(cImported.get());
    if (!strRefused.isEmpty()) {
        setError(error, strRefused);
        return false;
    }
    ApplyImportedSettings(*cImported, bSilent);
    if (!ShowModel()) {
        ok = false;
        setError(error, QCoreApplication::translate("clsVelConfigController",
                                                    "the providers could not be listed"));
    }
    g_bChanged = true;
    return ok;
}

void clsVelConfigController::ApplyImportedSettings(clsVelEngine &cImported, bool bSilent)
{
    clsVelEngine &cEngine = *g_cEngine;
    cEngine.CopySettingsFrom(cImported);

    if (!cImported.m_mapItem || !cEngine.m_mapItem)
        return;
    // The first installed provider with that ProgID and name, both compared exactly: one
    // lookup per imported provider keeps an import linear in its size.
    const clsCollection &installed = *cEngine.m_mapItem;
    QHash<std::pair<QString, QString>, std::shared_ptr<clsVelProvider>> byIdentity;
    byIdentity.reserve(installed.Count());
    for (qint32 j = 1; j <= installed.Count(); ++j)
        if (const auto cCandidate = installed.ItemAs<clsVelProvider>(j)) {
            const std::pair<QString, QString> identity{cCandidate->m_strProgID,
                                                       cCandidate->m_strProvider};
            if (!byIdentity.contains(identity))
                byIdentity.insert(identity, cCandidate);
        }
    for (qint32 i = 1; i <= cImported.m_mapItem->Count(); ++i) {
        // An entry without a provider object carries nothing to apply.
        const auto cSource = cImported.m_mapItem->ItemAs<clsVelProvider>(i);
        if (!cSource)
            continue;
        const std::shared_ptr<clsVelProvider> cTarget =
            byIdentity.value({cSource->m_strProgID, cSource->m_strProvider});
        if (cTarget) {
            cTarget->CopySettingsFrom(*cSource);
        } else if (!bSilent) {
            const QString strText =
                QLatin1Char('"') + cSource->m_strProvider +
                QCoreApplication::translate("clsVelConfigController", "\" is Nothing.") + kCrLf +
                QCoreApplication::translate("clsVelConfigController", "Do you continue to import?");
            if (UiServices().MsgBox(strText, MsgButtons::YesNo, MsgIcon::Question,
                                    MsgDefault::First,
                                    QCoreApplication::translate("clsVelConfigController",
                                                                "Warning")) != MsgResult::Yes)
                break;
        }
    }
}

void clsVelConfigController::CreateObjectByName(const QString &ObjectName, ObjectRef &NewObject)
{
    m_cImport.CreateObjectByName(ObjectName, NewObject);
}

void clsVelConfigController::RestoreDefaultSettings(int index)
{
    const QString strApplied = QCoreApplication::translate(
        "clsVelConfigController", "The changes are applied after saving. Are you sure ?");
    try {
        if (index == 0) {
            if (UiServices().MsgBox(
                    QCoreApplication::translate("clsVelConfigController",
                                                "All settings in the [Engine] tab will be "
                                                "initialized to default values.") +
                        kCrLf + strApplied,
                    MsgButtons::OKCancel, MsgIcon::Exclamation, MsgDefault::Second,
                    QCoreApplication::translate("clsVelConfigController", "Default")) ==
                MsgResult::OK)
                ResetEngineDefaults();
        } else if (index == 1 && m_pView) {
            const auto cShown = m_pView->DefaultsTarget();
            if (!cShown)
                return;
            const auto provider = g_cEngine->m_mapItem->ItemAs<clsVelProvider>(cShown->m_strCLSID);
            if (!provider)
                return;
            if (UiServices().MsgBox(
                    QCoreApplication::translate("clsVelConfigController", "All settings in the [") +
                        provider->m_strProvider +
                        QCoreApplication::translate("clsVelConfigController",
                                                    "] will be initialized to the default "
                                                    "values.") +
                        kCrLf + strApplied,
                    MsgButtons::OKCancel, MsgIcon::Exclamation, MsgDefault::Second,
                    QCoreApplication::translate("clsVelConfigController", "Default")) ==
                MsgResult::OK)
                ResetProviderDefaults(provider);
        }
    } catch (...) {
        UiServices().MsgBox(CurrentErrorDescription(), MsgButtons::OK, MsgIcon::Exclamation);
    }
}

void clsVelConfigController::ResetEngineDefaults()
{
    g_cEngine->Cleanup(true);
    if (m_pView)
        m_pView->ShowEngineSettings();
    g_bChanged = true;
}

void clsVelConfigController::ResetProviderDefaults(const std::shared_ptr<clsVelProvider> &provider)
{
    provider->Cleanup();
    if (m_pView)
        m_pView->ShowProviderSettings(provider);
    g_bChanged = true;
}
