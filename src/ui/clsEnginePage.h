#pragma once

#include <memory>

#include <QWidget>

#include "IVelConfigPage.h"

class QComboBox;
class QGroupBox;
class QCheckBox;
class QLineEdit;
class QPushButton;
class clsCommonDialog;
class frmLocales;

// The engine tab's page (picFrame[0]): process priority, locale, log and preload options of
// the model's engine, with their enable rules and the locale and file pickers.
class clsEnginePage : public QWidget, public IVelConfigPage
{
    Q_OBJECT

public:
    // dlg is the window's file dialog, shared by every browse button.
    clsEnginePage(clsCommonDialog &dlg, QWidget *parent = nullptr);
    ~clsEnginePage() override;

    // IVelConfigPage
    void InitializeControls() override;
    bool ShowSettings() override;
    void CollectSettings() override;
    void ValidateLocaleFields() override;

    // The page's controls in their tab order.
    QList<QWidget *> TabOrder() const;
    // The preload box's enable rule, also when the box already had the model's value.
    void chkPreload_Click();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildControls();
    void cmbFileType_Click();
    void txtLocaleID_Validate();
    void cmdRef_Click();
    void cmdRefer_Click(int index);
    QString LogTypeText(int logType) const;

    clsCommonDialog &m_cmndlg;
    QComboBox *cmbPriority = nullptr;
    QLineEdit *txtLocaleID = nullptr;
    QPushButton *cmdRef = nullptr;
    QGroupBox *fraLogType = nullptr;
    QComboBox *cmbFileType = nullptr;
    QLineEdit *txtFile = nullptr;
    QPushButton *cmdRefer[2] = {}; // cmdRefer[0] log file, [1] preload PMX file
    QComboBox *cmbLogLevel = nullptr;
    QGroupBox *fraPreload = nullptr;
    QCheckBox *chkPreload = nullptr;
    QLineEdit *txtPrePMXFile = nullptr;
    std::unique_ptr<frmLocales> m_frmLocales;
};
