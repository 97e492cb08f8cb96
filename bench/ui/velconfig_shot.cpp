// Saves pictures of the real main window, one per tab, for the documentation:
//     velconfig_shot OUTDIR     (run under a display, e.g. xvfb-run -a)
// The store is the one VELCONFIG_STORE names, as for velconfig itself.
#include <cstdio>

#include <QApplication>
#include <QDir>
#include <QTabWidget>
#include <QTest>
#include <QWidget>

#include "clsScriptedUiServices.h"
#include "frmVelConfig.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // Boxes (the demo store has an invalid provider) are answered at once, not shown.
    clsScriptedUiServices services;
    UiServicesScope scope(&services);
    frmVelConfig window;
    window.Show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    QTest::qWait(300);
    auto *tab = window.findChild<QTabWidget *>(QStringLiteral("tabMain"));
    const char *names[] = {"engine-tab.png", "provider-tab.png"};
    for (int i = 0; i < 2; ++i) {
        tab->setCurrentIndex(i);
        QTest::qWait(200);
        if (!window.grab().save(QDir(outDir).filePath(QLatin1String(names[i]))))
            return 1;
    }
    for (const QString &text : services.Texts())
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    window.Unload();
    return 0;
}
