/*
 * Runs velreg as a child process on a throwaway store and checks its exit code, stdout, stderr,
 * log and the bytes of the store file. Each test function makes its own TempStore and seeds it
 * with one revision before the call under test, so rows cannot affect one another. Whether a call
 * wrote something is judged from outside, by comparing file hashes and, for history-limit, also
 * the number of log entries before and after.
 */
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "StoreProcess.h"
#include "TempStore.h"

using namespace StoreProcess;

// velreg's commands of the store's history as a user meets them: what they print, what they
// refuse, and what they write.
namespace {

const QString kVelreg = QStringLiteral(VELREG_PATH);

// Run puts the store path into the child's VELCONFIG_STORE, so the process under test opens the
// same file that the test hashes.
Result velreg(const QStringList &args, const QString &store)
{
    return Run(kVelreg, args, store);
}

// Entries come newest first: the tests find the seed at the highest index. A log call that fails
// gives an empty array, the same as a history without entries.
QJsonArray logOf(const QString &store)
{
    const Result r = velreg({QStringLiteral("log"), QStringLiteral("--json")}, store);
    return r.exitCode == 0 ? QJsonDocument::fromJson(r.out).array() : QJsonArray();
}

// A store with one real revision: a value set with the comment.
bool seed(const TempStore &store, const QString &comment = QStringLiteral("seed"))
{
    // The comment travels as one process argument with no shell in between, so its quotes, line
    // breaks and escape characters need no quoting here.
    return velreg({QStringLiteral("set"), QStringLiteral("HKCR\\App"), QStringLiteral("Level"),
                   QStringLiteral("dword"), QStringLiteral("1"), QStringLiteral("-m"), comment},
                  store.path())
               .exitCode == 0;
}

} // namespace

// Qt Test runs the private slots in the order declared and pairs a test with its table by name:
// historyLimit() runs once for every row of historyLimit_data().
class tst_velregHistory : public QObject
{
    Q_OBJECT

private slots:
    void historyLimit_data();
    void historyLimit();
    void repeatedLimitKeepsTheHistory();
    void logShowsOneLinePerRevision_data();
    void logShowsOneLinePerRevision();
    void commandLineMistakes_data();
    void commandLineMistakes();
};

void tst_velregHistory::historyLimit_data()
{
    QTest::addColumn<QStringList>("before"); // history-limit set first ({}: none)
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("written");   // a revision was added, the file changed
    QTest::addColumn<QString>("limits"); // history-limit's answer afterwards
    QTest::addColumn<QString>("err");

    // Ends at the bracket so that rows with different limits can share it; the first row spells
    // out the rest of the message.
    const QString unchanged = QStringLiteral("velreg: history-limit: unchanged (");
    const QString refused = QStringLiteral("velreg: history-limit needs REVISIONS (1 or more)");
    QTest::newRow("the count it has -> nothing written")
        << QStringList{"5"} << QStringList{"5"} << 0 << false << "revisions 5\nbytes auto\n"
        << unchanged + "revisions 5, bytes auto): nothing was written\n";
    QTest::newRow("the count and auto it has -> nothing written")
        << QStringList{"5"} << QStringList{"5", "auto"} << 0 << false << "revisions 5\nbytes auto\n"
        << unchanged;
    QTest::newRow("the count and bytes it has -> nothing written")
        << QStringList{"5", "100000"} << QStringList{"5", "100000"} << 0 << false
        << "revisions 5\nbytes 100000\n"
        << unchanged;
    // With no limit set first, the store already answers 1000 and auto, so naming the default
    // explicitly is no change either.
    QTest::newRow("the default count -> nothing written")
        << QStringList{} << QStringList{"1000"} << 0 << false << "revisions 1000\nbytes auto\n"
        << unchanged;
    QTest::newRow("another count -> recorded")
        << QStringList{"5"} << QStringList{"6"} << 0 << true << "revisions 6\nbytes auto\n"
        << "";
    // The count stays 5 and just the bytes differ: a difference in one of the two limits is enough
    // for a revision.
    QTest::newRow("other bytes -> recorded") << QStringList{"5"} << QStringList{"5", "100000"} << 0
                                             << true << "revisions 5\nbytes 100000\n"
                                             << "";
    QTest::newRow("auto after bytes -> recorded")
        << QStringList{"5", "100000"} << QStringList{"5", "auto"} << 0 << true
        << "revisions 5\nbytes auto\n"
        << "";
    // Starting from 100000 rather than auto shows that -1 is not taken as another way to say auto:
    // the limit must still read 100000 afterwards.
    QTest::newRow("bytes -1 -> refused as 0 is")
        << QStringList{"5", "100000"} << QStringList{"5", "-1"} << 2 << false
        << "revisions 5\nbytes 100000\n"
        << refused;
    QTest::newRow("bytes 0 -> refused")
        << QStringList{"5"} << QStringList{"5", "0"} << 2 << false << "revisions 5\nbytes auto\n"
        << refused;
    // The expected message is the one about REVISIONS, so -5 has to be handled as a bad count and
    // not as an unknown option.
    QTest::newRow("revisions -5 -> refused")
        << QStringList{"5"} << QStringList{"-5"} << 2 << false << "revisions 5\nbytes auto\n"
        << refused;
}

void tst_velregHistory::historyLimit()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(bool, written);
    QFETCH(QString, limits);
    QFETCH(QString, err);

    TempStore store;
    QVERIFY(seed(store));
    if (!before.isEmpty())
        QCOMPARE(
            velreg(QStringList{QStringLiteral("history-limit")} + before, store.path()).exitCode,
            0);
    // Measured after the preparing call, whose own revision must not count. With 5 set first and
    // then 6, the log goes from 2 entries to 3, which still fits the limit.
    const qsizetype revisions = logOf(store.path()).size();
    const QByteArray hash = FileHash(store.path());

    const Result r = velreg(QStringList{QStringLiteral("history-limit")} + args, store.path());
    QCOMPARE(r.exitCode, exitCode);
    // An empty err demands a silent stderr; startsWith alone would accept any output for an empty
    // prefix.
    QVERIFY2(err.isEmpty() ? r.err.isEmpty() : r.err.startsWith(err), qPrintable(r.err));
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(logOf(store.path()).size(), revisions + (written ? 1 : 0));
    // Checks both directions: a recorded change must alter the file, and an unchanged or refused
    // one must leave every byte alone. The log call just before is covered too, as reading must
    // not write.
    QCOMPARE(FileHash(store.path()) != hash, written);
    const Result now = velreg({QStringLiteral("history-limit")}, store.path());
    QCOMPARE(QString::fromUtf8(now.out), limits);
}

// Five calls with a limit of five used to leave nothing of the real history.
void tst_velregHistory::repeatedLimitKeepsTheHistory()
{
    TempStore store;
    QVERIFY(seed(store));
    // Six calls exceed the limit of five, so if each added a revision, the seed would be pushed
    // out of the history.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(
            velreg({QStringLiteral("history-limit"), QStringLiteral("5")}, store.path()).exitCode,
            0);
    const QJsonArray log = logOf(store.path());
    QCOMPARE(log.size(), 2); // the seed and the one change of the limit
    QCOMPARE(log.at(1).toObject().value(QStringLiteral("comment")).toString(),
             QStringLiteral("seed"));
}

void tst_velregHistory::logShowsOneLinePerRevision_data()
{
    QTest::addColumn<QString>("comment");
    QTest::addColumn<QString>("shown"); // between the quotes of the text line

    QTest::newRow("plain") << "ticket 4711"
                           << "ticket 4711";
    QTest::newRow("Japanese stays") << "局の設定"
                                    << "局の設定";
    QTest::newRow("line break -> \\n") << "a\nb"
                                       << "a\\nb";
    QTest::newRow("CR and tab -> \\r \\t") << "a\r\tb"
                                           << "a\\r\\tb";
    QTest::newRow("terminal escape -> \\x1b") << "\x1b[31mred\x1b[0m"
                                              << "\\x1b[31mred\\x1b[0m";
    // U+009B is two bytes in UTF-8 but must show as the single \x9b, so escaping works on
    // characters, not on encoded bytes.
    QTest::newRow("DEL and C1 control -> \\x7f \\x9b") << "a\x7f\u009b"
                                                       << "a\\x7f\\x9b";
    QTest::newRow("right-to-left override -> \\u202e") << "a\u202eb"
                                                       << "a\\u202eb";
    // Doubling the backslash keeps a typed \x apart from an escape that velreg produced.
    QTest::newRow("quote and backslash escaped") << "say \"C:\\x\""
                                                 << "say \\\"C:\\\\x\\\"";
}

void tst_velregHistory::logShowsOneLinePerRevision()
{
    QFETCH(QString, comment);
    QFETCH(QString, shown);

    TempStore store;
    QVERIFY(seed(store, comment));
    const Result r = velreg({QStringLiteral("log")}, store.path());
    QCOMPARE(r.exitCode, 0);
    const QString text = QString::fromUtf8(r.out);
    // The only line break allowed is the one ending the entry; a raw one from the comment would
    // make the count 2.
    QCOMPARE(text.count(u'\n'), 1);
    QVERIFY2(text.contains(QStringLiteral("  velreg set  \"") + shown +
                           QStringLiteral("\"  1 change\n")),
             qPrintable(text));
    // The final line break is cut off first because isPrint() is false for it. Format characters
    // such as U+202E fail here as well, while Japanese text passes.
    for (const QChar c : text.chopped(1))
        QVERIFY2(c.isPrint(), qPrintable(text));
    // The JSON form keeps the comment as it was given.
    QCOMPARE(logOf(store.path()).at(0).toObject().value(QStringLiteral("comment")).toString(),
             comment);
}

void tst_velregHistory::commandLineMistakes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err"); // the first line

    QTest::newRow("log -m TEXT")
        << QStringList{"log", "-m", "x"}
        << "velreg: log takes no comment (-m is for the writing commands: import, delete, set, "
           "rollback and history-limit)";
    // The message names the option in the form the user typed, without the joined value: --comment
    // here, -m in the row above.
    QTest::newRow("log --comment=TEXT KEY")
        << QStringList{"log", "--comment=x", "HKCR\\App"}
        << "velreg: log takes no comment (--comment is for the writing commands: import, "
           "delete, set, rollback and history-limit)";
    QTest::newRow("show --comment TEXT REV")
        << QStringList{"show", "--comment", "x", "1"}
        << "velreg: show takes no comment (--comment is for the writing commands: import, "
           "delete, set, rollback and history-limit)";
    QTest::newRow("log with two keys")
        << QStringList{"log", "HKCR\\A", "HKCR\\B"} << "velreg: log takes at most one KEY";
    QTest::newRow("show without REV")
        << QStringList{"show"} << "velreg: show needs one REV (a revision number)";
    QTest::newRow("diff @abc")
        << QStringList{"diff", "@abc"}
        << "velreg: @abc is not a revision number (@REV, REV as velreg log lists it), nor a file";
    // @1 is the seed's revision and therefore valid, so the message must pick out the second
    // argument.
    QTest::newRow("diff @1 @abc")
        << QStringList{"diff", "@1", "@abc"}
        << "velreg: @abc is not a revision number (@REV, REV as velreg log lists it), nor a file";
    QTest::newRow("diff @-1")
        << QStringList{"diff", "@-1"}
        << "velreg: @-1 is not a revision number (@REV, REV as velreg log lists it), nor a file";
}

void tst_velregHistory::commandLineMistakes()
{
    QFETCH(QStringList, args);
    QFETCH(QString, err);

    TempStore store;
    QVERIFY(seed(store));
    const QByteArray hash = FileHash(store.path());
    const Result r = velreg(args, store.path());
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(r.err.section(u'\n', 0, 0), err);
    // The leading line break requires the usage text to start on a line of its own after the
    // message.
    QVERIFY2(r.err.contains(QStringLiteral("\nUsage: velreg ")), qPrintable(r.err));
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(FileHash(store.path()), hash);
}

// Needs no display, as the tests run with a QCoreApplication. The moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_velregHistory)
#include "tst_velregHistory.moc"
