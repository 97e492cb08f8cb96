#include "clsFakePolkit.h"

#include <QDir>
#include <QFile>

namespace {

const QString kControlInterface = QStringLiteral("org.velconfig.FakePolkit");

} // namespace

clsFakePolkit::~clsFakePolkit()
{
    // Runs before the members are destroyed, so the authority is finished while its bus still
    // exists.
    clsPrivateBus::Finish(m_authority);
}

bool clsFakePolkit::Start(bool bWithHelper, int helperIdleMs, const QString &policy)
{
    const QString services = m_bus.FilePath(QStringLiteral("services"));
    // The folder is made even without the helper, because its path goes to the daemon either way.
    if (!QDir().mkpath(services)) {
        m_error = QStringLiteral("cannot make %1").arg(services);
        return false;
    }
    if (bWithHelper) {
        QFile file(QDir(services).filePath(QStringLiteral("org.vel.VelConfig1.service")));
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(QStringLiteral("[D-BUS Service]\nName=org.vel.VelConfig1\n"
                                      "Exec=%1 --idle-ms %2\n")
                           .arg(QStringLiteral(VEL_HELPER_EXE), QString::number(helperIdleMs))
                           .toUtf8()) < 0) {
            m_error = QStringLiteral("cannot write %1").arg(file.fileName());
            return false;
        }
    }
    // The service file is in place before the daemon starts, and the authority is tried only on a
    // bus that came up.
    if (!m_bus.Start(services, policy) ||
        !m_bus.StartPeer(m_authority, QStringLiteral(VEL_FAKE_POLKIT_EXE))) {
        m_error = m_bus.Error();
        return false;
    }
    return true;
}

bool clsFakePolkit::Control(const QString &method, const QVariantList &args, QVariant *result)
{
    return m_bus.Call(QStringLiteral("org.freedesktop.PolicyKit1"),
                      QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), kControlInterface,
                      method, args, result, &m_error);
}

bool clsFakePolkit::SetAnswer(const QString &answer)
{
    return Control(QStringLiteral("SetAnswer"), {answer});
}

bool clsFakePolkit::SetDelay(int ms)
{
    return Control(QStringLiteral("SetDelay"), {ms});
}

bool clsFakePolkit::Release()
{
    return Control(QStringLiteral("Release"), {});
}

QStringList clsFakePolkit::Calls()
{
    QVariant calls;
    // An empty list means either that nothing was asked or that the call failed.
    return Control(QStringLiteral("Calls"), {}, &calls) ? calls.toStringList() : QStringList();
}
