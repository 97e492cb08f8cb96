/*
 * Tests the local socket through which a later launch asks the running copy to show itself. init
 * gives each test a fresh runtime directory through XDG_RUNTIME_DIR, where the default lock and
 * socket paths are expected to lie, so the tests share no files. A clsInstanceChannel listens
 * while a spy counts its ActivationRequested signals; the asking side is RequestActivation, a real
 * second process or a plain QLocalSocket. Signals arrive only while the event loop runs, hence the
 * waiting checks.
 */
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "clsInstanceChannel.h"
#include "clsSingleInstance.h"

// A later launch brings the running copy's window to the front through the channel.
class tst_clsInstanceChannel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function and again before each data row.
    void init();
    void socketLiesBesideTheLock();
    void secondLaunchAsksTheRunningCopy();
    void requestWithoutListenerEndsAtOnce();
    void socketLeftByADeadCopyIsReplaced();
    // Supplies the rows for otherTalkIsIgnored; Qt Test pairs the two by the _data suffix.
    void otherTalkIsIgnored_data();
    void otherTalkIsIgnored();
    void onlyTheUserMayConnect();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_runtime;
};

void tst_clsInstanceChannel::init()
{
    // The new directory is made before the old object is destroyed, which then removes its own
    // directory and files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_runtime = m_dir->filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkdir(m_runtime));
    // Open to the owner alone, as is the rule for a runtime directory.
    QFile::setPermissions(m_runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime));
}

void tst_clsInstanceChannel::socketLiesBesideTheLock()
{
    QCOMPARE(clsSingleInstance::DefaultLockPath(), m_runtime + QStringLiteral("/velconfig.lock"));
    QCOMPARE(clsInstanceChannel::DefaultSocketPath(),
             m_runtime + QStringLiteral("/velconfig.socket"));
}

void tst_clsInstanceChannel::secondLaunchAsksTheRunningCopy()
{
    // This process plays the running window: it holds the lock and listens.
    clsSingleInstance instance;
    // The second process has to find the lock taken, or it would have no reason to ask another
    // copy.
    QVERIFY(instance.Acquire());
    clsInstanceChannel channel;
    QSignalSpy spy(&channel, &clsInstanceChannel::ActivationRequested);
    QVERIFY(channel.Listen());

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime);
    env.insert(QStringLiteral("VELCONFIG_STORE"), m_dir->filePath(QStringLiteral("registry.db")));
    // With no display to connect to, a launch that tried to open a window would fail, so exit code
    // 0 shows that it did not try.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VELCONFIG_EXE), QStringList());
    // This wait does not run the event loop, so the second process has to finish before the
    // channel here handles its request. The signal comes in QTRY_COMPARE below.
    QVERIFY(second.waitForFinished());
    // It shows nothing (it would need a display for that) and ends with 0.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardError(), QByteArray());
    QTRY_COMPARE(spy.count(), 1);
    // Gives a repeated signal time to arrive, so the next check means exactly one.
    QTest::qWait(50);
    QCOMPARE(spy.count(), 1);
}

void tst_clsInstanceChannel::requestWithoutListenerEndsAtOnce()
{
    QElapsedTimer timer;
    timer.start();
    QVERIFY(!clsInstanceChannel::RequestActivation());
    // A socket file nobody listens on any more (the copy was killed) answers no either.
    QFile stale(clsInstanceChannel::DefaultSocketPath());
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    QVERIFY(!clsInstanceChannel::RequestActivation());
    // 200 characters are more than a Unix socket address holds, so this request has to fail on the
    // path itself.
    QVERIFY(!clsInstanceChannel::RequestActivation(QString(200, QLatin1Char('x'))));
    QVERIFY(timer.elapsed() < 1000);
}

void tst_clsInstanceChannel::socketLeftByADeadCopyIsReplaced()
{
    const QString path = clsInstanceChannel::DefaultSocketPath();
    // A plain file takes the place of the dead copy's socket; Listen has to succeed although the
    // path is occupied.
    QFile stale(path);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    {
        // The inner block ends the channel's life, so the check after it sees what the destructor
        // leaves behind.
        clsInstanceChannel channel;
        QSignalSpy spy(&channel, &clsInstanceChannel::ActivationRequested);
        QString error;
        QVERIFY2(channel.Listen(&error), qPrintable(error));
        QVERIFY(clsInstanceChannel::RequestActivation());
        QTRY_COMPARE(spy.count(), 1);
    }
    // A copy that ends the normal way takes its socket with it.
    QVERIFY(!QFile::exists(path));
}

void tst_clsInstanceChannel::otherTalkIsIgnored_data()
{
    // Each row differs in one way from the single line "raise\n" and must not raise the signal.
    // The empty row sends nothing and is also the one that waits for the silent peer to be
    // dropped.
    QTest::addColumn<QByteArray>("talk");
    QTest::newRow("another word") << QByteArray("hello\n");
    QTest::newRow("the word twice") << QByteArray("raise\nraise\n");
    QTest::newRow("the word unfinished") << QByteArray("raise");
    QTest::newRow("the word in capitals") << QByteArray("RAISE\n");
    QTest::newRow("64 KB of noise") << QByteArray(64 * 1024, 'r');
    QTest::newRow("nothing at all") << QByteArray();
}

void tst_clsInstanceChannel::otherTalkIsIgnored()
{
    QFETCH(QByteArray, talk);
    clsInstanceChannel channel;
    QSignalSpy spy(&channel, &clsInstanceChannel::ActivationRequested);
    QVERIFY(channel.Listen());

    QLocalSocket peer;
    peer.connectToServer(clsInstanceChannel::DefaultSocketPath());
    QVERIFY(peer.waitForConnected(1000));
    if (!talk.isEmpty()) {
        peer.write(talk);
        // The wait also returns false when there is nothing left to write, so an empty buffer
        // counts as success.
        QVERIFY(peer.waitForBytesWritten(1000) || peer.bytesToWrite() == 0);
    }
    // A peer that stays silent and connected must not keep the real request out.
    QLocalSocket silent;
    silent.connectToServer(clsInstanceChannel::DefaultSocketPath());
    QVERIFY(silent.waitForConnected(1000));
    // Two waits, because the channel may judge the talk when it arrives or only when the peer
    // closes, as with a word that lacks its line end.
    QTest::qWait(100);
    peer.disconnectFromServer();
    QTest::qWait(100);
    QCOMPARE(spy.count(), 0);

    // The silent peer is still connected here. A count of exactly 1 shows that the real request
    // got through and that the talk added nothing.
    QVERIFY(clsInstanceChannel::RequestActivation());
    QTRY_COMPARE(spy.count(), 1);
    // The silent one is dropped after a while (once is enough to wait for it).
    if (talk.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(silent.state(), QLocalSocket::UnconnectedState, 5000);
}

void tst_clsInstanceChannel::onlyTheUserMayConnect()
{
    clsInstanceChannel channel;
    QVERIFY(channel.Listen());
    const QFileDevice::Permissions permissions =
        QFile::permissions(clsInstanceChannel::DefaultSocketPath());
    // On Linux, connecting to a socket file needs write permission on it, so the owner must have
    // it and group and others must have neither read nor write.
    QVERIFY(permissions & QFileDevice::WriteOwner);
    QCOMPARE(permissions & (QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                            QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());
}

// Runs the tests with a QCoreApplication: an event loop, but no display needed.
QTEST_GUILESS_MAIN(tst_clsInstanceChannel)
#include "tst_clsInstanceChannel.moc"
