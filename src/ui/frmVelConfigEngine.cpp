#include "frmVelConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "AppPath.h"
#include "clsEngineRef.h"
#include "clsVelEngine.h"
#include "frmLocales.h"
#include "modNumericText.h"

namespace {

constexpr int kLogTextFile = 4;
constexpr int kLogSyslog = 5;
constexpr int kLogUdp = 6;

} // namespace

void frmVelConfig::SetBoxEnabled(QLineEdit *box, bool bEnabled)
{
    box->setEnabled(bEnabled);
    QPalette palette = box->palette();
    const QColor colour =
        QApplication::palette(box).color(bEnabled ? QPalette::Base : QPalette::Button);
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
    cmbPriority->clear();
    cmbPriority->addItems({QStringLiteral("IDLE"), QStringLiteral("NORMAL"), QStringLiteral("HIGH"),
                           QStringLiteral("REALTIME")});
    cmbPriority->setCurrentIndex(2);

    cmbFileType->clear();
    cmbFileType->addItems({QStringLiteral("Console"), QStringLiteral("Message Box"),
                           QStringLiteral("Event Viewer"), QStringLiteral("Debug Viewer"),
                           QStringLiteral("Text File"), QStringLiteral("Syslog"),
                           QStringLiteral("UDP")});
    cmbFileType->setCurrentIndex(3);

    cmbLogLevel->clear();
    cmbLogLevel->addItems({QStringLiteral("DEBUG"), QStringLiteral("INFO"), QStringLiteral("WARN"),
                           QStringLiteral("ERROR"), QStringLiteral("FATAL")});
    cmbLogLevel->setCurrentIndex(1);

    // The provider list's one column: a list widget shows the check box and the text in it,
    // without a header and without label editing, whatever its width.
    lstProv->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

QString frmVelConfig::LogTypeText(int lLogType) const
{
    switch (lLogType) {
    case kLogTextFile:
        return g_cEngine->m_strLogTxtFile;
    case kLogSyslog:
        return g_cEngine->m_strSysLogParam;
    case kLogUdp:
        return g_cEngine->m_strUDPLogParam;
    default:
        return QString();
    }
}

QString frmVelConfig::UnshownEngineValue(const clsVelEngine &cEngine) const
{
    const struct
    {
        const char *name;
        qint32 value;
        qint32 count;
    } values[] = {{"Priority", cEngine.m_lPriority, cmbPriority->count()},
                  {"LogType", cEngine.m_lLogType, cmbFileType->count()},
                  {"LogLevel", cEngine.m_lLogLevel, cmbLogLevel->count()},
                  {"Preload", cEngine.m_lPreload, 2}};
    for (const auto &v : values)
        if (v.value < 0 || v.value >= v.count)
            return QStringLiteral("%1 %2").arg(QLatin1String(v.name)).arg(v.value);
    return QString();
}

bool frmVelConfig::ShowEngineSettings()
{
    clsVelEngine &cEngine = *g_cEngine;
    // A number no entry stands for cannot be shown: refused, so the caller shows the defaults.
    if (!UnshownEngineValue(cEngine).isEmpty())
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

void frmVelConfig::CollectEngineSettings()
{
    clsVelEngine &cEngine = *g_cEngine;
    const qint32 lPriority = cmbPriority->currentIndex();
    const qint32 lLogType = cmbFileType->currentIndex();
    const qint32 lLogLevel = cmbLogLevel->currentIndex();
    const qint32 lLocaleID = NumericTextLong(txtLocaleID->text());
    const QString strParameter = txtFile->text();
    const qint32 lPreload = chkPreload->isChecked() ? 1 : 0;
    const QString strPMXFile = txtPrePMXFile->text();

    bool bUnchanged = lPriority == cEngine.m_lPriority && lLogType == cEngine.m_lLogType &&
                      lLogLevel == cEngine.m_lLogLevel && lLocaleID == cEngine.m_lLocaleID &&
                      lPreload == cEngine.m_lPreload && strPMXFile == cEngine.m_strPMXFile;
    if (bUnchanged && lLogType >= kLogTextFile && lLogType <= kLogUdp)
        bUnchanged = strParameter == LogTypeText(lLogType);
    if (bUnchanged)
        return;

    g_bChanged = true;
    cEngine.m_lPriority = lPriority;
    cEngine.m_lLocaleID = lLocaleID;
    cEngine.m_lLogType = lLogType;
    if (lLogType == kLogTextFile)
        cEngine.m_strLogTxtFile = strParameter;
    else if (lLogType == kLogSyslog)
        cEngine.m_strSysLogParam = strParameter;
    else if (lLogType == kLogUdp)
        cEngine.m_strUDPLogParam = strParameter;
    cEngine.m_lLogLevel = lLogLevel;
    cEngine.m_lPreload = lPreload;
    cEngine.m_strPMXFile = strPMXFile;
}

void frmVelConfig::cmbFileType_Click()
{
    const int lLogType = cmbFileType->currentIndex();
    const bool bParameter = lLogType >= kLogTextFile && lLogType <= kLogUdp;
    SetBoxEnabled(txtFile, bParameter);
    cmdRefer[0]->setEnabled(lLogType == kLogTextFile);
    // Always the model's text: what the box held for another type is not carried over.
    txtFile->setText(LogTypeText(lLogType));
}

void frmVelConfig::chkPreload_Click()
{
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
    default:
        return;
    }
    const QString strPath = ShowFileDialog(cmndlg, strFilter, QStringLiteral("Open File"),
                                           QString(), 0, 0, g_strAppPath);
    if (!strPath.isEmpty())
        target->setText(strPath);
}
