#include "clsSaveHelper.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>
#include <QFileInfo>
#include <QMap>

#include "modStoreUnit.h"

namespace {

const QString kPolkit = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kAuthorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kAuthorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
constexpr uint kAllowUserInteraction = 0x1;
// The user may take a while to type the password; the client waits longer than this.
constexpr int kAuthorizationTimeoutMs = 4 * 60 * 1000;
// What all waiting documents may take: one of the largest and a few real ones. With the
// request being read, well below what the bus connection holds before it stops reading
// (64 MiB of waiting requests were enough to stall it).
constexpr qsizetype kPendingBudgetBytes = 32 * 1024 * 1024;

using StringMap = QMap<QString, QString>;

// CheckAuthorization(subject, action_id, details, flags, cancellation_id) for the bus name
// that sent the request: polkit finds its process and user through the bus itself.
QDBusMessage CheckAuthorizationCall(const QString &sender, bool bInteractive)
{
    // Built by hand because the subject is a D-Bus structure, (sa{sv}): a kind, then a map of its
    // details.
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("system-bus-name") << QVariantMap{{QStringLiteral("name"), sender}};
    subject.endStructure();
    QDBusMessage call = QDBusMessage::createMethodCall(kPolkit, kAuthorityPath, kAuthorityInterface,
                                                       QStringLiteral("CheckAuthorization"));
    // The argument types form the call's signature, (sa{sv})sa{ss}us, hence the explicit uint and
    // the StringMap, which can be marshalled only after the constructor has registered it.
    call << QVariant::fromValue(subject) << PrivilegedSave::kAction
         << QVariant::fromValue(StringMap()) << uint(bInteractive ? kAllowUserInteraction : 0)
         << QString();
    return call;
}

// The (bba{ss}) answer to a call that allowed a password prompt or not (bInteractive): Saved
// when authorized, else which refusal; false with *error set when the answer is no answer.
bool ReadAuthorization(const QDBusMessage &reply, bool bInteractive,
                       PrivilegedSave::Result *verdict, QString *error)
{
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return false;
    }
    if (reply.signature() != QLatin1String("(bba{ss})")) {
        *error = QStringLiteral("polkit answered with %1").arg(reply.signature());
        return false;
    }
    const QDBusArgument result = reply.arguments().constFirst().value<QDBusArgument>();
    bool bAuthorized = false;
    bool bChallenge = false;
    StringMap details;
    result.beginStructure();
    result >> bAuthorized >> bChallenge >> details;
    result.endStructure();
    using PrivilegedSave::Result;
    // A challenge left unanswered although the caller allowed one: no agent could ask the user.
    if (bAuthorized)
        *verdict = Result::Saved;
    else if (bChallenge && bInteractive)
        *verdict = Result::NoAgent;
    else if (!details.value(QStringLiteral("polkit.dismissed")).isEmpty())
        *verdict = Result::Dismissed;
    else
        *verdict = Result::NotAuthorized;
    return true;
}

} // namespace

clsSaveHelper::clsSaveHelper(const QDBusConnection &bus, Saver saver, int idleMs, QObject *parent)
    : QObject(parent), m_cBus(bus), m_cSaver(std::move(saver))
{
    qDBusRegisterMetaType<StringMap>();
    m_cIdleTimer.setSingleShot(true);
    m_cIdleTimer.setInterval(idleMs);
    connect(&m_cIdleTimer, &QTimer::timeout, this, [this] {
        m_bIdleDue = true; // now, or once the waiting ones are answered
        if (m_cPending.isEmpty())
            emit idle();
    });
    m_cIdleTimer.start();
}

void clsSaveHelper::Save(const QByteArray &document, qint64 lLoadedChange)
{
    const QDBusMessage request = QDBusContext::message();
    const QString strSender = request.service();
    setDelayedReply(true);
    // Refused before polkit is bothered: nothing this large is a settings file.
    if (document.size() > PrivilegedSave::kMaxDocumentBytes) {
        Answer(request, PrivilegedSave::Result::DocumentRefused,
               PrivilegedSave::SentReason(
                   PrivilegedSave::Reason::DocumentTooLarge,
                   QString::number(PrivilegedSave::kMaxDocumentBytes / (1024 * 1024))));
        return;
    }
    if (m_cPending.contains(strSender)) {
        Answer(request, PrivilegedSave::Result::Busy,
               PrivilegedSave::SentReason(PrivilegedSave::Reason::OwnSaveWaiting));
        return;
    }
    if (!m_cPending.isEmpty() && m_lPendingBytes + document.size() > kPendingBudgetBytes) {
        Answer(request, PrivilegedSave::Result::Busy,
               PrivilegedSave::SentReason(PrivilegedSave::Reason::HelperBusy));
        return;
    }
    m_cPending.insert(strSender, document.size());
    m_lPendingBytes += document.size();
    const QDBusPendingCall pending = m_cBus.asyncCall(
        CheckAuthorizationCall(strSender, request.isInteractiveAuthorizationAllowed()),
        kAuthorizationTimeoutMs);
    auto *watcher = new QDBusPendingCallWatcher(pending, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request, document, lLoadedChange, strSender](QDBusPendingCallWatcher *w) {
                w->deleteLater();
                auto verdict = PrivilegedSave::Result::AuthorityFailed;
                QString error;
                // The reasons in English, which older clients show; newer ones translate by code.
                if (!ReadAuthorization(w->reply(), request.isInteractiveAuthorizationAllowed(),
                                       &verdict, &error))
                    Answer(request, verdict, PrivilegedSave::SentReason(verdict, error));
                else if (verdict != PrivilegedSave::Result::Saved)
                    Answer(request, verdict, PrivilegedSave::SentReason(verdict));
                else
                    Authorized(request, document, lLoadedChange);
                Release(strSender, verdict == PrivilegedSave::Result::Saved);
            });
}

QString clsSaveHelper::Store()
{
    return QFileInfo(StorePath()).absoluteFilePath();
}

void clsSaveHelper::Authorized(const QDBusMessage &request, const QByteArray &document,
                               qint64 lLoadedChange)
{
    QString error;
    qint64 lChange = -1;
    // The writer is who the bus says sent the request, never what the request says.
    const QDBusReply<uint> uid = m_cBus.interface()->serviceUid(request.service());
    // Recorded as root's instead, the write would hide who made it.
    if (!uid.isValid()) {
        Answer(request, PrivilegedSave::Result::AuthorityFailed,
               QStringLiteral("the system bus could not tell which account sent the request: %1")
                   .arg(uid.error().message()));
        return;
    }
    SetStoreWriter(QStringLiteral("velconfig-helper"), QString(), qint64(uid.value()), true);
    const PrivilegedSave::Result result = m_cSaver(document, lLoadedChange, &lChange, &error);
    Answer(request, result,
           result == PrivilegedSave::Result::Saved ? QStringLiteral("The settings were saved.")
                                                   : error,
           lChange);
}

void clsSaveHelper::Answer(const QDBusMessage &request, PrivilegedSave::Result result,
                           const QString &message, qint64 lChange)
{
    m_cBus.send(request.createReply({qint32(result), message, lChange}));
}

void clsSaveHelper::Release(const QString &strSender, bool bAuthorized)
{
    m_lPendingBytes -= m_cPending.take(strSender);
    // Only an authorized caller keeps the helper running; anyone else could do so for ever.
    if (bAuthorized) {
        m_bIdleDue = false;
        m_cIdleTimer.start();
    } else if (m_bIdleDue && m_cPending.isEmpty()) {
        emit idle();
    }
}
