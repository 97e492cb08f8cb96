// A stand-in for systemd's D-Bus manager, for tests: owns org.freedesktop.systemd1 on the bus at
// DBUS_SYSTEM_BUS_ADDRESS and answers GetUnit, LoadUnit, StartUnit, StopUnit, Subscribe and the
// units' LoadState/ActiveState properties, and sends JobRemoved when a start or stop job ends.
// Tests set the units' states and behaviour through the org.velconfig.FakeSystemd interface on the
// manager's path. Prints "ready" once it owns the name.

#include <functional>
#include <memory>

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QHash>
#include <QTimer>

#include "FakePeerMain.h"

namespace {

const QString kManagerPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kUnitPrefix = QStringLiteral("/org/freedesktop/systemd1/unit/");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");
const QString kUnit = QStringLiteral("org.freedesktop.systemd1.Unit");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kControl = QStringLiteral("org.velconfig.FakeSystemd");
const QString kNoSuchUnit = QStringLiteral("org.freedesktop.systemd1.NoSuchUnit");
const QString kAccessDenied = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");

// systemd's object path label: every byte that is not a letter or digit becomes _xx.
QString EscapeLabel(const QString &name)
{
    QString out;
    // Works on UTF-8 bytes, not characters: "vel.service" becomes "vel_2eservice", and a two-byte
    // letter becomes two _xx groups. The cast to uchar keeps bytes above 127 from being formatted
    // as negative numbers.
    for (char c : name.toUtf8()) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += QLatin1Char(c);
        else
            out += QStringLiteral("_%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    return out;
}

// What is known of one unit. The default state makes a name that no test has set behave as not
// loaded.
struct Unit
{
    // "missing": not loaded (GetUnit fails, LoadUnit gives LoadState "not-found");
    // "gone": unknown even to LoadUnit; "broken": properties cannot be read;
    // any other text is the ActiveState of a loaded unit.
    QString state = QStringLiteral("missing");
    // Null until the unit's first timed change, then reused. The manager object is its parent and
    // deletes it.
    QTimer *timer = nullptr;
};

// Plays the manager and its units from one table of states. A start or stop request is answered
// with a job path; the job then runs from the event loop, moves the unit through its states by
// timer and ends with a JobRemoved signal. The control interface writes the same table and the
// settings that the jobs read, so a test can change a unit between any two messages.
class clsFakeManager : public QDBusVirtualObject
{
public:
    explicit clsFakeManager(QObject *parent) : QDBusVirtualObject(parent) {}

    QString introspect(const QString &) const override { return QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        // Kept beyond this call because JobRemoved is sent later, from a timer or a queued call.
        // The signals go out on the connection of the latest message.
        m_bus = std::make_unique<QDBusConnection>(connection);
        m_bus->send(Answer(message));
        return true;
    }

private:
    // Picks the handler by path and interface. Control calls come first and, like Subscribe and
    // Unsubscribe, are not recorded; other manager calls are recorded before they are carried out,
    // so refused and unknown ones show up in Calls too.
    QDBusMessage Answer(const QDBusMessage &m)
    {
        const QVariantList args = m.arguments();
        // A missing argument reads as an empty string, so a short call cannot index past the list.
        auto arg = [&](int i) { return i < args.size() ? args.at(i).toString() : QString(); };
        if (m.path() == kManagerPath && m.interface() == kControl)
            return Control(m, args);
        if (m.path() == kManagerPath && m.interface() == kManager &&
            (m.member() == QLatin1String("Subscribe") ||
             m.member() == QLatin1String("Unsubscribe")))
            return m.createReply();
        if (m.path() == kManagerPath && m.interface() == kManager) {
            // Gives the method, its arguments and a mark when the caller allowed a password
            // prompt, such as "StartUnit vel.service replace [interactive]".
            QString line = m.member();
            for (const QVariant &a : args)
                line += QLatin1Char(' ') + a.toString();
            if (m.isInteractiveAuthorizationAllowed())
                line += QStringLiteral(" [interactive]");
            m_calls << line;
            return ManagerCall(m, arg(0));
        }
        // What follows the prefix is the escaped unit name: ".../unit/vel_2eservice" passes
        // "vel_2eservice" on.
        if (m.path().startsWith(kUnitPrefix) && m.interface() == kProperties &&
            m.member() == QLatin1String("Get"))
            return PropertyGet(m, m.path().mid(kUnitPrefix.size()), arg(0), arg(1));
        return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                  QStringLiteral("Unknown method %1").arg(m.member()));
    }

    QDBusMessage ManagerCall(const QDBusMessage &m, const QString &name)
    {
        // The lookup adds an unknown name as "missing". This matters for LoadUnit, which returns a
        // path for such a unit: PropertyGet finds units only in this table, and without the entry
        // it would answer UnknownObject instead of LoadState "not-found".
        Unit &unit = m_units[name];
        const QString &member = m.member();
        if (member == QLatin1String("GetUnit") || member == QLatin1String("LoadUnit")) {
            // GetUnit fails for "missing" and "gone", LoadUnit only for "gone". A "broken" unit
            // gets its path from both and fails later, when its properties are read.
            const bool known =
                member == QLatin1String("GetUnit")
                    ? unit.state != QLatin1String("missing") && unit.state != QLatin1String("gone")
                    : unit.state != QLatin1String("gone");
            if (!known)
                return m.createErrorReply(kNoSuchUnit,
                                          QStringLiteral("Unit %1 not loaded.").arg(name));
            return m.createReply(
                QVariant::fromValue(QDBusObjectPath(kUnitPrefix + EscapeLabel(name))));
        }
        const bool start = member == QLatin1String("StartUnit");
        if (!start && member != QLatin1String("StopUnit"))
            return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                      member);
        // Tested before the refusals, so a missing unit gives NoSuchUnit even while starts and
        // stops are refused.
        if (unit.state == QLatin1String("missing") || unit.state == QLatin1String("gone"))
            return m.createErrorReply(kNoSuchUnit, QStringLiteral("Unit %1 not found.").arg(name));
        // A refused request gets no job number, sends no JobRemoved and leaves the unit's state
        // alone.
        const Refusal &refusal = start ? m_refuseStart : m_refuseStop;
        if (!refusal.error.isEmpty())
            return m.createErrorReply(refusal.error, refusal.message);
        // Numbers start at 1 and are not reused, so each accepted request has its own path, even
        // one that changes nothing.
        const QString job = QStringLiteral("/org/freedesktop/systemd1/job/%1").arg(++m_jobs);
        // Answered first, as systemd does: the job's end is only ever sent after its path.
        QMetaObject::invokeMethod(
            this,
            [this, name, job, start] { start ? BeginStart(name, job) : BeginStop(name, job); },
            Qt::QueuedConnection);
        return m.createReply(QVariant::fromValue(QDBusObjectPath(job)));
    }

    void EndJob(const QString &name, const QString &job, const QString &result)
    {
        QDBusMessage removed =
            QDBusMessage::createSignal(kManagerPath, kManager, QStringLiteral("JobRemoved"));
        // The job's number is the last part of its path: ".../job/3" gives 3. The path, the unit's
        // name and the result follow, which lets a listener match the signal to the path it got as
        // its reply.
        removed << uint(job.section(QLatin1Char('/'), -1).toUInt())
                << QVariant::fromValue(QDBusObjectPath(job)) << name << result;
        if (m_bus)
            m_bus->send(removed);
    }

    QDBusMessage PropertyGet(const QDBusMessage &m, const QString &label, const QString &iface,
                             const QString &property)
    {
        const Unit *unit = nullptr;
        // The path carries only the escaped label while the table is keyed by plain names, so each
        // key is escaped and compared.
        for (auto it = m_units.cbegin(); it != m_units.cend(); ++it)
            if (EscapeLabel(it.key()) == label)
                unit = &it.value();
        // A "missing" unit goes on from here and has readable properties; "gone" has none at all.
        if (!unit || unit->state == QLatin1String("gone"))
            return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                      m.path());
        if (unit->state == QLatin1String("broken") || iface != kUnit)
            return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                      QStringLiteral("The property cannot be read."));
        // A unit that is not loaded still answers both properties, with "not-found" and
        // "inactive"; for the others ActiveState is the state text itself.
        const bool missing = unit->state == QLatin1String("missing");
        QString value;
        if (property == QLatin1String("LoadState"))
            value = missing ? QStringLiteral("not-found") : QStringLiteral("loaded");
        else if (property == QLatin1String("ActiveState"))
            value = missing ? QStringLiteral("inactive") : unit->state;
        else
            return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                      property);
        // The Properties interface returns its value as a D-Bus variant, so the string is wrapped
        // and not sent plain.
        return m.createReply(QVariant::fromValue(QDBusVariant(value)));
    }

    // Moves a unit to a state now, and to a second one after ms (never when ms < 0); then
    // runs done, when given.
    void Transition(const QString &name, const QString &now, int ms, const QString &then,
                    const std::function<void()> &done = {})
    {
        Unit &unit = m_units[name];
        // A newer change replaces one still waiting: the old target state is not reached and the
        // old done does not run.
        if (unit.timer)
            unit.timer->stop();
        unit.state = now;
        // Without a delay both steps happen before this returns, so "now" is never seen from
        // outside and done runs at once.
        if (ms == 0) {
            unit.state = then;
            if (done)
                done();
            return;
        }
        // The unit stays in "now" until another Transition moves it, and done is not run: a job
        // with a negative time sends no JobRemoved.
        if (ms < 0)
            return;
        if (!unit.timer) {
            unit.timer = new QTimer(this);
            unit.timer->setSingleShot(true);
        }
        // The timer is reused, so the previous change's connection has to go; otherwise its
        // handler would run again beside the new one.
        unit.timer->disconnect();
        // Captures the name and looks the unit up again, since a reference into the hash may not
        // survive units added during the wait. The state is set before done runs, so it is already
        // in place when JobRemoved goes out.
        QObject::connect(unit.timer, &QTimer::timeout, this, [this, name, then, done] {
            m_units[name].state = then;
            if (done)
                done();
        });
        unit.timer->start(ms);
    }

    // A start job: the unit activates and runs, or with a job result other than "done" ends
    // in "failed".
    void BeginStart(const QString &name, const QString &job)
    {
        const QString &state = m_units[name].state;
        // Only "inactive" and "failed" units are started. In any other state, "activating" and
        // "deactivating" included, the job ends as "done" at once and the unit is left alone,
        // whatever the job result set by the test.
        if (state != QLatin1String("inactive") && state != QLatin1String("failed")) {
            EndJob(name, job, QStringLiteral("done"));
            return;
        }
        // Copied when the job begins, so the final state and the signal agree even if SetJobResult
        // is called during the wait.
        const QString result = m_jobResult;
        const QString end =
            result == QLatin1String("done") ? QStringLiteral("active") : QStringLiteral("failed");
        // With a start time of 300 and the result "timeout", the unit is "activating" for 300 ms,
        // then "failed", and then JobRemoved says "timeout".
        Transition(name, QStringLiteral("activating"), m_startMs, end,
                   [this, name, job, result] { EndJob(name, job, result); });
    }

    // Stops a unit that is running or starting; for any other state the job just ends as "done".
    // Unlike a start, the job result changes only what JobRemoved says: the unit still ends
    // "inactive".
    void BeginStop(const QString &name, const QString &job)
    {
        const QString state = m_units[name].state;
        if (state != QLatin1String("active") && state != QLatin1String("activating") &&
            state != QLatin1String("reloading")) {
            EndJob(name, job, QStringLiteral("done"));
            return;
        }
        const QString result = m_jobResult;
        // The stop job may begin a little after the request was answered, as systemd's does.
        auto deactivate = [this, name, job, result] {
            Transition(name, QStringLiteral("deactivating"), m_stopMs, QStringLiteral("inactive"),
                       [this, name, job, result] { EndJob(name, job, result); });
        };
        // With a begin time of 100 and a stop time of 200, an "active" unit stays so for 100 ms,
        // is "deactivating" until 300 ms and then "inactive". Zero or less begins at once; a stop
        // that never ends comes from a negative m_stopMs.
        if (m_stopBeginMs <= 0)
            deactivate();
        else
            QTimer::singleShot(m_stopBeginMs, this, deactivate);
    }

    // Each setting takes effect for what reads it next. A known method with the wrong number of
    // arguments falls through to the InvalidArgs error at the end and changes nothing.
    QDBusMessage Control(const QDBusMessage &m, const QVariantList &args)
    {
        const QString &member = m.member();
        if (member == QLatin1String("SetUnit") && args.size() == 2) {
            // Goes through Transition to cancel a timed change still waiting, which would
            // otherwise overwrite the state set here. With a delay of 0 the state is in place
            // before the reply is sent.
            Transition(args.at(0).toString(), args.at(1).toString(), 0, args.at(1).toString());
            return m.createReply();
        }
        if (member == QLatin1String("SetTimes") && args.size() == 3) {
            m_startMs = args.at(0).toInt();
            m_stopBeginMs = args.at(1).toInt();
            m_stopMs = args.at(2).toInt();
            return m.createReply();
        }
        if (member == QLatin1String("SetRefuse") && args.size() == 2) {
            const Refusal denied{kAccessDenied, QStringLiteral("Access denied")};
            // Both are replaced, so false lifts an earlier refusal; SetRefusal below leaves the
            // one whose flag is false.
            m_refuseStart = args.at(0).toBool() ? denied : Refusal();
            m_refuseStop = args.at(1).toBool() ? denied : Refusal();
            return m.createReply();
        }
        if (member == QLatin1String("SetRefusal") && args.size() == 4) {
            const Refusal refusal{args.at(2).toString(), args.at(3).toString()};
            if (args.at(0).toBool())
                m_refuseStart = refusal;
            if (args.at(1).toBool())
                m_refuseStop = refusal;
            return m.createReply();
        }
        if (member == QLatin1String("SetJobResult") && args.size() == 1) {
            m_jobResult = args.at(0).toString();
            return m.createReply();
        }
        // Reads without adding an entry: an unknown name gives "missing" and the table stays as it
        // was.
        if (member == QLatin1String("UnitState") && args.size() == 1)
            return m.createReply(m_units.value(args.at(0).toString()).state);
        if (member == QLatin1String("Calls"))
            return m.createReply(m_calls);
        if (member == QLatin1String("ClearCalls")) {
            m_calls.clear();
            return m.createReply();
        }
        return m.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"), member);
    }

    // An error StartUnit or StopUnit answers with; none when error is "".
    struct Refusal
    {
        QString error;
        QString message;
    };

    std::unique_ptr<QDBusConnection> m_bus; // where the signals go
    // Keyed by the plain unit name, such as "vel.service", not by the escaped label of its path.
    QHash<QString, Unit> m_units;
    QStringList m_calls;
    int m_jobs = 0;
    int m_startMs = 0;     // activating before active; < 0: stays activating
    int m_stopBeginMs = 0; // still running after the stop request
    int m_stopMs = 0;      // deactivating before inactive; < 0: stays deactivating
    Refusal m_refuseStart;
    Refusal m_refuseStop;
    QString m_jobResult = QStringLiteral("done"); // how the jobs that change a unit end
};

} // namespace

int main(int argc, char **argv)
{
    // SubPath also brings in the messages for the paths below the manager's, where the units'
    // properties are read.
    return RunFakePeer(argc, argv, "fake_systemd", QStringLiteral("org.freedesktop.systemd1"),
                       kManagerPath, QDBusConnection::SubPath,
                       [](QObject *parent) { return new clsFakeManager(parent); });
}
