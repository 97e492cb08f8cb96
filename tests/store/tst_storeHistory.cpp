/*
 * Drives velreg and velconfig as child processes, and the store classes inside this process, to
 * check that a write which changes the store leaves a revision, and that revisions can be listed,
 * shown, compared, undone and pruned. Story runs a list of commands and keeps the export after
 * each, so the dump at index i is the state right after revision i + 1, and a full rollback is
 * right when a new export equals that dump byte for byte. The later tests call clsRegFile and
 * clsStoreHistory directly to pin revision numbers, limits and the order and content of changes.
 */
#include <pwd.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "SettingsFixture.h"
#include "StoreFileRows.h"
#include "StoreProcess.h"
#include "TempStore.h"
#include "clsRegKey.h"
#include "clsStoreHistory.h"

using namespace StoreProcess;

namespace {

const QString kVelreg = QStringLiteral(VELREG_PATH);
const QString kVelconfig = QStringLiteral(VELCONFIG_PATH);
const QString kFaults = QStringLiteral(STOREFAULT_PATH);
const QString kHeader = QStringLiteral("Windows Registry Editor Version 5.00\n\n");

QString writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

Result velreg(const QStringList &args, const QString &store)
{
    return Run(kVelreg, args, store);
}

QByteArray dump(const QString &store)
{
    const Result r = velreg({QStringLiteral("export"), QStringLiteral("-")}, store);
    return r.exitCode == 0 ? r.out : QByteArray("export failed: ") + r.err.toUtf8();
}

// The newest revision is at index 0. A failed command gives an empty array, so a check of the size
// also catches a run that went wrong.
QJsonArray logOf(const QString &store, const QStringList &extra = {})
{
    const Result r =
        velreg(QStringList{QStringLiteral("log"), QStringLiteral("--json")} + extra, store);
    return r.exitCode == 0 ? QJsonDocument::fromJson(r.out).array() : QJsonArray();
}

// Falls back to the uid as text when the user has no password entry, as can happen in a container.
// The log is expected to do the same.
QString myUser()
{
    const struct passwd *pw = ::getpwuid(::getuid());
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString::number(::getuid());
}

// Runs each velreg command in turn and keeps the store's export after each.
struct Story
{
    TempStore store;
    QList<QByteArray> dumps; // dumps[i]: the store right after revision i + 1
    bool ok = true;

    explicit Story(const QList<QStringList> &commands)
    {
        // An import command carries .reg text where velreg wants a file name. The text is written
        // to in.reg with the header in front, and the argument is swapped for the path. Dumps are
        // appended even after a failure, which keeps index and command in step; ok then stays
        // false, and the tests check it first.
        for (const QStringList &command : commands) {
            QStringList args = command;
            if (args.first() == QLatin1String("import")) {
                args[1] = writeFile(QDir(store.dirPath()).filePath(QStringLiteral("in.reg")),
                                    (kHeader + args[1]).toUtf8());
            }
            const Result r = velreg(args, store.path());
            ok = ok && r.exitCode == 0;
            if (r.exitCode != 0)
                qWarning().noquote() << command << r.err;
            dumps << dump(store.path());
        }
    }
};

// These become revisions 1 to 5. At the end App holds Level 2, Name "again" and Tail, Sub is gone
// and Other is new. The numbers and texts expected below are worked out from this list, so a
// command that is added, moved or changed needs them changed too.
const QList<QStringList> kStory = {
    {QStringLiteral("import"),
     QStringLiteral("[HKEY_CLASSES_ROOT\\App]\n\"Level\"=dword:00000001\n\"Name\"=\"first\"\n"
                    "\"Tail\"=\"t\"\n\n[HKEY_CLASSES_ROOT\\App\\Sub]\n@=\"s\"\n"),
     QStringLiteral("-m"), QStringLiteral("seed")},
    {QStringLiteral("set"), QStringLiteral("HKCR\\App"), QStringLiteral("Level"),
     QStringLiteral("dword"), QStringLiteral("2")},
    {QStringLiteral("delete"), QStringLiteral("HKCR\\App"), QStringLiteral("Name"),
     QStringLiteral("--comment"), QStringLiteral("drop name")},
    {QStringLiteral("delete"), QStringLiteral("HKCR\\App\\Sub")},
    {QStringLiteral("import"), QStringLiteral("[HKEY_CLASSES_ROOT\\App]\n\"Name\"=\"again\"\n\n"
                                              "[HKEY_CLASSES_ROOT\\Other]\n\"x\"=hex:01,02\n")},
};

} // namespace

class tst_storeHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void logListsEachWrite();
    void showIsExact_data();
    void showIsExact();
    void identicalWriteAddsNoRevision();
    void headlessImportIsRecorded();
    void rollbackRestoresEveryState();
    void rollbackOfOneKeyTouchesOnlyIt();
    void rollbackRestoresTheCaseOfNames();
    void rollbackBeyondHistoryIsRefused();
    void diffOfRevisions();
    void killedWriterKeepsStoreAndHistoryTogether();
    void retentionDropsTheOldest();
    void bulkImportHistoryIsSmall();
    void sizeBoundHolds();
    void retentionCountsAnewAfterAnotherWriter();
    void changesAreInExportOrder();
    void changeHoldsFirstAndLastState_data();
    void changeHoldsFirstAndLastState();

private:
    QTemporaryDir m_runtime;
};

void tst_storeHistory::initTestCase()
{
    QVERIFY(m_runtime.isValid());
}

void tst_storeHistory::logListsEachWrite()
{
    Story story(kStory);
    QVERIFY(story.ok);
    const QJsonArray log = logOf(story.store.path());
    QCOMPARE(log.size(), 5);
    // The log runs from newest to oldest, so these lists read backwards through kStory.
    const QStringList programs = {QStringLiteral("velreg import"), QStringLiteral("velreg delete"),
                                  QStringLiteral("velreg delete"), QStringLiteral("velreg set"),
                                  QStringLiteral("velreg import")};
    const QStringList comments = {QString(), QString(), QStringLiteral("drop name"), QString(),
                                  QStringLiteral("seed")};
    // A new key counts once together with what is below it, so revision 1 is one change though it
    // makes two keys with four values. Revision 5 has two: a value in App, which was already
    // there, and the new key Other. Deleting Sub in revision 4 also gives two, the key and its
    // default value.
    const QList<int> changes = {2, 2, 1, 1, 1};
    for (int i = 0; i < 5; ++i) {
        const QJsonObject r = log.at(i).toObject();
        QCOMPARE(r.value(QStringLiteral("revision")).toInteger(), 5 - i);
        QCOMPARE(r.value(QStringLiteral("program")).toString(), programs.at(i));
        QCOMPARE(r.value(QStringLiteral("comment")).toString(), comments.at(i));
        QCOMPARE(r.value(QStringLiteral("uid")).toInteger(), qint64(::getuid()));
        QCOMPARE(r.value(QStringLiteral("user")).toString(), myUser());
        QCOMPARE(r.value(QStringLiteral("changes")).toInteger(), changes.at(i));
        QVERIFY(r.value(QStringLiteral("time")).toString().endsWith(u'Z'));
    }
    // KEY: only the revisions that touched it or something below it.
    const QJsonArray sub = logOf(story.store.path(), {QStringLiteral("HKCR\\App\\Sub")});
    // Revision 1 made Sub as part of the new key App, so the filter has to look inside the subtree
    // of a new key. Revisions 2, 3 and 5 must be left out, although two of them changed only the
    // parent App.
    QCOMPARE(sub.size(), 2);
    QCOMPARE(sub.at(0).toObject().value(QStringLiteral("revision")).toInteger(), 4);
    QCOMPARE(sub.at(1).toObject().value(QStringLiteral("revision")).toInteger(), 1);
    const Result text = velreg({QStringLiteral("log")}, story.store.path());
    QCOMPARE(text.exitCode, 0);
    QCOMPARE(text.out.count('\n'), 5);
    QVERIFY(text.out.startsWith("5  "));
}

void tst_storeHistory::showIsExact_data()
{
    QTest::addColumn<int>("revision");
    QTest::addColumn<QString>("expected");
    // A leading plus or minus marks what was added or removed. A key line that starts with a space
    // only says where the values below it belong; the key itself stayed.
    QTest::newRow("import of new keys shows them whole")
        << 1
        << QStringLiteral("+[HKEY_CLASSES_ROOT\\App]\n+\"Level\"=dword:00000001\n"
                          "+\"Name\"=\"first\"\n+\"Tail\"=\"t\"\n+[HKEY_CLASSES_ROOT\\App\\Sub]\n"
                          "+@=\"s\"\n");
    QTest::newRow("set: old and new")
        << 2
        << QStringLiteral(" [HKEY_CLASSES_ROOT\\App]\n-\"Level\"=dword:00000001\n"
                          "+\"Level\"=dword:00000002\n");
    QTest::newRow("deleted value")
        << 3 << QStringLiteral(" [HKEY_CLASSES_ROOT\\App]\n-\"Name\"=\"first\"\n");
    QTest::newRow("deleted key with its values")
        << 4 << QStringLiteral("-[HKEY_CLASSES_ROOT\\App\\Sub]\n-@=\"s\"\n");
    QTest::newRow("import into a key that stays and a new key")
        << 5
        << QStringLiteral(" [HKEY_CLASSES_ROOT\\App]\n+\"Name\"=\"again\"\n"
                          "+[HKEY_CLASSES_ROOT\\Other]\n+\"x\"=hex:01,02\n");
}

void tst_storeHistory::showIsExact()
{
    QFETCH(int, revision);
    QFETCH(QString, expected);
    Story story(kStory);
    QVERIFY(story.ok);
    const Result r =
        velreg({QStringLiteral("show"), QString::number(revision)}, story.store.path());
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(QString::fromUtf8(r.out), expected);
}

void tst_storeHistory::identicalWriteAddsNoRevision()
{
    Story story(kStory);
    QVERIFY(story.ok);
    // The whole file is compared, so a write that changes nothing may not even record its comment
    // or raise a counter. The first command sets Level to the 2 it already has, and the second
    // imports the store's own last export.
    const QByteArray before = readAll(story.store.path());
    QCOMPARE(velreg({QStringLiteral("set"), QStringLiteral("HKCR\\App"), QStringLiteral("Level"),
                     QStringLiteral("dword"), QStringLiteral("2"), QStringLiteral("-m"),
                     QStringLiteral("same")},
                    story.store.path())
                 .exitCode,
             0);
    const QString file = writeFile(QDir(story.store.dirPath()).filePath(QStringLiteral("s.reg")),
                                   story.dumps.last());
    QCOMPARE(velreg({QStringLiteral("import"), file}, story.store.path()).exitCode, 0);
    QCOMPARE(logOf(story.store.path()).size(), 5);
    QCOMPARE(readAll(story.store.path()), before);
}

void tst_storeHistory::headlessImportIsRecorded()
{
    TempStore store;
    QVERIFY(store.Load(StandardReg()));
    clsSqliteStore::Instance().Reopen();
    const QString xml = QDir(store.dirPath()).filePath(QStringLiteral("settings.xml"));
    // The comment comes from the environment here, not from an option. The runtime folder is one
    // made for this test, which keeps the run away from that of the user's session.
    const QStringList env = {QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime.path(),
                             QStringLiteral("QT_QPA_PLATFORM="),
                             QStringLiteral("VELCONFIG_COMMENT=from the fleet")};
    QCOMPARE(Run(kVelconfig, {QStringLiteral("export"), xml}, store.path(), env).exitCode, 0);
    QByteArray document = readAll(xml);
    QVERIFY(document.contains("<m_lLogLevel>"));
    // The pattern finds the element with whatever number it holds, and the matched text is then
    // what gets replaced. Without the check above, a missing element would leave nothing to match.
    document.replace(QRegularExpression(QStringLiteral("<m_lLogLevel>\\d+</m_lLogLevel>"))
                         .match(QString::fromUtf8(document))
                         .captured(0)
                         .toUtf8(),
                     "<m_lLogLevel>3</m_lLogLevel>");
    QVERIFY(!writeFile(xml, document).isEmpty());
    // Counted after the export, so the one revision more belongs to the import alone.
    const qint64 before = logOf(store.path()).size();
    const Result r = Run(kVelconfig, {QStringLiteral("import"), xml}, store.path(), env);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QJsonArray log = logOf(store.path());
    QCOMPARE(log.size(), before + 1);
    const QJsonObject newest = log.at(0).toObject();
    QCOMPARE(newest.value(QStringLiteral("program")).toString(),
             QStringLiteral("velconfig import"));
    QCOMPARE(newest.value(QStringLiteral("comment")).toString(), QStringLiteral("from the fleet"));
    QCOMPARE(newest.value(QStringLiteral("uid")).toInteger(), qint64(::getuid()));
    const Result shown =
        velreg({QStringLiteral("show"),
                QString::number(newest.value(QStringLiteral("revision")).toInteger())},
               store.path());
    QCOMPARE(shown.exitCode, 0);
    QVERIFY2(shown.out.contains("-\"LogLevel\"=dword:00000002\n+\"LogLevel\"=dword:00000003\n"),
             shown.out.constData());
}

void tst_storeHistory::rollbackRestoresEveryState()
{
    Story story(kStory);
    QVERIFY(story.ok);
    const QString path = story.store.path();
    // To every earlier revision and back to the newest, each time exactly.
    for (int rev = 1; rev <= 4; ++rev) {
        const Result r = velreg({QStringLiteral("rollback"), QString::number(rev),
                                 QStringLiteral("-m"), QStringLiteral("test")},
                                path);
        QVERIFY2(r.exitCode == 0, qPrintable(r.err));
        QCOMPARE(dump(path), story.dumps.at(rev - 1));
        QCOMPARE(velreg({QStringLiteral("rollback"), QStringLiteral("5")}, path).exitCode, 0);
        QCOMPARE(dump(path), story.dumps.at(4));
    }
    const QJsonObject newest = logOf(path).at(0).toObject();
    QCOMPARE(newest.value(QStringLiteral("program")).toString(), QStringLiteral("velreg rollback"));
    // Back to before the first write: an empty store.
    QCOMPARE(velreg({QStringLiteral("rollback"), QStringLiteral("0")}, path).exitCode, 0);
    QCOMPARE(dump(path), (kHeader + QStringLiteral("[HKEY_CLASSES_ROOT]\n\n")).toUtf8());
}

void tst_storeHistory::rollbackOfOneKeyTouchesOnlyIt()
{
    Story story(kStory);
    QVERIFY(story.ok);
    const QString path = story.store.path();
    QCOMPARE(
        velreg({QStringLiteral("rollback"), QStringLiteral("1"), QStringLiteral("HKCR\\App\\Sub")},
               path)
            .exitCode,
        0);
    const QByteArray now = dump(path);
    // Sub is back as it was; App's values and Other stay as revision 5 left them.
    QVERIFY(now.contains("[HKEY_CLASSES_ROOT\\App\\Sub]\n@=\"s\""));
    QVERIFY(now.contains("\"Name\"=\"again\""));
    QVERIFY(now.contains("[HKEY_CLASSES_ROOT\\Other]"));
    QVERIFY(now.contains("\"Level\"=dword:00000002"));
    // As the sixth write, the rollback is revision 6, and it lists nothing but the key that was
    // named.
    const Result shown = velreg({QStringLiteral("show"), QStringLiteral("6")}, path);
    QCOMPARE(QString::fromUtf8(shown.out),
             QStringLiteral("+[HKEY_CLASSES_ROOT\\App\\Sub]\n+@=\"s\"\n"));
}

// A key made again in other case, with values in another order, comes back as it was.
void tst_storeHistory::rollbackRestoresTheCaseOfNames()
{
    Story story({{QStringLiteral("import"),
                  QStringLiteral("[HKEY_CLASSES_ROOT\\Case]\n\"a\"=\"1\"\n\"b\"=\"2\"\n\n"
                                 "[HKEY_CLASSES_ROOT\\Case\\Sub]\n@=\"s\"\n")},
                 {QStringLiteral("delete"), QStringLiteral("HKCR\\Case")},
                 {QStringLiteral("import"),
                  QStringLiteral("[HKEY_CLASSES_ROOT\\CASE\\SUB]\n\"B\"=\"2\"\n\"A\"=\"1\"\n")}});
    QVERIFY(story.ok);
    const QString path = story.store.path();
    // The store starts at revision 3, so the steps are 3 to 1, 1 to 2, 2 to 3 and again 3 to 1.
    // Key names match without regard to case, so going from CASE to Case meets a key that is
    // already there, and its spelling has to change as well as its values. The rollbacks add
    // revisions from 4 on, which leaves the numbers 1 to 3 valid.
    for (const int rev : {1, 2, 3, 1}) {
        QCOMPARE(velreg({QStringLiteral("rollback"), QString::number(rev)}, path).exitCode, 0);
        QCOMPARE(dump(path), story.dumps.at(rev - 1));
    }
}

void tst_storeHistory::rollbackBeyondHistoryIsRefused()
{
    Story story(kStory);
    QVERIFY(story.ok);
    const QString path = story.store.path();
    QCOMPARE(velreg({QStringLiteral("history-limit"), QStringLiteral("2")}, path).exitCode, 0);
    QCOMPARE(velreg({QStringLiteral("set"), QStringLiteral("HKCR\\App"), QStringLiteral("Level"),
                     QStringLiteral("dword"), QStringLiteral("9")},
                    path)
                 .exitCode,
             0);
    QCOMPARE(logOf(path).size(), 2);
    const QByteArray before = readAll(path);
    // Going back to 3 means undoing revision 4 and what came after it. The write of Level is
    // revision 6 at the earliest, so the two that are kept begin at 5 or later and 4 is gone.
    const Result r = velreg({QStringLiteral("rollback"), QStringLiteral("3")}, path);
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.contains(QStringLiteral("older than the kept history")), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("nothing was written")), qPrintable(r.err));
    QCOMPARE(readAll(path), before);
    const Result future = velreg({QStringLiteral("rollback"), QStringLiteral("99")}, path);
    QCOMPARE(future.exitCode, 1);
    QCOMPARE(readAll(path), before);
}

void tst_storeHistory::diffOfRevisions()
{
    Story story(kStory);
    QVERIFY(story.ok);
    const QString path = story.store.path();
    // The exit code follows the usual diff tool: 0 for equal, 1 for different. A single revision
    // is compared with the store as it is now, which is still the state of revision 5.
    Result r = velreg({QStringLiteral("diff"), QStringLiteral("@5")}, path);
    QCOMPARE(r.exitCode, 0);
    QVERIFY(r.out.isEmpty());
    // The first revision is the plus side and the second the minus side, so this prints what turns
    // 1 into 2. With one argument, as in the next command, the current store is the minus side:
    // Other gets a minus because revision 3 did not have it.
    r = velreg({QStringLiteral("diff"), QStringLiteral("@2"), QStringLiteral("@1")}, path);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QString::fromUtf8(r.out),
             QStringLiteral(" [HKEY_CLASSES_ROOT\\App]\n-\"Level\"=dword:00000001\n"
                            "+\"Level\"=dword:00000002\n"));
    r = velreg({QStringLiteral("diff"), QStringLiteral("@3")}, path);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QString::fromUtf8(r.out),
             QStringLiteral(" [HKEY_CLASSES_ROOT\\App]\n-\"Name\"=\"again\"\n"
                            "+[HKEY_CLASSES_ROOT\\App\\Sub]\n+@=\"s\"\n"
                            "-[HKEY_CLASSES_ROOT\\Other]\n-\"x\"=hex:01,02\n"));
}

// Killed at write points of an import: the store and its history agree each time.
void tst_storeHistory::killedWriterKeepsStoreAndHistoryTogether()
{
    TempStore store;
    QString text = kHeader;
    for (int i = 0; i < 300; ++i)
        text += QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\{%1}]\n@=\"%2\"\n\"T\"=\"%3\"\n")
                    .arg(i, 8, 10, QLatin1Char('0'))
                    .arg(QString(200, u'o'))
                    .arg(i);
    const QString oldFile =
        writeFile(QDir(store.dirPath()).filePath(QStringLiteral("old.reg")), text.toUtf8());
    // replace changes text in place, so the old file has to be written before this. The value T is
    // the same in both files, which leaves one changed value per key and so the 300 changes
    // expected below.
    const QString newFile =
        writeFile(QDir(store.dirPath()).filePath(QStringLiteral("new.reg")),
                  text.replace(QString(200, u'o'), QString(200, u'n')).toUtf8());
    QCOMPARE(velreg({QStringLiteral("import"), oldFile}, store.path()).exitCode, 0);
    const QByteArray oldDump = dump(store.path());
    const QString original = QDir(store.dirPath()).filePath(QStringLiteral("original.db"));
    QVERIFY(QFile::copy(store.path(), original));
    int killed = 0;
    // Twenty kill points: 1, 4, 7 up to 58. Store and journal are both reset for each, since a
    // journal left by the last kill does not belong to the fresh copy.
    for (int n = 1; n < 60; n += 3) {
        QFile::remove(store.path());
        QFile::remove(store.path() + QStringLiteral("-journal"));
        QVERIFY(QFile::copy(original, store.path()));
        const Result r =
            Run(kVelreg, {QStringLiteral("import"), newFile}, store.path(),
                Faults(kFaults, store.path(), {QStringLiteral("VEL_FAULT_KILL_AFTER=%1").arg(n)}));
        killed += r.killed ? 1 : 0;
        QVERIFY2(r.killed || r.exitCode == 0, qPrintable(r.err));
        const QByteArray after = dump(store.path());
        const QJsonArray log = logOf(store.path());
        // Content and log must tell the same story: the old content goes with the one revision of
        // the first import, any other content with a second one. A mixed state would fail in the
        // second branch, where a rollback to 1 has to bring back the old dump exactly.
        if (after == oldDump) {
            QCOMPARE(log.size(), 1);
        } else {
            QCOMPARE(log.size(), 2);
            QCOMPARE(log.at(0).toObject().value(QStringLiteral("changes")).toInteger(), 300);
            // The revision undoes exactly what the write did.
            QCOMPARE(velreg({QStringLiteral("diff"), QStringLiteral("@1")}, store.path()).exitCode,
                     1);
            QCOMPARE(
                velreg({QStringLiteral("rollback"), QStringLiteral("1")}, store.path()).exitCode,
                0);
            QCOMPARE(dump(store.path()), oldDump);
        }
    }
    QVERIFY(killed > 0);
}

void tst_storeHistory::retentionDropsTheOldest()
{
    TempStore store;
    clsSqliteStore &s = clsSqliteStore::Instance();
    s.SetWriter(QStringLiteral("tst_storeHistory"));
    QString error;
    // i runs from 0 to 1000 and differs at each step, since an identical write would add no
    // revision. That makes one revision more than the 1000 kept when no limit is set, so revision
    // 1 drops out and 2 to 1001 stay.
    for (int i = 0; i < 1001; ++i)
        QVERIFY(clsRegFile::SetValue(QStringLiteral("HKEY_CLASSES_ROOT\\Count"),
                                     QStringLiteral("n"), REG_DWORD,
                                     QByteArray(reinterpret_cast<const char *>(&i), 4), &error));
    std::vector<clsStoreHistory::Revision> revisions;
    QCOMPARE(clsStoreHistory::Revisions(&revisions), 0);
    QCOMPARE(revisions.size(), size_t(1000));
    QCOMPARE(revisions.front().rev, 1001);
    QCOMPARE(revisions.back().rev, 2);
    QCOMPARE(revisions.front().program, QStringLiteral("tst_storeHistory"));
    clsStoreHistory::Tree tree;
    // The state after a revision is reached by undoing the later ones. State 0 would need revision
    // 1, which is gone, while state 1 needs 2 to 1001, which are still there.
    QCOMPARE(clsStoreHistory::StateAfter(0, QString(), &tree, &error), ERROR_FILE_NOT_FOUND);
    QVERIFY(error.contains(QStringLiteral("older than the kept history")));
    QCOMPARE(clsStoreHistory::StateAfter(1, QString(), &tree, &error), 0);
    // The back end is one instance for the whole process, so the writer's name is cleared for the
    // tests that follow.
    s.SetWriter(QString());
}

// A bulk import of new keys below a key that exists records next to nothing per key.
void tst_storeHistory::bulkImportHistoryIsSmall()
{
    TempStore store;
    QVERIFY(store.Load(QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID]\n")));
    QString text = kHeader;
    for (int i = 0; i < 20000; ++i) {
        // The closing bracket is left off so that the same text can begin both the class key and
        // its InprocServer32 subkey. i is written as eight hex digits, so 19999 gives
        // {00004e1f-0000-4000-8000-00000000abcd}.
        const QString key = QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\{%1-0000-4000-8000-"
                                           "00000000abcd}")
                                .arg(i, 8, 16, QLatin1Char('0'));
        text += key + QStringLiteral("]\n@=\"Class %1\"\n\n").arg(i) + key +
                QStringLiteral("\\InprocServer32]\n@=\"/usr/lib/vel/class%1.so\"\n"
                               "\"ThreadingModel\"=\"Both\"\n\n")
                    .arg(i);
    }
    QString error;
    QVERIFY2(clsRegFile::Import(text.toUtf8(), &error), qPrintable(error));
    std::vector<clsStoreHistory::Revision> revisions;
    QCOMPARE(clsStoreHistory::Revisions(&revisions), 0);
    // The import makes 40000 keys but counts 20000 changes, because a subkey made together with
    // its parent belongs to the parent's change.
    QCOMPARE(revisions.front().changes, 20000);
    const qint64 storeBytes = QFileInfo(store.path()).size();
    QVERIFY2(revisions.front().bytes * 10 < storeBytes,
             qPrintable(QStringLiteral("%1 of %2").arg(revisions.front().bytes).arg(storeBytes)));
}

void tst_storeHistory::sizeBoundHolds()
{
    TempStore store;
    // The count limit of 1000 is out of reach here, so only the bound of 64 KiB can drop
    // revisions. Setting the limits on a new store takes revision 1, and the six imports get 2 to
    // 7.
    QCOMPARE(clsStoreHistory::SetLimits(1000, 64 * 1024), 0);
    QString error;
    for (int round = 0; round < 6; ++round) {
        // The hash input is round * 1000 + i with i below 300, so rounds never share one: round 2
        // uses 2000 to 2299. A repeated input would leave the value unchanged and record less
        // history.
        QString text;
        // Random-looking data that does not pack: each import about 30 KiB of history.
        for (int i = 0; i < 300; ++i)
            text += QStringLiteral("[HKEY_CLASSES_ROOT\\K%1]\n\"v\"=hex:%2\n")
                        .arg(i)
                        .arg(QString::fromLatin1(
                            QCryptographicHash::hash(QByteArray::number(round * 1000 + i),
                                                     QCryptographicHash::Sha256)
                                .toHex(',')));
        QVERIFY2(store.Load(text, &error), qPrintable(error));
    }
    std::vector<clsStoreHistory::Revision> revisions;
    QCOMPARE(clsStoreHistory::Revisions(&revisions), 0);
    qint64 total = 0;
    for (const auto &r : revisions)
        total += r.bytes;
    QVERIFY2(revisions.size() < 7, qPrintable(QString::number(revisions.size())));
    // The second condition leaves room for a single revision that is larger than the bound by
    // itself.
    QVERIFY2(total <= 64 * 1024 || revisions.size() == 1, qPrintable(QString::number(total)));
    QCOMPARE(revisions.front().rev, 7);
}

// A writer that does not keep the history's counts (an earlier version) recorded a revision and
// pruned older ones: the next write counts anew instead of dropping what the bound keeps.
void tst_storeHistory::retentionCountsAnewAfterAnotherWriter()
{
    TempStore store;
    QCOMPARE(clsStoreHistory::SetLimits(3, 0), 0);
    QString error;
    // Setting the limits took revision 1 and these writes take 2 to 4, so the limit of 3 drops
    // revision 1. The size limit of 0 does not drop any, as three revisions are still kept at the
    // end.
    for (int i = 0; i < 3; ++i)
        QVERIFY(clsRegFile::SetValue(QStringLiteral("HKEY_CLASSES_ROOT\\Count"),
                                     QStringLiteral("n"), REG_DWORD,
                                     QByteArray(reinterpret_cast<const char *>(&i), 4), &error));
    clsSqliteStore::Instance().Reopen();
    // The first statement copies revision 4 as 5 under another program name. The second then finds
    // 5 as the highest and deletes what is below 4, so two revisions remain where three were
    // counted before. The last one raises ChangeCounter, so the file does not look unchanged since
    // the last write made here.
    QVERIFY(StoreFileExecute(
        store.path(),
        {"INSERT INTO reghistory SELECT rev + 1, time, uid, user, 'an earlier velreg', comment,"
         " changes, bytes, data FROM reghistory WHERE rev=(SELECT max(rev) FROM reghistory)",
         "DELETE FROM reghistory WHERE rev<(SELECT max(rev) - 1 FROM reghistory)",
         "UPDATE regmeta SET value=value+1 WHERE name='ChangeCounter'"}));
    QVERIFY(clsRegFile::SetValue(QStringLiteral("HKEY_CLASSES_ROOT\\Count"), QStringLiteral("n"),
                                 REG_DWORD, QByteArray(4, '\x09'), &error));
    std::vector<clsStoreHistory::Revision> revisions;
    QCOMPARE(clsStoreHistory::Revisions(&revisions), 0);
    // Revision 6 joins 4 and 5 to make exactly three. Working from the outdated count of three,
    // the write would have dropped 4 as one too many.
    QCOMPARE(revisions.size(), size_t(3));
    QCOMPARE(revisions.at(0).rev, 6);
    QCOMPARE(revisions.at(1).program, QStringLiteral("an earlier velreg"));
    QCOMPARE(revisions.at(2).rev, 4);
}

// Within each kind, changes come in the order an export lists keys: a key's subtree right after
// it, and names compared as UTF-16 text, so U+E000 after U+10000.
void tst_storeHistory::changesAreInExportOrder()
{
    TempStore store;
    QVERIFY(store.Load(QStringLiteral("[HKEY_CLASSES_ROOT\\App]\n\"v\"=\"1\"\n")));
    // The keys are not listed in the expected order, so a result that merely follows the file
    // fails.
    QVERIFY(store.Load(QStringLiteral("[HKEY_CLASSES_ROOT\\App\\\uE000]\n\"v\"=\"2\"\n"
                                      "[HKEY_CLASSES_ROOT\\App!]\n\"v\"=\"3\"\n"
                                      "[HKEY_CLASSES_ROOT\\App\\b]\n\"v\"=\"4\"\n"
                                      "[HKEY_CLASSES_ROOT\\App\\\U00010000]\n\"v\"=\"5\"\n"
                                      "[HKEY_CLASSES_ROOT\\App\\A]\n\"v\"=\"6\"\n"
                                      "[HKEY_CLASSES_ROOT\\App]\n\"v\"=\"7\"\n")));
    clsStoreHistory::Revision revision;
    std::vector<clsStoreHistory::Change> changes;
    QCOMPARE(clsStoreHistory::Changes(2, &revision, &changes), 0);
    QStringList order;
    for (const clsStoreHistory::Change &c : changes)
        order << QString::number(c.kind) + u' ' + c.path;
    // Comparing whole paths as text would put App! before App\A, since the exclamation mark is
    // below the backslash; keeping a subtree together puts it after. U+10000 is a surrogate pair
    // that starts with D800 in UTF-16 and so comes before E000, while UTF-8 bytes would sort the
    // other way. New keys, kind 1, come before the changed value in App, kind 3.
    QCOMPARE(order,
             (QStringList{QStringLiteral("1 App\\A"), QStringLiteral("1 App\\b"),
                          QStringLiteral("1 App\\\U00010000"), QStringLiteral("1 App\\\uE000"),
                          QStringLiteral("1 App!"), QStringLiteral("3 App")}));
}

// A value's change as "path name: old -> new", each state "type:hex" with "null" for data that
// reads back null, "-" for none.
QString describe(const clsStoreHistory::Change &c)
{
    // The flag decides whether there was a value, not the data: an empty value also reads back
    // null, so judging by the data alone would make it look like no value.
    const auto state = [](bool has, quint32 type, const QByteArray &data) {
        if (!has)
            return QStringLiteral("-");
        return QString::number(type) + u':' +
               (data.isNull() ? QStringLiteral("null") : QString::fromLatin1(data.toHex()));
    };
    return c.path + u' ' + (c.name.isEmpty() ? QStringLiteral("@") : c.name) +
           QStringLiteral(": ") + state(c.hadOld, c.oldType, c.oldData) + QStringLiteral(" -> ") +
           state(c.hasNew, c.newType, c.newData);
}

void tst_storeHistory::changeHoldsFirstAndLastState_data()
{
    QTest::addColumn<QString>("write");
    QTest::addColumn<QStringList>("expected");
    // A hex value without bytes is type 3 with no data, while an empty string is type 1 with one
    // zero byte that ends it. A dword is kept low byte first, so 1 shows as 01000000.
    QTest::newRow("empty default value gets data")
        << QStringLiteral("[HKEY_CLASSES_ROOT\\App]\n@=hex:05\n")
        << QStringList{QStringLiteral("App @: 3:null -> 3:05")};
    QTest::newRow("empty default value deleted")
        << QStringLiteral("[HKEY_CLASSES_ROOT\\App]\n@=-\n")
        << QStringList{QStringLiteral("App @: 3:null -> -")};
    // One change comes out, from 1 to 3. The 2 in between was overwritten within the same import
    // and does not appear.
    QTest::newRow("value set twice: from the first state to the last")
        << QStringLiteral("[HKEY_CLASSES_ROOT\\App]\n\"Level\"=dword:00000002\n"
                          "\"Level\"=dword:00000003\n")
        << QStringList{QStringLiteral("App Level: 4:01000000 -> 4:03000000")};
    // The text names Sub first, yet App leads the result, as it would in an export.
    QTest::newRow("values of two keys, each once")
        << QStringLiteral("[HKEY_CLASSES_ROOT\\App\\Sub]\n\"s\"=\"\"\n"
                          "[HKEY_CLASSES_ROOT\\App]\n\"Level\"=-\n")
        << QStringList{QStringLiteral("App Level: 4:01000000 -> -"),
                       QStringLiteral("App\\Sub s: 3:null -> 1:00")};
}

void tst_storeHistory::changeHoldsFirstAndLastState()
{
    QFETCH(QString, write);
    QFETCH(QStringList, expected);
    TempStore store;
    // This load is revision 1 and gives the starting values that the rows name, two of them empty.
    // The write under test is revision 2, the one read back below.
    QVERIFY(store.Load(QStringLiteral("[HKEY_CLASSES_ROOT\\App]\n@=hex:\n\"Level\"=dword:00000001\n"
                                      "[HKEY_CLASSES_ROOT\\App\\Sub]\n\"s\"=hex:\n")));
    QVERIFY(store.Load(write));
    clsStoreHistory::Revision revision;
    std::vector<clsStoreHistory::Change> changes;
    QCOMPARE(clsStoreHistory::Changes(2, &revision, &changes), 0);
    QStringList described;
    for (const clsStoreHistory::Change &c : changes)
        described << describe(c);
    QCOMPARE(described, expected);
}

QTEST_GUILESS_MAIN(tst_storeHistory)
#include "tst_storeHistory.moc"
