#pragma once

#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QTimer>

// The main of a fake D-Bus peer: connects to the bus at DBUS_SYSTEM_BUS_ADDRESS, puts the
// object made by makeObject at path under the service name, prints "ready" and runs until the
// bus goes away. makeObject(QObject *parent) returns a QDBusVirtualObject.
template <class MakeObject>
int RunFakePeer(int argc, char **argv, const char *program, const QString &service,
                const QString &path, QDBusConnection::VirtualObjectRegisterOption option,
                MakeObject makeObject)
{
    QCoreApplication app(argc, argv);
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    QDBusConnection bus = QDBusConnection::connectToBus(address, QLatin1String(program));
    if (!bus.isConnected()) {
        std::fprintf(stderr, "%s: cannot connect to %s\n", program, qPrintable(address));
        return 1;
    }
    QDBusVirtualObject *object = makeObject(&app);
    if (!bus.registerVirtualObject(path, object, option) || !bus.registerService(service)) {
        std::fprintf(stderr, "%s: cannot register: %s\n", program,
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    // Ends with its bus, so that nothing outlives the test.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&bus] {
        if (!bus.isConnected())
            QCoreApplication::exit(0);
    });
    watch.start(200);
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
