#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "clsCollection.h"
#include "clsEnginePage.h"
#include "clsEngineRef.h"
#include "clsProviderPage.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "frmVelConfig.h"
#include "modPageControls.h"

namespace {

QIcon themeIcon(const char *name, QStyle::StandardPixmap fallback, const QStyle *style)
{
    // The desktop theme's icon is preferred; the style's standard picture is used when the theme
    // has none by that name.
    return QIcon::fromTheme(QLatin1String(name), style->standardIcon(fallback));
}

} // namespace

int frmVelConfig::TwipsX(int twips) const
{
    return modPageControls::TwipsX(this, twips);
}

int frmVelConfig::TwipsY(int twips) const
{
    return modPageControls::TwipsY(this, twips);
}

void frmVelConfig::BuildImageList()
{
    const QStyle *s = style();
    // These keys are what ListImage looks up, so a key changed here has to change in
    // InitToolbarImages as well.
    m_imgList.insert(QStringLiteral("SAVE"),
                     themeIcon("document-save", QStyle::SP_DialogSaveButton, s));
    m_imgList.insert(QStringLiteral("RELOAD"),
                     themeIcon("view-refresh", QStyle::SP_BrowserReload, s));
    m_imgList.insert(QStringLiteral("DEFAULT"),
                     themeIcon("document-revert", QStyle::SP_DialogResetButton, s));
    m_imgList.insert(QStringLiteral("SERVICE_STOP"),
                     themeIcon("media-playback-stop", QStyle::SP_MediaStop, s));
    m_imgList.insert(QStringLiteral("SERVICE_START"),
                     themeIcon("media-playback-start", QStyle::SP_MediaPlay, s));
    // The program's own icon as the package installs it, else the desktop's settings icon.
    setWindowIcon(QIcon::fromTheme(QStringLiteral("org.vel.VelConfig"),
                                   themeIcon("preferences-system", QStyle::SP_ComputerIcon, s)));
}

QIcon frmVelConfig::ListImage(const QString &key) const
{
    return m_imgList.value(key);
}

void frmVelConfig::BuildMenus()
{
    auto addItems = [this](QMenu *menu, QAction **items, const QStringList &captions,
                           const QString &prefix) {
        for (int i = 0; i < captions.size(); ++i) {
            // A "-" item is a separator line; a separator with a text would show the text.
            items[i] = captions[i] == QLatin1String("-") ? menu->addSeparator()
                                                         : menu->addAction(captions[i]);
            items[i]->setObjectName(prefix + QString::number(i));
        }
    };

    mnuFile = menuBar()->addMenu(tr("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    addItems(mnuFile, mnuFileItem,
             {tr("&Save"), tr("&ReLoad"), QStringLiteral("-"), tr("&Import..."), tr("&Export..."),
              QStringLiteral("-"), tr("E&xit")},
             QStringLiteral("mnuFileItem_"));
    // The desktop's own keys for Save and Quit; F5 is Service Start, so Reload has none.
    mnuFileItem[fmiSave]->setShortcut(QKeySequence::Save);
    // Some platforms (Windows' bindings, which the offscreen one uses) name no Quit key.
    const QList<QKeySequence> quit = QKeySequence::keyBindings(QKeySequence::Quit);
    mnuFileItem[fmiExit]->setShortcuts(
        quit.isEmpty() ? QList<QKeySequence>{QKeySequence(Qt::ControlModifier | Qt::Key_Q)} : quit);
    connect(mnuFile, &QMenu::aboutToShow, this,
            [this] { modPageControls::RunGuarded([this] { ValidateLocaleFields(); }); });
    for (int i = 0; i < 7; ++i)
        connect(mnuFileItem[i], &QAction::triggered, this, [this, i] { mnuFileItem_Click(i); });

    mnuAction = menuBar()->addMenu(tr("&Action"));
    mnuAction->setObjectName(QStringLiteral("mnuAction"));
    addItems(mnuAction, mnuActionItem,
             {tr("&Default Settings"), QStringLiteral("-"), tr("Register VEL as Loc&al Server"),
              tr("Register VEL as Servic&e"), QStringLiteral("-"), tr("Service &Start"),
              tr("Service Sto&p"), tr("Service &Restart")},
             QStringLiteral("mnuActionItem_"));
    mnuActionItem[amiServiceStart]->setShortcut(QKeySequence(Qt::Key_F5));
    mnuAction->installEventFilter(this);
    connect(mnuAction, &QMenu::aboutToShow, this,
            [this] { modPageControls::RunGuarded([this] { mnuAction_Click(); }); });
    for (int i = 0; i < 8; ++i)
        connect(mnuActionItem[i], &QAction::triggered, this,
                [this, i] { modPageControls::RunGuarded([this, i] { mnuActionItem_Click(i); }); });

    mnuHelp = menuBar()->addMenu(tr("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    addItems(mnuHelp, mnuHelpItem, {tr("&Version...")}, QStringLiteral("mnuHelpItem_"));
    connect(mnuHelp, &QMenu::aboutToShow, this,
            [this] { modPageControls::RunGuarded([this] { ValidateLocaleFields(); }); });
    connect(mnuHelpItem[0], &QAction::triggered, this, [this] { ShowVersionBox(); });
}

void frmVelConfig::BuildToolbar()
{
    tbarMain = new QToolBar(QStringLiteral("tbarMain"), this);
    tbarMain->setObjectName(QStringLiteral("tbarMain"));
    tbarMain->setMovable(false);
    tbarMain->setFloatable(false);
    tbarMain->setIconSize(QSize(16, 16));
    tbarMain->setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The bar is at least 24 pixels high, the 16 of the icon plus 8 around it; where 360 twips
    // come to more, the larger height wins.
    tbarMain->setFixedHeight(qMax(TwipsY(360), 16 + 8));
    addToolBar(Qt::TopToolBarArea, tbarMain);

    // Numbering starts at 1, so element 0 stays null and loops over the buttons must skip it.
    tbarMainButton[1] = tbarMain->addSeparator();
    tbarMainButton[2] = tbarMain->addAction(tr("Save"));
    tbarMainButton[3] = tbarMain->addAction(tr("Reload"));
    tbarMainButton[4] = tbarMain->addSeparator();
    tbarMainButton[5] = tbarMain->addAction(tr("Default Settings"));
    tbarMainButton[6] = tbarMain->addAction(tr("Service Start/Stop"));
    // A checkable action flips its state before it reports the click, which is why
    // tbarMain_ButtonClick reads the new state and not the old one.
    tbarMainButton[6]->setCheckable(true);
    for (int i = 1; i <= 6; ++i) {
        tbarMainButton[i]->setObjectName(QStringLiteral("tbarMainButton_%1").arg(i));
        if (tbarMainButton[i]->isSeparator())
            continue;
        tbarMainButton[i]->setToolTip(tbarMainButton[i]->text());
        // The size and the object name belong to the button widget the toolbar made for the
        // action, not to the action itself.
        if (QWidget *button = tbarMain->widgetForAction(tbarMainButton[i])) {
            button->setObjectName(QStringLiteral("tbarMainButton_%1_widget").arg(i));
            button->setMinimumSize(TwipsX(345), TwipsY(330));
        }
        connect(tbarMainButton[i], &QAction::triggered, this,
                [this, i] { tbarMain_ButtonClick(i); });
    }
}

void frmVelConfig::InitToolbarImages()
{
    tbarMainButton[2]->setIcon(ListImage(QStringLiteral("SAVE")));
    tbarMainButton[3]->setIcon(ListImage(QStringLiteral("RELOAD")));
    tbarMainButton[5]->setIcon(ListImage(QStringLiteral("DEFAULT")));
    // This is just the starting picture; Form_Load calls UpdateServiceButton afterwards.
    tbarMainButton[6]->setIcon(ListImage(QStringLiteral("SERVICE_STOP")));
}

void frmVelConfig::tbarMain_ButtonClick(int index)
{
    switch (index) {
    case 2:
        mnuFileItem_Click(fmiSave);
        break;
    case 3:
        mnuFileItem_Click(fmiReload);
        break;
    case 5:
        modPageControls::RunGuarded([this] { mnuActionItem_Click(amiDefaultSettings); });
        break;
    case 6: {
        // Pressed after the click means start; released means stop.
        const int item = tbarMainButton[6]->isChecked() ? amiServiceStart : amiServiceStop;
        modPageControls::RunGuarded([this, item] { mnuActionItem_Click(item); });
        break;
    }
    default:
        break;
    }
}

void frmVelConfig::BuildTabs()
{
    auto *client = new QWidget(this);
    client->setObjectName(QStringLiteral("clientArea"));
    auto *layout = new QVBoxLayout(client);
    // The tab control keeps 30 twips from every edge of the client area.
    layout->setContentsMargins(TwipsX(30), TwipsY(30), TwipsX(30), TwipsY(30));
    tabMain = new QTabWidget(client);
    tabMain->setObjectName(QStringLiteral("tabMain"));
    layout->addWidget(tabMain);
    setCentralWidget(client);

    const QString captions[2] = {tr(" Vel &Engine"), tr(" Vel &Provider")};
    const QIcon icons[2] = {
        themeIcon("preferences-system", QStyle::SP_ComputerIcon, style()),
        themeIcon("preferences-plugin", QStyle::SP_FileDialogDetailedView, style())};
    for (int i = 0; i < 2; ++i) {
        // Created without a parent, since addTab below hands the page over to the tab control.
        m_tabPage[i] = new QWidget;
        m_tabPage[i]->setObjectName(QStringLiteral("tabPage_%1").arg(i));
    }
    m_pEnginePage = new clsEnginePage(m_cController.FileDialog(), m_tabPage[0]);
    m_pProviderPage = new clsProviderPage(m_cController.FileDialog(), m_tabPage[1]);
    // These must be set before the filter is installed below, because LayoutPage uses picFrame as
    // soon as a page is resized or moved.
    picFrame[0] = m_pEnginePage;
    picFrame[1] = m_pProviderPage;
    for (int i = 0; i < 2; ++i) {
        // Installed before addTab, so the first resize of the page inside the tab control is
        // already seen.
        m_tabPage[i]->installEventFilter(this);
        tabMain->addTab(m_tabPage[i], icons[i], captions[i]);
    }
    // Connected after both tabs are in, because adding the first one already changes the current
    // index.
    connect(tabMain, &QTabWidget::currentChanged, this, [this] { tabMain_Click(); });
}

void frmVelConfig::LayoutPage(int index)
{
    // Design placement inside the tab control: 120 twips from its left edge and below the tab
    // strip, the design width, and the control's height less the strip and 300 twips.
    const int strip = tabMain->tabBar()->geometry().bottom() + 1;
    // The frame's geometry is relative to its tab page while the design measures from the tab
    // control, so the page's offset is taken off. If 120 twips are 8 pixels and the page starts at
    // 2, the frame goes to 6.
    const QPoint origin = m_tabPage[index]->mapTo(tabMain, QPoint(0, 0));
    const int left = qMax(0, TwipsX(120) - origin.x());
    const int top = qMax(0, strip + TwipsY(120) - origin.y());
    // The limit of 0 keeps the height from going negative in a very small tab control. The width
    // is fixed by the design and does not follow the window.
    const int height = qMax(0, tabMain->height() - strip - TwipsY(300));
    picFrame[index]->setGeometry(left, top, TwipsX(9195), height);
}

void frmVelConfig::EnableCurrentPage()
{
    picFrame[0]->setEnabled(false);
    picFrame[1]->setEnabled(false);
    // The index is -1 when no tab is current, and both pages then stay disabled.
    const int current = tabMain->currentIndex();
    if (current >= 0 && current < 2)
        picFrame[current]->setEnabled(true);
}

void frmVelConfig::tabMain_Click()
{
    if (m_bLoading || !m_bLoaded)
        return;
    modPageControls::RunGuarded([this] {
        ValidateLocaleFields();
        EnableCurrentPage();
        m_pEnginePage->CollectSettings();
        m_pProviderPage->CollectSettings();
    });
}

void frmVelConfig::BuildStatusBar()
{
    stbrMain = new QStatusBar(this);
    stbrMain->setObjectName(QStringLiteral("stbrMain"));
    stbrMain->setSizeGripEnabled(true);
    for (int i = 0; i < 3; ++i) {
        stbrPanel[i] = new QLabel(stbrMain);
        // The object names count from 1 although the array counts from 0, so stbrPanel[0] is named
        // stbrMain_Panel1.
        stbrPanel[i]->setObjectName(QStringLiteral("stbrMain_Panel%1").arg(i + 1));
        stbrPanel[i]->setTextFormat(Qt::PlainText);
        stbrPanel[i]->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    }
    // The first panel stretches and takes the messages. The two counts are permanent widgets,
    // which sit at the right and are not covered by temporary messages.
    stbrMain->addWidget(stbrPanel[0], 1);
    for (int i = 1; i < 3; ++i) {
        stbrPanel[i]->setFixedWidth(TwipsX(720));
        stbrPanel[i]->setAlignment(Qt::AlignCenter);
        stbrMain->addPermanentWidget(stbrPanel[i]);
    }
    stbrPanel[1]->setToolTip(tr("Enabled providers"));
    stbrPanel[2]->setToolTip(tr("Providers"));
    // The larger of the design height and the font's height plus 6 is used, so a large font is not
    // cut off.
    stbrMain->setFixedHeight(qMax(TwipsY(300), fontMetrics().height() + 6));
    setStatusBar(stbrMain);
}

void frmVelConfig::UpdateStatusBar()
{
    try {
        clsVelEngine &engine = *g_cEngine;
        qint32 n = 0;
        for (qint32 i = 1; i <= engine.m_lProvCount; ++i) {
            const auto provider = engine.m_mapItem->ItemAs<clsVelProvider>(i);
            if (provider && provider->m_bEnabled)
                ++n;
        }
        stbrPanel[1]->setText(QString::number(n));
        stbrPanel[2]->setText(QString::number(engine.m_lProvCount));
    } catch (...) {
        // The counts stay as they were; the status bar never reports errors.
    }
}

void frmVelConfig::UpdateMinimumSize()
{
    // The toolkit keeps the window at least 9600 x 7200 twips, frame included.
    const QSize frame = frameGeometry().size() - geometry().size();
    setMinimumSize(QSize(TwipsX(9600), TwipsY(7200)) - frame);
}

void frmVelConfig::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // The constructor's call came before the window was on screen, so the minimum is worked out
    // again here.
    UpdateMinimumSize();
}

void frmVelConfig::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    // The frame's size is known only once the window manager framed the window; the tab
    // control and its pages follow the client area through their layouts.
    if (!isMinimized() && !isMaximized())
        UpdateMinimumSize();
}

void frmVelConfig::SetTabOrder()
{
    // The tab strip comes first, then the engine page's controls, then the provider page's.
    const QList<QWidget *> order = QList<QWidget *>{tabMain->tabBar()} + m_pEnginePage->TabOrder() +
                                   m_pProviderPage->TabOrder();
    // setTabOrder links two widgets at a time, so a list a, b, c is chained as a to b and then b
    // to c.
    for (qsizetype i = 1; i < order.size(); ++i)
        setTabOrder(order[i - 1], order[i]);
}

bool frmVelConfig::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (watched == mnuAction)
        ShowDisabledItemTip(mnuAction, event);
    if (type == QEvent::Resize || type == QEvent::Move) {
        for (int i = 0; i < 2; ++i)
            if (watched == m_tabPage[i])
                modPageControls::RunGuarded([this, i] { LayoutPage(i); });
    }
    return QMainWindow::eventFilter(watched, event);
}
