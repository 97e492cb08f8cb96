#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// The running interactive copy's door for later launches: a local socket beside the
// single-instance lock on which a second copy asks the window to come to the front.
class clsInstanceChannel : public QObject
{
    Q_OBJECT

public:
    // "velconfig.socket" beside the single-instance lock.
    static QString DefaultSocketPath();
    // Asks the copy listening at socketPath to come to the front; false when none took the
    // request. Never waits on the running copy and needs no application object.
    static bool RequestActivation(const QString &socketPath = DefaultSocketPath());

    explicit clsInstanceChannel(const QString &socketPath = DefaultSocketPath(),
                                QObject *parent = nullptr);
    ~clsInstanceChannel() override;

    // Starts listening; only the holder of the single-instance lock may call it, since a
    // socket file left at the path (by a copy that died) is removed first.
    bool Listen(QString *error = nullptr);

signals:
    void ActivationRequested();

private:
    void AcceptConnections();

    QString m_strSocketPath;
    QLocalServer *m_pServer = nullptr;
};
