/*
 * Checks how the arguments are divided between Qt, the information options and the program's own
 * words, and when a window counts as possible. The first half calls the modCommandLine functions
 * directly with lists and hand-built environments. The second half starts the built executable
 * through run() and judges its exit status, output streams and files. init() gives each data row a
 * fresh folder, and noDisplay() points the runtime folder and the store of a started program into
 * it, so neither the desktop session nor an earlier row can change a result.
 */
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "TempStore.h"
#include "modCommandLine.h"

// The manners around the tokenizer: --help and --version, Qt's own options, no display. The
// functions on their own, then the real program as a shell starts it.
class tst_modCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void toolkitOptionsAreQts_data();
    void toolkitOptionsAreQts();
    void toolkitOptionValues();
    void infoOptions_data();
    void infoOptions();
    void canShowWindow_data();
    void canShowWindow();

    void programAnswersInfoOptions_data();
    void programAnswersInfoOptions();
    void programWithoutDisplay_data();
    void programWithoutDisplay();
    void programTransferAfterQtOptions();

private:
    QProcessEnvironment noDisplay() const;
    QProcess *run(const QStringList &args, const QProcessEnvironment &env);

    // Assigning a new folder in init() destroys the previous QTemporaryDir, which deletes that
    // folder with all it holds.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// QtTest calls this before each data row too, and skips the row if a check in here fails.
void tst_modCommandLine::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir("runtime"));
    // A runtime folder is meant for its owner alone. Qt can warn on standard error about other
    // permissions, and the program tests below compare that stream exactly.
    QFile::setPermissions(m_dir->filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Each row gives the arguments as typed and what must be left, in order, once Qt's options and
// their values are taken out.
void tst_modCommandLine::toolkitOptionsAreQts_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("rest");
    QTest::newRow("-style NAME") << QStringList{"-style", "fusion"} << QStringList{};
    // "-style" takes the next argument as its value, so "fusion" goes with it and only the
    // transfer words remain.
    QTest::newRow("-style NAME before a transfer")
        << QStringList{"-style", "fusion", "export", "a.xml"} << QStringList{"export", "a.xml"};
    QTest::newRow("-style=NAME") << QStringList{"-style=fusion", "import", "a.xml"}
                                 << QStringList{"import", "a.xml"};
    QTest::newRow("two dashes like one")
        << QStringList{"--style", "fusion", "--reverse", "export", "a.xml"}
        << QStringList{"export", "a.xml"};
    QTest::newRow("-platform, -display, -session around the words")
        << QStringList{"-platform", "offscreen", "export",   "a.xml",
                       "-display",  ":1",        "-session", "s1"}
        << QStringList{"export", "a.xml"};
    // The argument after a leading transfer word is its file, even if it is spelled like one of
    // Qt's options.
    QTest::newRow("the file after export: a file named -reverse")
        << QStringList{"export", "-reverse"} << QStringList{"export", "-reverse"};
    // The word counts in capitals too: "-style fusion" goes, "-platform" stays as the file of
    // IMPORT, and "-reverse", now past the file, is removed as a flag.
    QTest::newRow("the file after IMPORT: a file named -platform")
        << QStringList{"-style", "fusion", "IMPORT", "-platform", "-reverse"}
        << QStringList{"IMPORT", "-platform"};
    // The "--" itself is dropped and what follows is kept unread, so "-x.xml" survives here and
    // "-style" survives in the next row.
    QTest::newRow("-- ends the options")
        << QStringList{"export", "--", "-x.xml"} << QStringList{"export", "-x.xml"};
    QTest::newRow("-- before the words")
        << QStringList{"-reverse", "--", "-style", "x"} << QStringList{"-style", "x"};
    // Here "export" is the second word, so it opens no transfer and does not protect "-reverse" as
    // a file name.
    QTest::newRow("no file after the word: options stay Qt's")
        << QStringList{"a", "export", "-reverse"} << QStringList{"a", "export"};
    QTest::newRow("window options")
        << QStringList{"-qwindowgeometry", "640x480", "-qwindowtitle", "T", "-qwindowicon", "i",
                       "-geometry",        "1x1",     "-title",        "T", "-name",        "n",
                       "-stylesheet",      "x.qss"}
        << QStringList{};
    QTest::newRow("flags") << QStringList{"-reverse", "-widgetcount", "-nograb",
                                          "-dograb",  "-testability", "x"}
                           << QStringList{"x"};
    // An option may carry its value after "=" within one argument, as "-qmljsdebugger=port:1"
    // does; then the next argument, here "export", must not be consumed.
    QTest::newRow("plugin options")
        << QStringList{"-platformpluginpath",   "/p",     "-platformtheme", "t", "-plugin", "evdev",
                       "-qmljsdebugger=port:1", "export", "a.xml"}
        << QStringList{"export", "a.xml"};
    // Qt leaves "-style" without a value alone; the tokenizer then sees it as a word.
    QTest::newRow("-style last has no value")
        << QStringList{"export", "-style"} << QStringList{"export", "-style"};
    // Unlike "-style" above, a closing "-platform" disappears although no value follows it.
    QTest::newRow("-platform last is taken anyway")
        << QStringList{"export", "a.xml", "-platform"} << QStringList{"export", "a.xml"};
    // Names are compared with their case, and a lone dash, an argument with a blank and an empty
    // argument all pass through unchanged.
    QTest::newRow("not Qt's: kept") << QStringList{"-STYLE", "-x", "-", "a b", ""}
                                    << QStringList{"-STYLE", "-x", "-", "a b", ""};
    QTest::newRow("--help is ours")
        << QStringList{"-style", "fusion", "--help"} << QStringList{"--help"};
}

void tst_modCommandLine::toolkitOptionsAreQts()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, rest);
    QCOMPARE(modCommandLine::WithoutToolkitOptions(args), rest);
}

// The optional second parameter collects the platform and display values that were removed.
// "--display" with two dashes fills the same field as "-display".
void tst_modCommandLine::toolkitOptionValues()
{
    modCommandLine::clsToolkitOptions taken;
    modCommandLine::WithoutToolkitOptions(
        {"-platform", "xcb", "--display", ":7", "-platform", "offscreen"}, &taken);
    QCOMPARE(taken.m_strPlatform, QStringLiteral("offscreen")); // the last one, as Qt
    QCOMPARE(taken.m_strDisplay, QStringLiteral(":7"));

    modCommandLine::clsToolkitOptions none;
    // A "-display" at the end has no value to give, so both fields must stay empty.
    modCommandLine::WithoutToolkitOptions({"export", "a.xml", "-display"}, &none);
    QVERIFY(none.m_strPlatform.isEmpty());
    QVERIFY(none.m_strDisplay.isEmpty());
}

// An empty starts column means that the arguments ask for no information text.
void tst_modCommandLine::infoOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("starts");
    QTest::newRow("--help") << QStringList{"--help"} << "Usage: velconfig ";
    QTest::newRow("-h") << QStringList{"-h"} << "Usage: velconfig ";
    QTest::newRow("--help with more") << QStringList{"--help", "export"} << "Usage: velconfig ";
    // Built from the version macros, so a new version number needs no edit here.
    QTest::newRow("--version") << QStringList{"--version"}
                               << QStringLiteral("velconfig %1.%2.%3\n")
                                      .arg(VELCONFIG_VERSION_MAJOR)
                                      .arg(VELCONFIG_VERSION_MINOR)
                                      .arg(VELCONFIG_VERSION_PATCH);
    QTest::newRow("none") << QStringList{} << QString();
    // The file of a transfer may have any name.
    QTest::newRow("a file named --help") << QStringList{"export", "--help"} << QString();
    // The spelling must match exactly: "-help" with one dash and "-v" get no answer.
    QTest::newRow("-help is no option") << QStringList{"-help"} << QString();
    QTest::newRow("-v is no option") << QStringList{"-v"} << QString();
}

void tst_modCommandLine::infoOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, starts);
    // The help says which engine would be registered, as an administrator may not know.
    qputenv("VELCONFIG_ENGINE", "/srv/vel engine/VEL");
    const QString text = modCommandLine::InfoOptionText(args);
    // Unset before the first check, because a failing check returns from the function at once and
    // would leave the variable set for the tests that follow.
    qunsetenv("VELCONFIG_ENGINE");
    // Every string starts with an empty one, so the rows that expect no answer need an exact
    // comparison instead of the prefix check.
    if (starts.isEmpty())
        QCOMPARE(text, QString());
    else
        QVERIFY2(text.startsWith(starts) && text.endsWith(QLatin1Char('\n')), qPrintable(text));
    // value(0) yields an empty string for an empty list, so the "none" row passes by without an
    // index out of range. The word looked for doubles as the failure message.
    if (args.value(0) == u"--help")
        for (const char *word :
             {"export FILE", "import FILE", "VELCONFIG_STORE", "VELCONFIG_ENGINE", "-style",
              "velconfig(1)", "(now /srv/vel engine/VEL)\n"})
            QVERIFY2(text.contains(QLatin1String(word)), word);
}

// The first rows name no platform, so a display variable, "-display" or a socket decides. The
// later rows name one, and then only what that platform needs counts.
void tst_modCommandLine::canShowWindow_data()
{
    QTest::addColumn<QString>("platformOption");
    QTest::addColumn<QString>("displayOption");
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<bool>("wayland0"); // a wayland-0 socket in the runtime folder
    QTest::addColumn<bool>("can");

    QTest::newRow("nothing set") << ""
                                 << "" << QStringList{} << false << false;
    QTest::newRow("DISPLAY") << ""
                             << "" << QStringList{"DISPLAY=:0"} << false << true;
    // A variable that is set but empty counts like one that is not set.
    QTest::newRow("DISPLAY empty") << ""
                                   << "" << QStringList{"DISPLAY="} << false << false;
    QTest::newRow("WAYLAND_DISPLAY")
        << ""
        << "" << QStringList{"WAYLAND_DISPLAY=wayland-1"} << false << true;
    QTest::newRow("wayland-0 in the runtime folder") << ""
                                                     << "" << QStringList{} << true << true;
    QTest::newRow("-display") << ""
                              << ":3" << QStringList{} << false << true;
    QTest::newRow("offscreen") << ""
                               << "" << QStringList{"QT_QPA_PLATFORM=offscreen"} << false << true;
    // Only the part before the colon names the platform; vnc needs no display, so the answer is
    // true.
    QTest::newRow("vnc with options")
        << ""
        << "" << QStringList{"QT_QPA_PLATFORM=vnc:size=800x600"} << false << true;
    // A Wayland display does not help when xcb is demanded, and in the next row an X display does
    // not help wayland.
    QTest::newRow("xcb without DISPLAY")
        << ""
        << "" << QStringList{"QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY=wayland-0"} << false << false;
    QTest::newRow("wayland without a compositor")
        << ""
        << "" << QStringList{"QT_QPA_PLATFORM=wayland", "DISPLAY=:0"} << false << false;
    QTest::newRow("wayland-egl with WAYLAND_DISPLAY")
        << ""
        << "" << QStringList{"QT_QPA_PLATFORM=wayland-egl", "WAYLAND_DISPLAY=w"} << false << true;
    // One usable entry in the list is enough: wayland and xcb have no display here, but offscreen
    // needs none. Without it, the next row is false.
    QTest::newRow("a list falls back to offscreen")
        << ""
        << "" << QStringList{"QT_QPA_PLATFORM=wayland;xcb;offscreen"} << false << true;
    QTest::newRow("a list of display platforms")
        << ""
        << "" << QStringList{"QT_QPA_PLATFORM=wayland;xcb"} << false << false;
    // The option replaces the variable: xcb is asked for, DISPLAY is not set, and the offscreen of
    // the environment no longer counts.
    QTest::newRow("-platform beats QT_QPA_PLATFORM")
        << "xcb"
        << "" << QStringList{"QT_QPA_PLATFORM=offscreen"} << false << false;
    QTest::newRow("-platform offscreen") << "offscreen"
                                         << "" << QStringList{} << false << true;
}

void tst_modCommandLine::canShowWindow()
{
    QFETCH(QString, platformOption);
    QFETCH(QString, displayOption);
    QFETCH(QStringList, environment);
    QFETCH(bool, wayland0);
    QFETCH(bool, can);

    // Starts empty instead of copying the process environment, so the display variables of the
    // machine running the test have no influence.
    QProcessEnvironment env;
    env.insert("XDG_RUNTIME_DIR", m_dir->filePath("runtime"));
    // Splits at the first "=" only: "QT_QPA_PLATFORM=vnc:size=800x600" becomes the name
    // QT_QPA_PLATFORM and the value "vnc:size=800x600".
    for (const QString &entry : environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    if (wayland0) {
        // An ordinary empty file under the socket's name is enough for this row, so the expected
        // answer rests on the name being there and not on a connection.
        QFile socket(m_dir->filePath("runtime/wayland-0"));
        QVERIFY(socket.open(QIODevice::WriteOnly));
    }
    modCommandLine::clsToolkitOptions options;
    options.m_strPlatform = platformOption;
    options.m_strDisplay = displayOption;
    QCOMPARE(modCommandLine::CanShowWindow(options, env), can);
}

// Copies the system environment so that the program still finds what it needs to start, then takes
// away each way to a display. The private runtime folder holds no wayland-0 socket and the store
// path leads to the test's own folder.
QProcessEnvironment tst_modCommandLine::noDisplay() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", m_dir->filePath("runtime"));
    env.insert("VELCONFIG_STORE", m_dir->filePath("registry.db"));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // Names an already open connection, which the Wayland client library uses ahead of
    // WAYLAND_DISPLAY.
    env.remove("WAYLAND_SOCKET");
    env.remove("QT_QPA_PLATFORM");
    return env;
}

// Blocks until the program ends, or for QProcess's default of 30 seconds. The test object owns the
// process, so callers do not delete it. Reading a stream empties its buffer, so each output can be
// read only once.
QProcess *tst_modCommandLine::run(const QStringList &args, const QProcessEnvironment &env)
{
    auto *process = new QProcess(this);
    process->setProcessEnvironment(env);
    // The arguments go as a list without a shell, so a path with a blank arrives as one argument.
    process->start(QStringLiteral(VELCONFIG_EXE), args);
    process->waitForFinished();
    return process;
}

void tst_modCommandLine::programAnswersInfoOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("starts");
    QTest::newRow("--help") << QStringList{"--help"} << QByteArray("Usage: velconfig ");
    QTest::newRow("-h") << QStringList{"-h"} << QByteArray("Usage: velconfig ");
    // Only the major number is fixed here: a new minor or patch number leaves this row valid, a
    // new major number does not.
    QTest::newRow("--version") << QStringList{"--version"} << QByteArray("velconfig 1.");
    QTest::newRow("Qt option, then --version")
        << QStringList{"-style", "fusion", "--version"} << QByteArray("velconfig 1.");
}

void tst_modCommandLine::programAnswersInfoOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, starts);
    // Without a display, and with one that does not exist: no window is ever tried.
    for (const bool bDisplay : {false, true}) {
        QProcessEnvironment env = noDisplay();
        if (bDisplay)
            env.insert("DISPLAY", ":97");
        QProcess *p = run(args, env);
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        QCOMPARE(p->exitCode(), 0);
        QVERIFY(p->readAllStandardOutput().startsWith(starts));
        // A complaint from Qt about the display would show up here, even if the answer itself were
        // right.
        QCOMPARE(p->readAllStandardError(), QByteArray());
    }
}

// The reason column holds the bracketed part of the message, which tells a display that is not set
// from one that cannot be reached.
void tst_modCommandLine::programWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("display"); // DISPLAY, unset when empty
    QTest::addColumn<QByteArray>("reason");
    const QByteArray unset = "(no DISPLAY or WAYLAND_DISPLAY that Qt can use)";
    QTest::newRow("no arguments") << QStringList{} << "" << unset;
    // A transfer word without one FILE is a usage error instead (tst_velconfig).
    QTest::newRow("one word") << QStringList{"a.xml"} << "" << unset;
    QTest::newRow("three words") << QStringList{"a", "b.xml", "extra"} << "" << unset;
    QTest::newRow("only Qt options") << QStringList{"-style", "fusion", "-reverse"} << "" << unset;
    // Set, but nothing answers there (an SSH session's forwarding gone): Qt would abort.
    QTest::newRow("a display that is not there")
        << QStringList{} << ":4097" << QByteArray("(could not connect to display :4097)");
    // The option beats the variable, so the message must name :4098 and not :0.
    QTest::newRow("-display that is not there")
        << QStringList{"-display", ":4098"} << ":0"
        << QByteArray("(could not connect to display :4098)");
}

void tst_modCommandLine::programWithoutDisplay()
{
    QFETCH(QStringList, args);
    QFETCH(QString, display);
    QFETCH(QByteArray, reason);
    QProcessEnvironment env = noDisplay();
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    QProcess *p = run(args, env);
    QCOMPARE(p->exitStatus(), QProcess::NormalExit); // never an abort
    QCOMPARE(p->exitCode(), 1);
    QCOMPARE(p->readAllStandardOutput(), QByteArray());
    const QByteArray err = p->readAllStandardError();
    // One newline means the message is a single line and that Qt added no line of its own.
    QCOMPARE(err.count('\n'), 1);
    QVERIFY2(err.startsWith("velconfig: no display to show the window on " + reason) &&
                 err.endsWith("without a window run \"velconfig export FILE\" or \"velconfig "
                              "import FILE\"\n"),
             err.constData());
    QVERIFY(!QFile::exists(m_dir->filePath("a.xml")));
}

void tst_modCommandLine::programTransferAfterQtOptions()
{
    // Qt's options around the words leave exactly two: a transfer, not a window.
    TempStore store;
    QVERIFY(store.Load(QStringLiteral(R"(
        [HKEY_CLASSES_ROOT\CLSID\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\Option]
        "Priority"=dword:00000002
        "LogType"=dword:00000001
    )")));
    QProcessEnvironment env = noDisplay();
    // Replaces the store path set by noDisplay() with the store filled above.
    env.insert("VELCONFIG_STORE", store.path());
    const QString file = m_dir->filePath("out file.xml");
    // The file place is already taken by the path, so the closing "-reverse" is Qt's again and is
    // removed.
    QProcess *p = run({"-style", "fusion", "export", file, "-reverse"}, env);
    QCOMPARE(p->exitStatus(), QProcess::NormalExit);
    QVERIFY2(p->exitCode() == 0, p->readAllStandardError().constData());
    QFile out(file);
    QVERIFY(out.open(QIODevice::ReadOnly));
    const QByteArray text = out.readAll();
    QVERIFY(text.startsWith("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"));
    // The dword 00000002 loaded above comes back as 2, which shows that the value went from the
    // store through the started program into the file.
    QVERIFY(text.contains("<m_lPriority>2</m_lPriority>"));
}

// Creates only a QCoreApplication, so this test runs without a display itself; the started program
// is a process of its own.
QTEST_GUILESS_MAIN(tst_modCommandLine)
#include "tst_modCommandLine.moc"
