/*
 * Records systemd's JobRemoved results by job path; Ended looks them up, and WaitFor runs a nested
 * event loop until the wanted job's signal or a timer stops it.
 */
#include "clsSystemdJobWatch.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QEventLoop>
#include <QTimer>

clsSystemdJobWatch::clsSystemdJobWatch(QDBusConnection &connection)
{
    connection.connect(
        QStringLiteral("org.freedesktop.systemd1"), QStringLiteral("/org/freedesktop/systemd1"),
        QStringLiteral("org.freedesktop.systemd1.Manager"), QStringLiteral("JobRemoved"), this,
        SLOT(JobRemoved(uint, QDBusObjectPath, QString, QString)));
}

bool clsSystemdJobWatch::Ended(const QString &job, QString *result)
{
    // Delivers slot calls already queued for this object, so the lookup sees them without an event
    // loop.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    const auto it = m_ended.constFind(job);
    if (it == m_ended.constEnd())
        return false;
    *result = it.value();
    return true;
}

bool clsSystemdJobWatch::WaitFor(const QString &job, int ms, QString *result)
{
    if (!Ended(job, result)) {
        QEventLoop loop;
        QTimer bound;
        bound.setSingleShot(true);
        QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
        m_strWaited = job;
        m_pLoop = &loop;
        bound.start(ms);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        // The loop dies with this block; a later JobRemoved must not call quit on it.
        m_pLoop = nullptr;
    }
    return Ended(job, result);
}

void clsSystemdJobWatch::JobRemoved(uint, const QDBusObjectPath &job, const QString &,
                                    const QString &result)
{
    // Stored even when nobody waits, since a job may end before WaitFor is given its path.
    m_ended.insert(job.path(), result);
    if (m_pLoop && job.path() == m_strWaited)
        m_pLoop->quit();
}
