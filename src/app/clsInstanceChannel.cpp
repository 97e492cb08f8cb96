#include "clsInstanceChannel.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include "clsSingleInstance.h"

namespace {

// The one request a later copy sends.
constexpr char kActivateWord[] = "raise\n";
constexpr qsizetype kActivateWordSize = sizeof kActivateWord - 1;
// A peer that has not sent the word by then is dropped, so idle connections cannot pile up.
constexpr int kPeerTimeoutMs = 2000;

} // namespace

QString clsInstanceChannel::DefaultSocketPath()
{
    QString path = clsSingleInstance::DefaultLockPath();
    if (path.endsWith(QLatin1String(".lock")))
        path.chop(5);
    return path + QStringLiteral(".socket");
}

bool clsInstanceChannel::RequestActivation(const QString &socketPath)
{
    // Plain POSIX: the second copy has no application object or event loop, and a running
    // copy that is busy (a modal box, a long load) must not keep it from ending at once.
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool sent = false;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0) {
        const ssize_t written = ::send(fd, kActivateWord, kActivateWordSize, MSG_NOSIGNAL);
        sent = written == kActivateWordSize;
    }
    ::close(fd);
    return sent;
}

clsInstanceChannel::clsInstanceChannel(const QString &socketPath, QObject *parent)
    : QObject(parent), m_strSocketPath(socketPath)
{
}

clsInstanceChannel::~clsInstanceChannel()
{
    if (m_pServer)
        m_pServer->close(); // removes the socket file
}

bool clsInstanceChannel::Listen(QString *error)
{
    if (m_pServer && m_pServer->isListening())
        return true;
    delete m_pServer;
    m_pServer = new QLocalServer(this);
    // Only this user may knock, even where the socket lies in the shared temporary folder.
    m_pServer->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(m_strSocketPath);
    if (!m_pServer->listen(m_strSocketPath)) {
        if (error)
            *error = m_pServer->errorString();
        return false;
    }
    connect(m_pServer, &QLocalServer::newConnection, this, &clsInstanceChannel::AcceptConnections);
    return true;
}

void clsInstanceChannel::AcceptConnections()
{
    while (QLocalSocket *peer = m_pServer->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        QTimer::singleShot(kPeerTimeoutMs, peer, &QLocalSocket::abort);
        auto readRequest = [this, peer] {
            // The word is all a peer may send; anything longer or different is dropped.
            const QByteArray received = peer->peek(kActivateWordSize + 1);
            if (received.size() < kActivateWordSize &&
                QByteArray(kActivateWord).startsWith(received))
                return;
            const bool word = received == QByteArray(kActivateWord);
            peer->abort();
            if (word)
                emit ActivationRequested();
        };
        connect(peer, &QLocalSocket::readyRead, this, readRequest);
        // The peer may have sent and closed before the connection was taken.
        if (peer->bytesAvailable() > 0)
            readRequest();
        if (peer->state() == QLocalSocket::UnconnectedState)
            peer->deleteLater();
    }
}
