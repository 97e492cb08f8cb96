#include "frmVelConfig.h"

#include <exception>

#include <QAction>
#include <QCloseEvent>
#include <QListWidget>
#include <QTabWidget>

#include "AppPath.h"
#include "IUiServices.h"
#include "VelError.h"
#include "clsCollection.h"
#include "clsEngineRef.h"
#include "clsNodesSerializer.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "frmLocales.h"
#include "modSettingsFactory.h"

bool g_bChanged = false;

namespace {

const QString kXmlFilter = QStringLiteral("XML File(*.xml)|*.xml|All Files (*.*)|*.*");
const QString kCrLf = QStringLiteral("\r\n");

QString currentErrorDescription()
{
    try {
        throw;
    } catch (const VelError &e) {
        return e.Description();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("An unexpected error occurred.");
    }
}

// Removes leading and trailing spaces only, as the version box asks.
QString trimSpaces(const QString &s)
{
    qsizetype first = 0;
    qsizetype last = s.size();
    while (first < last && s.at(first) == QLatin1Char(' '))
        ++first;
    while (last > first && s.at(last - 1) == QLatin1Char(' '))
        --last;
    return s.mid(first, last - first);
}

} // namespace

frmVelConfig::frmVelConfig()
{
    setObjectName(QStringLiteral("frmVelConfig"));
    setWindowTitle(QStringLiteral("VelConfig"));
    BuildImageList();
    BuildMenus();
    BuildToolbar();
    BuildTabs();
    BuildStatusBar();
    BuildEnginePage(picFrame[0]);
    BuildProviderPage(picFrame[1]);
    SetTabOrder();
    // The client area opens at its design size; the menu bar lies outside it.
    resize(TwipsX(9510), TwipsY(6420) + menuWidget()->sizeHint().height());
    UpdateMinimumSize();
}

frmVelConfig::~frmVelConfig() = default;

void frmVelConfig::Guarded(const std::function<void()> &handler)
{
    try {
        handler();
    } catch (...) {
        UiServices().MsgBox(currentErrorDescription(), MsgButtons::OK, MsgIcon::Exclamation);
    }
}

// ---- IMainWindow

void frmVelConfig::LoadHidden()
{
    if (!m_bLoaded)
        Form_Load();
}

void frmVelConfig::Show()
{
    LoadHidden();
    show();
}

void frmVelConfig::Unload()
{
    if (!m_bLoaded || m_bUnloaded)
        return;
    // A hidden window gets its close query too, as an unload from code raises it.
    close();
}

QString frmVelConfig::LastTransferError() const
{
    return m_strLastTransferError;
}

QString frmVelConfig::LoadError() const
{
    return m_strLoadError;
}

// ---- Lifecycle

void frmVelConfig::Form_Load()
{
    m_bLoaded = true;
    m_bUnloaded = false;
    m_bLoading = true;
    InitializeApplication();
    InitializeControls();
    if (!LoadSettingsToWindow())
        UiServices().MsgBox(QStringLiteral("Failed in reading the registry."), MsgButtons::OK,
                            MsgIcon::Exclamation);
    InitToolbarImages();
    picFrame[0]->setEnabled(false);
    picFrame[1]->setEnabled(false);
    tabMain->setCurrentIndex(0);
    EnableCurrentPage();
    chkPreload_Click();
    Guarded([this] { UpdateServiceButton(); });
    SelectFirstProvider();
    g_bChanged = false;
    m_bLoading = false;
}

void frmVelConfig::InitializeApplication()
{
    m_cSerializer = std::make_unique<clsNodesSerializer>();
    m_cSerializer->SetIgnoreList(QStringLiteral("m_strProductVersion;m_strProductType"));
    m_cSerializer->SetEventSink(this);
}

bool frmVelConfig::LoadSettingsToWindow()
{
    bool bResult = true;
    bool bRead = false;
    m_strLoadError.clear();
    try {
        bRead = g_cEngine->ReadInfo();
        if (!bRead)
            m_strLoadError = QStringLiteral("the settings store could not be read");
    } catch (...) {
        // A stored value that cannot be converted: say which, then fall back as for any failed
        // read, so that the window still comes up with defaults.
        const QString strError = currentErrorDescription();
        m_strLoadError = QStringLiteral("the settings store could not be read: ") + strError;
        UiServices().MsgBox(strError, MsgButtons::OK, MsgIcon::Exclamation);
    }
    if (!bRead) {
        g_cEngine->Cleanup(false);
        try {
            g_cEngine->Initialize(); // its result is not used
        } catch (...) {
            g_cEngine->Cleanup(false); // the same value fails again: the defaults stay
        }
        bResult = false;
    }
    // Shown as the defaults: what the store holds would not be what a headless run writes.
    const QString strUnshown = UnshownEngineValue(*g_cEngine);
    if (!strUnshown.isEmpty() && m_strLoadError.isEmpty())
        m_strLoadError = QStringLiteral("the store holds an engine setting no entry stands for (") +
                         strUnshown + QLatin1Char(')');
    if (!ShowModel()) {
        bResult = false;
        if (m_strLoadError.isEmpty())
            m_strLoadError = QStringLiteral("the providers could not be listed");
    }
    g_bChanged = false;
    return bResult;
}

bool frmVelConfig::ShowModel()
{
    if (!ShowEngineSettings())
        ResetEngineDefaults();
    const bool bResult = ShowProviderList();
    UpdateStatusBar();
    return bResult;
}

void frmVelConfig::closeEvent(QCloseEvent *event)
{
    if (!m_bLoaded || m_bUnloaded) {
        event->accept();
        return;
    }
    if (!Form_QueryUnload()) {
        event->ignore();
        return;
    }
    Form_Unload();
    event->accept();
}

bool frmVelConfig::Form_QueryUnload()
{
    Guarded([this] {
        ValidateLocaleFields();
        CollectEngineSettings();
        CollectProviderSettings();
    });
    if (!g_bChanged)
        return true;
    const MsgResult answer = UiServices().MsgBox(
        QStringLiteral("The changes are not saved. Do you want to save changes ?"),
        MsgButtons::YesNoCancel, MsgIcon::Information);
    if (answer == MsgResult::Cancel)
        return false;
    if (answer == MsgResult::Yes)
        mnuFileItem_Click(0);
    return true;
}

void frmVelConfig::Form_Unload()
{
    m_bUnloaded = true;
    m_itmCurrent = nullptr;
    g_cEngine.Reset();
}

// ---- File menu

void frmVelConfig::mnuFileItem_Click(int index)
{
    IUiServices &ui = UiServices();
    const MousePointer previous = ui.CurrentPointer();
    QString strMsg;
    try {
        CollectEngineSettings();
        CollectProviderSettings();
        switch (index) {
        case 0:
            if (ui.MsgBox(QStringLiteral("Do you really want to save ?"), MsgButtons::YesNo,
                          MsgIcon::Information) != MsgResult::Yes)
                return;
            ui.SetPointer(MousePointer::Busy);
            if (!SaveVelConfig())
                strMsg = QStringLiteral("Failed in saving data to the registry.") + kCrLf +
                         QStringLiteral(
                             "Please confirm that your account has the administrator privilege.");
            break;
        case 1:
            if (ui.MsgBox(QStringLiteral(
                              "When reloaded, the current settings are annulled. Are you sure ?"),
                          MsgButtons::YesNo, MsgIcon::Information) != MsgResult::Yes)
                return;
            ui.SetPointer(MousePointer::Busy);
            g_cEngine->Cleanup(false);
            if (LoadSettingsToWindow())
                SelectFirstProvider();
            else
                strMsg = QStringLiteral("Failed in reading the registry.");
            break;
        case 3: {
            const QString strPath = ShowFileDialog(cmndlg, kXmlFilter, QStringLiteral("Import"),
                                                   QString(), 0, 0, g_strAppPath);
            if (strPath.isEmpty())
                break;
            ui.SetPointer(MousePointer::Busy);
            if (!ImportFile(strPath, false))
                strMsg = QStringLiteral("Failed in importing data to the file.");
            break;
        }
        case 4: {
            const QString strPath =
                ShowFileDialog(cmndlg, kXmlFilter, QStringLiteral("Export"), QString(), 1,
                               cdlOFNOverwritePrompt, g_strAppPath);
            if (strPath.isEmpty())
                break;
            ui.SetPointer(MousePointer::Busy);
            // Told, so that a failed export is not taken for a written file.
            if (!ExportFile(strPath)) {
                strMsg = QStringLiteral("Failed in exporting data to the file.");
                if (!m_strLastTransferError.isEmpty())
                    strMsg += kCrLf + m_strLastTransferError;
            }
            break;
        }
        case 6:
            close();
            return;
        default:
            break;
        }
    } catch (...) {
        strMsg = currentErrorDescription();
    }
    if (!strMsg.isEmpty())
        ui.MsgBox(strMsg, MsgButtons::OK, MsgIcon::Exclamation);
    UpdateStatusBar();
    ui.SetPointer(previous);
}

bool frmVelConfig::SaveVelConfig()
{
    const bool bResult = g_cEngine->WriteInfo();
    if (bResult) {
        ShowProviderCheckMarks();
        SelectFirstProvider();
        g_bChanged = false;
    }
    return bResult;
}

bool frmVelConfig::ExportFile(const QString &strFilePath)
{
    if (!m_cSerializer)
        InitializeApplication();
    m_strLastTransferError.clear();
    const bool bResult =
        m_cSerializer->SerializeFile(g_cEngine.Get(), strFilePath, &m_strLastTransferError);
    return bResult;
}

bool frmVelConfig::ImportFile(const QString &strFilePath, bool bSilent)
{
    if (!m_cSerializer)
        InitializeApplication();
    m_strLastTransferError.clear();
    ObjectRef target = std::make_shared<clsVelEngine>();
    m_pImportTarget = target.get();
    m_setImportedOptions.clear();
    bool ok = m_cSerializer->DeserializeFile(target, strFilePath, {}, &m_strLastTransferError);
    m_pImportTarget = nullptr;
    if (!ok) {
        return false;
    }
    // A file whose top object is no engine (a lone provider, say) has nothing to apply.
    const auto cImported = std::dynamic_pointer_cast<clsVelEngine>(target);
    if (!cImported) {
        m_strLastTransferError = QStringLiteral("the file holds no engine settings");
        return false;
    }
    // The fresh engine holds 0 where the file says nothing, and applying it would replace the
    // real options by those zeros: a file that is no settings document (any well-formed XML
    // reads), or one cut down by hand, is refused. Every export writes all of these numbers.
    const QString strMissing = MissingImportedOption();
    if (!strMissing.isEmpty()) {
        m_strLastTransferError =
            m_setImportedOptions.isEmpty()
                ? QStringLiteral("the file holds no engine settings")
                : QStringLiteral("the file lacks the engine setting ") + strMissing;
        return false;
    }
    // Applied, such a value would be replaced by the defaults of every engine setting, and
    // those saved: refused like a file that cannot be read, leaving the model as it was.
    const QString strUnshown = UnshownEngineValue(*cImported);
    if (!strUnshown.isEmpty()) {
        m_strLastTransferError =
            QStringLiteral("the file holds an engine setting no entry stands for (") + strUnshown +
            QLatin1Char(')');
        return false;
    }
    ApplyImportedSettings(*cImported, bSilent);
    if (!ShowModel())
        ok = false;
    g_bChanged = true;
    return ok;
}

void frmVelConfig::ApplyImportedSettings(clsVelEngine &cImported, bool bSilent)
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
    const clsCollection &installed = *cEngine.m_mapItem;
    for (qint32 i = 1; i <= cImported.m_mapItem->Count(); ++i) {
        // An entry without a provider object carries nothing to apply.
        const auto cSource = cImported.m_mapItem->ItemAs<clsVelProvider>(i);
        if (!cSource)
            continue;
        std::shared_ptr<clsVelProvider> cTarget;
        for (qint32 j = 1; j <= installed.Count() && !cTarget; ++j) {
            const auto cCandidate = installed.ItemAs<clsVelProvider>(j);
            if (cCandidate && cCandidate->m_strProgID == cSource->m_strProgID &&
                cCandidate->m_strProvider == cSource->m_strProvider)
                cTarget = cCandidate;
        }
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
            const QString strText = QLatin1Char('"') + cSource->m_strProvider +
                                    QStringLiteral("\" is Nothing.") + kCrLf +
                                    QStringLiteral("Do you continue to import?");
            if (UiServices().MsgBox(strText, MsgButtons::YesNo, MsgIcon::Question,
                                    MsgDefault::First, QStringLiteral("Warning")) != MsgResult::Yes)
                break;
        }
    }
}

namespace {

// The engine's numeric options, which every exported document carries with a value.
const QStringList &importedNumericOptions()
{
    static const QStringList names = {QStringLiteral("m_lPriority"), QStringLiteral("m_lLogType"),
                                      QStringLiteral("m_lLogLevel"), QStringLiteral("m_lLocaleID"),
                                      QStringLiteral("m_lPreload")};
    return names;
}

} // namespace

void frmVelConfig::LetProperty(const ObjectRef &oSourceObject, const QString &sName,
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

QString frmVelConfig::MissingImportedOption() const
{
    for (const QString &strOption : importedNumericOptions())
        if (!m_setImportedOptions.contains(strOption))
            return strOption;
    return QString();
}

void frmVelConfig::CreateObjectByName(const QString &ObjectName, ObjectRef &NewObject)
{
    // A name the factory does not make leaves NewObject as it was.
    if (ObjectRef made = CreateSettingsObject(ObjectName))
        NewObject = std::move(made);
}

// ---- Default Settings

void frmVelConfig::RestoreDefaultSettings(int index)
{
    const QString strApplied =
        QStringLiteral("The changes are applied after saving. Are you sure ?");
    Guarded([&] {
        if (index == 0) {
            if (UiServices().MsgBox(QStringLiteral("All settings in the [Engine] tab will be "
                                                   "initialized to default values.") +
                                        kCrLf + strApplied,
                                    MsgButtons::OKCancel, MsgIcon::Exclamation, MsgDefault::Second,
                                    QStringLiteral("Default")) == MsgResult::OK)
                ResetEngineDefaults();
        } else if (index == 1 && lstProv->count() > 0) {
            // With no item selected (a click on empty space), the provider the frame shows.
            QListWidgetItem *item = lstProv->selectedItems().value(0, m_itmCurrent);
            if (!item)
                return;
            const auto cShown = ProviderOfItem(item);
            if (!cShown)
                return;
            const auto provider = g_cEngine->m_mapItem->ItemAs<clsVelProvider>(cShown->m_strCLSID);
            if (!provider)
                return;
            if (UiServices().MsgBox(QStringLiteral("All settings in the [") +
                                        provider->m_strProvider +
                                        QStringLiteral("] will be initialized to the default "
                                                       "values.") +
                                        kCrLf + strApplied,
                                    MsgButtons::OKCancel, MsgIcon::Exclamation, MsgDefault::Second,
                                    QStringLiteral("Default")) == MsgResult::OK)
                ResetProviderDefaults(provider);
        }
    });
}

void frmVelConfig::ResetEngineDefaults()
{
    g_cEngine->Cleanup(true);
    ShowEngineSettings();
    g_bChanged = true;
}

void frmVelConfig::ResetProviderDefaults(const std::shared_ptr<clsVelProvider> &provider)
{
    provider->Cleanup();
    ShowProviderSettings(provider);
    g_bChanged = true;
}

// ---- Help

void frmVelConfig::ShowVersionBox()
{
    QString strText;
    try {
        strText = QStringLiteral("Pelta2 SDK version ") +
                  trimSpaces(g_cEngine->m_strProductVersion) + kCrLf +
                  QStringLiteral("Edition : ") + trimSpaces(g_cEngine->GetProductType()) + kCrLf +
                  kCrLf +
                  QStringLiteral("VelConfig version %1.%2.%3")
                      .arg(VELCONFIG_VERSION_MAJOR)
                      .arg(VELCONFIG_VERSION_MINOR)
                      .arg(VELCONFIG_VERSION_PATCH);
    } catch (...) {
        strText = currentErrorDescription();
    }
    UiServices().MsgBox(strText, MsgButtons::OK, MsgIcon::None);
}

std::unique_ptr<IMainWindow> CreateMainWindow()
{
    return std::make_unique<frmVelConfig>();
}
