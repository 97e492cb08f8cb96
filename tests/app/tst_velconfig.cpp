#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The real program, started as administrators and scripts start it.
class tst_velconfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void unknownCommandEndsWithOne();
    void secondCopy();
    void headlessStderrWithoutRuntimeFolder();
    void usageErrorOpensNoWindow_data();
    void usageErrorOpensNoWindow();

private:
    QProcessEnvironment environment() const;
    QProcess *start(const QString &program, const QStringList &args);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_velconfig::init()
{
    // Replacing the pointer destroys the previous test's QTemporaryDir, which deletes its folder,
    // so no store or export file carries over.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir("runtime"));
    // The XDG rules want this directory open to its owner alone, and Qt warns on stderr otherwise,
    // which would upset the exact comparison in secondCopy().
    QFile::setPermissions(m_dir->filePath("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QProcessEnvironment tst_velconfig::environment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", m_dir->filePath("runtime"));
    env.insert("VELCONFIG_STORE", m_dir->filePath("registry.db"));
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM"); // a headless run must find its own way without a display
    return env;
}

QProcess *tst_velconfig::start(const QString &program, const QStringList &args)
{
    // The test object owns the process, so callers must not delete it.
    auto *process = new QProcess(this);
    process->setProcessEnvironment(environment());
    process->start(program, args);
    return process;
}

void tst_velconfig::unknownCommandEndsWithOne()
{
    QProcess *run = start(QStringLiteral(VELCONFIG_EXE), {"copy", m_dir->filePath("a.xml")});
    QVERIFY(run->waitForFinished());
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->exitCode(), 1);
    QVERIFY(run->readAllStandardError().contains(
        "velconfig: unknown command \"copy\" (use export FILE or import FILE)\n"));
    QVERIFY(!QFile::exists(m_dir->filePath("a.xml")));
}

void tst_velconfig::secondCopy()
{
    QProcess *holder = start(QStringLiteral(VELINSTANCE_HELPER), {});
    // Waits until the helper reports the lock as taken; otherwise the next process could start
    // first and take it.
    QVERIFY(holder->waitForReadyRead());
    QCOMPARE(holder->readAll().trimmed(), QByteArray("held"));

    // Interactive: ends at once with 0, showing nothing (it would need a display to show).
    QProcess *interactive = start(QStringLiteral(VELCONFIG_EXE), {});
    QVERIFY(interactive->waitForFinished());
    QCOMPARE(interactive->exitCode(), 0);
    QCOMPARE(interactive->readAllStandardError(), QByteArray());

    // Headless: the export never ran, so it must not report success.
    const QString file = m_dir->filePath("out.xml");
    QProcess *headless = start(QStringLiteral(VELCONFIG_EXE), {"export", file});
    QVERIFY(headless->waitForFinished());
    QCOMPARE(headless->exitCode(), 1);
    QCOMPARE(headless->readAllStandardError(),
             ("velconfig: export to " + file + " failed: another copy of VelConfig is running\n")
                 .toLocal8Bit());
    QVERIFY(!QFile::exists(file));

    // End of input makes the helper's fread() return 0, so it leaves main() by itself.
    holder->closeWriteChannel();
    QVERIFY(holder->waitForFinished());
}

void tst_velconfig::headlessStderrWithoutRuntimeFolder()
{
    // As from cron or su: no XDG_RUNTIME_DIR. Scripts read only the program's own lines.
    auto *run = new QProcess(this);
    QProcessEnvironment env = environment();
    env.remove("XDG_RUNTIME_DIR");
    // The folder Qt falls back to then lies in TMPDIR: the test's own, not one that every run
    // of the suite (and the user's own copy) shares.
    env.insert("TMPDIR", m_dir->path());
    run->setProcessEnvironment(env);
    run->start(QStringLiteral(VELCONFIG_EXE), {"copy", m_dir->filePath("a.xml")});
    QVERIFY(run->waitForFinished());
    QCOMPARE(run->exitCode(), 1);
    const QByteArray err = run->readAllStandardError();
    QVERIFY(err.contains("velconfig: unknown command \"copy\""));
    for (const QByteArray &line : err.trimmed().split('\n'))
        QVERIFY2(line.startsWith("velconfig: ") || line.startsWith("VelConfig: "), err.constData());
}

void tst_velconfig::usageErrorOpensNoWindow_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("firstLine");
    QTest::newRow("export without a file")
        << QStringList{"export"} << QByteArray("velconfig: \"export\" needs a FILE\n");
    QTest::newRow("import without a file")
        << QStringList{"import"} << QByteArray("velconfig: \"import\" needs a FILE\n");
    QTest::newRow("export with an empty file")
        << QStringList{"export", ""} << QByteArray("velconfig: \"export\" needs a FILE\n");
    QTest::newRow("--bogus") << QStringList{"--bogus"}
                             << QByteArray("velconfig: unknown option \"--bogus\"\n");
}

void tst_velconfig::usageErrorOpensNoWindow()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, firstLine);
    // A platform that can show a window, as when a script runs in a desktop session: a window
    // would keep the process alive, and the wait below would end unfinished.
    auto *run = new QProcess(this);
    QProcessEnvironment env = environment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    run->setProcessEnvironment(env);
    run->start(QStringLiteral(VELCONFIG_EXE), args);
    QVERIFY(run->waitForFinished());
    QCOMPARE(run->exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->exitCode(), 1);
    QCOMPARE(run->readAllStandardError(), firstLine +
                                              "Usage: velconfig [export FILE | import FILE]\n"
                                              "Try \"velconfig --help\" for more.\n");
    QCOMPARE(run->readAllStandardOutput(), QByteArray());
    QVERIFY(!QFile::exists(m_dir->filePath("registry.db")));
}

QTEST_GUILESS_MAIN(tst_velconfig)
#include "tst_velconfig.moc"
