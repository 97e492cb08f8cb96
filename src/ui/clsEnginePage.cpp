/*
 * Shows the priority, locale, log and preload settings on one tab page and moves them between its
 * controls and the shared model g_cEngine. The constructor builds the controls and connects their
 * signals; InitializeControls must fill the lists before ShowSettings can select entries by index.
 * What the user edits stays in the controls until CollectSettings compares it with the model,
 * writes it there and raises g_bChanged. Meanwhile the change handlers enable the boxes and
 * buttons that fit the chosen log type and the preload tick.
 */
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

#include "clsEngineRef.h"
#include "clsVelConfigController.h"
#include "clsVelEngine.h"
#include "frmLocales.h"
#include "modEngineEntries.h"
#include "modEngineValues.h"
#include "modFileDialog.h"
#include "modNumericText.h"
#include "modPageControls.h"

namespace {

// The controller's list entries are source texts; the lists show them in the user's language.
QStringList translatedEntries(const QStringList &entries)
{
    // The order must stay that of the source list, because the page uses an entry's index as the
    // number kept in the model. The context passed to translate has to be the one the texts are
    // filed under in the translations.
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

// Defined here, where frmLocales is a complete type, as the unique_ptr that holds the dialog needs
// when it deletes it.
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

    // Button 0 belongs to the log file and button 1 to the PMX file. cmdRefer_Click and the
    // handlers that enable the buttons rely on the same numbers.
    QWidget *referParents[2] = {fraLogType, fraPreload};
    for (int i = 0; i < 2; ++i) {
        cmdRefer[i] = new QPushButton(QStringLiteral("..."), referParents[i]);
        cmdRefer[i]->setObjectName(QStringLiteral("cmdRefer_%1").arg(i));
        cmdRefer[i]->setAccessibleName(tr("Browse"));
        cmdRefer[i]->setToolTip(i == 0 ? tr("Choose the log file") : tr("Choose the PMX file"));
        // The index is captured by value, since the loop variable is gone by the time a click
        // arrives.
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

    // currentIndexChanged and stateChanged also fire when code changes the control, so
    // InitializeControls and ShowSettings run these handlers too, but only where the value really
    // changes. Connecting last keeps them from running while the page is still being built.
    connect(cmbFileType, &QComboBox::currentIndexChanged, this,
            [this] { modPageControls::RunGuarded([this] { cmbFileType_Click(); }); });
    connect(chkPreload, &QCheckBox::stateChanged, this,
            [this] { modPageControls::RunGuarded([this] { chkPreload_Click(); }); });
    connect(cmdRef, &QPushButton::clicked, this,
            [this] { modPageControls::RunGuarded([this] { cmdRef_Click(); }); });
    txtLocaleID->installEventFilter(this);
}

// Follows the layout from top to bottom, with each browse button right after its box. The order of
// creation would not do, as both cmdRefer buttons are made after all the boxes.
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
    // The event is passed on, so the box still does its own work on losing the focus.
    return QWidget::eventFilter(watched, event);
}

void clsEnginePage::InitializeControls()
{
    // Clearing first lets this run again without doubling the entries. The start values are given
    // as enum numbers used as indexes, so each list must have its entries in the order of its
    // enum.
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

// Reads the model and not the box, so it gives the last collected text of a type. Types without a
// text, and the index -1 of an empty list, give an empty string.
QString clsEnginePage::LogTypeText(int logType) const
{
    switch (logType) {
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
    clsVelEngine &engine = *g_cEngine;
    // A number no entry stands for cannot be shown: refused, so the caller shows the defaults.
    if (!modEngineEntries::UnshownEngineValue(engine).isEmpty())
        return false;
    cmbPriority->setCurrentIndex(engine.m_lPriority);
    txtLocaleID->setText(QString::number(engine.m_lLocaleID));
    cmbFileType->setCurrentIndex(engine.m_lLogType);
    // Selecting the type above already sets this text through cmbFileType_Click, but only if the
    // index changed. With the same type and a new text in the model no signal fires, so it has to
    // be set here as well.
    txtFile->setText(LogTypeText(engine.m_lLogType));
    cmbLogLevel->setCurrentIndex(engine.m_lLogLevel);
    chkPreload->setCheckState(engine.m_lPreload ? Qt::Checked : Qt::Unchecked);
    txtPrePMXFile->setText(chkPreload->isChecked() ? engine.m_strPMXFile : QString());
    return true;
}

void clsEnginePage::CollectSettings()
{
    clsVelEngine &engine = *g_cEngine;
    const qint32 priority = cmbPriority->currentIndex();
    const qint32 logType = cmbFileType->currentIndex();
    const qint32 logLevel = cmbLogLevel->currentIndex();
    const qint32 localeID = modNumericText::NumericTextLong(txtLocaleID->text());
    const QString parameter = txtFile->text();
    // Any non-zero number means preload: a stored -1 (a Boolean's true) shown checked is no
    // change, and keeps its number.
    const bool preload = chkPreload->isChecked();
    // A stored 0 that is now ticked becomes 1, and a stored -1 that is now unticked becomes 0.
    const qint32 preloadNumber =
        preload == (engine.m_lPreload != 0) ? engine.m_lPreload : (preload ? 1 : 0);
    const QString pmxFile = txtPrePMXFile->text();

    bool unchanged = priority == engine.m_lPriority && logType == engine.m_lLogType &&
                     logLevel == engine.m_lLogLevel && localeID == engine.m_lLocaleID &&
                     preloadNumber == engine.m_lPreload && pmxFile == engine.m_strPMXFile;
    // The parameter counts only for a type that has one; for the others the content of the box is
    // no change. If the type itself differs, unchanged is already false.
    if (unchanged && modEngineValues::LogTypeHasText(logType))
        unchanged = parameter == LogTypeText(logType);
    if (unchanged)
        return;

    // The flag is only raised here and not lowered, so a change noted earlier survives a call that
    // finds nothing new.
    g_bChanged = true;
    engine.m_lPriority = priority;
    engine.m_lLocaleID = localeID;
    engine.m_lLogType = logType;
    // Only the chosen type's text is written. Going from a text file to UDP leaves m_strLogTxtFile
    // alone, so the path shows again when the user goes back.
    if (logType == modEngineValues::vltTextFile)
        engine.m_strLogTxtFile = parameter;
    else if (logType == modEngineValues::vltSyslog)
        engine.m_strSysLogParam = parameter;
    else if (logType == modEngineValues::vltUdp)
        engine.m_strUDPLogParam = parameter;
    engine.m_lLogLevel = logLevel;
    engine.m_lPreload = preloadNumber;
    engine.m_strPMXFile = pmxFile;
}

// Lets a caller normalise the box while it still has the focus, when eventFilter has seen no
// FocusOut.
void clsEnginePage::ValidateLocaleFields()
{
    txtLocaleID_Validate();
}

void clsEnginePage::cmbFileType_Click()
{
    const int logType = cmbFileType->currentIndex();
    modPageControls::SetBoxEnabled(txtFile, modEngineValues::LogTypeHasText(logType));
    // The button picks a file, so it is on only for the text file type, while the box is open to
    // every type that has a text.
    cmdRefer[0]->setEnabled(logType == modEngineValues::vltTextFile);
    // Always the model's text: what the box held for another type is not carried over.
    txtFile->setText(LogTypeText(logType));
}

// Only enables or disables: the path stays in the box when the tick is removed and is there again
// when it returns. CollectSettings takes the box's text in both cases.
void clsEnginePage::chkPreload_Click()
{
    const bool preload = chkPreload->checkState() != Qt::Unchecked;
    modPageControls::SetBoxEnabled(txtPrePMXFile, preload);
    cmdRefer[1]->setEnabled(preload);
}

void clsEnginePage::txtLocaleID_Validate()
{
    modPageControls::NormalizeLocaleBox(txtLocaleID);
}

void clsEnginePage::cmdRef_Click()
{
    // The dialog is made at the first click and kept after a cancel for the next one. SetLocaleID
    // therefore runs before each exec, so that a reused dialog starts from the number now in the
    // box.
    if (!m_frmLocales)
        m_frmLocales = std::make_unique<frmLocales>(window());
    m_frmLocales->SetLocaleID(modNumericText::NumericTextLong(txtLocaleID->text()));
    m_frmLocales->exec();
    if (!m_frmLocales->Cancel()) {
        // The choice must be read before reset destroys the dialog. It goes into the box only; the
        // model gets it with CollectSettings.
        txtLocaleID->setText(QString::number(m_frmLocales->LocaleID()));
        m_frmLocales.reset();
    }
}

void clsEnginePage::cmdRefer_Click(int index)
{
    const bool logFile = index == 0;
    const QString filter = logFile ? tr("Text Files (*.txt)|*.txt|All Files (*.*)|*.*")
                                   : tr("PMX Files (*.xml)|*.xml|All Files (*.*)|*.*");
    QLineEdit *target = logFile ? txtFile : txtPrePMXFile;
    const QString path =
        ShowFileDialog(m_cmndlg, filter, tr("Open File"), QString(), 0, 0, StartFolder(m_cmndlg));
    // An empty path means that no file was chosen, and the box then keeps its text.
    if (!path.isEmpty())
        target->setText(path);
}
