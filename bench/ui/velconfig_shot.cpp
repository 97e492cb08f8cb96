// Saves pictures of the real main window for the documentation:
//     velconfig_shot OUTDIR     (run under a display, e.g. xvfb-run -a)
// engine-tab.png and provider-tab.png in the source texts, save-waiting.png as the window looks
// while the desktop asks for the password of a Save through velconfig-helper, then
// busy-wait.png while a Save waits for another program that holds the store, then
// japanese-window.png with the Japanese translation (it needs a Japanese font, e.g. the Debian
// package fonts-ipafont-gothic), and last fresh-install.png, the box of a machine without a
// store. The store is the one VELCONFIG_STORE names, as for velconfig itself.
#include <cstdio>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <sqlite3.h>

#include "clsQtUiServices.h"
#include "clsScriptedUiServices.h"
#include "clsSqliteStore.h"
#include "frmVelConfig.h"
#include "modStoreWait.h"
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

// The window's picture with the box over its middle, as the desktop shows a modal box.
QImage withBox(QWidget &window, QWidget &box)
{
    QImage picture = window.grab().toImage();
    const QImage boxPicture = box.grab().toImage();
    QPainter painter(&picture);
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 40));
    painter.drawImage((picture.width() - boxPicture.width()) / 2,
                      (picture.height() - boxPicture.height()) / 2, boxPicture);
    return picture;
}

// The window during a Save while another connection holds the store's write lock; the lock is
// let go once the picture is taken.
bool shootBusyWait(const QString &outDir)
{
    frmVelConfig window;
    window.Show();
    if (!QTest::qWaitForWindowExposed(&window))
        return false;
    QTest::qWait(300);
    window.findChild<QTabWidget *>(QStringLiteral("tabMain"))->setCurrentIndex(1);
    sqlite3 *db = nullptr;
    if (sqlite3_open(qPrintable(clsSqliteStore::Instance().Path()), &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    bool bSaved = false;
    QTimer shot;
    QObject::connect(&shot, &QTimer::timeout, [&] {
        if (!modStoreWait::Waiting())
            return;
        shot.stop();
        bSaved = window.grab().save(QDir(outDir).filePath(QStringLiteral("busy-wait.png")));
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    });
    shot.start(300);
    window.Controller().SaveVelConfig();
    shot.stop();
    sqlite3_close(db);
    window.Unload();
    return bSaved;
}

// The box the window shows on a machine with no store yet, as Qt shows it.
bool shootFreshInstall(const QString &outDir)
{
    // The default store where there is none (only read), as on a new machine; else one that a
    // folder of our own does not hold.
    QTemporaryDir dir;
    const QByteArray store = qgetenv("VELCONFIG_STORE");
    const QString fresh = QFileInfo::exists(QStringLiteral("/var/lib/vel/registry.db"))
                              ? dir.filePath(QStringLiteral("registry.db"))
                              : QStringLiteral("/var/lib/vel/registry.db");
    qputenv("VELCONFIG_STORE", QFile::encodeName(fresh));
    clsSqliteStore::Instance().Reopen();
    frmVelConfig window;
    window.Show(); // the scripted services answer the load's box
    bool bSaved = false;
    if (QTest::qWaitForWindowExposed(&window)) {
        QTest::qWait(300);
        clsQtUiServices qt;
        UiServicesScope scope(&qt);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            // The Reload question first; then the same box as at the load.
            if (box->standardButtons() & QMessageBox::Yes) {
                box->button(QMessageBox::Yes)->click();
                return;
            }
            QTest::qWait(200);
            bSaved = withBox(window, *box)
                         .save(QDir(outDir).filePath(QStringLiteral("fresh-install.png")));
            box->button(QMessageBox::Ok)->click();
        });
        poll.start(100);
        window.mnuFileItem_Click(1);
    }
    window.Unload();
    qputenv("VELCONFIG_STORE", store);
    clsSqliteStore::Instance().Reopen();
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
        !shoot(outDir, {{1, QStringLiteral("save-waiting.png")}}, true) || !shootBusyWait(outDir))
        return 1;
    if (!modTranslations::InstallTranslations(app, QLocale(QLocale::Japanese, QLocale::Japan)) ||
        !shoot(outDir, {{0, QStringLiteral("japanese-window.png")}}))
        return 1;
    modTranslations::InstallTranslations(app, QLocale(QLocale::English));
    if (!shootFreshInstall(outDir))
        return 1;
    for (const QString &text : services.Texts())
        std::fprintf(stderr, "box: %s\n", qPrintable(text));
    return 0;
}
