#include "clsFakeSystemd.h"

namespace {

const QString kControlInterface = QStringLiteral("org.velconfig.FakeSystemd");

} // namespace

clsFakeSystemd::~clsFakeSystemd()
{
    clsPrivateBus::Finish(m_manager);
}

bool clsFakeSystemd::Start()
{
    if (!m_bus.Start() || !m_bus.StartPeer(m_manager, QStringLiteral(VEL_FAKE_SYSTEMD_EXE))) {
        m_error = m_bus.Error();
        return false;
    }
    return true;
}

bool clsFakeSystemd::Control(const QString &method, const QVariantList &args, QVariant *result)
{
    return m_bus.Call(QStringLiteral("org.freedesktop.systemd1"),
                      QStringLiteral("/org/freedesktop/systemd1"), kControlInterface, method, args,
                      result, &m_error);
}

bool clsFakeSystemd::SetUnit(const QString &unit, const QString &state)
{
    return Control(QStringLiteral("SetUnit"), {unit, state});
}

QString clsFakeSystemd::UnitState(const QString &unit)
{
    QVariant state;
    // A unit that was never set gives "missing"; an empty text means that the call failed.
    return Control(QStringLiteral("UnitState"), {unit}, &state) ? state.toString() : QString();
}

bool clsFakeSystemd::SetTimes(int startMs, int stopBeginMs, int stopMs)
{
    return Control(QStringLiteral("SetTimes"), {startMs, stopBeginMs, stopMs});
}

bool clsFakeSystemd::SetRefuse(bool bStart, bool bStop)
{
    // Sets both refusals: false clears one, even one made by SetRefusal.
    return Control(QStringLiteral("SetRefuse"), {bStart, bStop});
}

bool clsFakeSystemd::SetRefusal(bool bStart, bool bStop, const QString &error,
                                const QString &message)
{
    // A false flag leaves that method's earlier refusal as it was.
    return Control(QStringLiteral("SetRefusal"), {bStart, bStop, error, message});
}

bool clsFakeSystemd::SetJobResult(const QString &result)
{
    // Read when a job begins to change its unit, so a job already under way keeps its result.
    return Control(QStringLiteral("SetJobResult"), {result});
}

QStringList clsFakeSystemd::Calls()
{
    QVariant calls;
    return Control(QStringLiteral("Calls"), {}, &calls) ? calls.toStringList() : QStringList();
}

QStringList clsFakeSystemd::JobCalls()
{
    QStringList jobs;
    // The space after the method name is part of the match: "StartUnit vel.service replace" is
    // kept, "LoadUnit vel.service" is not.
    for (const QString &call : Calls())
        if (call.startsWith(QLatin1String("StartUnit ")) ||
            call.startsWith(QLatin1String("StopUnit ")))
            jobs << call;
    return jobs;
}

bool clsFakeSystemd::ClearCalls()
{
    return Control(QStringLiteral("ClearCalls"), {});
}

void clsFakeSystemd::StopManager()
{
    clsPrivateBus::Finish(m_manager);
}
