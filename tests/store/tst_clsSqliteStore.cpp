#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempStore.h"
#include "clsRegKey.h"
#include "clsRegFile.h"

namespace {

// How to run the probe as a user who does not own the store: as root through setpriv or
// runuser; otherwise this user already is one, and the modes below apply to the owner.
struct Unprivileged
{
    QString program;
    QStringList prefix;
    QString skipReason;
};

Unprivileged unprivileged()
{
    if (::geteuid() != 0)
        return {};
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (!setpriv.isEmpty())
        return {setpriv,
                {QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                 QStringLiteral("--clear-groups")},
                {}};
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    if (!runuser.isEmpty())
        return {
            runuser, {QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")}, {}};
    return {{},
            {},
            QStringLiteral("running as root without setpriv or runuser: cannot test "
                           "the store as an unprivileged user")};
}

// A mode meant for "other" users of a root-owned file; a non-root test applies its "other"
// bits to the owner, who is then the unprivileged user.
QFile::Permissions modeFor(int rootMode)
{
    const int mode = ::geteuid() == 0 ? rootMode : (rootMode & 07) * 0111;
    QFile::Permissions p;
    if (mode & 0400)
        p |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & 0200)
        p |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & 0100)
        p |= QFile::ExeOwner | QFile::ExeUser;
    if (mode & 040)
        p |= QFile::ReadGroup;
    if (mode & 020)
        p |= QFile::WriteGroup;
    if (mode & 010)
        p |= QFile::ExeGroup;
    if (mode & 04)
        p |= QFile::ReadOther;
    if (mode & 02)
        p |= QFile::WriteOther;
    if (mode & 01)
        p |= QFile::ExeOther;
    return p;
}

QString runProbe(const QString &probe, const QStringList &args, const QString &storePath,
                 const Unprivileged *as = nullptr)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELCONFIG_STORE"), storePath);
    process.setProcessEnvironment(env);
    if (as && !as->program.isEmpty())
        process.start(as->program, as->prefix + QStringList{probe} + args);
    else
        process.start(probe, args);
    if (!process.waitForFinished(60000))
        return QStringLiteral("probe did not finish: ") + process.errorString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed() +
           QString::fromUtf8(process.readAllStandardError()).trimmed();
}

// The folder's names and every file's bytes, to show that nothing was created or changed.
QByteArray snapshot(const QString &folder)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const QDir dir(folder);
    for (const QString &name :
         dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name)) {
        hash.addData(name.toUtf8());
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            hash.addData(file.readAll());
    }
    return hash.result();
}

} // namespace

class tst_clsSqliteStore : public QObject
{
    Q_OBJECT

private slots:
    void otherUserRights_data();
    void otherUserRights();
    void secondProcessReadsWhileThisOneWrites();
    void writesUseRollbackJournal();
    void brokenStoreGivesErrorCodes_data();
    void brokenStoreGivesErrorCodes();
    void storeFollowsEnvironmentBetweenTests();
    void importIsAllOrNothing();
    void readViewNestsAndGivesWayToWrites();
};

void tst_clsSqliteStore::otherUserRights_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode"); // -1: no store file
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("changes");

    const QStringList read{QStringLiteral("read"), QStringLiteral("CLSID\\A"), QStringLiteral("V")};
    const QStringList write{QStringLiteral("write"), QStringLiteral("CLSID\\A"),
                            QStringLiteral("V"), QStringLiteral("new")};
    QTest::newRow("store 0644 in folder 0755: reads")
        << 0755 << 0644 << read << "open=0 query=0 value=hello" << false;
    QTest::newRow("store 0644 in folder 0755: no writes, nothing created")
        << 0755 << 0644 << write << "openwrite=5 create=5 set=6" << false;
    QTest::newRow("store 0666 in folder 0755: no writes (the journal needs the folder)")
        << 0755 << 0666 << write << "openwrite=5 create=5 set=6" << false;
    QTest::newRow("store 0666 in folder 0777: writes")
        << 0777 << 0666 << write << "openwrite=0 create=0 set=0" << true;
    QTest::newRow("store 0600: not readable")
        << 0755 << 0600 << read << "open=5 query=-1 value=" << false;
    QTest::newRow("store 0600: not writable")
        << 0755 << 0600 << write << "openwrite=5 create=5 set=6" << false;
    QTest::newRow("no store in folder 0755: reads as empty")
        << 0755 << -1 << read << "open=2 query=-1 value=" << false;
    QTest::newRow("no store in folder 0755: not created")
        << 0755 << -1 << write << "openwrite=2 create=5 set=6" << false;
}

void tst_clsSqliteStore::otherUserRights()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(QStringList, args);
    QFETCH(QString, expected);
    QFETCH(bool, changes);

    const Unprivileged as = unprivileged();
    if (!as.skipReason.isEmpty())
        QSKIP(qPrintable(as.skipReason));

    TempStore store;
    QVERIFY(store.isValid());
    // The probe must be reachable and runnable by the other user.
    const QString probe = QDir(store.dirPath()).filePath(QStringLiteral("store_probe"));
    QVERIFY(QFile::copy(QStringLiteral(STORE_PROBE_PATH), probe));
    QVERIFY(QFile::setPermissions(probe, modeFor(0755) | QFile::ExeOwner | QFile::ReadOwner));
    const QString folder = QDir(store.dirPath()).filePath(QStringLiteral("vel"));
    QVERIFY(QDir().mkdir(folder));
    const QString dbPath = QDir(folder).filePath(QStringLiteral("registry.db"));
    if (fileMode >= 0) {
        qputenv("VELCONFIG_STORE", QFile::encodeName(dbPath));
        clsSqliteStore::Instance().Reopen();
        QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\CLSID\A]
                              "V"="hello")"));
        clsSqliteStore::Instance().Reopen();
        QVERIFY(QFile::setPermissions(dbPath, modeFor(fileMode)));
    }
    QVERIFY(QFile::setPermissions(store.dirPath(), modeFor(0755) | QFile::ExeOwner |
                                                       QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(folder, modeFor(folderMode)));
    const QByteArray before = snapshot(folder);

    const QString output = runProbe(probe, args, dbPath, &as);
    const QByteArray after = snapshot(folder);

    // Give the folder back to this user so that it can be cleaned up and inspected.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(dbPath, QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(output, expected);
    QCOMPARE(after != before, changes);
}

void tst_clsSqliteStore::secondProcessReadsWhileThisOneWrites()
{
    TempStore store;
    constexpr int kBlock = 64 * 1024;
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\A")), 0);
    QCOMPARE(key.SetValue(Variant(QByteArray(kBlock, 'a')), QStringLiteral("Block")), 0);

    QProcess reader;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELCONFIG_STORE"), store.path());
    reader.setProcessEnvironment(env);
    reader.start(QStringLiteral(STORE_PROBE_PATH),
                 {QStringLiteral("read-loop"), QStringLiteral("CLSID\\A"), QStringLiteral("Block"),
                  QStringLiteral("1500")});
    QVERIFY(reader.waitForStarted());
    int writes = 0;
    int failedWrites = 0;
    while (reader.state() != QProcess::NotRunning) {
        const char fill = char('a' + writes % 26);
        if (key.SetValue(Variant(QByteArray(kBlock, fill)), QStringLiteral("Block")) != 0)
            ++failedWrites;
        ++writes;
        reader.waitForFinished(0);
    }
    QCOMPARE(reader.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(),
             QStringLiteral("reads=1500 failures=0 torn=0"));
    QCOMPARE(failedWrites, 0);
    QVERIFY2(writes > 1, "the reader ended before a write overlapped it");
}

void tst_clsSqliteStore::writesUseRollbackJournal()
{
    TempStore store;
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("A")), 0);
    QCOMPARE(key.SetValue(Variant("x"), QStringLiteral("V")), 0);
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(QFile::encodeName(store.path()).constData(), &db, SQLITE_OPEN_READONLY,
                             nullptr),
             SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &s, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(s), SQLITE_ROW);
    const QString mode =
        QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    QCOMPARE(mode, QStringLiteral("delete"));
    QVERIFY(!QFile::exists(store.path() + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(store.path() + QStringLiteral("-journal")));
}

void tst_clsSqliteStore::brokenStoreGivesErrorCodes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<qint32>("openCode");
    QTest::addColumn<qint32>("createCode");
    QTest::newRow("not a SQLite database")
        << "junk" << ERROR_NOT_REGISTRY_FILE << ERROR_NOT_REGISTRY_FILE;
    QTest::newRow("empty file reads as an empty store")
        << "empty" << ERROR_FILE_NOT_FOUND << ERROR_SUCCESS;
    QTest::newRow("a folder where the file should be")
        << "folder" << ERROR_ACCESS_DENIED << ERROR_ACCESS_DENIED;
    QTest::newRow("missing folder") << "nofolder" << ERROR_FILE_NOT_FOUND << ERROR_PATH_NOT_FOUND;
}

void tst_clsSqliteStore::brokenStoreGivesErrorCodes()
{
    QFETCH(QString, kind);
    QFETCH(qint32, openCode);
    QFETCH(qint32, createCode);

    TempStore store;
    const QDir dir(store.dirPath());
    QString path = dir.filePath(QStringLiteral("registry.db"));
    if (kind == QLatin1String("junk")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x').prepend("This is not a database.\n"));
    } else if (kind == QLatin1String("empty")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(dir.mkdir(QStringLiteral("registry.db")));
    } else {
        path = dir.filePath(QStringLiteral("missing/registry.db"));
    }
    qputenv("VELCONFIG_STORE", QFile::encodeName(path));
    clsSqliteStore::Instance().Reopen();
    const QByteArray before = snapshot(dir.path());

    for (int round = 0; round < 2; ++round) {
        clsRegKey key;
        QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID"), KEY_READ), openCode);
        QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID"), KEY_ALL_ACCESS), openCode);
        key.Attach(HKEY_CLASSES_ROOT);
        Variant out(qint32(3));
        QCOMPARE(key.QueryValue(out, QStringLiteral("V")), -1);
        QVERIFY(out == Variant(qint32(3)));
        if (openCode == ERROR_NOT_REGISTRY_FILE || openCode == ERROR_ACCESS_DENIED) {
            QCOMPARE(key.EnumSubKeyNames(out), openCode);
            QCOMPARE(key.EnumValueNames(out), openCode);
            QCOMPARE(key.SetValue(Variant("x"), QStringLiteral("V")), openCode);
            QCOMPARE(key.DeleteValue(QStringLiteral("V")), openCode);
            QVERIFY(out == Variant(qint32(3)));
        }
        key.Detach();
        QByteArray text;
        QString error;
        QCOMPARE(clsRegFile::Export(QStringLiteral("HKCR\\CLSID"), &text, &error), false);
        QVERIFY(!error.isEmpty());
        QCOMPARE(snapshot(dir.path()), before);
    }
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID")), createCode);
    if (createCode != ERROR_SUCCESS)
        QCOMPARE(snapshot(dir.path()), before);
}

void tst_clsSqliteStore::storeFollowsEnvironmentBetweenTests()
{
    QString first;
    {
        TempStore store;
        first = store.path();
        QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\OnlyInFirst])"));
        TempStore inner; // a fresh store again, even with the outer one alive
        clsRegKey key;
        QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("OnlyInFirst"), KEY_READ),
                 ERROR_FILE_NOT_FOUND);
    }
    TempStore store;
    QVERIFY(store.path() != first);
    clsRegKey key;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("OnlyInFirst"), KEY_READ),
             ERROR_FILE_NOT_FOUND);
    // Without an explicit Reopen: a changed VELCONFIG_STORE counts once no key is open.
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\Here])"));
    const QString other = QDir(store.dirPath()).filePath(QStringLiteral("other.db"));
    qputenv("VELCONFIG_STORE", QFile::encodeName(other));
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("Here"), KEY_READ),
             ERROR_FILE_NOT_FOUND);
    QCOMPARE(clsSqliteStore::Instance().Path(), other);
}

void tst_clsSqliteStore::importIsAllOrNothing()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\Keep]
                          "V"="old")"));
    const QString before = store.Dump();
    // The second key cannot be created: the whole import is undone, the first key included.
    QString error;
    QVERIFY(!store.Load(QStringLiteral("[HKEY_CLASSES_ROOT\\New]\n\"V\"=\"x\"\n"
                                       "[HKEY_CLASSES_ROOT\\Keep]\n\"V\"=\"changed\"\n"
                                       "[HKEY_CLASSES_ROOT\\%1]\n")
                            .arg(QString(300, QLatin1Char('k'))),
                        &error));
    QCOMPARE(error,
             QStringLiteral("line 5: the key path is not valid (store %1)").arg(store.path()));
    QCOMPARE(store.Dump(), before);
}

void tst_clsSqliteStore::readViewNestsAndGivesWayToWrites()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\CLSID\A]
                          "V"="one")"));
    clsSqliteStore &backEnd = clsSqliteStore::Instance();
    QCOMPARE(backEnd.BeginRead(), 0);
    QCOMPARE(backEnd.BeginRead(), 0);
    backEnd.EndRead();
    clsRegKey key;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\A"), KEY_ALL_ACCESS), 0);
    QCOMPARE(key.SetValue(Variant("two"), QStringLiteral("V")), 0); // ends the view
    Variant out;
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), 0);
    QCOMPARE(out.toString(), QStringLiteral("two"));
    backEnd.EndRead();
    key.CloseReg();

    // Once every view has ended, another process can write at once.
    QCOMPARE(backEnd.BeginRead(), 0);
    QCOMPARE(backEnd.BeginRead(), 0);
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\A"), KEY_READ), 0);
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), 0);
    backEnd.EndRead();
    backEnd.EndRead();
    QCOMPARE(runProbe(QStringLiteral(STORE_PROBE_PATH),
                      {QStringLiteral("write"), QStringLiteral("CLSID\\A"), QStringLiteral("V"),
                       QStringLiteral("three")},
                      store.path()),
             QStringLiteral("openwrite=0 create=0 set=0"));
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), 0);
    QCOMPARE(out.toString(), QStringLiteral("three"));
}

QTEST_GUILESS_MAIN(tst_clsSqliteStore)
#include "tst_clsSqliteStore.moc"
