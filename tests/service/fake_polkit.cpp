// A stand-in for polkit's authority, for tests: owns org.freedesktop.PolicyKit1 on the bus at
// DBUS_SYSTEM_BUS_ADDRESS and answers CheckAuthorization as told, recording what it was asked.
// Tests steer it through the org.velconfig.FakePolkit interface on the authority's path.
// Prints "ready" once it owns the name.

#include <utility>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QList>
#include <QTimer>

#include "FakePeerMain.h"

namespace {

const QString kAuthorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kAuthority = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
const QString kControl = QStringLiteral("org.velconfig.FakePolkit");

using StringMap = QMap<QString, QString>;

// Answers two interfaces on one path: the control interface changes the answer and the delay at
// once, while CheckAuthorization is recorded, answered from the present settings and then sent
// now, later or on Release. The control calls are neither recorded nor delayed, so a test can
// always steer while a check is waiting.
class clsFakeAuthority : public QDBusVirtualObject
{
public:
    explicit clsFakeAuthority(QObject *parent) : QDBusVirtualObject(parent) {}

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // The copy refers to the same connection, so a delayed or held reply can keep it after
        // this method has returned.
        QDBusConnection bus(connection);
        if (message.interface() == kControl) {
            bus.send(Control(message));
            return true;
        }
        if (message.interface() != kAuthority ||
            message.member() != QLatin1String("CheckAuthorization")) {
            bus.send(message.createErrorReply(
                QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), message.member()));
            return true;
        }
        // Recorded before the answer goes out, so a test that sees a check still waiting already
        // finds it in Calls.
        m_calls << Describe(message, bus);
        // Built now even when it is sent later: a SetAnswer during the wait affects the next
        // check, not this one.
        const QDBusMessage reply = Answer(message);
        if (m_delayMs > 0)
            QTimer::singleShot(m_delayMs, this, [bus, reply]() mutable { bus.send(reply); });
        else if (m_delayMs == 0)
            bus.send(reply);
        else // as a password prompt nobody attends, until Release
            m_held.append({bus, reply});
        return true;
    }

private:
    // "action=ID subject=KIND name=NAME pid=PID flags=N" for one CheckAuthorization.
    QString Describe(const QDBusMessage &m, QDBusConnection &bus) const
    {
        // The arguments are a subject structure, the action, a string map, the flags and a string.
        // Checking the signature first makes the fixed indexes and the structure reading below
        // valid; another call is recorded by its signature alone.
        if (m.signature() != QLatin1String("(sa{sv})sa{ss}us"))
            return QStringLiteral("signature=") + m.signature();
        const QVariantList args = m.arguments();
        const QDBusArgument subject = args.at(0).value<QDBusArgument>();
        QString kind;
        QVariantMap details;
        subject.beginStructure();
        subject >> kind >> details;
        subject.endStructure();
        const QString name = details.value(QStringLiteral("name")).toString();
        // Asks the bus daemon which process owns the name in the subject. A subject without a
        // name, or whose owner has left the bus, is recorded with pid=none.
        const auto pid = bus.interface()->servicePid(name);
        return QStringLiteral("action=%1 subject=%2 name=%3 pid=%4 flags=%5")
            .arg(args.at(1).toString(), kind, name,
                 pid.isValid() ? QString::number(pid.value()) : QStringLiteral("none"),
                 QString::number(args.at(3).toUInt()));
    }

    QDBusMessage Answer(const QDBusMessage &m) const
    {
        if (m_answer == QLatin1String("error"))
            return m.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                                      QStringLiteral("The authority failed."));
        // As polkit says that the user closed its dialog.
        StringMap details;
        if (m_answer == QLatin1String("dismiss"))
            details.insert(QStringLiteral("polkit.dismissed"), QStringLiteral("true"));
        // The result is one structure: authorized, challenge, details. "grant" gives true, false;
        // "challenge" gives false, true; "refuse", "dismiss" and an unknown text give false,
        // false, and only "dismiss" adds a detail.
        QDBusArgument result;
        result.beginStructure();
        result << (m_answer == QLatin1String("grant")) << (m_answer == QLatin1String("challenge"))
               << details;
        result.endStructure();
        return m.createReply(QVariant::fromValue(result));
    }

    QDBusMessage Control(const QDBusMessage &m)
    {
        const QVariantList args = m.arguments();
        if (m.member() == QLatin1String("SetAnswer") && args.size() == 1) {
            m_answer = args.at(0).toString(); // grant, refuse, challenge, dismiss or error
            return m.createReply();
        }
        if (m.member() == QLatin1String("SetDelay") && args.size() == 1) {
            m_delayMs = args.at(0).toInt();
            return m.createReply();
        }
        if (m.member() == QLatin1String("Release")) {
            // The list is emptied as it is taken, so a second Release does not send the same
            // replies again. The delay stays as it was: while it is negative, later checks are
            // held too.
            for (auto &[bus, reply] : std::exchange(m_held, {}))
                bus.send(reply);
            return m.createReply();
        }
        if (m.member() == QLatin1String("Calls"))
            return m.createReply(m_calls);
        return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                  m.member());
    }

    QString m_answer = QStringLiteral("refuse");
    int m_delayMs = 0;
    QStringList m_calls;
    // Replies waiting for Release, each with the connection it must go out on.
    QList<std::pair<QDBusConnection, QDBusMessage>> m_held;
};

} // namespace

int main(int argc, char **argv)
{
    qDBusRegisterMetaType<StringMap>();
    // SingleNode is enough here because the checks and the control calls both use the authority's
    // own path.
    return RunFakePeer(argc, argv, "fake_polkit", QStringLiteral("org.freedesktop.PolicyKit1"),
                       kAuthorityPath, QDBusConnection::SingleNode,
                       [](QObject *parent) { return new clsFakeAuthority(parent); });
}
