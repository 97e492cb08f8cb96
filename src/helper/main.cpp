// velconfig-helper: saves the settings for desktop users who cannot write the store. Started
// by D-Bus activation on the system bus; every save is authorized by polkit first.
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTimer>

#include "clsSaveHelper.h"
#include "clsSystemdManager.h"
#include "modDocumentSave.h"
#include "modPrivilegedSave.h"
#include "modStoreUnit.h"

namespace {

// Long enough for a second save right after the first, short enough not to linger.
constexpr int kDefaultIdleMs = 30000;
constexpr int kBusWatchMs = 1000;

void reportLine(const QString &line)
{
    std::fprintf(stderr, "velconfig-helper: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// The bus that started us; run by hand, the system bus.
QDBusConnection connectBus()
{
    const QString starter = qEnvironmentVariable("DBUS_STARTER_ADDRESS");
    return QDBusConnection::connectToBus(starter.isEmpty() ? clsSystemdManager::SystemBusAddress()
                                                           : starter,
                                         QStringLiteral("velconfig-helper"));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int idleMs = kDefaultIdleMs;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        bool ok = false;
        if (args[i] == QLatin1String("--idle-ms") && i + 1 < args.size())
            idleMs = args[++i].toInt(&ok);
        if (!ok || idleMs <= 0) {
            reportLine(QStringLiteral("usage: velconfig-helper [--idle-ms MILLISECONDS]"));
            return 2;
        }
    }

    QDBusConnection bus = connectBus();
    if (!bus.isConnected()) {
        reportLine(
            QStringLiteral("cannot connect to the system bus: %1").arg(bus.lastError().message()));
        return 1;
    }
    // The store is opened for each save and closed after it: a store file an administrator
    // replaced meanwhile is the one the next save writes.
    const auto saveAndClose = [](const QByteArray &document, qint64 lLoadedChange, qint64 *plChange,
                                 QString *error) {
        const PrivilegedSave::Result result =
            SaveSettingsDocument(document, lLoadedChange, plChange, error);
        CloseStore();
        return result;
    };
    clsSaveHelper helper(bus, saveAndClose, idleMs);
    // The name first: a call from now on starts a new helper instead of meeting this one ending.
    // The bus answers the release after every call it sent here before, so those are here now:
    // they are answered before the end; a save among them keeps the helper until it is (idle()
    // comes again).
    QObject::connect(&helper, &clsSaveHelper::idle, &app, [&bus, &helper] {
        bus.interface()->unregisterService(PrivilegedSave::kBusName);
        QCoreApplication::processEvents();
        if (!helper.Waiting())
            QCoreApplication::quit();
    });
    if (!bus.registerObject(PrivilegedSave::kObjectPath, &helper,
                            QDBusConnection::ExportScriptableSlots)) {
        reportLine(QStringLiteral("cannot register %1").arg(PrivilegedSave::kObjectPath));
        return 1;
    }
    // Not queued behind another owner: a second helper has nothing to do.
    const auto owned = bus.interface()->registerService(
        PrivilegedSave::kBusName, QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
        reportLine(QStringLiteral("cannot own %1: %2")
                       .arg(PrivilegedSave::kBusName, owned.error().message()));
        return 1;
    }
    // With its bus gone (the daemon restarted or ended) nobody can reach it any more.
    QTimer busWatch;
    QObject::connect(&busWatch, &QTimer::timeout, &app, [&bus] {
        if (!bus.isConnected())
            QCoreApplication::quit();
    });
    busWatch.start(kBusWatchMs);
    return app.exec();
}
