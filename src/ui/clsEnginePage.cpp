#include "clsEnginePage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "AppPath.h"
#include "clsEngineRef.h"
#include "clsVelConfigController.h"
#include "modEngineEntries.h"
#include "clsVelEngine.h"
#include "frmLocales.h"
#include "modEngineValues.h"
#include "modFileDialog.h"
#include "modNumericText.h"
#include "modPageControls.h"

namespace {

// The controller's list entries are source texts; the lists show them in the user's language.
QStringList translatedEntries(const QStringList &entries)
{
    QStringList shown;
    for (const QString &entry : entries)
        shown << QCoreApplication::translate("clsVelConfigController", entry.toUtf8().constData());
    return shown;
}

} // namespace

clsEnginePage::clsEnginePage(clsCommonDialog &dlg, QWidget *parent) : QWidget(parent), m_cmndlg(dlg)
{
    setObjectName(QStringLiteral("picFrame_0"));
    BuildControls();
}

clsEnginePage::~clsEnginePage() = default;

void clsEnginePage::BuildControls()
{
    QWidget *page = this;
    cmbPriority = modPageControls::DropDownList(QStringLiteral("cmbPriority"), page);
    txtLocaleID = modPageControls::TextBox(QStringLiteral("txtLocaleID"), page);
    cmdRef = new QPushButton(QStringLiteral("..."), page);
    cmdRef->setObjectName(QStringLiteral("cmdRef"));
    cmdRef->setAccessibleName(tr("Choose Locale ID"));
    cmdRef->setToolTip(tr("Choose a locale"));

    fraLogType = new QGroupBox(tr("Log"), page);
    fraLogType->setObjectName(QStringLiteral("fraLogType"));
    cmbFileType = modPageControls::DropDownList(QStringLiteral("cmbFileType"), fraLogType);
    txtFile = modPageControls::TextBox(QStringLiteral("txtFile"), fraLogType);
    cmbLogLevel = modPageControls::DropDownList(QStringLiteral("cmbLogLevel"), fraLogType);

    fraPreload = new QGroupBox(page);
    fraPreload->setObjectName(QStringLiteral("fraPreload"));
    chkPreload = modPageControls::CheckBox(QStringLiteral("chkPreload"), tr("VEL Model"), page);
    txtPrePMXFile = modPageControls::TextBox(QStringLiteral("txtPrePMXFile"), fraPreload);

    QWidget *referParents[2] = {fraLogType, fraPreload};
    for (int i = 0; i < 2; ++i) {
        cmdRefer[i] = new QPushButton(QStringLiteral("..."), referParents[i]);
        cmdRefer[i]->setObjectName(QStringLiteral("cmdRefer_%1").arg(i));
        cmdRefer[i]->setAccessibleName(tr("Browse"));
        cmdRefer[i]->setToolTip(i == 0 ? tr("Choose the log file") : tr("Choose the PMX file"));
        connect(cmdRefer[i], &QPushButton::clicked, this,
                [this, i] { modPageControls::RunGuarded([this, i] { cmdRefer_Click(i); }); });
    }
    const int browseWidth = modPageControls::TwipsX(this, 375);
    for (QPushButton *button : {cmdRef, cmdRefer[0], cmdRefer[1]})
        button->setFixedWidth(browseWidth);
    const int numberWidth = modPageControls::TwipsX(this, 1500);
    const int listWidth = modPageControls::TwipsX(this, 2400);
    cmbPriority->setFixedWidth(listWidth);
    cmbFileType->setFixedWidth(listWidth);
    cmbLogLevel->setFixedWidth(listWidth);
    txtLocaleID->setFixedWidth(numberWidth);

    auto *top = new QGridLayout;
    top->addWidget(modPageControls::CaptionFor(cmbPriority, tr("Process Priority : "), page), 0, 0);
    top->addWidget(cmbPriority, 0, 1, Qt::AlignLeft);
    top->addWidget(modPageControls::CaptionFor(txtLocaleID, tr("Locale ID : "), page), 1, 0);
    auto *locale = new QHBoxLayout;
    locale->addWidget(txtLocaleID);
    locale->addWidget(cmdRef);
    locale->addStretch(1);
    top->addLayout(locale, 1, 1);
    top->setColumnStretch(1, 1);

    auto *log = new QGridLayout(fraLogType);
    log->addWidget(modPageControls::CaptionFor(cmbFileType, tr("Log Type : "), fraLogType), 0, 0);
    log->addWidget(cmbFileType, 0, 1, 1, 2, Qt::AlignLeft);
    log->addWidget(modPageControls::CaptionFor(txtFile, tr("Parameter : "), fraLogType), 1, 0);
    log->addWidget(txtFile, 1, 1);
    log->addWidget(cmdRefer[0], 1, 2);
    log->addWidget(modPageControls::CaptionFor(cmbLogLevel, tr("Log Level : "), fraLogType), 2, 0);
    log->addWidget(cmbLogLevel, 2, 1, 1, 2, Qt::AlignLeft);
    log->setColumnStretch(1, 1);

    QWidget *preload = modPageControls::HeadedFrame(fraPreload, chkPreload, page);
    auto *pmx = new QGridLayout(fraPreload);
    pmx->addWidget(modPageControls::CaptionFor(txtPrePMXFile, tr("PMX File : "), fraPreload), 0, 0);
    pmx->addWidget(txtPrePMXFile, 0, 1);
    pmx->addWidget(cmdRefer[1], 0, 2);
    pmx->setColumnStretch(1, 1);

    auto *layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addSpacing(modPageControls::TwipsY(this, 120));
    layout->addWidget(fraLogType);
    layout->addSpacing(modPageControls::TwipsY(this, 120));
    layout->addWidget(preload);
    layout->addStretch(1);

    connect(cmbFileType, &QComboBox::currentIndexChanged, this,
            [this] { modPageControls::RunGuarded([this] { cmbFileType_Click(); }); });
    connect(chkPreload, &QCheckBox::stateChanged, this,
            [this] { modPageControls::RunGuarded([this] { chkPreload_Click(); }); });
    connect(cmdRef, &QPushButton::clicked, this,
            [this] { modPageControls::RunGuarded([this] { cmdRef_Click(); }); });
    txtLocaleID->installEventFilter(this);
}

QList<QWidget *> clsEnginePage::TabOrder() const
{
    return {cmbPriority, txtLocaleID, cmdRef,     cmbFileType,   txtFile,
            cmdRefer[0], cmbLogLevel, chkPreload, txtPrePMXFile, cmdRefer[1]};
}

bool clsEnginePage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == txtLocaleID && event->type() == QEvent::FocusOut) {
        // Only a move to another control of the window validates: a context menu on the box
        // or a switch to another window keeps a half-typed number as it is.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            modPageControls::RunGuarded([this] { txtLocaleID_Validate(); });
    }
    return QWidget::eventFilter(watched, event);
}

void clsEnginePage::InitializeControls()
{
    cmbPriority->clear();
    cmbPriority->addItems(translatedEntries(modEngineEntries::PriorityEntries()));
    cmbPriority->setCurrentIndex(modEngineValues::vpHigh);

    cmbFileType->clear();
    cmbFileType->addItems(translatedEntries(modEngineEntries::LogTypeEntries()));
    cmbFileType->setCurrentIndex(modEngineValues::vltDebugViewer);

    cmbLogLevel->clear();
    cmbLogLevel->addItems(translatedEntries(modEngineEntries::LogLevelEntries()));
    cmbLogLevel->setCurrentIndex(modEngineValues::vllInfo);
}

QString clsEnginePage::LogTypeText(int lLogType) const
{
    switch (lLogType) {
    case modEngineValues::vltTextFile:
        return g_cEngine->m_strLogTxtFile;
    case modEngineValues::vltSyslog:
        return g_cEngine->m_strSysLogParam;
    case modEngineValues::vltUdp:
        return g_cEngine->m_strUDPLogParam;
    default:
        return QString();
    }
}

bool clsEnginePage::ShowSettings()
{
    clsVelEngine &cEngine = *g_cEngine;
    // A number no entry stands for cannot be shown: refused, so the caller shows the defaults.
    if (!modEngineEntries::UnshownEngineValue(cEngine).isEmpty())
        return false;
    cmbPriority->setCurrentIndex(cEngine.m_lPriority);
    txtLocaleID->setText(QString::number(cEngine.m_lLocaleID));
    cmbFileType->setCurrentIndex(cEngine.m_lLogType);
    txtFile->setText(LogTypeText(cEngine.m_lLogType));
    cmbLogLevel->setCurrentIndex(cEngine.m_lLogLevel);
    chkPreload->setCheckState(cEngine.m_lPreload ? Qt::Checked : Qt::Unchecked);
    txtPrePMXFile->setText(chkPreload->isChecked() ? cEngine.m_strPMXFile : QString());
    return true;
}

void clsEnginePage::CollectSettings()
{
    clsVelEngine &cEngine = *g_cEngine;
    const qint32 lPriority = cmbPriority->currentIndex();
    const qint32 lLogType = cmbFileType->currentIndex();
    const qint32 lLogLevel = cmbLogLevel->currentIndex();
    const qint32 lLocaleID = modNumericText::NumericTextLong(txtLocaleID->text());
    const QString strParameter = txtFile->text();
    // Any non-zero number means preload: a stored -1 (a Boolean's true) shown checked is no
    // change, and keeps its number.
    const bool bPreload = chkPreload->isChecked();
    const qint32 lPreload =
        bPreload == (cEngine.m_lPreload != 0) ? cEngine.m_lPreload : (bPreload ? 1 : 0);
    const QString strPMXFile = txtPrePMXFile->text();

    bool bUnchanged = lPriority == cEngine.m_lPriority && lLogType == cEngine.m_lLogType &&
                      lLogLevel == cEngine.m_lLogLevel && lLocaleID == cEngine.m_lLocaleID &&
                      lPreload == cEngine.m_lPreload && strPMXFile == cEngine.m_strPMXFile;
    if (bUnchanged && modEngineValues::LogTypeHasText(lLogType))
        bUnchanged = strParameter == LogTypeText(lLogType);
    if (bUnchanged)
        return;

    g_bChanged = true;
    cEngine.m_lPriority = lPriority;
    cEngine.m_lLocaleID = lLocaleID;
    cEngine.m_lLogType = lLogType;
    if (lLogType == modEngineValues::vltTextFile)
        cEngine.m_strLogTxtFile = strParameter;
    else if (lLogType == modEngineValues::vltSyslog)
        cEngine.m_strSysLogParam = strParameter;
    else if (lLogType == modEngineValues::vltUdp)
        cEngine.m_strUDPLogParam = strParameter;
    cEngine.m_lLogLevel = lLogLevel;
    cEngine.m_lPreload = lPreload;
    cEngine.m_strPMXFile = strPMXFile;
}

void clsEnginePage::ValidateLocaleFields()
{
    txtLocaleID_Validate();
}

void clsEnginePage::cmbFileType_Click()
{
    const int lLogType = cmbFileType->currentIndex();
    modPageControls::SetBoxEnabled(txtFile, modEngineValues::LogTypeHasText(lLogType));
    cmdRefer[0]->setEnabled(lLogType == modEngineValues::vltTextFile);
    // Always the model's text: what the box held for another type is not carried over.
    txtFile->setText(LogTypeText(lLogType));
}

void clsEnginePage::chkPreload_Click()
{
    const bool bPreload = chkPreload->checkState() != Qt::Unchecked;
    modPageControls::SetBoxEnabled(txtPrePMXFile, bPreload);
    cmdRefer[1]->setEnabled(bPreload);
}

void clsEnginePage::txtLocaleID_Validate()
{
    modPageControls::NormalizeLocaleBox(txtLocaleID);
}

void clsEnginePage::cmdRef_Click()
{
    if (!m_frmLocales)
        m_frmLocales = std::make_unique<frmLocales>(window());
    m_frmLocales->SetLocaleID(modNumericText::NumericTextLong(txtLocaleID->text()));
    m_frmLocales->exec();
    if (!m_frmLocales->Cancel()) {
        txtLocaleID->setText(QString::number(m_frmLocales->LocaleID()));
        m_frmLocales.reset();
    }
}

void clsEnginePage::cmdRefer_Click(int index)
{
    const bool bLogFile = index == 0;
    const QString strFilter = bLogFile ? tr("Text Files (*.txt)|*.txt|All Files (*.*)|*.*")
                                       : tr("PMX Files (*.xml)|*.xml|All Files (*.*)|*.*");
    QLineEdit *target = bLogFile ? txtFile : txtPrePMXFile;
    const QString strPath =
        ShowFileDialog(m_cmndlg, strFilter, tr("Open File"), QString(), 0, 0, g_strAppPath);
    if (!strPath.isEmpty())
        target->setText(strPath);
}
