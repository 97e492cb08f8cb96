// The built velconfig and velreg on files and locks other users control: a full disk, a link
// another user planted, a named pipe to import, a lock file another user made.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramRun.h"
#include "SettingsFixture.h"

namespace {

constexpr uid_t kOtherUid = 12345;

// A provider with a long parameter: its export takes more than a page of a small disk.
QString seedText()
{
    return QStringLiteral("Windows Registry Editor Version 5.00\n") + EngineOptionReg() +
           ProviderReg(kProvA, QStringLiteral("Test.Alpha"), QStringLiteral("Alpha"), true,
                       QString(20000, u'x'));
}

} // namespace

class tst_fileSafety : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void fullDiskIsNamed_data();
    void fullDiskIsNamed();
    void rootFollowsNoOtherUsersLink_data();
    void rootFollowsNoOtherUsersLink();
    void importOfANamedPipeEndsAtOnce();
    void lockOfAnotherUserIsNotObeyed_data();
    void lockOfAnotherUserIsNotObeyed();
    void rootWithoutRuntimeFolderLocksWhereOnlyRootWrites();

private:
    Run run(const QString &program, const QStringList &args)
    {
        return RunProgram(program, args, m_env, m_dir->path());
    }
    QString path(const QString &name) const { return m_dir->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QProcessEnvironment m_env;
};

void tst_fileSafety::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("runtime")));
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    m_env =
        HeadlessEnvironment(path(QStringLiteral("registry.db")), path(QStringLiteral("runtime")));
    QVERIFY(writeFile(path(QStringLiteral("seed.reg")), seedText()));
    const Run seeded =
        run(QStringLiteral(VELREG_BIN), {QStringLiteral("import"), path("seed.reg")});
    QVERIFY2(seeded.exitCode == 0, seeded.err.constData());
}

// The export fails on a small file system of its own (a mount namespace of the run's own):
// it says the disk is full and which file, the earlier file stays whole, nothing else is left.
void tst_fileSafety::fullDiskIsNamed_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("velconfig export")
        << QStringLiteral(VELCONFIG_BIN)
        << "velconfig: export to %1 failed: the file could not be written: the disk is full "
           "(file %1)\n";
    QTest::newRow("velreg export")
        << QStringLiteral(VELREG_BIN) << "velreg: export %1: the disk is full (file %1)\n";
}

void tst_fileSafety::fullDiskIsNamed()
{
    QFETCH(QString, program);
    QFETCH(QString, expected);
    if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty())
        QSKIP("needs root and unshare to mount a small file system");
    const QString small = path(QStringLiteral("small"));
    QVERIFY(QDir().mkdir(small));
    const QString out = small + QStringLiteral("/out");
    const QString script = QStringLiteral("mount -t tmpfs -o size=8k tmpfs \"$1\" || exit 99; "
                                          "printf earlier > \"$2\"; \"$3\" export \"$2\"; code=$?; "
                                          "cat \"$2\"; ls -A \"$1\" >&2; exit $code");
    const Run r = run(QStringLiteral("unshare"),
                      {QStringLiteral("--mount"), QStringLiteral("--propagation"),
                       QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
                       script, QStringLiteral("sh"), small, out, program});
    if (r.exitCode == 99)
        QSKIP("no new mount namespace here");
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.out, QByteArray("earlier"));
    QCOMPARE(QString::fromLocal8Bit(r.err), expected.arg(out) + QStringLiteral("out\n"));
}

// Root's export to a name in another user's folder, where that user made a link to a file of
// root's: both tools refuse, and root's file keeps its owner, mode and content.
void tst_fileSafety::rootFollowsNoOtherUsersLink_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("expected");
    QTest::newRow("velconfig export")
        << QStringLiteral(VELCONFIG_BIN)
        << "velconfig: export to %1 failed: the file could not be written: it is a link that "
           "another user made, which root does not follow\n";
    QTest::newRow("velreg export") << QStringLiteral(VELREG_BIN)
                                   << "velreg: export %1: it is a link that another user made, "
                                      "which root does not follow\n";
}

void tst_fileSafety::rootFollowsNoOtherUsersLink()
{
    QFETCH(QString, program);
    QFETCH(QString, expected);
    if (::geteuid() != 0)
        QSKIP("needs root, whose export this is, and to give files to another user");
    const QString secret = path(QStringLiteral("secret"));
    QVERIFY(writeFile(secret, QStringLiteral("root's")));
    QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 04600), 0);
    const QString folder = path(QStringLiteral("users"));
    QVERIFY(QDir().mkdir(folder));
    QCOMPARE(::chown(QFile::encodeName(folder).constData(), kOtherUid, kOtherUid), 0);
    const QString link = folder + QStringLiteral("/vel.out");
    QVERIFY(QFile::link(secret, link));
    QCOMPARE(::lchown(QFile::encodeName(link).constData(), kOtherUid, kOtherUid), 0);

    const Run r = run(program, {QStringLiteral("export"), link});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QString::fromLocal8Bit(r.err), expected.arg(link));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(secret).constData(), &st), 0);
    QCOMPARE(st.st_uid, uid_t(0));
    QCOMPARE(st.st_mode & 07777, mode_t(04600));
    QCOMPARE(readFile(secret), QStringLiteral("root's"));
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::System | QDir::Hidden |
                                    QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("vel.out")});
}

// Nobody writes to the pipe: the import must not wait for it (holding its lock meanwhile).
void tst_fileSafety::importOfANamedPipeEndsAtOnce()
{
    const QString pipe = path(QStringLiteral("pipe.xml"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const Run r = run(QStringLiteral(VELCONFIG_BIN), {QStringLiteral("import"), pipe});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("the file could not be read: it is not a regular file"),
             r.err.constData());
}

// A lock file naming a live copy keeps a second one out, but only when it is this user's own:
// another user's would let that user block root's nightly export.
void tst_fileSafety::lockOfAnotherUserIsNotObeyed_data()
{
    QTest::addColumn<bool>("ownLock");
    QTest::newRow("this user's lock: another copy runs") << true;
    QTest::newRow("another user's lock: not obeyed") << false;
}

void tst_fileSafety::lockOfAnotherUserIsNotObeyed()
{
    QFETCH(bool, ownLock);
    if (!ownLock && ::geteuid() != 0)
        QSKIP("needs root to give a file to another user");
    // A live process that looks like a running copy: its name is the program's.
    const QString sleeper = path(QStringLiteral("velconfig"));
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), sleeper));
    QProcess copy;
    copy.start(sleeper, {QStringLiteral("300")});
    QVERIFY(copy.waitForStarted());
    const QString lock = path(QStringLiteral("runtime/velconfig.lock"));
    QVERIFY(writeFile(lock, QStringLiteral("%1\nvelconfig\n%2\n")
                                .arg(copy.processId())
                                .arg(QSysInfo::machineHostName())));
    if (!ownLock)
        QCOMPARE(::chown(QFile::encodeName(lock).constData(), kOtherUid, kOtherUid), 0);

    const Run r = run(QStringLiteral(VELCONFIG_BIN),
                      {QStringLiteral("export"), path(QStringLiteral("out.xml"))});
    copy.kill();
    copy.waitForFinished();
    QCOMPARE(r.exitCode, ownLock ? 1 : 0);
    QCOMPARE(QFile::exists(path(QStringLiteral("out.xml"))), !ownLock);
    if (ownLock)
        QVERIFY2(r.err.contains("another copy"), r.err.constData());
}

// Another user took the name of root's fallback runtime folder and planted a lock that names
// a live copy where root's lock used to fall back to: root's export runs all the same.
void tst_fileSafety::rootWithoutRuntimeFolderLocksWhereOnlyRootWrites()
{
    if (::geteuid() != 0)
        QSKIP("needs root, whose export this is, and to give files to another user");
    const QString temp = path(QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(temp));
    QCOMPARE(::chmod(QFile::encodeName(temp).constData(), 01777), 0);
    const QString squatted = temp + QStringLiteral("/runtime-root");
    QVERIFY(QDir().mkdir(squatted));
    QCOMPARE(::chown(QFile::encodeName(squatted).constData(), kOtherUid, kOtherUid), 0);
    const QString sleeper = path(QStringLiteral("velconfig"));
    QVERIFY(QFile::copy(QStandardPaths::findExecutable(QStringLiteral("sleep")), sleeper));
    QProcess copy;
    copy.start(sleeper, {QStringLiteral("300")});
    QVERIFY(copy.waitForStarted());
    const QString planted = temp + QStringLiteral("/velconfig-0.lock");
    QVERIFY(writeFile(planted, QStringLiteral("%1\nvelconfig\n%2\n")
                                   .arg(copy.processId())
                                   .arg(QSysInfo::machineHostName())));
    QCOMPARE(::chown(QFile::encodeName(planted).constData(), kOtherUid, kOtherUid), 0);
    m_env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    m_env.insert(QStringLiteral("TMPDIR"), temp);

    const Run r = run(QStringLiteral(VELCONFIG_BIN),
                      {QStringLiteral("export"), path(QStringLiteral("out.xml"))});
    copy.kill();
    copy.waitForFinished();
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(QFile::exists(path(QStringLiteral("out.xml"))));
    QVERIFY(!QFile::exists(QStringLiteral("/run/velconfig.lock"))); // released at the end
}

QTEST_GUILESS_MAIN(tst_fileSafety)
#include "tst_fileSafety.moc"
