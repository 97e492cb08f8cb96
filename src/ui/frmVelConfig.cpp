#include "frmVelConfig.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QTabWidget>

#include "IUiServices.h"
#include "VelError.h"
#include "clsCollection.h"
#include "clsEnginePage.h"
#include "clsEngineRef.h"
#include "clsProviderPage.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "modPageControls.h"
#include "modStoreWait.h"

namespace {

// Removes leading and trailing spaces only, as the version box asks.
QString trimSpaces(const QString &s)
{
    // The text kept is the range from first up to but not including last: two spaces, "a" and one
    // space end with first 2 and last 3, which gives "a". For a text of spaces alone the two meet
    // and the result is empty.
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
    // BuildTabs has to come before SetTabOrder, which chains the pages' controls, and BuildMenus
    // before the resize below, which reads the menu bar's height.
    BuildImageList();
    BuildMenus();
    BuildToolbar();
    BuildTabs();
    BuildStatusBar();
    SetTabOrder();
    // The client area opens at its design size; the menu bar lies outside it.
    resize(TwipsX(9510), TwipsY(6420) + menuWidget()->sizeHint().height());
    UpdateMinimumSize();
}

frmVelConfig::~frmVelConfig() = default;

void frmVelConfig::LoadHidden()
{
    // Show can follow an earlier LoadHidden without reading the settings a second time.
    if (!m_bLoaded)
        Form_Load();
}

void frmVelConfig::Show()
{
    LoadHidden();
    show();
}

void frmVelConfig::Activate()
{
    if (isVisible()) {
        // Clearing just the minimized bit keeps the other states, so a window that was maximized
        // comes back maximized.
        if (isMinimized())
            setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        raise();
        activateWindow();
    }
    // A box the user must answer first (the load's, a command's) comes up in front of all.
    if (QWidget *modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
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
    m_pEnginePage->InitializeControls();
    m_pProviderPage->InitializeControls();
    m_strLoadError.clear();
    m_cController.Load(&m_strLoadError, nullptr);
    InitToolbarImages();
    picFrame[0]->setEnabled(false);
    picFrame[1]->setEnabled(false);
    tabMain->setCurrentIndex(0);
    EnableCurrentPage();
    m_pEnginePage->chkPreload_Click();
    modPageControls::RunGuarded([this] { UpdateServiceButton(); });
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
    // A close asked for while the store work waits is no input Qt holds back: it would run the
    // close query inside the Save it interrupts.
    if (modStoreWait::Waiting()) {
        event->ignore();
        return;
    }
    if (!m_cController.QueryUnload()) {
        event->ignore();
        return;
    }
    m_bUnloaded = true;
    m_pProviderPage->ReleaseModel();
    m_cController.ReleaseModel();
    event->accept();
}

void frmVelConfig::CommitControls(bool validateLocales)
{
    if (validateLocales)
        ValidateLocaleFields();
    m_pEnginePage->CollectSettings();
    m_pProviderPage->CollectSettings();
}

void frmVelConfig::ValidateLocaleFields()
{
    m_pEnginePage->ValidateLocaleFields();
    m_pProviderPage->ValidateLocaleFields();
}

bool frmVelConfig::ShowEngineSettings()
{
    return m_pEnginePage->ShowSettings();
}

bool frmVelConfig::ShowProviderList()
{
    return m_pProviderPage->ShowSettings();
}

bool frmVelConfig::ShowProviderSettings(const std::shared_ptr<clsVelProvider> &provider)
{
    return m_pProviderPage->ShowProviderSettings(provider);
}

void frmVelConfig::SelectFirstProvider()
{
    m_pProviderPage->SelectFirstProvider();
}

void frmVelConfig::ShowProviderCheckMarks()
{
    m_pProviderPage->ShowProviderCheckMarks();
}

void frmVelConfig::CloseView()
{
    // This takes the same path as the user closing the window, so the controller's close query
    // still applies.
    close();
}

void frmVelConfig::ShowSaveWaiting(bool waiting)
{
    stbrPanel[0]->setText(waiting ? tr("Waiting for permission to save the settings...")
                                  : QString());
}

void frmVelConfig::ShowStoreWork(const QString &text)
{
    stbrPanel[0]->setText(text);
}

std::shared_ptr<clsVelProvider> frmVelConfig::DefaultsTarget()
{
    return m_pProviderPage->DefaultsTarget();
}

void frmVelConfig::mnuFileItem_Click(int index)
{
    m_cController.FileCommand(index);
}

void frmVelConfig::RestoreDefaultSettings(int index)
{
    m_cController.RestoreDefaultSettings(index);
}

void frmVelConfig::ShowVersionBox()
{
    QString text;
    try {
        text = tr("Pelta2 SDK version ") + trimSpaces(g_cEngine->m_strProductVersion) + kCrLf +
               tr("Edition : ") + trimSpaces(g_cEngine->GetProductType()) + kCrLf + kCrLf +
               tr("VelConfig version %1.%2.%3")
                   .arg(VELCONFIG_VERSION_MAJOR)
                   .arg(VELCONFIG_VERSION_MINOR)
                   .arg(VELCONFIG_VERSION_PATCH);
    } catch (...) {
        text = CurrentErrorDescription();
    }
    UiServices().MsgBox(text, MsgButtons::OK, MsgIcon::None);
}

std::unique_ptr<IMainWindow> CreateMainWindow()
{
    // The window returned is built but not loaded; its settings are read when it is first shown.
    return std::make_unique<frmVelConfig>();
}
