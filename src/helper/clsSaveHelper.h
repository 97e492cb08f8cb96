#pragma once

#include <functional>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

#include "modPrivilegedSave.h"

// The helper's object on the system bus: Save asks polkit whether the caller may save, then
// hands the document to the saver; the process ends after a while without an authorized save.
// While polkit is asked, the request is held whole: one per sender and a few megabytes in all
// wait, the rest are answered Busy at once, so that no caller can fill the connection's receive
// buffer and stall every other call (polkit's answers among them).
class clsSaveHelper : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.vel.VelConfig1")
    // Every answer is sent by hand, once polkit has answered; this says what it carries.
    Q_CLASSINFO("D-Bus Introspection", "<interface name=\"org.vel.VelConfig1\">"
                                       "<method name=\"Save\">"
                                       "<arg name=\"document\" type=\"ay\" direction=\"in\"/>"
                                       "<arg name=\"loadedChange\" type=\"x\" direction=\"in\"/>"
                                       "<arg name=\"result\" type=\"i\" direction=\"out\"/>"
                                       "<arg name=\"message\" type=\"s\" direction=\"out\"/>"
                                       "<arg name=\"change\" type=\"x\" direction=\"out\"/>"
                                       "</method>"
                                       "<method name=\"Store\">"
                                       "<arg name=\"path\" type=\"s\" direction=\"out\"/>"
                                       "</method>"
                                       "</interface>")

public:
    // Writes an authorized document to the store; the result and, unless saved, why not.
    using Saver = std::function<PrivilegedSave::Result(
        const QByteArray &document, qint64 lLoadedChange, qint64 *plChange, QString *error)>;

    clsSaveHelper(const QDBusConnection &bus, Saver saver, int idleMs, QObject *parent = nullptr);

    // Whether saves wait for polkit (the process must not end then).
    bool Waiting() const { return !m_cPending.isEmpty(); }

public slots:
    // Answered later, once polkit has (the user may be typing a password), with (i result,
    // s message, x change).
    Q_SCRIPTABLE void Save(const QByteArray &document, qint64 lLoadedChange);
    // The store file Save writes, as an absolute path; anyone may ask. Keeps nobody's helper
    // running.
    Q_SCRIPTABLE QString Store();

signals:
    // No authorized save for idleMs and none waiting; the process may end.
    void idle();

private:
    void Authorized(const QDBusMessage &request, const QByteArray &document, qint64 lLoadedChange);
    void Answer(const QDBusMessage &request, PrivilegedSave::Result result, const QString &message,
                qint64 lChange = -1);
    void Release(const QString &strSender, bool bAuthorized);

    QDBusConnection m_cBus;
    Saver m_cSaver;
    QTimer m_cIdleTimer;
    bool m_bIdleDue = false; // the idle time passed since the last authorized save
    // The saves waiting for polkit, by sender, with the size of their documents: the bus
    // connection holds each whole request meanwhile.
    QHash<QString, qsizetype> m_cPending;
    qsizetype m_lPendingBytes = 0;
};
