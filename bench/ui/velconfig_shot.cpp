// Saves pictures of the real main window for the documentation:
//     velconfig_shot OUTDIR     (run under a display, e.g. xvfb-run -a)
// engine-tab.png and provider-tab.png in the source texts, save-waiting.png as the window looks
// while the desktop asks for the password of a Save through velconfig-helper, then
// japanese-window.png with the Japanese translation (it needs a Japanese font, e.g. the Debian
// package fonts-ipafont-gothic). The store is the one VELCONFIG_STORE names, as for velconfig
// itself.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include "clsScriptedUiServices.h"
#include "frmVelConfig.h"
#include "modTranslations.h"

namespace {

// Shows a fresh window and saves one picture per (tab, file) pair; false when one failed. With
// bWaiting the window is in the state a Save through the helper leaves it while it waits.
bool shoot(const QString &outDir, const QList<QPair<int, QString>> &shots, bool bWaiting = false)
{
    frmVelConfig window;
    window.Show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    QTest::qWait(300);
    auto *tab = window.findChild<QTabWidget *>(QStringLiteral("tabMain"));
    window.ShowSaveWaiting(bWaiting);
    bool bSaved = true;
    for (const auto &[index, name] : shots) {
        tab->setCurrentIndex(index);
        QTest::qWait(200);
        bSaved = window.grab().save(QDir(outDir).filePath(name)) && bSaved;
    }
    window.Unload();
    return bSaved;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // Boxes (the demo store has an invalid provider) are answered at once, not shown.
    clsScriptedUiServices services;
    UiServicesScope scope(&services);
    if (!shoot(outDir,
               {{0, QStringLiteral("engine-tab.png")}, {1, QStringLiteral("provider-tab.png")}}) ||
        !shoot(outDir, {{1, QStringLiteral("save-waiting.png")}}, true))
        return 1;
    if (!modTranslations::InstallTranslations(app, QLocale(QLocale::Japanese, QLocale::Japan)) ||
        !shoot(outDir, {{0, QStringLiteral("japanese-window.png")}}))
        return 1;
    for (const QString &text : services.Texts())
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    return 0;
}
