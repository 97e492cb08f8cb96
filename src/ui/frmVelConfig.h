#pragma once

#include <functional>
#include <memory>

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QSet>

#include "IMainWindow.h"
#include "IVelConfigView.h"
#include "clsVelConfigController.h"

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QTabWidget;
class QToolBar;
class QStatusBar;

class clsVelEngine;
class clsVelProvider;
class frmLocales;

// The main window, the view of its controller: the engine and provider tabs over the one
// settings model (g_cEngine), menus, toolbar, status bar and version box.
class frmVelConfig : public QMainWindow, public IMainWindow, public IVelConfigView
{
    Q_OBJECT

public:
    frmVelConfig();
    ~frmVelConfig() override;

    // Runs the window's load (reads the store into the model) without showing the window.
    void LoadHidden();
    // Loads the window if needed and shows it.
    void Show() override;
    // Closes the window the normal way (close query, then unload).
    void Unload();
    clsVelConfigController &Controller() { return m_cController; }
    // Why the window's load could not read the store whole; "" when it did.
    const QString &LoadError() const { return m_strLoadError; }

    // IVelConfigView
    void CommitControls(bool bValidateLocales) override;
    bool ShowEngineSettings() override;
    bool ShowProviderList() override;
    bool ShowProviderSettings(const std::shared_ptr<clsVelProvider> &provider) override;
    void SelectFirstProvider() override;
    void ShowProviderCheckMarks() override;
    void UpdateStatusBar() override;
    std::shared_ptr<clsVelProvider> DefaultsTarget() override;
    void CloseView() override;

    // The imgList picture with that key: "SAVE", "RELOAD", "DEFAULT", "SERVICE_STOP",
    // "SERVICE_START"; a null icon for any other key.
    QIcon ListImage(const QString &key) const;

    // Action menu and service button (frmVelConfigService.cpp).
    void mnuAction_Click();
    void mnuActionItem_Click(int index);
    void ControlEngineService(int command);
    void UpdateServiceButton();

    // File menu item by index (0 Save, 1 Reload, 3 Import, 4 Export, 6 Exit).
    void mnuFileItem_Click(int index);

    // Normalises both locale boxes, as when the focus leaves them.
    void ValidateLocaleFields();

    // Default Settings for the tab with that index (0 engine, 1 provider; others nothing).
    void RestoreDefaultSettings(int index);

    // Help > Version...
    void ShowVersionBox();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    QMenu *createPopupMenu() override { return nullptr; }

private:
    // Building the window (frmVelConfigLayout.cpp).
    int TwipsX(int twips) const;
    int TwipsY(int twips) const;
    void BuildImageList();
    void BuildMenus();
    void BuildToolbar();
    void BuildTabs();
    void BuildStatusBar();
    void BuildEnginePage(QWidget *page);
    void BuildProviderPage(QWidget *page);
    void SetTabOrder();
    void LayoutPage(int index);
    void UpdateMinimumSize();
    void InitToolbarImages();
    void EnableCurrentPage();
    void tabMain_Click();
    void tbarMain_ButtonClick(int index);

    // Lifecycle (frmVelConfig.cpp).
    void Form_Load();
    // Runs an event handler; an error it raises is shown (OK, exclamation) instead of leaving it.
    void Guarded(const std::function<void()> &handler);

    // Engine tab (frmVelConfigEngine.cpp).
    void InitializeControls();
    void CollectEngineSettings();
    void cmbFileType_Click();
    void chkPreload_Click();
    void txtLocaleID_Validate();
    void cmdRef_Click();
    void cmdRefer_Click(int index);
    QString LogTypeText(int lLogType) const;
    // Window background when enabled, button face when not, as every enable rule pairs them.
    static void SetBoxEnabled(QLineEdit *box, bool bEnabled);
    // The locale box normalisation, for either box.
    static void NormalizeLocaleBox(QLineEdit *box);

    // Provider tab (frmVelConfigProvider.cpp).
    void CollectProviderSettings();
    void chkEnabled_Click();
    void txtProvLocaleID_Validate();
    void lstProv_ItemClick(QListWidgetItem *item);
    void lstProv_ItemCheck(QListWidgetItem *item);
    void lstProv_MouseDown();
    void lstProv_MouseUp(const QPoint &pos);
    void lstProv_SelectionChanged();
    void lstProv_ItemChanged(QListWidgetItem *item);
    std::shared_ptr<clsVelProvider> ProviderOfItem(QListWidgetItem *item) const;
    void SetItemChecked(QListWidgetItem *item, bool bChecked);
    void SetItemSelected(QListWidgetItem *item);

    // Menus: mnuFileItem[0..6], mnuActionItem[0..7], mnuHelpItem[0]; separators included.
    QMenu *mnuFile = nullptr;
    QMenu *mnuAction = nullptr;
    QMenu *mnuHelp = nullptr;
    QAction *mnuFileItem[7] = {};
    QAction *mnuActionItem[8] = {};
    QAction *mnuHelpItem[1] = {};

    // Toolbar buttons by index 1..6 (1 and 4 are separators); 6 is the two-state service button.
    QToolBar *tbarMain = nullptr;
    QAction *tbarMainButton[7] = {};

    QTabWidget *tabMain = nullptr;
    QWidget *m_tabPage[2] = {}; // the tab control's own pages, which hold picFrame[0], [1]
    QWidget *picFrame[2] = {};
    QStatusBar *stbrMain = nullptr;
    QLabel *stbrPanel[3] = {};
    QHash<QString, QIcon> m_imgList;

    // Engine tab.
    QComboBox *cmbPriority = nullptr;
    QLineEdit *txtLocaleID = nullptr;
    QPushButton *cmdRef = nullptr;
    QGroupBox *fraLogType = nullptr;
    QComboBox *cmbFileType = nullptr;
    QLineEdit *txtFile = nullptr;
    QPushButton *cmdRefer[3] = {};
    QComboBox *cmbLogLevel = nullptr;
    QGroupBox *fraPreload = nullptr;
    QCheckBox *chkPreload = nullptr;
    QLineEdit *txtPrePMXFile = nullptr;

    // Provider tab.
    QListWidget *lstProv = nullptr;
    QGroupBox *fraEdit = nullptr;
    QCheckBox *chkEnabled = nullptr;
    QLabel *lblProgID = nullptr;
    QLabel *lblCLSID = nullptr;
    QLineEdit *txtProvLocaleID = nullptr;
    QLineEdit *txtParam = nullptr;
    QLineEdit *txtPMXFile = nullptr;
    QCheckBox *chkWritable = nullptr;
    QCheckBox *chkBindCmd = nullptr;
    QCheckBox *chkBindExe = nullptr;
    QCheckBox *chkRunAsLocal = nullptr;
    // The item whose provider the edit frame shows; may differ from the selected item.
    QListWidgetItem *m_itmCurrent = nullptr;

    clsVelConfigController m_cController{this};
    std::unique_ptr<frmLocales> m_frmLocales;
    QString m_strLoadError; // why the window's load did not read the store whole

    bool m_bLoaded = false;
    bool m_bUnloaded = false;
    // Set while code changes the list, so that only the user's changes count as clicks.
    int m_nListUpdate = 0;
    // Set while the window loads, so that setting the first tab commits nothing.
    bool m_bLoading = false;
};
