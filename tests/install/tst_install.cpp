/*
 * Installs the build once into a temporary DESTDIR and then tests that tree. initTestCase must
 * succeed first: the later tests find their files through installed(), below m_dest, and start
 * programs through run(), which hands them the environment of noDisplay() unless a test passes its
 * own. m_work holds what the tests write beside the tree: the default store, the runtime folder,
 * an export and the completion files. Tests with a table take their rows from the slot of the same
 * name ending in _data. Validators from the system are looked up by tool().
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

// "cmake --install" of this build into a temporary DESTDIR, and the installed tree as a user
// meets it: the files in their places, the programs running from there without a display, and
// the desktop entry, metainfo, man pages and completions as their own tools read them.
class tst_install : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void expectedFiles_data();
    void expectedFiles();
    void nothingOfTheBuildInstalled();
    void iconSizes();
    void programsRunFromDestdir_data();
    void programsRunFromDestdir();
    void transfersRunFromDestdir();
    void demoStoreLoadsWithoutWarnings_data();
    void demoStoreLoadsWithoutWarnings();
    void desktopEntryValidates();
    void metainfoValidates();
    void japaneseEntries_data();
    void japaneseEntries();
    void manPagesFormatWithoutWarnings_data();
    void manPagesFormatWithoutWarnings();
    void completion_data();
    void completion();
    void storeFolderFromTmpfiles();
    void packageVersionIsTheBuilds();

private:
    // The "/usr/" here has to match the --prefix given in initTestCase. The path is relative to it
    // and has no leading slash: "bin/velreg" becomes usr/bin/velreg below m_dest. Nothing is
    // checked here, so a file that was not installed shows up only when a test opens or runs it.
    QString installed(const QString &path) const { return m_dest.path() + "/usr/" + path; }
    QProcessEnvironment noDisplay() const;
    // Runs program to its end; its exit code, stdout and stderr.
    int run(const QString &program, const QStringList &args, QByteArray *out = nullptr,
            QByteArray *err = nullptr, const QProcessEnvironment &env = {}) const;
    QString tool(const char *name) const;

    QTemporaryDir m_dest;
    // Shared by all tests of a run: the registry.db in it is the store of every program started
    // with the plain noDisplay() environment, so what transfersRunFromDestdir imports stays there
    // for the tests after it.
    QTemporaryDir m_work;
};

// Qt Test calls this slot before the first test and runs none of the tests when it fails, so the
// others can rely on a complete tree.
void tst_install::initTestCase()
{
    QVERIFY(m_dest.isValid() && m_work.isValid());
    QVERIFY(QDir(m_work.path()).mkdir("runtime"));
    // Mode 0700, as the XDG base directory specification asks of a runtime folder. Qt can warn on
    // stderr about other modes, and that would break the tests that want stderr empty.
    QFile::setPermissions(m_work.filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // cmake gets an environment of its own, passed to run() as the last argument, because
    // noDisplay() does not set DESTDIR.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // CMake puts DESTDIR in front of the absolute install path: /usr/bin/velreg lands in
    // usr/bin/velreg below m_dest, and the real /usr stays untouched.
    env.insert("DESTDIR", m_dest.path());
    QByteArray out, err;
    // --prefix overrides the prefix the build was configured with, so installed() finds the files
    // whatever that was.
    const int code =
        run(QStringLiteral(VEL_CMAKE_COMMAND),
            {"--install", QStringLiteral(VEL_BUILD_DIR), "--prefix", "/usr"}, &out, &err, env);
    QVERIFY2(code == 0, (out + err).constData());
}

// The caller's environment with the store moved into m_work and the display variables taken out.
// It is built anew at each call, so a test may insert its own values into the copy, as
// demoStoreLoadsWithoutWarnings does with the store and manPagesFormatWithoutWarnings with the
// locale.
QProcessEnvironment tst_install::noDisplay() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", m_work.filePath("runtime"));
    env.insert("VELCONFIG_STORE", m_work.filePath("registry.db"));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    // A platform such as offscreen, set in the caller's shell, would let a program start that
    // otherwise needs a display, and the tests would not notice.
    env.remove("QT_QPA_PLATFORM");
    return env;
}

// Blocks until the program ends. The result is -1 when it could not be started, ran longer than
// two minutes or crashed; out and err then keep what they held before. After a normal end they are
// replaced, not appended to, so byte arrays reused over several calls hold the output of the last
// one.
int tst_install::run(const QString &program, const QStringList &args, QByteArray *out,
                     QByteArray *err, const QProcessEnvironment &env) const
{
    QProcess process;
    // The default argument is an empty environment and stands for noDisplay(). A program can
    // therefore not be given a truly empty environment through run().
    process.setProcessEnvironment(env.isEmpty() ? noDisplay() : env);
    process.start(program, args);
    // waitForFinished also returns false when the program could not be started, so a missing
    // executable takes this path and errorString() names the reason.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit) {
        qWarning() << program << args << "did not end normally:" << process.errorString();
        return -1;
    }
    // QProcess collects both streams while it waits, so reading them after the end loses nothing.
    // A null pointer means the caller does not want that stream.
    if (out)
        *out = process.readAllStandardOutput();
    if (err)
        *err = process.readAllStandardError();
    return process.exitCode();
}

// A validator the install script provides; the test fails, naming the package, without it.
QString tst_install::tool(const char *name) const
{
    const QString path = QStandardPaths::findExecutable(QLatin1String(name));
    // The warning alone fails nothing. The caller has to test the empty path, with QVERIFY or, in
    // storeFolderFromTmpfiles, with QSKIP.
    if (path.isEmpty())
        qWarning("%s is missing: scripts/install-deps installs it", name);
    return path;
}

// One row for each file, its path relative to usr as installed() wants it. The second column is
// true for the two programs in bin and false for data, which must not carry an execute bit.
void tst_install::expectedFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    QTest::newRow("velconfig") << "bin/velconfig" << true;
    QTest::newRow("velreg") << "bin/velreg" << true;
    QTest::newRow("desktop entry") << "share/applications/org.vel.VelConfig.desktop" << false;
    QTest::newRow("metainfo") << "share/metainfo/org.vel.VelConfig.metainfo.xml" << false;
    QTest::newRow("scalable icon")
        << "share/icons/hicolor/scalable/apps/org.vel.VelConfig.svg" << false;
    QTest::newRow("48x48 icon") << "share/icons/hicolor/48x48/apps/org.vel.VelConfig.png" << false;
    QTest::newRow("velconfig(1)") << "share/man/man1/velconfig.1" << false;
    QTest::newRow("velreg(1)") << "share/man/man1/velreg.1" << false;
    QTest::newRow("velconfig-helper(8)") << "share/man/man8/velconfig-helper.8" << false;
    QTest::newRow("velconfig completion") << "share/bash-completion/completions/velconfig" << false;
    QTest::newRow("velreg completion") << "share/bash-completion/completions/velreg" << false;
    QTest::newRow("tmpfiles.d") << "lib/tmpfiles.d/velconfig.conf" << false;
    QTest::newRow("helper's systemd unit")
        << "lib/systemd/system/velconfig-helper.service" << false;
    QTest::newRow("README") << "share/doc/velconfig/README.md" << false;
    QTest::newRow("LICENSE") << "share/doc/velconfig/LICENSE" << false;
    QTest::newRow("example demo store") << "share/doc/velconfig/examples/demo.reg" << false;
    QTest::newRow("example settings file") << "share/doc/velconfig/examples/settings.xml" << false;
    QTest::newRow("example unit") << "share/doc/velconfig/examples/vel.service" << false;
    QTest::newRow("example polkit rule")
        << "share/doc/velconfig/examples/50-vel-service.rules" << false;
}

void tst_install::expectedFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo file(installed(path));
    // isFile() is false for a missing file and for a folder of that name, and the message shows
    // the full path that was looked for.
    QVERIFY2(file.isFile(), qPrintable(file.filePath()));
    QVERIFY(file.size() > 0);
    // Compared in both directions: a man page installed with 0755 fails just as a program
    // installed with 0644 does.
    QCOMPARE(file.isExecutable(), executable);
    // Files installed by root have to be readable by ordinary users: 0644 passes, 0640 does not.
    QVERIFY(file.permissions() & QFileDevice::ReadOther);
}

void tst_install::nothingOfTheBuildInstalled()
{
    // Libraries, headers, tests and benchmarks stay in the build.
    QDirIterator it(m_dest.path(), QDir::Files, QDirIterator::Subdirectories);
    // The iterator lists files, not folders, so an empty folder left in the tree goes unnoticed
    // here.
    while (it.hasNext()) {
        // next() steps forward first; fileName() then belongs to the same entry. Called the other
        // way round, the name would be that of the entry before.
        const QString path = it.next();
        const QString name = it.fileName();
        QVERIFY2(!name.endsWith(".a") && !name.endsWith(".h") && !name.startsWith("tst_") &&
                     !name.startsWith("bench_") && !path.contains("/include/"),
                 qPrintable(path));
        // A file outside usr comes from an install rule with an absolute destination, which
        // --prefix does not move.
        QVERIFY2(path.startsWith(m_dest.path() + "/usr/"), qPrintable(path));
    }
}

void tst_install::iconSizes()
{
    // Each hicolor NxN folder holds a PNG of N by N pixels (the width and height of the IHDR
    // chunk), at least the 48x48 the desktop entry needs and the 64x64 and 128x128 of the
    // software centres.
    QStringList sizes;
    // The *.png filter leaves out the SVG in the scalable folder, which has no pixel size to
    // compare.
    QDirIterator it(installed("share/icons/hicolor"), {"*.png"}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // For 48x48/apps/org.vel.VelConfig.png, path() ends in 48x48/apps and the file name of
        // that is "apps".
        const QString folder = QFileInfo(QFileInfo(path).path()).fileName();
        // Sections with negative numbers count from the end: of .../hicolor/48x48/apps, section -1
        // is "apps" and section -2 is "48x48".
        const QString size = QFileInfo(path).dir().path().section('/', -2, -2);
        QCOMPARE(folder, QStringLiteral("apps"));
        QFile png(path);
        QVERIFY(png.open(QIODevice::ReadOnly));
        // 24 bytes reach just to the end of the height: 8 of signature, 4 of chunk length, 4 of
        // chunk type at offset 12, then width at 16 and height at 20.
        const QByteArray head = png.read(24);
        QVERIFY2(head.startsWith("\x89PNG\r\n\x1a\n") && head.mid(12, 4) == "IHDR",
                 qPrintable(path));
        // PNG stores its numbers with the high byte first, so the bytes 00 00 00 30 are 48 on a
        // host of either byte order.
        const quint32 width = qFromBigEndian<quint32>(head.constData() + 16);
        const quint32 height = qFromBigEndian<quint32>(head.constData() + 20);
        QCOMPARE(QStringLiteral("%1x%2").arg(width).arg(height), size);
        sizes << size;
    }
    // Further sizes are welcome as long as they match their folders; only these three must exist.
    for (const char *needed : {"48x48", "64x64", "128x128"})
        QVERIFY2(sizes.contains(QLatin1String(needed)), needed);
}

void tst_install::programsRunFromDestdir_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("starts");
    // The newline belongs to the expected text because the test compares only the start of the
    // output: without it, an expected 1.2 would also accept a program that prints 1.20.
    const QByteArray version = QByteArrayLiteral(VELCONFIG_VERSION_TEXT "\n");
    QTest::newRow("velconfig --version")
        << "velconfig" << QStringList{"--version"} << "velconfig " + version;
    QTest::newRow("velconfig --help")
        << "velconfig" << QStringList{"--help"} << QByteArray("Usage: velconfig ");
    QTest::newRow("velreg --version")
        << "velreg" << QStringList{"--version"} << "velreg " + version;
    QTest::newRow("velreg --help")
        << "velreg" << QStringList{"--help"} << QByteArray("Usage: velreg ");
}

void tst_install::programsRunFromDestdir()
{
    QFETCH(QString, program);
    QFETCH(QStringList, args);
    QFETCH(QByteArray, starts);
    QByteArray out, err;
    QCOMPARE(run(installed("bin/" + program), args, &out, &err), 0);
    // Only the start is compared, so the help text may grow below its first line without a change
    // here.
    QVERIFY2(out.startsWith(starts), out.constData());
    // An exit code of 0 is not enough: a single warning on stderr, about a missing display for
    // example, fails the row.
    QCOMPARE(err, QByteArray());
}

void tst_install::transfersRunFromDestdir()
{
    // A store seeded by the installed velreg from the installed demo, the example settings file
    // imported into it and exported again by the installed velconfig, all without a display.
    QByteArray out, err;
    // The demo has to be in the store before the settings are imported into it. This call and the
    // two after it work on the same registry.db in m_work, named by the default environment of
    // run().
    QCOMPARE(run(installed("bin/velreg"),
                 {"import", installed("share/doc/velconfig/examples/demo.reg")}, &out, &err),
             0);
    const QString example = installed("share/doc/velconfig/examples/settings.xml");
    // The imported settings equal those of the demo, so the import must leave the store as it was;
    // a value changed on the way in or out shows in the byte comparison at the end.
    QVERIFY2(run(installed("bin/velconfig"), {"import", example}, &out, &err) == 0,
             err.constData());
    const QString exported = m_work.filePath("exported.xml");
    QVERIFY2(run(installed("bin/velconfig"), {"export", exported}, &out, &err) == 0,
             err.constData());
    QFile a(example), b(exported);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    // The example is what an export of the demo store writes.
    QCOMPARE(b.readAll(), a.readAll());
}

// The files of a row are imported in their order into one store. The second column is the whole of
// stderr, newline included, not just a part to search for.
void tst_install::demoStoreLoadsWithoutWarnings_data()
{
    QTest::addColumn<QStringList>("regFiles");
    QTest::addColumn<QByteArray>("stderrText");
    QTest::newRow("demo store: nothing to warn about")
        << QStringList{QStringLiteral(VEL_SOURCE_DIR "/doc/examples/demo.reg")} << QByteArray();
    // The broken provider is added to the demo, and the export is still compared with the same
    // settings.xml: the provider is named on stderr and leaves no trace in the exported file.
    QTest::newRow("with a broken provider: named, left out")
        << QStringList{QStringLiteral(VEL_SOURCE_DIR "/doc/examples/demo.reg"),
                       QStringLiteral(VEL_SOURCE_DIR "/tests/install/broken-provider.reg")}
        << QByteArray("VelConfig: The PMXFile of the key 'Broken Provider' was not found. This "
                      "Provider is invalid.\n");
}

void tst_install::demoStoreLoadsWithoutWarnings()
{
    // The demo is the first thing ./run shows: a warning there would greet every start.
    QFETCH(QStringList, regFiles);
    QFETCH(QByteArray, stderrText);
    // A fresh store for each row. In the shared one of m_work the demo of transfersRunFromDestdir
    // and the broken provider of another row could mix.
    QTemporaryDir store;
    QVERIFY(store.isValid());
    QProcessEnvironment env = noDisplay();
    env.insert("VELCONFIG_STORE", store.filePath("registry.db"));
    QByteArray out, err;
    for (const QString &file : regFiles)
        QVERIFY2(run(installed("bin/velreg"), {"import", file}, &out, &err, env) == 0,
                 err.constData());
    const QString exported = store.filePath("exported.xml");
    // An invalid provider is a warning, not a failure: the exit code stays 0 in both rows.
    QCOMPARE(run(installed("bin/velconfig"), {"export", exported}, &out, &err, env), 0);
    QCOMPARE(err, stderrText);
    QFile a(installed("share/doc/velconfig/examples/settings.xml")), b(exported);
    QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    QCOMPARE(b.readAll(), a.readAll());
}

void tst_install::desktopEntryValidates()
{
    const QString validate = tool("desktop-file-validate");
    QVERIFY(!validate.isEmpty());
    QByteArray out, err;
    const int code =
        run(validate, {installed("share/applications/org.vel.VelConfig.desktop")}, &out, &err);
    // desktop-file-validate exits with 0 when it has only warnings or hints, so the output must be
    // empty as well.
    QVERIFY2(code == 0 && out.isEmpty() && err.isEmpty(), (out + err).constData());
}

void tst_install::metainfoValidates()
{
    // Both calls below pass --no-net, so the links in the metainfo are not fetched and the result
    // does not depend on a network.
    const QString appstreamcli = tool("appstreamcli");
    QVERIFY(!appstreamcli.isEmpty());
    QByteArray out, err;
    // The metainfo on its own, then with the desktop entry and icons it names.
    int code =
        run(appstreamcli,
            {"validate", "--no-net", installed("share/metainfo/org.vel.VelConfig.metainfo.xml")},
            &out, &err);
    // Only the exit code counts here, as appstreamcli prints a summary even on success. The output
    // serves as the failure message.
    QVERIFY2(code == 0, (out + err).constData());
    // validate-tree wants the root above usr and finds the files below it by itself, hence
    // m_dest.path() and not installed().
    code = run(appstreamcli, {"validate-tree", "--no-net", m_dest.path()}, &out, &err);
    QVERIFY2(code == 0, (out + err).constData());
}

void tst_install::japaneseEntries_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("lines"); // each a line of the file, spaces trimmed
    QTest::newRow("desktop entry")
        << "share/applications/org.vel.VelConfig.desktop"
        << QStringList{"Name[ja]=VelConfig", "GenericName[ja]=VEL エンジンの設定",
                       "Comment[ja]=VEL エンジンとそのプロバイダーのオプションを編集します"};
    // Adjacent literals are joined by the compiler, so the two pieces here are a single expected
    // line. In the file the message must stand on one line too.
    QTest::newRow("polkit action")
        << "share/polkit-1/actions/org.vel.velconfig.policy"
        << QStringList{"<message xml:lang=\"ja\">VEL エンジンとそのプロバイダーの設定を保存するには"
                       "認証が必要です。</message>"};
    QTest::newRow("metainfo")
        << "share/metainfo/org.vel.VelConfig.metainfo.xml"
        << QStringList{"<summary xml:lang=\"ja\">VEL エンジンとそのプロバイダーのオプションを編集"
                       "します</summary>",
                       "<caption xml:lang=\"ja\">エンジンのオプション</caption>"};
}

void tst_install::japaneseEntries()
{
    // What the desktop, the password dialog and software centres show a Japanese user.
    QFETCH(QString, path);
    QFETCH(QStringList, lines);
    QFile file(installed(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Whole lines are compared, not parts: "Name[ja]=VelConfig" is not satisfied by a line that
    // starts with "GenericName[ja]=". Trimming takes away only the indentation of the XML files.
    QStringList got = QString::fromUtf8(file.readAll()).split('\n');
    for (QString &line : got)
        line = line.trimmed();
    for (const QString &line : lines)
        QVERIFY2(got.contains(line), qPrintable(line));
}

void tst_install::manPagesFormatWithoutWarnings_data()
{
    QTest::addColumn<QString>("page");
    QTest::addColumn<QStringList>("words");
    QTest::newRow("velconfig(1)") << "velconfig"
                                  << QStringList{"EXIT STATUS",
                                                 "VELCONFIG_STORE",
                                                 "VELCONFIG_ENGINE",
                                                 "Shift_JIS",
                                                 "CR LF",
                                                 "/var/lib/vel/registry.db",
                                                 "EXAMPLES",
                                                 "sudo velreg import",
                                                 "/doc/velconfig/examples/demo.reg"};
    QTest::newRow("velreg(1)") << "velreg"
                               << QStringList{"EXIT STATUS", "VELCONFIG_STORE", "import", "export",
                                              "delete",      "query",           "set",    "diff",
                                              "EXAMPLES"};
    // The only page given with its suffix: the test chooses man8 by the ".8" and otherwise adds
    // ".1" and looks in man1.
    QTest::newRow("velconfig-helper(8)")
        << "velconfig-helper.8" << QStringList{"org.vel.VelConfig1", "org.vel.velconfig.save"};
}

void tst_install::manPagesFormatWithoutWarnings()
{
    QFETCH(QString, page);
    QFETCH(QStringList, words);
    const QString man = tool("man");
    QVERIFY(!man.isEmpty());
    QProcessEnvironment env = noDisplay();
    // A fixed UTF-8 locale keeps the output independent of the language and character set of the
    // machine.
    env.insert("LC_ALL", "C.UTF-8");
    // With a fixed width the lines break at the same places everywhere. That matters for words
    // with blanks, such as "sudo velreg import", which are found only when they stand on one line.
    env.insert("MANWIDTH", "80");
    QByteArray out, err;
    // -l formats the named file instead of searching the man path, so a page of the same name on
    // the machine is not picked up. "velreg" gives share/man/man1/velreg.1.
    const int code = run(man,
                         {"--warnings", "-E", "UTF-8", "-l",
                          installed(page.endsWith(".8") ? "share/man/man8/" + page
                                                        : "share/man/man1/" + page + ".1")},
                         &out, &err, env);
    // man can exit with 0 although the formatter complained; with --warnings these complaints
    // arrive on stderr, so that must be empty.
    QVERIFY2(code == 0 && err.isEmpty(), err.constData());
    for (const QString &word : words)
        QVERIFY2(out.contains(word.toUtf8()), qPrintable(word));
    // Every configured value filled in (velreg's @REV is a word of its own).
    QVERIFY2(
        !QRegularExpression(QStringLiteral("@[A-Z_]+@")).match(QString::fromUtf8(out)).hasMatch(),
        "an @VALUE@ was left");
}

// The test compares complete lists, so a row must name every word offered, in the order in which
// sort prints them. A line that ends in a blank asks for a new word; without the blank its last
// word is being completed.
void tst_install::completion_data()
{
    QTest::addColumn<QString>("line"); // the words typed, the last one being completed
    QTest::addColumn<QStringList>("offered");
    QTest::newRow("velconfig command words")
        << "velconfig " << QStringList{"--help", "--version", "export", "import"};
    QTest::newRow("velconfig ex") << "velconfig ex" << QStringList{"export"};
    QTest::newRow("velconfig --") << "velconfig --" << QStringList{"--help", "--version"};
    QTest::newRow("velconfig export FILE") << "velconfig export fi" << QStringList{"files"};
    // Both settings.xml and store.reg start with "s", but only the XML file may be offered, and
    // the command word counts in upper case too. The row for velreg import is the counterpart:
    // there only store.reg fits.
    QTest::newRow("velconfig EXPORT FILE") << "velconfig EXPORT s" << QStringList{"settings.xml"};
    QTest::newRow("velreg command words")
        << "velreg " << QStringList{"--help",   "--version",     "check",  "delete", "diff",
                                    "export",   "history-limit", "import", "log",    "query",
                                    "rollback", "salvage",       "set",    "show"};
    QTest::newRow("velreg export --")
        << "velreg export --" << QStringList{"--format=utf8", "--format=windows"};
    QTest::newRow("velreg set KEY NAME TYPE")
        << "velreg set HKCR\\A N "
        << QStringList{"binary", "dword", "expand_sz", "hex(", "multi_sz", "qword", "sz"};
    QTest::newRow("velreg import FILE") << "velreg import s" << QStringList{"store.reg"};
    QTest::newRow("velreg export FILE KEY")
        << "velreg export x.reg HKE" << QStringList{"HKEY_CLASSES_ROOT"};
    QTest::newRow("velreg import -") << "velreg import -" << QStringList{"--comment", "-m"};
    QTest::newRow("velreg history-limit -")
        << "velreg history-limit -" << QStringList{"--comment", "-m"};
    // The text after -m must not be counted as the FILE: the word being completed is still the
    // first real argument, so files are offered.
    QTest::newRow("velreg import -m TEXT FILE")
        << "velreg import -m text s" << QStringList{"store.reg"};
    QTest::newRow("velreg set --comment TEXT KEY NAME TYPE")
        << "velreg set --comment text HKCR\\A N s" << QStringList{"sz"};
    // After the option and its text, 5 is the revision and HKC the key, so root names are
    // completed, here to the short form with its backslash.
    QTest::newRow("velreg rollback -m TEXT REV KEY")
        << "velreg rollback -m text 5 HKC" << QStringList{"HKCR\\"};
}

void tst_install::completion()
{
    QFETCH(QString, line);
    QFETCH(QStringList, offered);
    const QString framework = QStringLiteral("/usr/share/bash-completion/bash_completion");
    QVERIFY2(QFile::exists(framework),
             "bash-completion is missing: scripts/install-deps installs it");
    const QString folder = m_work.filePath("completion");
    // One folder and three files to complete. other.txt has a suffix that no row expects, so
    // offering every file would show.
    QDir().mkpath(folder + "/files");
    for (const char *name : {"settings.xml", "store.reg", "other.txt"}) {
        QFile file(folder + "/" + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The first word picks both the completion file and the shell function: "velreg set ..."
    // sources the file velreg and calls _velreg.
    const QString program = line.section(' ', 0, 0);
    // Sets up by hand the variables that bash fills when Tab is pressed. "velconfig ex" gives two
    // words and COMP_CWORD 1. For "velconfig " read drops the blank at the end, so an empty word
    // is added and the index is 1 again. read -r keeps the backslash of HKCR\A.
    const QString script =
        QStringLiteral(
            "source %1; source %2; cd %3; "
            "COMP_LINE=\"$1\"; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<\"$1\"; "
            "[[ $1 == *' ' ]] && COMP_WORDS+=(''); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
            "_%4 %4; printf '%s\\n' \"${COMPREPLY[@]}\" | sort")
            .arg(framework, installed("share/bash-completion/completions/" + program), folder,
                 program);
    QByteArray out, err;
    // The second "bash" becomes $0 and the line $1, so the typed text reaches the script as data
    // and is not parsed as shell code.
    QCOMPARE(run("bash", {"-c", script, "bash", line}, &out, &err), 0);
    // With nothing to offer, printf still prints one empty line; skipping empty parts turns that
    // into an empty list.
    QStringList got = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    for (QString &word : got)
        word = word.trimmed();
    QCOMPARE(got, offered);
}

void tst_install::storeFolderFromTmpfiles()
{
    // systemd-tmpfiles makes the store's folder in the DESTDIR as it would on the machine.
    const QString tmpfiles = tool("systemd-tmpfiles");
    // A system without systemd is a valid place to build, so this tool is optional and its absence
    // skips the test instead of failing it.
    if (tmpfiles.isEmpty())
        QSKIP("systemd-tmpfiles is not installed (no systemd here)");
    QByteArray out, err;
    const QString conf = installed("lib/tmpfiles.d/velconfig.conf");
    // --root puts the configured paths below m_dest, and naming the file keeps systemd-tmpfiles
    // from applying the other configuration of the machine.
    QVERIFY2(run(tmpfiles, {"--create", "--root=" + m_dest.path(), conf}, &out, &err) == 0,
             err.constData());
    struct stat st = {};
    QCOMPARE(::stat(QFile::encodeName(m_dest.path() + "/var/lib/vel").constData(), &st), 0);
    QVERIFY(S_ISDIR(st.st_mode));
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type:
    // 040755 becomes 0755, while a setgid folder with 02755 would fail.
    QCOMPARE(st.st_mode & 07777, mode_t(0755));
    // Only root can hand files to another user. In an ordinary run the folder belongs to the
    // caller, so its owner says nothing.
    if (::geteuid() == 0)
        QCOMPARE(st.st_uid, uid_t(0));
}

void tst_install::packageVersionIsTheBuilds()
{
    // The Debian package takes its version from debian/changelog, the programs theirs from
    // CMake: a release that bumps one must bump the other.
    QFile changelog(QStringLiteral(VEL_SOURCE_DIR "/debian/changelog"));
    QVERIFY(changelog.open(QIODevice::ReadOnly));
    // debian/changelog has the newest entry on top, so its first line carries the version of the
    // package.
    const QByteArray first = changelog.readLine();
    // The closing bracket makes the match exact: for 1.2 neither "velconfig (1.20) " nor
    // "velconfig (1.2-1) " passes.
    QVERIFY2(first.startsWith("velconfig (" VELCONFIG_VERSION_TEXT ") "), first.constData());
}

// Runs the slots with a QCoreApplication, so the test itself needs no display either. The moc file
// is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_install)
#include "tst_install.moc"
