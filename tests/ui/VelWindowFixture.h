#pragma once

#include <memory>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include "SettingsFixture.h"
#include "TempStore.h"
#include "clsCollection.h"
#include "clsEngineRef.h"
#include "clsScriptedUiServices.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "frmVelConfig.h"

// One main window over its own temporary store, with scripted UI services.
class VelWindowFixture
{
public:
    TempStore store;
    clsScriptedUiServices ui;
    std::unique_ptr<frmVelConfig> window;

    VelWindowFixture() : m_scope(&ui) {}
    ~VelWindowFixture()
    {
        if (window)
            window->Unload();
        window.reset();
        g_cEngine.Reset();
    }

    // Seeds the store and loads the window hidden (its load reads the store).
    bool Start(const QString &regText = StandardReg())
    {
        if (!store.Load(regText))
            return false;
        window = std::make_unique<frmVelConfig>();
        window->LoadHidden();
        return true;
    }
    // Shows the window on the offscreen screen, for clicks and keys.
    bool ShowWindow()
    {
        window->Show();
        window->activateWindow();
        return QTest::qWaitForWindowExposed(window.get());
    }

    template <class T> T *child(const QString &name) const
    {
        T *widget = window->findChild<T *>(name);
        if (!widget)
            qWarning("no child %s", qPrintable(name));
        return widget;
    }
    QLineEdit *edit(const QString &name) const { return child<QLineEdit>(name); }
    QComboBox *combo(const QString &name) const { return child<QComboBox>(name); }
    QCheckBox *check(const QString &name) const { return child<QCheckBox>(name); }
    QAction *action(const QString &name) const { return child<QAction>(name); }
    QListWidget *list() const { return child<QListWidget>(QStringLiteral("lstProv")); }
    QTabWidget *tabs() const { return child<QTabWidget>(QStringLiteral("tabMain")); }

    // The controller's transfers; lastError keeps the reason of the last one.
    bool importFile(const QString &path, bool bSilent)
    {
        lastError.clear();
        return window->Controller().ImportFile(path, bSilent, &lastError);
    }
    bool exportFile(const QString &path)
    {
        lastError.clear();
        return window->Controller().ExportFile(path, &lastError);
    }
    QString lastError;

    clsVelEngine &engine() const { return *g_cEngine; }
    std::shared_ptr<clsVelProvider> provider(const QString &clsid) const
    {
        return g_cEngine->m_mapItem->ItemAs<clsVelProvider>(clsid);
    }
    // Switches tabs the way the user does, which commits both tabs.
    void switchTab(int index) { tabs()->setCurrentIndex(index); }
    // Leaves a text box, which normalises a locale box.
    static void leave(QLineEdit *box)
    {
        QFocusEvent event(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(box, &event);
    }
    // The value the store holds, as the .reg dump writes it ("dword:00000003", "\"text\"").
    QString storedValue(const QString &keyPath, const QString &name) const
    {
        const QString dump = store.Dump(QStringLiteral("HKEY_CLASSES_ROOT\\") + keyPath);
        const QString marker = QLatin1Char('"') + name + QStringLiteral("\"=");
        const qsizetype at = dump.indexOf(marker);
        if (at < 0)
            return QString();
        const qsizetype start = at + marker.size();
        return dump.mid(start, dump.indexOf(QLatin1Char('\n'), start) - start).trimmed();
    }
    QString storedOption(const QString &name) const
    {
        return storedValue(QStringLiteral("CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option"),
                           name);
    }
    QString storedProvider(const QString &clsid, const QString &name) const
    {
        return storedValue(QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\VEL Provider"),
                           name);
    }

private:
    UiServicesScope m_scope;
};
