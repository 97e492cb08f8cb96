#include "frmVelConfig.h"

#include <QAction>
#include <QCloseEvent>
#include <QListWidget>
#include <QTabWidget>

#include "IUiServices.h"
#include "VelError.h"
#include "clsCollection.h"
#include "clsEngineRef.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "frmLocales.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");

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
        UiServices().MsgBox(CurrentErrorDescription(), MsgButtons::OK, MsgIcon::Exclamation);
    }
}

// ---- Lifecycle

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

void frmVelConfig::Form_Load()
{
    m_bLoaded = true;
    m_bUnloaded = false;
    m_bLoading = true;
    m_cController.InitializeApplication();
    InitializeControls();
    m_strLoadError.clear();
    if (!m_cController.LoadSettingsToWindow(&m_strLoadError))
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
    // g_bChanged stays as the load left it: raised only where the defaults stand in for a
    // stored value the engine tab cannot show, so closing asks before they replace it.
    m_bLoading = false;
}

void frmVelConfig::closeEvent(QCloseEvent *event)
{
    if (!m_bLoaded || m_bUnloaded) {
        event->accept();
        return;
    }
    if (!m_cController.QueryUnload()) {
        event->ignore();
        return;
    }
    m_bUnloaded = true;
    m_itmCurrent = nullptr;
    m_cController.ReleaseModel();
    event->accept();
}

// ---- The controller's view

void frmVelConfig::CommitControls(bool bValidateLocales)
{
    if (bValidateLocales)
        ValidateLocaleFields();
    CollectEngineSettings();
    CollectProviderSettings();
}

void frmVelConfig::CloseView()
{
    close();
}

std::shared_ptr<clsVelProvider> frmVelConfig::DefaultsTarget()
{
    if (lstProv->count() == 0)
        return nullptr;
    // With no item selected (a click on empty space), the provider the frame shows.
    QListWidgetItem *item = lstProv->selectedItems().value(0, m_itmCurrent);
    return item ? ProviderOfItem(item) : nullptr;
}

void frmVelConfig::mnuFileItem_Click(int index)
{
    m_cController.FileCommand(index);
}

void frmVelConfig::RestoreDefaultSettings(int index)
{
    m_cController.RestoreDefaultSettings(index);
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
        strText = CurrentErrorDescription();
    }
    UiServices().MsgBox(strText, MsgButtons::OK, MsgIcon::None);
}

std::unique_ptr<IMainWindow> CreateMainWindow()
{
    return std::make_unique<frmVelConfig>();
}
