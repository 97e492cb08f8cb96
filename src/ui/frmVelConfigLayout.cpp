#include "frmVelConfig.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "clsCollection.h"
#include "clsEngineRef.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"

namespace {

// A caption label in front of a control, with the control as its buddy (screen readers name
// the control by it; a caption with "&" gets its mnemonic).
QLabel *captionFor(QWidget *control, const QString &caption, QWidget *parent)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(QStringLiteral("lblCaption_") + control->objectName());
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(control);
    return label;
}

// A frame without caption whose check box sits on its top edge as its heading, where the
// style puts a frame's caption.
QWidget *headedFrame(QGroupBox *frame, QCheckBox *heading, QWidget *parent)
{
    auto *holder = new QWidget(parent);
    holder->setObjectName(frame->objectName() + QStringLiteral("_holder"));
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(0, heading->sizeHint().height() - 2, 0, 0);
    frame->setParent(holder);
    layout->addWidget(frame);
    heading->setParent(holder);
    heading->move(0, 0);
    heading->resize(heading->sizeHint());
    heading->raise();
    return holder;
}

QLineEdit *textBox(const QString &name, QWidget *parent)
{
    auto *box = new QLineEdit(parent);
    box->setObjectName(name);
    return box;
}

QCheckBox *checkBox(const QString &name, const QString &caption, QWidget *parent)
{
    auto *box = new QCheckBox(caption, parent);
    box->setObjectName(name);
    return box;
}

QComboBox *dropDownList(const QString &name, QWidget *parent)
{
    auto *list = new QComboBox(parent);
    list->setObjectName(name);
    list->setEditable(false);
    return list;
}

QIcon themeIcon(const char *name, QStyle::StandardPixmap fallback, const QStyle *style)
{
    return QIcon::fromTheme(QLatin1String(name), style->standardIcon(fallback));
}

} // namespace

int frmVelConfig::TwipsX(int twips) const
{
    return qRound(twips * logicalDpiX() / 1440.0);
}

int frmVelConfig::TwipsY(int twips) const
{
    return qRound(twips * logicalDpiY() / 1440.0);
}

void frmVelConfig::BuildImageList()
{
    const QStyle *s = style();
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
    setWindowIcon(themeIcon("preferences-system", QStyle::SP_ComputerIcon, s));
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

    mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    addItems(mnuFile, mnuFileItem,
             {QStringLiteral("&Save"), QStringLiteral("&ReLoad"), QStringLiteral("-"),
              QStringLiteral("&Import..."), QStringLiteral("&Export..."), QStringLiteral("-"),
              QStringLiteral("E&xit")},
             QStringLiteral("mnuFileItem_"));
    connect(mnuFile, &QMenu::aboutToShow, this,
            [this] { Guarded([this] { ValidateLocaleFields(); }); });
    for (int i = 0; i < 7; ++i)
        connect(mnuFileItem[i], &QAction::triggered, this, [this, i] { mnuFileItem_Click(i); });

    mnuAction = menuBar()->addMenu(QStringLiteral("&Action"));
    mnuAction->setObjectName(QStringLiteral("mnuAction"));
    addItems(mnuAction, mnuActionItem,
             {QStringLiteral("&Default Settings"), QStringLiteral("-"),
              QStringLiteral("Register VEL as Loc&al Server"),
              QStringLiteral("Register VEL as Servic&e"), QStringLiteral("-"),
              QStringLiteral("Service &Start"), QStringLiteral("Service Sto&p"),
              QStringLiteral("Service &Restart")},
             QStringLiteral("mnuActionItem_"));
    mnuActionItem[5]->setShortcut(QKeySequence(Qt::Key_F5));
    connect(mnuAction, &QMenu::aboutToShow, this,
            [this] { Guarded([this] { mnuAction_Click(); }); });
    for (int i = 0; i < 8; ++i)
        connect(mnuActionItem[i], &QAction::triggered, this,
                [this, i] { Guarded([this, i] { mnuActionItem_Click(i); }); });

    mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    addItems(mnuHelp, mnuHelpItem, {QStringLiteral("&Version...")}, QStringLiteral("mnuHelpItem_"));
    connect(mnuHelp, &QMenu::aboutToShow, this,
            [this] { Guarded([this] { ValidateLocaleFields(); }); });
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
    tbarMain->setFixedHeight(qMax(TwipsY(360), 16 + 8));
    addToolBar(Qt::TopToolBarArea, tbarMain);

    tbarMainButton[1] = tbarMain->addSeparator();
    tbarMainButton[2] = tbarMain->addAction(QStringLiteral("Save"));
    tbarMainButton[3] = tbarMain->addAction(QStringLiteral("Reload"));
    tbarMainButton[4] = tbarMain->addSeparator();
    tbarMainButton[5] = tbarMain->addAction(QStringLiteral("Default Settings"));
    tbarMainButton[6] = tbarMain->addAction(QStringLiteral("Service Start/Stop"));
    tbarMainButton[6]->setCheckable(true);
    for (int i = 1; i <= 6; ++i) {
        tbarMainButton[i]->setObjectName(QStringLiteral("tbarMainButton_%1").arg(i));
        if (tbarMainButton[i]->isSeparator())
            continue;
        tbarMainButton[i]->setToolTip(tbarMainButton[i]->text());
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
    tbarMainButton[6]->setIcon(ListImage(QStringLiteral("SERVICE_STOP")));
}

void frmVelConfig::tbarMain_ButtonClick(int index)
{
    switch (index) {
    case 2:
        mnuFileItem_Click(0);
        break;
    case 3:
        mnuFileItem_Click(1);
        break;
    case 5:
        Guarded([this] { mnuActionItem_Click(0); });
        break;
    case 6: {
        // Pressed after the click means start; released means stop.
        const int item = tbarMainButton[6]->isChecked() ? 5 : 6;
        Guarded([this, item] { mnuActionItem_Click(item); });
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

    const QString captions[2] = {QStringLiteral(" Vel &Engine"), QStringLiteral(" Vel &Provider")};
    const QIcon icons[2] = {
        themeIcon("preferences-system", QStyle::SP_ComputerIcon, style()),
        themeIcon("preferences-plugin", QStyle::SP_FileDialogDetailedView, style())};
    for (int i = 0; i < 2; ++i) {
        m_tabPage[i] = new QWidget;
        m_tabPage[i]->setObjectName(QStringLiteral("tabPage_%1").arg(i));
        picFrame[i] = new QWidget(m_tabPage[i]);
        picFrame[i]->setObjectName(QStringLiteral("picFrame_%1").arg(i));
        m_tabPage[i]->installEventFilter(this);
        tabMain->addTab(m_tabPage[i], icons[i], captions[i]);
    }
    connect(tabMain, &QTabWidget::currentChanged, this, [this] { tabMain_Click(); });
}

void frmVelConfig::LayoutPage(int index)
{
    // Design placement inside the tab control: 120 twips from its left edge and below the tab
    // strip, the design width, and the control's height less the strip and 300 twips.
    const int strip = tabMain->tabBar()->geometry().bottom() + 1;
    const QPoint origin = m_tabPage[index]->mapTo(tabMain, QPoint(0, 0));
    const int left = qMax(0, TwipsX(120) - origin.x());
    const int top = qMax(0, strip + TwipsY(120) - origin.y());
    const int height = qMax(0, tabMain->height() - strip - TwipsY(300));
    picFrame[index]->setGeometry(left, top, TwipsX(9195), height);
}

void frmVelConfig::EnableCurrentPage()
{
    picFrame[0]->setEnabled(false);
    picFrame[1]->setEnabled(false);
    const int current = tabMain->currentIndex();
    if (current >= 0 && current < 2)
        picFrame[current]->setEnabled(true);
}

void frmVelConfig::tabMain_Click()
{
    if (m_bLoading || !m_bLoaded)
        return;
    Guarded([this] {
        ValidateLocaleFields();
        EnableCurrentPage();
        CollectEngineSettings();
        CollectProviderSettings();
    });
}

void frmVelConfig::BuildStatusBar()
{
    stbrMain = new QStatusBar(this);
    stbrMain->setObjectName(QStringLiteral("stbrMain"));
    stbrMain->setSizeGripEnabled(true);
    for (int i = 0; i < 3; ++i) {
        stbrPanel[i] = new QLabel(stbrMain);
        stbrPanel[i]->setObjectName(QStringLiteral("stbrMain_Panel%1").arg(i + 1));
        stbrPanel[i]->setTextFormat(Qt::PlainText);
        stbrPanel[i]->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    }
    stbrMain->addWidget(stbrPanel[0], 1);
    for (int i = 1; i < 3; ++i) {
        stbrPanel[i]->setFixedWidth(TwipsX(720));
        stbrPanel[i]->setAlignment(Qt::AlignCenter);
        stbrMain->addPermanentWidget(stbrPanel[i]);
    }
    stbrPanel[1]->setToolTip(QStringLiteral("Enabled providers"));
    stbrPanel[2]->setToolTip(QStringLiteral("Providers"));
    stbrMain->setFixedHeight(qMax(TwipsY(300), fontMetrics().height() + 6));
    setStatusBar(stbrMain);
}

void frmVelConfig::UpdateStatusBar()
{
    try {
        clsVelEngine &cEngine = *g_cEngine;
        qint32 n = 0;
        for (qint32 i = 1; i <= cEngine.m_lProvCount; ++i) {
            const auto provider = cEngine.m_mapItem->ItemAs<clsVelProvider>(i);
            if (provider && provider->m_bEnabled)
                ++n;
        }
        stbrPanel[1]->setText(QString::number(n));
        stbrPanel[2]->setText(QString::number(cEngine.m_lProvCount));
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

void frmVelConfig::BuildEnginePage(QWidget *page)
{
    cmbPriority = dropDownList(QStringLiteral("cmbPriority"), page);
    txtLocaleID = textBox(QStringLiteral("txtLocaleID"), page);
    cmdRef = new QPushButton(QStringLiteral("..."), page);
    cmdRef->setObjectName(QStringLiteral("cmdRef"));
    cmdRef->setAccessibleName(QStringLiteral("Choose Locale ID"));

    fraLogType = new QGroupBox(QStringLiteral("Log"), page);
    fraLogType->setObjectName(QStringLiteral("fraLogType"));
    cmbFileType = dropDownList(QStringLiteral("cmbFileType"), fraLogType);
    txtFile = textBox(QStringLiteral("txtFile"), fraLogType);
    cmbLogLevel = dropDownList(QStringLiteral("cmbLogLevel"), fraLogType);

    fraPreload = new QGroupBox(page);
    fraPreload->setObjectName(QStringLiteral("fraPreload"));
    chkPreload = checkBox(QStringLiteral("chkPreload"), QStringLiteral("VEL Model"), page);
    txtPrePMXFile = textBox(QStringLiteral("txtPrePMXFile"), fraPreload);

    for (int i = 0; i < 3; ++i) {
        cmdRefer[i] = new QPushButton(QStringLiteral("..."));
        cmdRefer[i]->setObjectName(QStringLiteral("cmdRefer_%1").arg(i));
        cmdRefer[i]->setAccessibleName(QStringLiteral("Browse"));
        connect(cmdRefer[i], &QPushButton::clicked, this,
                [this, i] { Guarded([this, i] { cmdRefer_Click(i); }); });
    }
    cmdRefer[0]->setParent(fraLogType);
    cmdRefer[1]->setParent(fraPreload);
    const int browseWidth = TwipsX(375);
    for (QPushButton *button : {cmdRef, cmdRefer[0], cmdRefer[1], cmdRefer[2]})
        button->setFixedWidth(browseWidth);
    const int numberWidth = TwipsX(1500);
    const int listWidth = TwipsX(2400);
    cmbPriority->setFixedWidth(listWidth);
    cmbFileType->setFixedWidth(listWidth);
    cmbLogLevel->setFixedWidth(listWidth);
    txtLocaleID->setFixedWidth(numberWidth);

    auto *top = new QGridLayout;
    top->addWidget(captionFor(cmbPriority, QStringLiteral("Process Priority : "), page), 0, 0);
    top->addWidget(cmbPriority, 0, 1, Qt::AlignLeft);
    top->addWidget(captionFor(txtLocaleID, QStringLiteral("Locale ID : "), page), 1, 0);
    auto *locale = new QHBoxLayout;
    locale->addWidget(txtLocaleID);
    locale->addWidget(cmdRef);
    locale->addStretch(1);
    top->addLayout(locale, 1, 1);
    top->setColumnStretch(1, 1);

    auto *log = new QGridLayout(fraLogType);
    log->addWidget(captionFor(cmbFileType, QStringLiteral("Log Type : "), fraLogType), 0, 0);
    log->addWidget(cmbFileType, 0, 1, 1, 2, Qt::AlignLeft);
    log->addWidget(captionFor(txtFile, QStringLiteral("Parameter : "), fraLogType), 1, 0);
    log->addWidget(txtFile, 1, 1);
    log->addWidget(cmdRefer[0], 1, 2);
    log->addWidget(captionFor(cmbLogLevel, QStringLiteral("Log Level : "), fraLogType), 2, 0);
    log->addWidget(cmbLogLevel, 2, 1, 1, 2, Qt::AlignLeft);
    log->setColumnStretch(1, 1);

    QWidget *preload = headedFrame(fraPreload, chkPreload, page);
    auto *pmx = new QGridLayout(fraPreload);
    pmx->addWidget(captionFor(txtPrePMXFile, QStringLiteral("PMX File : "), fraPreload), 0, 0);
    pmx->addWidget(txtPrePMXFile, 0, 1);
    pmx->addWidget(cmdRefer[1], 0, 2);
    pmx->setColumnStretch(1, 1);

    auto *layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addSpacing(TwipsY(120));
    layout->addWidget(fraLogType);
    layout->addSpacing(TwipsY(120));
    layout->addWidget(preload);
    layout->addStretch(1);

    connect(cmbFileType, &QComboBox::currentIndexChanged, this,
            [this] { Guarded([this] { cmbFileType_Click(); }); });
    connect(chkPreload, &QCheckBox::stateChanged, this,
            [this] { Guarded([this] { chkPreload_Click(); }); });
    connect(cmdRef, &QPushButton::clicked, this, [this] { Guarded([this] { cmdRef_Click(); }); });
    txtLocaleID->installEventFilter(this);
}

void frmVelConfig::BuildProviderPage(QWidget *page)
{
    lstProv = new QListWidget(page);
    lstProv->setObjectName(QStringLiteral("lstProv"));
    lstProv->setSelectionMode(QAbstractItemView::SingleSelection);
    lstProv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lstProv->setUniformItemSizes(true);

    fraEdit = new QGroupBox(page);
    fraEdit->setObjectName(QStringLiteral("fraEdit"));
    chkEnabled = checkBox(QStringLiteral("chkEnabled"), QStringLiteral("Enabled"), page);
    lblProgID = new QLabel(fraEdit);
    lblProgID->setObjectName(QStringLiteral("lblProgID"));
    lblCLSID = new QLabel(fraEdit);
    lblCLSID->setObjectName(QStringLiteral("lblCLSID"));
    for (QLabel *label : {lblProgID, lblCLSID}) {
        label->setTextFormat(Qt::PlainText);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    txtProvLocaleID = textBox(QStringLiteral("txtProvLocaleID"), fraEdit);
    txtProvLocaleID->setFixedWidth(TwipsX(1500));
    txtParam = textBox(QStringLiteral("txtParam"), fraEdit);
    txtPMXFile = textBox(QStringLiteral("txtPMXFile"), fraEdit);
    cmdRefer[2]->setParent(fraEdit);
    chkWritable = checkBox(QStringLiteral("chkWritable"),
                           QStringLiteral("Writable (NOT read-only)"), fraEdit);
    chkBindCmd = checkBox(QStringLiteral("chkBindCmd"),
                          QStringLiteral("Bind to a 'Commands' collection"), fraEdit);
    chkBindExe = checkBox(QStringLiteral("chkBindExe"),
                          QStringLiteral("Bind to a 'Execute' method"), fraEdit);
    chkRunAsLocal = checkBox(QStringLiteral("chkRunAsLocal"),
                             QStringLiteral("[Optional] Run as a local server (Dllhost)"), fraEdit);

    auto *left = new QVBoxLayout;
    left->addWidget(captionFor(lstProv, QStringLiteral("Provider List : "), page));
    left->addWidget(lstProv, 1);

    QWidget *edit = headedFrame(fraEdit, chkEnabled, page);
    auto *grid = new QGridLayout(fraEdit);
    int row = 0;
    grid->addWidget(captionFor(lblProgID, QStringLiteral("ProgID : "), fraEdit), row, 0);
    grid->addWidget(lblProgID, row++, 1, 1, 2);
    grid->addWidget(captionFor(lblCLSID, QStringLiteral("CLSID : "), fraEdit), row, 0);
    grid->addWidget(lblCLSID, row++, 1, 1, 2);
    grid->addWidget(captionFor(txtProvLocaleID, QStringLiteral("Locale ID : "), fraEdit), row, 0);
    grid->addWidget(txtProvLocaleID, row++, 1, 1, 2, Qt::AlignLeft);
    grid->addWidget(captionFor(txtParam, QStringLiteral("Parameter : "), fraEdit), row, 0);
    grid->addWidget(txtParam, row++, 1, 1, 2);
    grid->addWidget(captionFor(txtPMXFile, QStringLiteral("PMX File : "), fraEdit), row, 0);
    grid->addWidget(txtPMXFile, row, 1);
    grid->addWidget(cmdRefer[2], row++, 2);
    grid->setRowMinimumHeight(row++, TwipsY(120));
    for (QCheckBox *box : {chkWritable, chkBindCmd, chkBindExe, chkRunAsLocal})
        grid->addWidget(box, row++, 0, 1, 3);
    grid->setRowStretch(row, 1);
    grid->setColumnStretch(1, 1);

    auto *layout = new QHBoxLayout(page);
    layout->addLayout(left, 2);
    layout->addSpacing(TwipsX(120));
    layout->addWidget(edit, 3);

    connect(chkEnabled, &QCheckBox::stateChanged, this,
            [this] { Guarded([this] { chkEnabled_Click(); }); });
    connect(lstProv, &QListWidget::itemSelectionChanged, this,
            [this] { Guarded([this] { lstProv_SelectionChanged(); }); });
    connect(lstProv, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        Guarded([this, item] { lstProv_ItemChanged(item); });
    });
    lstProv->viewport()->installEventFilter(this);
    lstProv->installEventFilter(this);
    txtProvLocaleID->installEventFilter(this);
}

void frmVelConfig::SetTabOrder()
{
    QWidget *order[] = {tabMain->tabBar(), cmbPriority, txtLocaleID, cmdRef,          cmbFileType,
                        txtFile,           cmdRefer[0], cmbLogLevel, chkPreload,      txtPrePMXFile,
                        cmdRefer[1],       lstProv,     chkEnabled,  txtProvLocaleID, txtParam,
                        txtPMXFile,        cmdRefer[2], chkWritable, chkBindCmd,      chkBindExe,
                        chkRunAsLocal};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

bool frmVelConfig::eventFilter(QObject *watched, QEvent *event)
{
    Guarded([&] {
        const QEvent::Type type = event->type();
        if (type == QEvent::Resize || type == QEvent::Move) {
            for (int i = 0; i < 2; ++i)
                if (watched == m_tabPage[i])
                    LayoutPage(i);
        } else if (type == QEvent::FocusOut) {
            // Only a move to another control of the window validates: a context menu on the
            // box or a switch to another window keeps a half-typed number as it is.
            const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
            if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
                return;
            if (watched == txtLocaleID)
                txtLocaleID_Validate();
            else if (watched == txtProvLocaleID)
                txtProvLocaleID_Validate();
        } else if (lstProv && watched == lstProv->viewport()) {
            if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick)
                lstProv_MouseDown();
            else if (type == QEvent::MouseButtonRelease)
                lstProv_MouseUp(static_cast<QMouseEvent *>(event)->position().toPoint());
        } else if (lstProv && watched == lstProv && type == QEvent::KeyPress) {
            // A selection moved with the keyboard must not lose the frame's edits either.
            lstProv_MouseDown();
        }
    });
    return QMainWindow::eventFilter(watched, event);
}
