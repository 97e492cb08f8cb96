#include "frmVelConfig.h"

#include <QAction>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>

bool g_bChanged = false;

frmVelConfig::frmVelConfig()
{
    setObjectName(QStringLiteral("frmVelConfig"));
    setWindowTitle(QStringLiteral("VelConfig"));

    m_imgList.insert(QStringLiteral("SAVE"), style()->standardIcon(QStyle::SP_DialogSaveButton));
    m_imgList.insert(QStringLiteral("RELOAD"), style()->standardIcon(QStyle::SP_BrowserReload));
    m_imgList.insert(QStringLiteral("DEFAULT"),
                     style()->standardIcon(QStyle::SP_DialogResetButton));
    m_imgList.insert(QStringLiteral("SERVICE_STOP"), style()->standardIcon(QStyle::SP_MediaStop));
    m_imgList.insert(QStringLiteral("SERVICE_START"), style()->standardIcon(QStyle::SP_MediaPlay));

    mnuFile = menuBar()->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    const char *fileItems[] = {"&Save", "&ReLoad", "-", "&Import...", "&Export...", "-", "E&xit"};
    for (int i = 0; i < 7; ++i) {
        mnuFileItem[i] = mnuFile->addAction(QString::fromLatin1(fileItems[i]));
        mnuFileItem[i]->setSeparator(QLatin1String(fileItems[i]) == QLatin1String("-"));
        mnuFileItem[i]->setObjectName(QStringLiteral("mnuFileItem_%1").arg(i));
    }
    mnuAction = menuBar()->addMenu(QStringLiteral("&Action"));
    mnuAction->setObjectName(QStringLiteral("mnuAction"));
    const char *actionItems[] = {"&Default Settings",
                                 "-",
                                 "Register VEL as Loc&al Server",
                                 "Register VEL as Servic&e",
                                 "-",
                                 "Service &Start",
                                 "Service Sto&p",
                                 "Service &Restart"};
    for (int i = 0; i < 8; ++i) {
        mnuActionItem[i] = mnuAction->addAction(QString::fromLatin1(actionItems[i]));
        mnuActionItem[i]->setSeparator(QLatin1String(actionItems[i]) == QLatin1String("-"));
        mnuActionItem[i]->setObjectName(QStringLiteral("mnuActionItem_%1").arg(i));
        connect(mnuActionItem[i], &QAction::triggered, this, [this, i] { mnuActionItem_Click(i); });
    }
    mnuActionItem[5]->setShortcut(QKeySequence(Qt::Key_F5));
    connect(mnuAction, &QMenu::aboutToShow, this, [this] { mnuAction_Click(); });
    mnuHelp = menuBar()->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuHelpItem[0] = mnuHelp->addAction(QStringLiteral("&Version..."));
    mnuHelpItem[0]->setObjectName(QStringLiteral("mnuHelpItem_0"));

    tbarMain = addToolBar(QStringLiteral("tbarMain"));
    tbarMain->setObjectName(QStringLiteral("tbarMain"));
    tbarMainButton[1] = tbarMain->addSeparator();
    tbarMainButton[2] =
        tbarMain->addAction(ListImage(QStringLiteral("SAVE")), QStringLiteral("Save"));
    tbarMainButton[3] =
        tbarMain->addAction(ListImage(QStringLiteral("RELOAD")), QStringLiteral("Reload"));
    tbarMainButton[4] = tbarMain->addSeparator();
    tbarMainButton[5] = tbarMain->addAction(ListImage(QStringLiteral("DEFAULT")),
                                            QStringLiteral("Default Settings"));
    tbarMainButton[6] = tbarMain->addAction(ListImage(QStringLiteral("SERVICE_START")),
                                            QStringLiteral("Service Start/Stop"));
    tbarMainButton[6]->setCheckable(true);
    for (int i = 2; i <= 6; ++i)
        tbarMainButton[i]->setObjectName(QStringLiteral("tbarMainButton_%1").arg(i));

    tabMain = new QTabWidget(this);
    tabMain->setObjectName(QStringLiteral("tabMain"));
    setCentralWidget(tabMain);
}

frmVelConfig::~frmVelConfig() = default;

QIcon frmVelConfig::ListImage(const QString &key) const
{
    return m_imgList.value(key);
}

void frmVelConfig::Form_Load()
{
    m_bLoaded = true;
    UpdateServiceButton();
    g_bChanged = false;
}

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
    close();
}

bool frmVelConfig::ExportFile(const QString &)
{
    return false;
}

bool frmVelConfig::ImportFile(const QString &, bool)
{
    return false;
}

bool frmVelConfig::SaveVelConfig()
{
    return false;
}

QString frmVelConfig::LastTransferError() const
{
    return QString();
}

void frmVelConfig::ValidateLocaleFields() {}

void frmVelConfig::RestoreDefaultSettings(int) {}

void frmVelConfig::closeEvent(QCloseEvent *event)
{
    event->accept();
}

std::unique_ptr<IMainWindow> CreateMainWindow()
{
    return std::make_unique<frmVelConfig>();
}
