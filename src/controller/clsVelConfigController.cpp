#include "clsVelConfigController.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include "AppPath.h"
#include "IPrivilegedSave.h"
#include "IUiServices.h"
#include "IVelConfigView.h"
#include "VelError.h"
#include "clsCollection.h"
#include "clsEngineRef.h"
#include "clsRegKey.h"
#include "clsNodesSerializer.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "modEngineValues.h"
#include "modPrivilegedSave.h"
#include "modSettingsFactory.h"
#include "modStoreUnit.h"

bool g_bChanged = false;

namespace {

// Translated where shown: a translation is installed only after static initialisation.
const char *const kXmlFilter =
    QT_TRANSLATE_NOOP("clsVelConfigController", "XML File(*.xml)|*.xml|All Files (*.*)|*.*");
const QString kCrLf = QStringLiteral("\r\n");
const char *const kReadFailed =
    QT_TRANSLATE_NOOP("clsVelConfigController", "Failed in reading the registry.");
// A Save the user declined when asked whether to overwrite another program's settings.
constexpr qint32 kSaveDeclined = -3;
// A Save the privileged helper did not do; its message says why.
constexpr qint32 kHelperSaveFailed = -4;
// A Save for which the privileged helper, or the bus to it, could not be reached.
constexpr qint32 kHelperUnreachable = -5;

// The engine's numeric options, which every exported document carries with a value.
const QStringList &importedNumericOptions()
{
    static const QStringList names = {QStringLiteral("m_lPriority"), QStringLiteral("m_lLogType"),
                                      QStringLiteral("m_lLogLevel"), QStringLiteral("m_lLocaleID"),
                                      QStringLiteral("m_lPreload")};
    return names;
}

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

const QStringList &PriorityEntries()
{
    static const QStringList entries = {
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "IDLE")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "NORMAL")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "HIGH")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "REALTIME"))};
    Q_ASSERT(entries.size() == vpCount);
    return entries;
}

const QStringList &LogTypeEntries()
{
    static const QStringList entries = {
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "Console")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "Message Box")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "Event Viewer")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "Debug Viewer")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "Text File")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "Syslog")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "UDP"))};
    Q_ASSERT(entries.size() == vltCount);
    return entries;
}

const QStringList &LogLevelEntries()
{
    static const QStringList entries = {
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "DEBUG")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "INFO")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "WARN")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "ERROR")),
        QLatin1String(QT_TRANSLATE_NOOP("clsVelConfigController", "FATAL"))};
    Q_ASSERT(entries.size() == vllCount);
    return entries;
}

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
    serializer->SetEventSink(this);
    return serializer;
}

// ---- Load, close and unload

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
    const QString strUnshown = UnshownEngineValue(*g_cEngine);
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
        FileCommand(0);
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

// ---- File menu

void clsVelConfigController::FileCommand(int index)
{
    IUiServices &ui = UiServices();
    const MousePointer previous = ui.CurrentPointer();
    QString strMsg;
    try {
        if (m_pView)
            m_pView->CommitControls(false);
        switch (index) {
        case 0: {
            if (ui.MsgBox(QCoreApplication::translate("clsVelConfigController",
                                                      "Do you really want to save ?"),
                          MsgButtons::YesNo, MsgIcon::Information) != MsgResult::Yes)
                return;
            ui.SetPointer(MousePointer::Busy);
            qint32 lResult = 0;
            QString strWhy;
            if (!Save(&lResult, &strWhy) && lResult != kSaveDeclined) {
                const QString strRights = QCoreApplication::translate(
                    "clsVelConfigController",
                    "Please confirm that your account has the administrator privilege.");
                strMsg = QCoreApplication::translate("clsVelConfigController",
                                                     "Failed in saving data to the registry.") +
                         kCrLf;
                // Without the helper, only an account that may write the store can save.
                if (lResult == ERROR_ACCESS_DENIED)
                    strMsg += strRights;
                else if (lResult == kHelperUnreachable)
                    strMsg += strRights + kCrLf + strWhy;
                else
                    strMsg += strWhy;
            }
            break;
        }
        case 1: {
            if (ui.MsgBox(QCoreApplication::translate(
                              "clsVelConfigController",
                              "When reloaded, the current settings are annulled. Are you sure ?"),
                          MsgButtons::YesNo, MsgIcon::Information) != MsgResult::Yes)
                return;
            ui.SetPointer(MousePointer::Busy);
            g_cEngine->Cleanup(false);
            bool bShown = false;
            if (LoadSettingsToWindow(nullptr, &bShown)) {
                if (m_pView)
                    m_pView->SelectFirstProvider();
            } else if (!bShown) {
                // A value that could not be converted has said so already, in one box.
                strMsg = QCoreApplication::translate("clsVelConfigController", kReadFailed);
            }
            break;
        }
        case 3: {
            const QString strPath = ShowFileDialog(
                m_cmndlg, QCoreApplication::translate("clsVelConfigController", kXmlFilter),
                QCoreApplication::translate("clsVelConfigController", "Import"), QString(), 0, 0,
                g_strAppPath);
            if (strPath.isEmpty())
                break;
            ui.SetPointer(MousePointer::Busy);
            QString strWhy;
            if (!ImportFile(strPath, false, &strWhy)) {
                strMsg = QCoreApplication::translate("clsVelConfigController",
                                                     "Failed in importing data to the file.");
                if (!strWhy.isEmpty())
                    strMsg += kCrLf + strWhy;
            }
            break;
        }
        case 4: {
            const QString strPath = ShowFileDialog(
                m_cmndlg, QCoreApplication::translate("clsVelConfigController", kXmlFilter),
                QCoreApplication::translate("clsVelConfigController", "Export"), QString(), 1,
                cdlOFNOverwritePrompt, g_strAppPath);
            if (strPath.isEmpty())
                break;
            ui.SetPointer(MousePointer::Busy);
            // Told, so that a failed export is not taken for a written file.
            QString strWhy;
            if (!ExportFile(strPath, &strWhy)) {
                strMsg = QCoreApplication::translate("clsVelConfigController",
                                                     "Failed in exporting data to the file.");
                if (!strWhy.isEmpty())
                    strMsg += kCrLf + strWhy;
            }
            break;
        }
        case 6:
            if (m_pView)
                m_pView->CloseView();
            return;
        default:
            break;
        }
    } catch (...) {
        strMsg = CurrentErrorDescription();
    }
    if (!strMsg.isEmpty())
        ui.MsgBox(strMsg, MsgButtons::OK, MsgIcon::Exclamation);
    if (m_pView)
        m_pView->UpdateStatusBar();
    ui.SetPointer(previous);
}

bool clsVelConfigController::SaveVelConfig(QString *error)
{
    qint32 lResult = 0;
    return Save(&lResult, error);
}

bool clsVelConfigController::Save(qint32 *plResult, QString *error)
{
    bool bResult = WriteSettings(true, plResult, error);
    if (!bResult && *plResult == kStoreChangedMeanwhile) {
        // Another program wrote after the load: only the window's user may say to overwrite.
        if (!m_pView) {
            setError(error, QCoreApplication::translate(
                                "clsVelConfigController",
                                "the settings in the store were changed by another "
                                "program during the import (store %1)")
                                .arg(StorePath()));
            return false;
        }
        if (UiServices().MsgBox(
                QCoreApplication::translate("clsVelConfigController",
                                            "The settings in the store were changed by another "
                                            "program after they were loaded. Save your "
                                            "settings over them?"),
                MsgButtons::YesNo, MsgIcon::Question, MsgDefault::Second) != MsgResult::Yes) {
            *plResult = kSaveDeclined;
            setError(error,
                     QCoreApplication::translate("clsVelConfigController",
                                                 "the user kept the other program's settings"));
            return false;
        }
        bResult = WriteSettings(false, plResult, error);
    }
    if (bResult) {
        if (m_pView) {
            m_pView->ShowProviderCheckMarks();
            m_pView->SelectFirstProvider();
        }
        g_bChanged = false;
    }
    return bResult;
}

bool clsVelConfigController::WriteSettings(bool bCheckChanges, qint32 *plResult, QString *error)
{
    if (WriteModel(bCheckChanges, plResult, error))
        return true;
    // A desktop user who may not write the store saves through the privileged helper, which
    // asks polkit first; root, and a run without a window, write directly or not at all.
    if (*plResult != ERROR_ACCESS_DENIED || !m_pView || ::geteuid() == 0)
        return false;
    return SaveThroughHelper(bCheckChanges ? m_lLoadedChange : -1, plResult, error);
}

bool clsVelConfigController::SaveThroughHelper(qint64 lLoadedChange, qint32 *plResult,
                                               QString *error)
{
    // The helper is handed the settings file an export writes: it reads it with an import's
    // own rules and trusts nothing else of ours. In UTF-8, which holds every text the model
    // can, where the window's own file mode (Shift_JIS) does not.
    QTemporaryDir folder;
    const QString strFile = folder.filePath(QStringLiteral("settings.xml"));
    QString strWhy;
    QFile file(strFile);
    const std::unique_ptr<clsNodesSerializer> utf8 = NewSerializer();
    utf8->SetUnicode(true);
    utf8->SetUTF8(true);
    if (!folder.isValid() || !utf8->SerializeFile(g_cEngine.Get(), strFile, &strWhy) ||
        !file.open(QIODevice::ReadOnly)) {
        *plResult = kHelperSaveFailed;
        setError(error, strWhy.isEmpty() ? file.errorString() : strWhy);
        return false;
    }
    const QByteArray document = file.readAll();
    file.close();
    qint64 lChange = -1;
    qint32 lHelperResult = -1;
    m_pView->ShowSaveWaiting(true);
    const bool bSaved = PrivilegedSaver().Save(document, StorePath(), lLoadedChange, &lChange,
                                               &lHelperResult, &strWhy);
    m_pView->ShowSaveWaiting(false);
    if (bSaved) {
        m_lLoadedChange = lChange;
        *plResult = 0;
        return true;
    }
    *plResult = lHelperResult == qint32(PrivilegedSave::Result::StoreChanged)
                    ? kStoreChangedMeanwhile
                : lHelperResult == qint32(PrivilegedSave::Result::Unreachable) ? kHelperUnreachable
                                                                               : kHelperSaveFailed;
    setError(error, strWhy);
    return false;
}

bool clsVelConfigController::WriteModel(bool bCheckChanges, qint32 *plResult, QString *error)
{
    clsStoreWriteUnit unit;
    qint32 lResult = unit.Begin();
    if (lResult == 0 && bCheckChanges && m_lLoadedChange >= 0) {
        qint64 lNow = -1;
        lResult = StoreChangeCounter(&lNow);
        if (lResult == 0 && lNow != m_lLoadedChange)
            lResult = kStoreChangedMeanwhile;
    }
    if (lResult == 0 && !g_cEngine->WriteInfo(&lResult) && lResult == 0)
        lResult = -1;
    qint64 lAfter = -1;
    if (lResult == 0)
        lResult = unit.Commit(&lAfter);
    *plResult = lResult;
    if (lResult != 0) {
        if (lResult == ERROR_FILE_NOT_FOUND)
            setError(error,
                     QCoreApplication::translate("clsVelConfigController",
                                                 "a key of the settings is missing from the store; "
                                                 "reload them (store %1)")
                         .arg(StorePath()));
        else if (lResult != kStoreChangedMeanwhile)
            setError(error, StoreFailureText(lResult));
        return false;
    }
    m_lLoadedChange = lAfter;
    return true;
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
    m_pImportTarget = target.get();
    m_setImportedOptions.clear();
    QString strWhy;
    bool ok = m_cSerializer->DeserializeFile(target, strFilePath, {}, &strWhy);
    m_pImportTarget = nullptr;
    if (!ok) {
        setError(error, strWhy);
        return false;
    }
    // A file whose top object is no engine (a lone provider, say) has nothing to apply.
    const auto cImported = std::dynamic_pointer_cast<clsVelEngine>(target);
    if (!cImported) {
        setError(error, QCoreApplication::translate("clsVelConfigController",
                                                    "the file holds no engine settings"));
        return false;
    }
    // The fresh engine holds 0 where the file says nothing, and applying it would replace the
    // real options by those zeros: a file that is no settings document (any well-formed XML
    // reads), or one cut down by hand, is refused. Every export writes all of these numbers.
    const QString strMissing = MissingImportedOption();
    if (!strMissing.isEmpty()) {
        setError(error, m_setImportedOptions.isEmpty()
                            ? QCoreApplication::translate("clsVelConfigController",
                                                          "the file holds no engine settings")
                            : QCoreApplication::translate("clsVelConfigController",
                                                          "the file lacks the engine setting ") +
                                  strMissing);
        return false;
    }
    // Applied, such a value would be replaced by the defaults of every engine setting, and
    // those saved: refused like a file that cannot be read, leaving the model as it was.
    const QString strUnshown = UnshownEngineValue(*cImported);
    if (!strUnshown.isEmpty()) {
        setError(error, QCoreApplication::translate(
                            "clsVelConfigController",
                            "the file holds an engine setting no entry stands for (") +
                            strUnshown + QLatin1Char(')'));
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
    cEngine.m_lPriority = cImported.m_lPriority;
    cEngine.m_lLocaleID = cImported.m_lLocaleID;
    cEngine.m_lLogType = cImported.m_lLogType;
    cEngine.m_strLogTxtFile = cImported.m_strLogTxtFile;
    cEngine.m_strSysLogParam = cImported.m_strSysLogParam;
    cEngine.m_strUDPLogParam = cImported.m_strUDPLogParam;
    cEngine.m_lLogLevel = cImported.m_lLogLevel;
    cEngine.m_lPreload = cImported.m_lPreload;
    cEngine.m_strPMXFile = cImported.m_strPMXFile;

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
            cTarget->m_bEnabled = cSource->m_bEnabled;
            cTarget->m_lLocaleID = cSource->m_lLocaleID;
            cTarget->m_strParameter = cSource->m_strParameter;
            cTarget->m_strPMXFile = cSource->m_strPMXFile;
            cTarget->m_bWritable = cSource->m_bWritable;
            cTarget->m_bBindCmds = cSource->m_bBindCmds;
            cTarget->m_bBindExec = cSource->m_bBindExec;
            cTarget->m_bRunAsLocal = cSource->m_bRunAsLocal;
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

QString clsVelConfigController::UnshownEngineValue(const clsVelEngine &cEngine)
{
    // Preload is a Boolean to the window: any non-zero number shows checked.
    const struct
    {
        const char *name;
        qint32 value;
        qint32 count;
    } values[] = {{"Priority", cEngine.m_lPriority, vpCount},
                  {"LogType", cEngine.m_lLogType, vltCount},
                  {"LogLevel", cEngine.m_lLogLevel, vllCount}};
    for (const auto &v : values)
        if (v.value < 0 || v.value >= v.count)
            return QStringLiteral("%1 %2").arg(QLatin1String(v.name)).arg(v.value);
    return QString();
}

void clsVelConfigController::LetProperty(const ObjectRef &oSourceObject, const QString &sName,
                                         Variant &vValue, bool &bCommit)
{
    if (!bCommit || !m_pImportTarget || oSourceObject.get() != m_pImportTarget)
        return;
    for (const QString &strOption : importedNumericOptions()) {
        if (sName.compare(strOption, Qt::CaseInsensitive) != 0)
            continue;
        try {
            vValue.ConvertTo(vbLong); // what the assignment will do; a failure assigns nothing
            m_setImportedOptions.insert(strOption);
        } catch (const VelError &) {
        }
        return;
    }
}

QString clsVelConfigController::MissingImportedOption() const
{
    for (const QString &strOption : importedNumericOptions())
        if (!m_setImportedOptions.contains(strOption))
            return strOption;
    return QString();
}

void clsVelConfigController::CreateObjectByName(const QString &ObjectName, ObjectRef &NewObject)
{
    // A name the factory does not make leaves NewObject as it was.
    if (ObjectRef made = CreateSettingsObject(ObjectName))
        NewObject = std::move(made);
}

// ---- Default Settings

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
