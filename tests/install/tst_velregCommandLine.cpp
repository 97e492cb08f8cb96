/*
 * Starts the velreg executable once for each row with a fresh store path and compares its exit
 * code, stdout and stderr. The rows come from options_data; options() reads an empty expected text
 * as "nothing at all" and another one as the required start of the stream. A second test checks
 * that the help text names the commands.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// velreg's manners as a shell meets them: --help, -h and --version on stdout with 0; a wrong
// command line on stderr with 2 and the usage; nothing of it touches the store.
class tst_velregCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void options_data();
    void options();
    void usageNamesEveryCommand();
};

void tst_velregCommandLine::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // Only the beginning of the usage, which the comparison by prefix allows. Rows that append it
    // to their message also prove that the usage follows the error directly.
    const QByteArray usage = "Usage: velreg import FILE";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QByteArray("velreg " VELCONFIG_VERSION_TEXT "\n") << QByteArray();
    QTest::newRow("no command") << QStringList{} << 2 << QByteArray()
                                << QByteArray("velreg: a command is missing\n" + usage);
    QTest::newRow("unknown export format")
        << QStringList{"export", "--format=ansi", "-"} << 2 << QByteArray()
        << QByteArray("velreg: unknown format \"ansi\" (utf8 or windows)\n" + usage);
    QTest::newRow("set without DATA")
        << QStringList{"set", "HKCR\\A", "N", "sz"} << 2 << QByteArray()
        << QByteArray("velreg: set needs KEY NAME TYPE DATA\n" + usage);
    // Here and in some rows below only the message itself is expected, as the start of stderr;
    // what follows it is left open.
    QTest::newRow("set with a bad type")
        << QStringList{"set", "HKCR\\A", "N", "text", "x"} << 2 << QByteArray()
        << QByteArray("velreg: set: unknown type \"text\"");
    // With --subkeys the command takes a KEY alone, so the extra NAME is an error and is not
    // ignored.
    QTest::newRow("query --subkeys with a NAME")
        << QStringList{"query", "--subkeys", "HKCR\\A", "N"} << 2 << QByteArray()
        << QByteArray("velreg: query needs KEY");
    QTest::newRow("diff without a file")
        << QStringList{"diff"} << 2 << QByteArray() << QByteArray("velreg: diff needs FILE");
    QTest::newRow("delete with three arguments")
        << QStringList{"delete", "HKCR\\A", "N", "x"} << 2 << QByteArray()
        << QByteArray("velreg: delete needs KEY");
    QTest::newRow("-v is no option") << QStringList{"-v"} << 2 << QByteArray()
                                     << QByteArray("velreg: unknown command \"-v\"\n" + usage);
}

void tst_velregCommandLine::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    // The folder exists but the store file does not. That lets the last check tell whether velreg
    // created one.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELCONFIG_STORE", dir.filePath("registry.db"));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    QProcess velreg;
    velreg.setProcessEnvironment(env);
    velreg.start(QStringLiteral(VELREG_EXE), args);
    QVERIFY(velreg.waitForFinished());
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(velreg.exitStatus(), QProcess::NormalExit);
    QCOMPARE(velreg.exitCode(), code);
    const QByteArray gotOut = velreg.readAllStandardOutput();
    const QByteArray gotErr = velreg.readAllStandardError();
    // An empty prefix would match every output, so "nothing expected" needs a comparison of its
    // own.
    if (out.isEmpty())
        QCOMPARE(gotOut, QByteArray());
    else
        QVERIFY2(gotOut.startsWith(out), gotOut.constData());
    if (err.isEmpty())
        QCOMPARE(gotErr, QByteArray());
    else
        QVERIFY2(gotErr.startsWith(err), gotErr.constData());
    // Holds for the wrong command lines as well as for --help and --version: arguments are judged
    // before the store is opened for writing.
    QVERIFY(!QFile::exists(dir.filePath("registry.db")));
}

void tst_velregCommandLine::usageNamesEveryCommand()
{
    QProcess velreg;
    velreg.start(QStringLiteral(VELREG_EXE), {QStringLiteral("--help")});
    QVERIFY(velreg.waitForFinished());
    const QByteArray usage = velreg.readAllStandardOutput();
    // "velreg " is put in front so that a word such as "set" inside other help text does not count
    // as the command.
    for (const char *command : {"import", "export", "delete", "query", "set", "diff", "check"})
        QVERIFY2(usage.contains(QByteArray("velreg ") + command), command);
}

QTEST_GUILESS_MAIN(tst_velregCommandLine)
#include "tst_velregCommandLine.moc"
