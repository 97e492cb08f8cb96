#pragma once

#include <QDBusObjectPath>
#include <QHash>
#include <QObject>
#include <QString>

class QDBusConnection;
class QEventLoop;

// systemd's JobRemoved signals on one connection, for as long as it lives: how each job ended
// ("done", "failed", "timeout", "dependency", ...). Signals arrive through the event loop of the
// thread that made it.
class clsSystemdJobWatch : public QObject
{
    Q_OBJECT

public:
    explicit clsSystemdJobWatch(QDBusConnection &connection);

    // Whether the job has ended, with its result. Takes in the signals that came before the
    // last reply, which the unit's state may already show.
    bool Ended(const QString &job, QString *result);
    // Lets the signals in for up to ms, or until the job has ended; then as Ended.
    bool WaitFor(const QString &job, int ms, QString *result);

private slots:
    void JobRemoved(uint id, const QDBusObjectPath &job, const QString &unit,
                    const QString &result);

private:
    QHash<QString, QString> m_ended;
    QString m_strWaited;
    QEventLoop *m_pLoop = nullptr;
};
