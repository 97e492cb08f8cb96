// The built programs on a store path that is no plain file: a folder, a named pipe, a device or
// a socket is named for what it is and nothing waits on it; a link to a store not made yet gets
// the store where it leads, or a refusal saying why it cannot; and a new store may be read by
// every user whatever the umask of the program that made it.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramRun.h"
#include "SettingsFixture.h"
#include "StoreProcess.h"
#include "clsRegKey.h"
#include "clsSqliteStore.h"

namespace {

constexpr uid_t kOtherUid = 12345;
// No process ever has it (pid_max is at most 2^22): what a killed creator left.
constexpr char kDeadPid[] = "999999999";

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Every entry below folder, with a link's target: what a run must not have changed.
QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        entries << path.mid(folder.size() + 1) +
                       (info.isSymLink() ? QStringLiteral(" -> ") + info.symLinkTarget()
                                         : QString());
    }
    entries.sort();
    return entries;
}

mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::stat(native(path).constData(), &st) == 0 ? mode_t(st.st_mode & 07777) : mode_t(0);
}

bool makeSocket(const QString &path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = native(path);
    if (fd < 0 || size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd); // the name stays, as a socket nobody listens on
    return bound;
}

// Sets the umask of this process, and so of the programs it starts, while it lives.
class UmaskScope
{
public:
    explicit UmaskScope(mode_t mask) : m_previous(::umask(mask)) {}
    ~UmaskScope() { ::umask(m_previous); }
    UmaskScope(const UmaskScope &) = delete;
    UmaskScope &operator=(const UmaskScope &) = delete;

private:
    mode_t m_previous;
};

const QString kSeedKey = QStringLiteral("[HKEY_CLASSES_ROOT\\Seeded]\n\"V\"=\"x\"\n");

} // namespace

class tst_storePathKinds : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void notAFileIsNamed_data();
    void notAFileIsNamed();
    void storeIsMadeWhereTheLinkLeads_data();
    void storeIsMadeWhereTheLinkLeads();
    void linkThatCannotBeFollowedMakesNothing_data();
    void linkThatCannotBeFollowedMakesNothing();
    void failedOrKilledCreationThroughALinkLeavesNoStore();
    void storeMadeMeanwhileThroughALinkIsKept();
    void newStoreIsReadByEveryUser_data();
    void newStoreIsReadByEveryUser();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    Run run(const QString &program, const QStringList &args, const QString &store,
            const QStringList &extra = {})
    {
        QProcessEnvironment env = HeadlessEnvironment(store, path(QStringLiteral("runtime")));
        for (const QString &entry : extra)
            env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
        return RunProgram(program, args, env, m_dir->path());
    }
    QString seedFile() const { return path(QStringLiteral("runtime/seed.reg")); }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_storePathKinds::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(MakeRuntimeFolder(path(QStringLiteral("runtime"))));
    QVERIFY(writeFile(seedFile(),
                      QStringLiteral("Windows Registry Editor Version 5.00\n\n") + kSeedKey));
}

// Each program, reading or writing, on each kind of path; a hang would end the run unfinished.
void tst_storePathKinds::notAFileIsNamed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    const struct
    {
        const char *kind;
        const char *reason;
    } kinds[] = {{"folder", "the store path names a folder, not a file"},
                 {"named pipe", "the store path names a named pipe, not a file"},
                 {"/dev/null", "the store path names a device, not a file"},
                 {"socket", "the store path names a socket, not a file"}};
    for (const auto &k : kinds) {
        QTest::addRow("%s: velreg export -", k.kind)
            << k.kind << VELREG_BIN << QStringList{"export", "-"} << k.reason;
        QTest::addRow("%s: velreg check", k.kind)
            << k.kind << VELREG_BIN << QStringList{"check"} << k.reason;
        QTest::addRow("%s: velreg set", k.kind)
            << k.kind << VELREG_BIN << QStringList{"set", "HKCR\\A", "x", "sz", "y"} << k.reason;
        QTest::addRow("%s: velconfig export", k.kind)
            << k.kind << VELCONFIG_BIN << QStringList{"export", "out.xml"} << k.reason;
    }
}

void tst_storePathKinds::notAFileIsNamed()
{
    QFETCH(QString, kind);
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    QString store = path(QStringLiteral("registry.db"));
    if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkdir(store));
    else if (kind == QLatin1String("named pipe"))
        QCOMPARE(::mkfifo(native(store).constData(), 0600), 0);
    else if (kind == QLatin1String("socket"))
        QVERIFY(makeSocket(store));
    else
        store = kind;
    const QStringList before = entriesBelow(m_dir->path());

    const Run r = run(program, args, store);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(
        QString::fromUtf8(r.err).contains(QStringLiteral("%1 (store %2)\n").arg(reason, store)),
        r.err.constData());
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(entriesBelow(m_dir->path()), before);
}

// The store appears at the file the link names, made in that file's folder; the link stays.
void tst_storePathKinds::storeIsMadeWhereTheLinkLeads_data()
{
    QTest::addColumn<QStringList>("links"); // "NAME>TARGET", made in this order
    QTest::newRow("a relative link") << QStringList{"registry.db>data/new.db"};
    QTest::newRow("an absolute link") << QStringList{"registry.db>@/data/new.db"};
    QTest::newRow("a link to a link")
        << QStringList{"data/second.db>new.db", "registry.db>data/second.db"};
}

void tst_storePathKinds::storeIsMadeWhereTheLinkLeads()
{
    QFETCH(QStringList, links);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("data")));
    for (const QString &link : std::as_const(links)) {
        QString target = link.section(QLatin1Char('>'), 1);
        target.replace(QLatin1Char('@'), m_dir->path());
        QVERIFY(QFile::link(target, path(link.section(QLatin1Char('>'), 0, 0))));
    }
    const QStringList linksBefore = entriesBelow(m_dir->path());
    const QString store = path(QStringLiteral("registry.db"));

    Run r = run(VELREG_BIN, {QStringLiteral("import"), seedFile()}, store);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QStringList expected = linksBefore;
    expected << QStringLiteral("data/new.db");
    expected.sort();
    QCOMPARE(entriesBelow(m_dir->path()), expected);
    QVERIFY(QFileInfo(path(QStringLiteral("data/new.db"))).isFile());
    QVERIFY(!QFileInfo(path(QStringLiteral("data/new.db"))).isSymLink());
    r = run(VELREG_BIN, {QStringLiteral("export"), QStringLiteral("-")}, store);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY2(r.out.contains(kSeedKey.toUtf8()), r.out.constData());
    // The next write goes to the same store, through the link.
    r = run(VELREG_BIN,
            {QStringLiteral("set"), QStringLiteral("HKCR\\Seeded"), QStringLiteral("W"),
             QStringLiteral("sz"), QStringLiteral("y")},
            store);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(entriesBelow(m_dir->path()), expected);
}

void tst_storePathKinds::linkThatCannotBeFollowedMakesNothing_data()
{
    QTest::addColumn<QString>("folderMode"); // of the link's folder: "" is the test's own
    QTest::addColumn<bool>("otherUsersLink");
    QTest::addColumn<QString>("reason"); // %1 the test's folder
    const QString prefix = QStringLiteral("no store can be made through the store path's link: ");
    QTest::newRow("the folder it leads to does not exist")
        << "" << false
        << prefix + QStringLiteral("it is a link to %1/links/nope/new.db, whose folder does not "
                                   "exist");
    QTest::newRow("as root, another user's link")
        << "0755" << true
        << prefix + QStringLiteral("it is a link that another user made, which root does not "
                                   "follow");
    QTest::newRow("another user's link in a folder all may write")
        << "1777" << true
        << prefix + QStringLiteral("it is a link that another user made in a folder all may "
                                   "write");
}

void tst_storePathKinds::linkThatCannotBeFollowedMakesNothing()
{
    QFETCH(QString, folderMode);
    QFETCH(bool, otherUsersLink);
    QFETCH(QString, reason);
    if (otherUsersLink && ::geteuid() != 0)
        QSKIP("needs root, whose write this is, and to give a link to another user");
    const QString folder = path(QStringLiteral("links"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QDir().mkdir(path(QStringLiteral("data"))));
    if (!folderMode.isEmpty())
        QCOMPARE(::chmod(native(folder).constData(), mode_t(folderMode.toUInt(nullptr, 8))), 0);
    const QString store = folder + QStringLiteral("/registry.db");
    QVERIFY(QFile::link(otherUsersLink ? path(QStringLiteral("data/new.db"))
                                       : QStringLiteral("nope/new.db"),
                        store));
    if (otherUsersLink)
        QCOMPARE(::lchown(native(store).constData(), kOtherUid, kOtherUid), 0);
    const QStringList before = entriesBelow(m_dir->path());

    const Run r = run(VELREG_BIN, {QStringLiteral("import"), seedFile()}, store);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QString::fromUtf8(r.err),
             QStringLiteral("velreg: import %1: %2 (store %3) (nothing was imported)\n")
                 .arg(seedFile(),
                      reason.contains(QLatin1String("%1")) ? reason.arg(m_dir->path()) : reason,
                      store));
    QCOMPARE(entriesBelow(m_dir->path()), before);
}

// Through a link as on a plain path: a failed first write leaves no file, a killed one only
// the file it was making the store in, which the next creator removes.
void tst_storePathKinds::failedOrKilledCreationThroughALinkLeavesNoStore()
{
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("data")));
    const QString store = path(QStringLiteral("registry.db"));
    const QString target = path(QStringLiteral("data/new.db"));
    QVERIFY(QFile::link(QStringLiteral("data/new.db"), store));
    QVERIFY(writeFile(target + QStringLiteral("-new-") + QLatin1String(kDeadPid),
                      QStringLiteral("left by a killed creator")));
    const QStringList before = entriesBelow(m_dir->path());
    const QString library = QStringLiteral(STOREFAULT_PATH);

    Run r = run(VELREG_BIN, {QStringLiteral("import"), seedFile()}, store,
                StoreProcess::Faults(library, target, {QStringLiteral("VEL_FAULT_FAIL_AT=1")}));
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains("the disk is full"), r.err.constData());
    QStringList expected = before;
    expected.removeOne(QStringLiteral("data/new.db-new-") + QLatin1String(kDeadPid));
    QCOMPARE(entriesBelow(m_dir->path()), expected);

    r = run(VELREG_BIN, {QStringLiteral("import"), seedFile()}, store,
            StoreProcess::Faults(library, target, {QStringLiteral("VEL_FAULT_KILL_AFTER=1")}));
    QCOMPARE(r.exitCode, -1);
    QVERIFY(!QFile::exists(target));
    QVERIFY(
        !QDir(path(QStringLiteral("data"))).entryList({QStringLiteral("new.db-new-*")}).isEmpty());

    r = run(VELREG_BIN, {QStringLiteral("import"), seedFile()}, store);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    expected << QStringLiteral("data/new.db");
    expected.sort();
    QCOMPARE(entriesBelow(m_dir->path()), expected);
}

// Two creators at once through the link: the one that links its store first keeps it, and the
// other's write fails whole instead of replacing it.
void tst_storePathKinds::storeMadeMeanwhileThroughALinkIsKept()
{
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("data")));
    const QString store = path(QStringLiteral("registry.db"));
    QVERIFY(QFile::link(QStringLiteral("data/new.db"), store));
    const QByteArray previous = qgetenv("VELCONFIG_STORE");
    qputenv("VELCONFIG_STORE", native(store));
    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    backEnd.Reopen();
    QCOMPARE(backEnd.BeginTransaction(), ERROR_SUCCESS);
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("Mine")), ERROR_SUCCESS);
    key.CloseReg();
    QVERIFY(!QFile::exists(path(QStringLiteral("data/new.db"))));

    const Run theirs = run(VELREG_BIN, {QStringLiteral("import"), seedFile()}, store);
    QCOMPARE(theirs.exitCode, 0);
    const qint32 mine = backEnd.CommitTransaction();
    const QString why = backEnd.FailureText(mine);
    backEnd.Reopen();
    qputenv("VELCONFIG_STORE", previous);
    QCOMPARE(mine, ERROR_BUSY);
    QVERIFY2(why.contains(QStringLiteral("nothing of it was written")), qPrintable(why));
    const Run dump = run(VELREG_BIN, {QStringLiteral("export"), QStringLiteral("-")}, store);
    QVERIFY2(dump.out.contains(kSeedKey.toUtf8()), dump.out.constData());
    QVERIFY2(!dump.out.contains("Mine"), dump.out.constData());
    QCOMPARE(QDir(path(QStringLiteral("data"))).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("new.db")});
}

// Under umask 077 as under any: the new store is 0644, and so is the journal of a later write
// (SQLite gives it the database's mode); another user reads it.
void tst_storePathKinds::newStoreIsReadByEveryUser_data()
{
    QTest::addColumn<bool>("throughLink");
    QTest::newRow("at the store path") << false;
    QTest::newRow("through a link") << true;
}

void tst_storePathKinds::newStoreIsReadByEveryUser()
{
    QFETCH(bool, throughLink);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("data")));
    const QString store = path(QStringLiteral("registry.db"));
    const QString file = throughLink ? path(QStringLiteral("data/new.db")) : store;
    if (throughLink)
        QVERIFY(QFile::link(QStringLiteral("data/new.db"), store));
    {
        const UmaskScope strict(077);
        Run r = run(VELREG_BIN, {QStringLiteral("import"), seedFile()}, store);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        QCOMPARE(modeOf(file), mode_t(0644));
        // Killed in its first write, after the journal was made: the journal stays to be seen.
        r = run(VELREG_BIN,
                {QStringLiteral("set"), QStringLiteral("HKCR\\Seeded"), QStringLiteral("W"),
                 QStringLiteral("sz"), QStringLiteral("y")},
                store,
                StoreProcess::Faults(QStringLiteral(STOREFAULT_PATH), file,
                                     {QStringLiteral("VEL_FAULT_KILL_AFTER=1")}));
        QCOMPARE(r.exitCode, -1);
        QCOMPARE(modeOf(file + QStringLiteral("-journal")), mode_t(0644));
    }
    const StoreProcess::Unprivileged as = StoreProcess::unprivileged();
    if (!as.skipReason.isEmpty())
        QSKIP(qPrintable(as.skipReason));
    if (::geteuid() != 0)
        return; // this user made the store: no other user to read it as
    // The other user may reach the store: only the store's own mode is left to stop it.
    QCOMPARE(::chmod(native(m_dir->path()).constData(), 0755), 0);
    QCOMPARE(::chmod(native(path(QStringLiteral("data"))).constData(), 0755), 0);
    QVERIFY(
        QFile::remove(file + QStringLiteral("-journal"))); // a reader would need to roll it back
    const StoreProcess::Result r =
        StoreProcess::Run(QStringLiteral(VELREG_BIN),
                          {QStringLiteral("export"), QStringLiteral("-")}, store, {}, &as);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.out.contains(kSeedKey.toUtf8()), r.out.constData());
}

QTEST_GUILESS_MAIN(tst_storePathKinds)
#include "tst_storePathKinds.moc"
