/*
 * Moves the engine settings between the shared model behind g_cEngine and the controls of the
 * engine tab. ShowEngineSettings writes the model into the controls, and CollectEngineSettings
 * reads them back, raising g_bChanged when something differs. InitializeControls has to fill the
 * combo boxes first, because their list positions are used directly as the model's numbers. The
 * click handlers keep dependent boxes and browse buttons in step with the chosen log type and the
 * preload check, and the locale and file dialogs put their results into the text boxes, from where
 * they reach the model at the next collect.
 */
#include "frmVelConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "AppPath.h"
#include "clsEngineRef.h"
#include "clsVelConfigController.h"
#include "clsVelEngine.h"
#include "modEngineValues.h"
#include "frmLocales.h"
#include "modNumericText.h"

void frmVelConfig::SetBoxEnabled(QLineEdit *box, bool bEnabled)
{
    box->setEnabled(bEnabled);
    QPalette palette = box->palette();
    // The colour comes from the application's palette, because the box's own palette may still
    // hold the colour set by an earlier call.
    const QColor colour =
        QApplication::palette(box).color(bEnabled ? QPalette::Base : QPalette::Button);
    // Setting each of the three groups gives the box the same background whether its window is
    // active, inactive or the box is disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Base, colour);
    box->setPalette(palette);
}

void frmVelConfig::NormalizeLocaleBox(QLineEdit *box)
{
    const QString strText = NormalizedLocaleText(box->text());
    // Only a real change replaces the text, so the cursor stays where the user left it.
    if (strText != box->text())
        box->setText(strText);
}

void frmVelConfig::InitializeControls()
{
    // Clearing first keeps a repeated call from doubling the entries. The entries must stand in
    // the order of their numbers, since vpHigh and the other constants serve as list positions.
    cmbPriority->clear();
    cmbPriority->addItems(PriorityEntries());
    cmbPriority->setCurrentIndex(vpHigh);

    cmbFileType->clear();
    cmbFileType->addItems(LogTypeEntries());
    cmbFileType->setCurrentIndex(vltDebugViewer);

    cmbLogLevel->clear();
    cmbLogLevel->addItems(LogLevelEntries());
    cmbLogLevel->setCurrentIndex(vllInfo);

    // The provider list's one column: a list widget shows the check box and the text in it,
    // without a header and without label editing, whatever its width.
    lstProv->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

QString frmVelConfig::LogTypeText(int lLogType) const
{
    // The model keeps a separate text for each of these three log types; any other type has none
    // and gives an empty string.
    switch (lLogType) {
    case vltTextFile:
        return g_cEngine->m_strLogTxtFile;
    case vltSyslog:
        return g_cEngine->m_strSysLogParam;
    case vltUdp:
        return g_cEngine->m_strUDPLogParam;
    default:
        return QString();
    }
}

bool frmVelConfig::ShowEngineSettings()
{
    clsVelEngine &cEngine = *g_cEngine;
    // A number no entry stands for cannot be shown: refused, so the caller shows the defaults.
    if (!clsVelConfigController::UnshownEngineValue(cEngine).isEmpty())
        return false;
    cmbPriority->setCurrentIndex(cEngine.m_lPriority);
    txtLocaleID->setText(QString::number(cEngine.m_lLocaleID));
    cmbFileType->setCurrentIndex(cEngine.m_lLogType);
    txtFile->setText(LogTypeText(cEngine.m_lLogType));
    cmbLogLevel->setCurrentIndex(cEngine.m_lLogLevel);
    chkPreload->setCheckState(cEngine.m_lPreload ? Qt::Checked : Qt::Unchecked);
    // The file is shown only with preload on; this reads the check box, so it has to follow the
    // line that sets it.
    txtPrePMXFile->setText(chkPreload->isChecked() ? cEngine.m_strPMXFile : QString());
    return true;
}

void frmVelConfig::CollectEngineSettings()
{
    clsVelEngine &cEngine = *g_cEngine;
    const qint32 lPriority = cmbPriority->currentIndex();
    const qint32 lLogType = cmbFileType->currentIndex();
    const qint32 lLogLevel = cmbLogLevel->currentIndex();
    const qint32 lLocaleID = NumericTextLong(txtLocaleID->text());
    const QString strParameter = txtFile->text();
    // Any non-zero number means preload: a stored -1 (a Boolean's true) shown checked is no
    // change, and keeps its number.
    const bool bPreload = chkPreload->isChecked();
    // With -1 stored, a checked box keeps -1 and an unchecked one gives 0; with 0 stored, a
    // checked box gives 1.
    const qint32 lPreload =
        bPreload == (cEngine.m_lPreload != 0) ? cEngine.m_lPreload : (bPreload ? 1 : 0);
    const QString strPMXFile = txtPrePMXFile->text();

    // The comparison is finished before anything is written, so collecting untouched controls does
    // not mark the settings as changed.
    bool bUnchanged = lPriority == cEngine.m_lPriority && lLogType == cEngine.m_lLogType &&
                      lLogLevel == cEngine.m_lLogLevel && lLocaleID == cEngine.m_lLocaleID &&
                      lPreload == cEngine.m_lPreload && strPMXFile == cEngine.m_strPMXFile;
    // The parameter counts only for a log type that uses one; for the others, whatever the box
    // holds is ignored.
    if (bUnchanged && LogTypeHasText(lLogType))
        bUnchanged = strParameter == LogTypeText(lLogType);
    if (bUnchanged)
        return;

    g_bChanged = true;
    cEngine.m_lPriority = lPriority;
    cEngine.m_lLocaleID = lLocaleID;
    cEngine.m_lLogType = lLogType;
    // Only the chosen type's text is replaced. The other two stay in the model, and
    // cmbFileType_Click brings them back when the user returns to that type.
    if (lLogType == vltTextFile)
        cEngine.m_strLogTxtFile = strParameter;
    else if (lLogType == vltSyslog)
        cEngine.m_strSysLogParam = strParameter;
    else if (lLogType == vltUdp)
        cEngine.m_strUDPLogParam = strParameter;
    cEngine.m_lLogLevel = lLogLevel;
    cEngine.m_lPreload = lPreload;
    cEngine.m_strPMXFile = strPMXFile;
}

void frmVelConfig::cmbFileType_Click()
{
    const int lLogType = cmbFileType->currentIndex();
    SetBoxEnabled(txtFile, LogTypeHasText(lLogType));
    // Browsing makes sense for a text file alone, while the box itself opens for whichever types
    // LogTypeHasText accepts.
    cmdRefer[0]->setEnabled(lLogType == vltTextFile);
    // Always the model's text: what the box held for another type is not carried over.
    txtFile->setText(LogTypeText(lLogType));
}

void frmVelConfig::chkPreload_Click()
{
    // Switching preload off disables the box but leaves its text in place.
    const bool bPreload = chkPreload->checkState() != Qt::Unchecked;
    SetBoxEnabled(txtPrePMXFile, bPreload);
    cmdRefer[1]->setEnabled(bPreload);
}

void frmVelConfig::txtLocaleID_Validate()
{
    NormalizeLocaleBox(txtLocaleID);
}

void frmVelConfig::ValidateLocaleFields()
{
    txtLocaleID_Validate();
    txtProvLocaleID_Validate();
}

void frmVelConfig::cmdRef_Click()
{
    // After Cancel the dialog is kept and reused with its locale list; after OK it is destroyed,
    // so the next use builds a new one and gathers the locales again.
    if (!m_frmLocales)
        m_frmLocales = std::make_unique<frmLocales>(this);
    m_frmLocales->SetLocaleID(NumericTextLong(txtLocaleID->text()));
    m_frmLocales->exec();
    if (!m_frmLocales->Cancel()) {
        txtLocaleID->setText(QString::number(m_frmLocales->LocaleID()));
        m_frmLocales.reset();
    }
}

void frmVelConfig::cmdRefer_Click(int index)
{
    const QString strPmxFilter = QStringLiteral("PMX Files (*.xml)|*.xml|All Files (*.*)|*.*");
    QString strFilter;
    QLineEdit *target = nullptr;
    switch (index) {
    case 0:
        strFilter = QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*");
        target = txtFile;
        break;
    case 1:
        strFilter = strPmxFilter;
        target = txtPrePMXFile;
        break;
    case 2:
        strFilter = strPmxFilter;
        target = txtPMXFile;
        break;
    // Leaving here for any other index means target is set whenever the file dialog opens.
    default:
        return;
    }
    const QString strPath =
        ShowFileDialog(m_cController.FileDialog(), strFilter, QStringLiteral("Open File"),
                       QString(), 0, 0, g_strAppPath);
    // An empty path leaves the box as it was.
    if (!strPath.isEmpty())
        target->setText(strPath);
}
