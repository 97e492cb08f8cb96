#pragma once

#include <memory>

#include <QHash>
#include <QIcon>
#include <QMainWindow>

#include "IMainWindow.h"
#include "IVelConfigView.h"
#include "clsVelConfigController.h"

class QAction;
class QLabel;
class QMenu;
class QTabWidget;
class QToolBar;
class QStatusBar;

class clsEnginePage;
class clsProviderPage;
class clsVelProvider;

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
    // Restores the shown window if minimized and raises it, with a box open on it in front.
    void Activate() override;
    // Closes the window the normal way (close query, then unload).
    void Unload();
    clsVelConfigController &Controller() { return m_cController; }
    // Why the window's load could not read the store whole; "" when it did.
    const QString &LoadError() const { return m_strLoadError; }

    // IVelConfigView
    void CommitControls(bool validateLocales) override;
    bool ShowEngineSettings() override;
    bool ShowProviderList() override;
    bool ShowProviderSettings(const std::shared_ptr<clsVelProvider> &provider) override;
    void SelectFirstProvider() override;
    void ShowProviderCheckMarks() override;
    void UpdateStatusBar() override;
    std::shared_ptr<clsVelProvider> DefaultsTarget() override;
    void CloseView() override;
    void ShowSaveWaiting(bool waiting) override;
    void ShowStoreWork(const QString &text) override;
    int CurrentTab() override;
    void EnableActionItem(ActionMenuItem item, bool enabled) override;
    void ShowServiceButton(ServiceButton look) override;
    void ShowServiceTip(const QString &tip) override;

    // The imgList picture with that key: "SAVE", "RELOAD", "DEFAULT", "SERVICE_STOP",
    // "SERVICE_START"; a null icon for any other key.
    QIcon ListImage(const QString &key) const;

    // Action menu and service button (frmVelConfigService.cpp); the controller has the rules.
    void mnuAction_Click();
    // Action menu item by index (ActionMenuItem).
    void mnuActionItem_Click(int index);
    void UpdateServiceButton();

    // File menu item by index (FileMenuItem).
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
    void SetTabOrder();
    void LayoutPage(int index);
    void UpdateMinimumSize();
    void InitToolbarImages();
    void EnableCurrentPage();
    void tabMain_Click();
    void tbarMain_ButtonClick(int index);
    // Shows a disabled menu item's status tip while the pointer is over it; true when shown.
    bool ShowDisabledItemTip(QMenu *menu, QEvent *event);

    // Lifecycle (frmVelConfig.cpp).
    void Form_Load();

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
    QWidget *picFrame[2] = {};  // the engine page and the provider page
    QStatusBar *stbrMain = nullptr;
    QLabel *stbrPanel[3] = {};
    QHash<QString, QIcon> m_imgList;

    // The two tab pages, which own their controls (children of m_tabPage[0], [1]).
    clsEnginePage *m_pEnginePage = nullptr;
    clsProviderPage *m_pProviderPage = nullptr;

    clsVelConfigController m_cController{this};
    QString m_strLoadError; // why the window's load did not read the store whole

    bool m_bLoaded = false;
    bool m_bUnloaded = false;
    // Set while the window loads, so that setting the first tab commits nothing.
    bool m_bLoading = false;
};
