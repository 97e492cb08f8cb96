/*
 * Runs the velreg executable once per table row and compares its exit code, standard output and
 * standard error with what the row expects. options_data() fills the table, and Qt Test then calls
 * options() once for each row, where QFETCH picks up the columns by name. The store path points
 * into a fresh temporary directory, so a run that created the store would leave a file for the
 * last check to find.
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
};

void tst_velregCommandLine::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    const QByteArray usage = "Usage: velreg import FILE";
    QTest::newRow("--help") << QStringList{"--help"} << 0 << usage << QByteArray();
    QTest::newRow("-h") << QStringList{"-h"} << 0 << usage << QByteArray();
    QTest::newRow("--version") << QStringList{"--version"} << 0
                               << QByteArray("velreg " VELCONFIG_VERSION_TEXT "\n") << QByteArray();
    // Expected texts are prefixes: usage holds just the first words of the help, so this row asks
    // for the message, a newline and then the start of the usage.
    QTest::newRow("no command") << QStringList{} << 2 << QByteArray()
                                << QByteArray("velreg: a command is missing\n" + usage);
    QTest::newRow("-v is no option") << QStringList{"-v"} << 2 << QByteArray()
                                     << QByteArray("velreg: unknown command \"-v\"\n" + usage);
}

void tst_velregCommandLine::options()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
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
    // exitCode() means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(velreg.exitStatus(), QProcess::NormalExit);
    QCOMPARE(velreg.exitCode(), code);
    const QByteArray gotOut = velreg.readAllStandardOutput();
    const QByteArray gotErr = velreg.readAllStandardError();
    // Every byte array starts with an empty one, so startsWith() alone would let unexpected output
    // through; an empty column therefore demands an empty stream.
    if (out.isEmpty())
        QCOMPARE(gotOut, QByteArray());
    else
        QVERIFY2(gotOut.startsWith(out), gotOut.constData());
    if (err.isEmpty())
        QCOMPARE(gotErr, QByteArray());
    else
        QVERIFY2(gotErr.startsWith(err), gotErr.constData());
    QVERIFY(!QFile::exists(dir.filePath("registry.db")));
}

QTEST_GUILESS_MAIN(tst_velregCommandLine)
#include "tst_velregCommandLine.moc"
