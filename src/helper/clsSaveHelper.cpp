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

#include "clsSqliteStore.h"
#include "modStoreUnit.h"

namespace {

const QString kPolkit = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kAuthorityPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kAuthorityInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
constexpr uint kAllowUserInteraction = 0x1;
// The user may take a while to type the password; the client waits longer than this.
constexpr int kAuthorizationTimeoutMs = 4 * 60 * 1000;

using StringMap = QMap<QString, QString>;

// CheckAuthorization(subject, action_id, details, flags, cancellation_id) for the bus name
// that sent the request: polkit finds its process and user through the bus itself.
QDBusMessage CheckAuthorizationCall(const QString &sender, bool bInteractive)
{
    QDBusArgument subject;
    subject.beginStructure();
    subject << QStringLiteral("system-bus-name") << QVariantMap{{QStringLiteral("name"), sender}};
    subject.endStructure();
    QDBusMessage call = QDBusMessage::createMethodCall(kPolkit, kAuthorityPath, kAuthorityInterface,
                                                       QStringLiteral("CheckAuthorization"));
    call << QVariant::fromValue(subject) << PrivilegedSave::kAction
         << QVariant::fromValue(StringMap()) << uint(bInteractive ? kAllowUserInteraction : 0)
         << QString();
    return call;
}

// The (bba{ss}) answer's is_authorized; false with *error set when the answer is no answer.
bool ReadAuthorization(const QDBusMessage &reply, bool *bAuthorized, QString *error)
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
    bool bChallenge = false;
    StringMap details;
    result.beginStructure();
    result >> *bAuthorized >> bChallenge >> details;
    result.endStructure();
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
        if (m_lPending == 0)
            emit idle();
    });
    m_cIdleTimer.start();
}

void clsSaveHelper::Save(const QByteArray &document, qint64 lLoadedChange)
{
    const QDBusMessage request = QDBusContext::message();
    setDelayedReply(true);
    m_cIdleTimer.stop();
    ++m_lPending;
    // Refused before polkit is bothered: nothing this large is a settings file.
    if (document.size() > PrivilegedSave::kMaxDocumentBytes) {
        Answer(request, PrivilegedSave::Result::DocumentRefused,
               QStringLiteral("The settings were not saved: the document is larger than %1 MB.")
                   .arg(PrivilegedSave::kMaxDocumentBytes / (1024 * 1024)));
        return;
    }
    const QDBusPendingCall pending = m_cBus.asyncCall(
        CheckAuthorizationCall(request.service(), request.isInteractiveAuthorizationAllowed()),
        kAuthorizationTimeoutMs);
    auto *watcher = new QDBusPendingCallWatcher(pending, this);
    connect(
        watcher, &QDBusPendingCallWatcher::finished, this,
        [this, request, document, lLoadedChange](QDBusPendingCallWatcher *w) {
            w->deleteLater();
            bool bAuthorized = false;
            QString error;
            if (!ReadAuthorization(w->reply(), &bAuthorized, &error))
                Answer(
                    request, PrivilegedSave::Result::AuthorityFailed,
                    QStringLiteral("Saving the settings could not be authorized: %1").arg(error));
            else if (!bAuthorized)
                Answer(request, PrivilegedSave::Result::NotAuthorized,
                       QStringLiteral("Saving the settings was not authorized."));
            else
                Authorized(request, document, lLoadedChange);
        });
}

QString clsSaveHelper::Store()
{
    // Counts as a call: a save usually follows at once.
    if (m_lPending == 0)
        m_cIdleTimer.start();
    return QFileInfo(StorePath()).absoluteFilePath();
}

void clsSaveHelper::Authorized(const QDBusMessage &request, const QByteArray &document,
                               qint64 lLoadedChange)
{
    QString error;
    qint64 lChange = -1;
    // The writer is who the bus says sent the request, never what the request says.
    const QDBusReply<uint> uid = m_cBus.interface()->serviceUid(request.service());
    clsSqliteStore::Instance().SetWriter(QStringLiteral("velconfig-helper"), QString(),
                                         uid.isValid() ? qint64(uid.value()) : -1, true);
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
    if (--m_lPending == 0)
        m_cIdleTimer.start();
}
