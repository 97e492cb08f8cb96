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
#include "modStoreWait.h"

// Raised by an import, a reset to defaults or committed control edits, and lowered by a successful
// save. A load sets it too, to true when defaults stand in for a stored value.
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
    QString why;
    bool shown = false;
    // A value that could not be converted has said so already, in one box, as on Reload.
    // The window's box says why on a second line, as after a failed Save; without a window the
    // run's own line on stderr says it.
    if (!LoadSettingsToWindow(&why, &shown) && !shown)
        UiServices().MsgBox(QCoreApplication::translate("clsVelConfigController", kReadFailed) +
                                (m_pView && !why.isEmpty() ? kCrLf + why : QString()),
                            MsgButtons::OK, MsgIcon::Exclamation);
    setError(error, why);
    if (!m_strUnshownStored.isEmpty())
        setError(note, QCoreApplication::translate(
                           "clsVelConfigController",
                           "the store holds an engine setting no entry stands for (") +
                           m_strUnshownStored + QLatin1Char(')'));
    return why.isEmpty();
}

QString clsVelConfigController::ReadFailureText(qint32 readResult)
{
    const QString failed = QCoreApplication::translate("clsVelConfigController",
                                                       "the settings store could not be read");
    // A new machine has no store, or one without the engine, until the engine is registered:
    // the next step is that registration, or loading it from a .reg file.
    const QString nextStep = QCoreApplication::translate(
        "clsVelConfigController",
        "register the engine (Action menu, as root), or load its registration with \"sudo "
        "velreg import FILE.reg\"");
    const bool missing = StoreFileMissing();
    m_bEngineUnregistered = missing || readResult == ERROR_FILE_NOT_FOUND;
    if (missing)
        return failed + QStringLiteral(": ") + StoreFailureText(readResult) +
               QCoreApplication::translate("clsVelConfigController",
                                           "; a new machine has none until the engine is "
                                           "registered: ") +
               nextStep;
    if (readResult == ERROR_FILE_NOT_FOUND)
        return failed + QStringLiteral(": ") +
               QCoreApplication::translate("clsVelConfigController",
                                           "the engine is not registered in it (store %1): ")
                   .arg(StorePath()) +
               nextStep;
    if (readResult > 0)
        return failed + QStringLiteral(": ") + StoreFailureText(readResult);
    return failed +
           QCoreApplication::translate("clsVelConfigController", " (store %1)").arg(StorePath());
}

bool clsVelConfigController::LoadSettingsToWindow(QString *error, bool *errorShown)
{
    bool result = true;
    bool read = false;
    QString why;
    if (errorShown)
        *errorShown = false;
    m_lLoadedChange = -1;
    m_bEngineUnregistered = false;
    qint32 readResult = 0;
    try {
        RunStoreWork(QCoreApplication::translate("clsVelConfigController",
                                                 "Reading the settings store (waiting up to 5 "
                                                 "seconds while another program uses it)..."),
                     [&] {
                         read = g_cEngine->ReadInfo(&readResult, &m_lLoadedChange);
                         // A broken key tree reads as settings missing or misplaced: name it.
                         // Settings missing are worth a pass over any store; settings read, over
                         // one a write would check too.
                         const qint32 tree = read ? StoreTreeFault(false)
                                             : readResult == ERROR_FILE_NOT_FOUND
                                                 ? StoreTreeFault(true)
                                                 : ERROR_SUCCESS;
                         if (tree != ERROR_SUCCESS) {
                             read = false;
                             readResult = tree;
                         }
                     });
        if (!read)
            why = ReadFailureText(readResult);
    } catch (...) {
        // A stored value that cannot be converted: say which, then fall back as for any failed
        // read, so that the window still comes up with defaults.
        const QString description = CurrentErrorDescription();
        why = QCoreApplication::translate("clsVelConfigController",
                                          "the settings store could not be read: ") +
              description;
        UiServices().MsgBox(description, MsgButtons::OK, MsgIcon::Exclamation);
        if (errorShown)
            *errorShown = true;
    }
    if (!read) {
        // Only a store without the settings is a state a Save may later compare with.
        if (readResult != ERROR_FILE_NOT_FOUND)
            m_lLoadedChange = -1;
        g_cEngine->Cleanup(false);
        // A store that is busy, corrupt or unreadable fails the same way again, after the same
        // wait, and a value that could not be converted raises again after the boxes of a second
        // discovery: only a read that found settings missing is tried once more.
        if (readResult == ERROR_FILE_NOT_FOUND) {
            try {
                g_cEngine->Initialize(); // its result is not used
            } catch (...) {
                g_cEngine->Cleanup(false); // the same value fails again: the defaults stay
            }
        }
        result = false;
    }

    bool defaultsStandIn = false;
    m_strUnshownStored.clear();
    const QString unshown = modEngineEntries::UnshownEngineValue(*g_cEngine);
    if (!unshown.isEmpty() && read) {
        if (m_pView) {
            // The window shows the defaults in its place, so saving them is a change the user
            // is asked about on closing; the store keeps its value unless the user saves.
            UiServices().MsgBox(
                QCoreApplication::translate("clsVelConfigController",
                                            "The stored engine setting ") +
                    unshown +
                    QCoreApplication::translate("clsVelConfigController", " cannot be shown.") +
                    kCrLf +
                    QCoreApplication::translate("clsVelConfigController",
                                                "The default engine settings are shown in "
                                                "its place; saving writes them."),
                MsgButtons::OK, MsgIcon::Exclamation);
            defaultsStandIn = true;
        } else {
            // With no window to tell, the model keeps the stored value: Load says so, and an
            // import writes over it.
            m_strUnshownStored = unshown;
        }
    }
    if (!ShowModel()) {
        result = false;
        if (why.isEmpty())
            why = QCoreApplication::translate("clsVelConfigController",
                                              "the providers could not be listed");
    }
    g_bChanged = defaultsStandIn;
    setError(error, why);
    return result;
}

void clsVelConfigController::RunStoreWork(const QString &text, const std::function<void()> &work)
{
    if (!m_pView) {
        work();
        return;
    }
    // Said only while another program's lock holds the work up.
    modStoreWait::RunKeepingPaint(
        work, [&](bool waiting) { m_pView->ShowStoreWork(waiting ? text : QString()); });
}

bool clsVelConfigController::ShowModel()
{
    if (!m_pView)
        return true;
    if (!m_pView->ShowEngineSettings())
        ResetEngineDefaults();
    const bool result = m_pView->ShowProviderList();
    m_pView->UpdateStatusBar();
    return result;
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

// The flag keeps Unload from doing its work twice. Any use of g_cEngine after this creates a new,
// empty engine, so nothing should read settings from it until the next load.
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
    QString why;
    const bool result = m_cSerializer->SerializeFile(g_cEngine.Get(), strFilePath, &why);
    if (!result)
        setError(error, why);
    return result;
}

bool clsVelConfigController::ImportFile(const QString &strFilePath, bool bSilent, QString *error)
{
    if (!m_cSerializer)
        InitializeApplication();
    ObjectRef target = std::make_shared<clsVelEngine>();
    m_cImport.Begin(target.get());
    QString why;
    bool ok = m_cSerializer->DeserializeFile(target, strFilePath, {}, &why);
    m_cImport.End();
    if (!ok) {
        setError(error, why);
        return false;
    }
    const auto imported = std::dynamic_pointer_cast<clsVelEngine>(target);
    const QString refused = m_cImport.Refusal(imported.get());
    if (!refused.isEmpty()) {
        setError(error, refused);
        return false;
    }
    ApplyImportedSettings(*imported, bSilent);
    if (!ShowModel()) {
        ok = false;
        setError(error, QCoreApplication::translate("clsVelConfigController",
                                                    "the providers could not be listed"));
    }
    g_bChanged = true;
    return ok;
}

void clsVelConfigController::ApplyImportedSettings(clsVelEngine &imported, bool bSilent)
{
    clsVelEngine &engine = *g_cEngine;
    engine.CopySettingsFrom(imported);
    m_lstSkipped.clear();

    if (!imported.m_mapItem || !engine.m_mapItem)
        return;
    // The first installed provider with that ProgID and name, both compared exactly: one
    // lookup per imported provider keeps an import linear in its size.
    const clsCollection &installed = *engine.m_mapItem;
    QHash<std::pair<QString, QString>, std::shared_ptr<clsVelProvider>> byIdentity;
    byIdentity.reserve(installed.Count());
    for (qint32 j = 1; j <= installed.Count(); ++j)
        if (const auto candidate = installed.ItemAs<clsVelProvider>(j)) {
            const std::pair<QString, QString> identity{candidate->m_strProgID,
                                                       candidate->m_strProvider};
            if (!byIdentity.contains(identity))
                byIdentity.insert(identity, candidate);
        }
    for (qint32 i = 1; i <= imported.m_mapItem->Count(); ++i) {
        // An entry without a provider object carries nothing to apply.
        const auto source = imported.m_mapItem->ItemAs<clsVelProvider>(i);
        if (!source)
            continue;
        const std::shared_ptr<clsVelProvider> target =
            byIdentity.value({source->m_strProgID, source->m_strProvider});
        if (target) {
            target->CopySettingsFrom(*source);
        } else if (!bSilent) {
            const QString text =
                QLatin1Char('"') + source->m_strProvider +
                QCoreApplication::translate("clsVelConfigController", "\" is Nothing.") + kCrLf +
                QCoreApplication::translate("clsVelConfigController", "Do you continue to import?");
            if (UiServices().MsgBox(text, MsgButtons::YesNo, MsgIcon::Question, MsgDefault::First,
                                    QCoreApplication::translate("clsVelConfigController",
                                                                "Warning")) != MsgResult::Yes)
                break;
        } else {
            m_lstSkipped << source->m_strProvider;
        }
    }
}

void clsVelConfigController::CreateObjectByName(const QString &ObjectName, ObjectRef &NewObject)
{
    m_cImport.CreateObjectByName(ObjectName, NewObject);
}

void clsVelConfigController::RestoreDefaultSettings(int index)
{
    const QString applied = QCoreApplication::translate(
        "clsVelConfigController", "The changes are applied after saving. Are you sure ?");
    try {
        if (index == 0) {
            if (UiServices().MsgBox(
                    QCoreApplication::translate("clsVelConfigController",
                                                "All settings in the [Engine] tab will be "
                                                "initialized to default values.") +
                        kCrLf + applied,
                    MsgButtons::OKCancel, MsgIcon::Exclamation, MsgDefault::Second,
                    QCoreApplication::translate("clsVelConfigController", "Default")) ==
                MsgResult::OK)
                ResetEngineDefaults();
        } else if (index == 1 && m_pView) {
            const auto shown = m_pView->DefaultsTarget();
            if (!shown)
                return;
            const auto provider = g_cEngine->m_mapItem->ItemAs<clsVelProvider>(shown->m_strCLSID);
            if (!provider)
                return;
            if (UiServices().MsgBox(
                    QCoreApplication::translate("clsVelConfigController", "All settings in the [") +
                        provider->m_strProvider +
                        QCoreApplication::translate("clsVelConfigController",
                                                    "] will be initialized to the default "
                                                    "values.") +
                        kCrLf + applied,
                    MsgButtons::OKCancel, MsgIcon::Exclamation, MsgDefault::Second,
                    QCoreApplication::translate("clsVelConfigController", "Default")) ==
                MsgResult::OK)
                ResetProviderDefaults(provider);
        }
    } catch (...) {
        UiServices().MsgBox(CurrentErrorDescription(), MsgButtons::OK, MsgIcon::Exclamation);
    }
}

// Resets the model first and then refreshes the controls from it. ShowModel also calls this when a
// setting cannot be shown; the second ShowEngineSettings result is ignored, so that fallback runs
// once and cannot loop.
void clsVelConfigController::ResetEngineDefaults()
{
    g_cEngine->Cleanup(true);
    if (m_pView)
        m_pView->ShowEngineSettings();
    g_bChanged = true;
}

// Works like the engine reset, but for one provider. The caller passes the model's own object,
// since Cleanup changes it in place.
void clsVelConfigController::ResetProviderDefaults(const std::shared_ptr<clsVelProvider> &provider)
{
    provider->Cleanup();
    if (m_pView)
        m_pView->ShowProviderSettings(provider);
    g_bChanged = true;
}
