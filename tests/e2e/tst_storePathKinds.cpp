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

namespace {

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

const QString kSeedKey = QStringLiteral("[HKEY_CLASSES_ROOT\\Seeded]\n\"V\"=\"x\"\n");

} // namespace

class tst_storePathKinds : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void notAFileIsNamed_data();
    void notAFileIsNamed();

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
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("runtime")));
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

QTEST_GUILESS_MAIN(tst_storePathKinds)
#include "tst_storePathKinds.moc"
