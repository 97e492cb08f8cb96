#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

// A private dbus-daemon for as long as it lives, where anyone may own any name and talk to
// anyone; DBUS_SYSTEM_BUS_ADDRESS points at it meanwhile and is put back afterwards. Services
// in a service folder are started on demand with the environment it was started with.
class clsPrivateBus
{
public:
    clsPrivateBus();
    ~clsPrivateBus();
    clsPrivateBus(const clsPrivateBus &) = delete;
    clsPrivateBus &operator=(const clsPrivateBus &) = delete;

    // False with Error() set when the daemon did not come up. policy replaces the rules that
    // let anyone do anything (the <policy> elements and <include>s of a bus configuration).
    bool Start(const QString &serviceDir = QString(), const QString &policy = QString(),
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // The folder of the bus's socket, which other users need to reach.
    QString Folder() const { return m_dir.path(); }
    QString Error() const { return m_error; }
    QString Address() const { return m_address; }
    // A temporary folder that lives as long as the bus.
    QString FilePath(const QString &name) const { return m_dir.filePath(name); }

    // Starts a child on the bus that dies with the test and prints "ready" once it is.
    bool StartPeer(QProcess &process, const QString &program, const QStringList &args = {});
    static void Finish(QProcess &process);
    // Calls a peer's method over a connection of the test's own; false with *error set when it
    // gave no reply.
    bool Call(const QString &service, const QString &path, const QString &interface,
              const QString &method, const QVariantList &args, QVariant *result, QString *error);

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QString m_connectionName;
    bool m_bHadPrevious;
    QByteArray m_previous;
};
