#pragma once

#include <memory>

#include <QWidget>

#include "IVelConfigPage.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class clsCommonDialog;
class clsVelProvider;

// The provider tab's page (picFrame[1]): the list of the model's providers with their check
// marks, and the edit frame with the options of the provider it shows.
class clsProviderPage : public QWidget, public IVelConfigPage
{
    Q_OBJECT

public:
    // dlg is the window's file dialog, shared by every browse button.
    clsProviderPage(clsCommonDialog &dlg, QWidget *parent = nullptr);
    ~clsProviderPage() override;

    // IVelConfigPage: ShowSettings fills the list and shows its first provider.
    void InitializeControls() override;
    bool ShowSettings() override;
    void CollectSettings() override;
    void ValidateLocaleFields() override;

    // The page's controls in their tab order.
    QList<QWidget *> TabOrder() const;
    bool ShowProviderSettings(const std::shared_ptr<clsVelProvider> &provider);
    void SelectFirstProvider();
    // Every list item's check mark from its provider's Enabled flag.
    void ShowProviderCheckMarks();
    // The provider Default Settings resets: the selected one, else the one the edit frame
    // shows; none when the list is empty.
    std::shared_ptr<clsVelProvider> DefaultsTarget() const;
    // The model was released: the edit frame no longer shows any item's provider.
    void ReleaseModel() { m_itmCurrent = nullptr; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void BuildControls();
    void chkEnabled_Click();
    void txtProvLocaleID_Validate();
    void cmdRefer_Click();
    void lstProv_ItemClick(QListWidgetItem *item);
    void lstProv_ItemCheck(QListWidgetItem *item);
    void lstProv_MouseDown();
    void lstProv_MouseUp(const QPoint &pos);
    void lstProv_SelectionChanged();
    void lstProv_ItemChanged(QListWidgetItem *item);
    std::shared_ptr<clsVelProvider> ProviderOfItem(QListWidgetItem *item) const;
    void SetItemChecked(QListWidgetItem *item, bool checked);
    void SetItemSelected(QListWidgetItem *item);

    clsCommonDialog &m_cmndlg;
    QListWidget *lstProv = nullptr;
    QGroupBox *fraEdit = nullptr;
    QCheckBox *chkEnabled = nullptr;
    QLabel *lblProgID = nullptr;
    QLabel *lblCLSID = nullptr;
    QLineEdit *txtProvLocaleID = nullptr;
    QLineEdit *txtParam = nullptr;
    QLineEdit *txtPMXFile = nullptr;
    QPushButton *cmdRefer_2 = nullptr; // cmdRefer[2]: the provider's PMX file
    QCheckBox *chkWritable = nullptr;
    QCheckBox *chkBindCmd = nullptr;
    QCheckBox *chkBindExe = nullptr;
    QCheckBox *chkRunAsLocal = nullptr;
    // The item whose provider the edit frame shows; may differ from the selected item.
    QListWidgetItem *m_itmCurrent = nullptr;
    // Set while code changes the list, so that only the user's changes count as clicks.
    int m_nListUpdate = 0;
};
