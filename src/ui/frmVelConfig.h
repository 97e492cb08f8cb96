#pragma once

#include <memory>

#include <QHash>
#include <QIcon>
#include <QMainWindow>

#include "IMainWindow.h"
#include "Variant.h"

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

class clsVelProvider;
class frmLocales;

// The window holds changes that are not saved. Raised by a commit that finds a difference, an
// import, a reset to defaults and a server registration; cleared after a load and a good save.
extern bool g_bChanged;

// The main window: the engine and provider tabs over the one settings model, the File and
// Action commands, the toolbar and status bar. Also serves the headless transfer.
class frmVelConfig : public QMainWindow, public IMainWindow
{
    Q_OBJECT

public:
    frmVelConfig();
    ~frmVelConfig() override;

    // IMainWindow
    void LoadHidden() override;
    bool ExportFile(const QString &strFilePath) override;
    bool ImportFile(const QString &strFilePath, bool bSilent) override;
    bool SaveVelConfig() override;
    void Unload() override;
    void Show() override;
    QString LastTransferError() const override;

    // The imgList picture with that key: "SAVE", "RELOAD", "DEFAULT", "SERVICE_STOP",
    // "SERVICE_START"; a null icon for any other key.
    QIcon ListImage(const QString &key) const;

    // Action menu and service button (frmVelConfigService.cpp).
    void mnuAction_Click();
    void mnuActionItem_Click(int index);
    void ControlEngineService(int command);
    void UpdateServiceButton();

    // Engine tab.
    void ValidateLocaleFields();

    // Default Settings for the tab with that index (0 engine, 1 provider; others nothing).
    void RestoreDefaultSettings(int index);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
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
    QHash<QString, QIcon> m_imgList;

    bool m_bLoaded = false;
};
