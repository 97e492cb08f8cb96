// The built programs read and write the settings whole: an export taken while another program
// rewrites the store describes a state the store really held, and an import that is killed or
// fails part-way leaves the store exactly as it was or exactly as the file says.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramRun.h"
#include "StoreProcess.h"

namespace {

// Both states use this count, so one state written over the other replaces the same keys and value
// names and leaves nothing of the earlier one. A larger number makes an import longer and so
// widens the span in which a reader or a kill can meet it half done.
constexpr int kProviders = 100;

// The engine and kProviders providers, every value marked with the state's letter.
QByteArray storeState(char state)
{
    // The letter goes into the log path, the parameter and the PMX path. For 'B' and provider 7
    // they become /var/log/B.log, B7 and /opt/B.xml.
    const QByteArray s(1, state);
    // Numbers cannot carry the letter, so this flag marks them: state A has Priority 1 and Enabled
    // ffffffff, state B has 0 for both. A text that mixes the states therefore matches neither
    // reference.
    const bool b = state == 'B';
    QByteArray text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option]\r\n"
        "\"Priority\"=dword:0000000" +
        QByteArray(b ? "0" : "1") +
        "\r\n\"LogType\"=dword:00000004\r\n\"LogLevel\"=dword:00000002\r\n"
        "\"LocaleID\"=dword:00000409\r\n\"LogTxtFile\"=\"/var/log/" +
        s + ".log\"\r\n\"Preload\"=dword:00000000\r\n\"PMXFile\"=\"\"\r\n\r\n";
    for (int i = 0; i < kProviders; ++i) {
        // Padding to twelve digits fills the last group of the class id: provider 7 gets
        // 000000000007. The count stays below that width, so the ids are distinct and well formed.
        const QByteArray id = QByteArray::number(i).rightJustified(12, '0');
        const QByteArray key = "[HKEY_CLASSES_ROOT\\CLSID\\{a0000000-0000-4000-8000-" + id + "}";
        text += key + "\\VersionIndependentProgID]\r\n@=\"Test.P" + QByteArray::number(i) +
                "\"\r\n\r\n";
        // The closing bracket is added here and not in key, because the same prefix serves two
        // subkeys: the program id above and the settings here.
        text += key + "\\VEL Provider]\r\n@=\"Provider " + QByteArray::number(i) +
                "\"\r\n\"Enabled\"=dword:" + (b ? "00000000" : "ffffffff") +
                "\r\n\"Writable\"=dword:00000000\r\n\"BindCmds\"=dword:00000000\r\n"
                "\"BindExec\"=dword:00000000\r\n\"RunAsLocal\"=dword:00000000\r\n"
                "\"LocaleID\"=dword:00000409\r\n\"Parameter\"=\"" +
                s + QByteArray::number(i) + "\"\r\n\"PMXFile\"=\"/opt/" + s + ".xml\"\r\n\r\n";
    }
    return text;
}

// Class registrations that are no providers: they make the discovery walk take a while, the
// time in which a read that is not one snapshot would see another program's write.
QByteArray otherClasses(int count)
{
    // These ids start with b0000000 and those of storeState() with a0000000, so the two sets
    // cannot overlap and both fit in one store.
    QByteArray text = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int i = 0; i < count; ++i)
        text += "[HKEY_CLASSES_ROOT\\CLSID\\{b0000000-0000-4000-8000-" +
                QByteArray::number(i).rightJustified(12, '0') +
                "}\\InprocServer32]\r\n@=\"x\"\r\n\r\n";
    return text;
}

} // namespace

// The tests drive velreg and velconfig as separate processes on one registry.db in a temporary
// folder. Reference texts are taken first, while nothing else runs; the store is then disturbed,
// and what is read back must equal one reference byte for byte. The import tests share
// prepareImport(), which has to run before resetStore() and faultyImport(), since it makes the
// a.db and b.xml they use.
class tst_settingsWhole : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void exportsDuringWritesAreWholeStates();
    void killedImportLeavesOldOrNew();
    // Qt Test pairs this with failingImportLeavesOld() through the _data suffix, so renaming one
    // means renaming the other. The order of the declarations does not matter for that.
    void failingImportLeavesOld_data();
    void concurrentImportsLeaveOneWholeState();
    void failingImportLeavesOld();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // velconfig and velreg both get this environment, so what one writes to registry.db the other
    // reads, and the user's own store stays out of the test.
    QProcessEnvironment env() const
    {
        return HeadlessEnvironment(path(QStringLiteral("registry.db")),
                                   path(QStringLiteral("runtime")));
    }
    Run velconfig(const QStringList &args) const
    {
        return RunProgram(QStringLiteral(VELCONFIG_BIN), args, env(), m_dir->path());
    }
    Run velreg(const QStringList &args) const
    {
        return RunProgram(QStringLiteral(VELREG_BIN), args, env(), m_dir->path());
    }
    bool writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile file(path(name));
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(bytes) == bytes.size();
    }
    // A file that cannot be opened gives an empty array. The export test first checks that its
    // reference for state A is not empty, so that a missing file cannot pass as that state.
    QByteArray exported(const QString &name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The store in state A, and the settings file of state B with the dumps of both.
    bool prepareImport();
    // The "-" sends the export to standard output, so the whole store comes back as text without a
    // file in between. Two dumps can then be compared directly.
    QByteArray dump() const { return velreg({QStringLiteral("export"), QStringLiteral("-")}).out; }
    // A fresh copy of state A as the store.
    bool resetStore() const
    {
        // QFile::copy() does not overwrite an existing file, so the old store has to go first. The
        // result of the removal is not needed: if the file is still there, the copy fails and the
        // caller sees false.
        QFile::remove(path(QStringLiteral("registry.db")));
        return QFile::copy(path(QStringLiteral("a.db")), path(QStringLiteral("registry.db")));
    }
    StoreProcess::Result faultyImport(const QStringList &settings) const
    {
        const QString store = path(QStringLiteral("registry.db"));
        // The settings are NAME=value strings that choose the fault, for example
        // VEL_FAULT_KILL_AFTER=4. The runtime folder is appended below, so that this run uses the
        // same one as those made through env().
        QStringList environment =
            StoreProcess::Faults(QStringLiteral(STOREFAULT_PATH), store, settings);
        environment << QStringLiteral("XDG_RUNTIME_DIR=") + path(QStringLiteral("runtime"));
        return StoreProcess::Run(QStringLiteral(VELCONFIG_BIN),
                                 {QStringLiteral("import"), path(QStringLiteral("b.xml"))}, store,
                                 environment);
    }

    // Replaced in init(). Assigning the new folder destroys the old QTemporaryDir, which removes
    // its folder with the store and files of the test before.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Both dumps are filled by prepareImport() and are empty until then. They are the two allowed
    // outcomes of an import of b.xml over state A.
    QByteArray m_dumpA;
    QByteArray m_dumpB;
};

void tst_settingsWhole::init()
{
    // Qt Test calls init() before each test function and before each data row, so no store, count
    // file or export is carried over from one to the next.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("runtime")));
    // A runtime directory is by the XDG convention open to its owner alone, hence read, write and
    // enter for the owner and nothing for others.
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void tst_settingsWhole::exportsDuringWritesAreWholeStates()
{
    QVERIFY(writeFile(QStringLiteral("a.reg"), storeState('A')));
    QVERIFY(writeFile(QStringLiteral("b.reg"), storeState('B')));
    // The extra classes go in before either reference is exported, so both references and the
    // exports made during the writes come from a store that holds them.
    QVERIFY(writeFile(QStringLiteral("classes.reg"), otherClasses(5000)));
    QCOMPARE(velreg({QStringLiteral("import"), path(QStringLiteral("classes.reg"))}).exitCode, 0);
    QCOMPARE(velreg({QStringLiteral("import"), path(QStringLiteral("a.reg"))}).exitCode, 0);
    QCOMPARE(velconfig({QStringLiteral("export"), path(QStringLiteral("a.xml"))}).exitCode, 0);
    QCOMPARE(velreg({QStringLiteral("import"), path(QStringLiteral("b.reg"))}).exitCode, 0);
    QCOMPARE(velconfig({QStringLiteral("export"), path(QStringLiteral("b.xml"))}).exitCode, 0);
    const QByteArray stateA = exported(QStringLiteral("a.xml"));
    const QByteArray stateB = exported(QStringLiteral("b.xml"));
    // If the two references were equal, the comparison in the loop could not tell a mixed export
    // from a whole one.
    QVERIFY(!stateA.isEmpty() && stateA != stateB);

    // Another program turns the store from one whole state into the other, again and again.
    QProcess writer;
    writer.setProcessEnvironment(env());
    writer.start(
        QStringLiteral(STORE_ALTERNATOR_BIN),
        {path(QStringLiteral("a.reg")), path(QStringLiteral("b.reg")), QStringLiteral("100000")});
    // The writer prints its ready line after reading both files and just before its first import.
    // Waiting for that output keeps the exports from running before there is anything to race
    // with.
    QVERIFY(writer.waitForStarted() && writer.waitForReadyRead());

    QSet<QByteArray> seen;
    // The writer is given 100000 rounds, which is 200000 imports, so that it outlasts these 20
    // exports. If it is found stopped the loop ends early, as further exports would meet no
    // writes.
    for (int i = 0; i < 20 && writer.state() == QProcess::Running; ++i) {
        const QString name = QStringLiteral("during-%1.xml").arg(i);
        const Run r = velconfig({QStringLiteral("export"), path(name)});
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QByteArray text = exported(name);
        QVERIFY2(text == stateA || text == stateB, qPrintable(name));
        seen.insert(text);
    }
    writer.kill();
    // kill() does not wait. The process has to be gone before its QProcess is destroyed and before
    // the folder it writes in is removed.
    writer.waitForFinished();
    // Guards against a loop that never ran, which would otherwise pass without one comparison. It
    // asks for one state seen, not both, since which ones turn up depends on timing.
    QVERIFY(!seen.isEmpty());
}

bool tst_settingsWhole::prepareImport()
{
    if (!writeFile(QStringLiteral("a.reg"), storeState('A')) ||
        !writeFile(QStringLiteral("b.reg"), storeState('B')))
        return false;
    // State B comes first and A last: b.xml must describe B, while the store and its copy a.db
    // must be left in A. In the other order an import of b.xml would change nothing.
    if (velreg({QStringLiteral("import"), path(QStringLiteral("b.reg"))}).exitCode != 0 ||
        velconfig({QStringLiteral("export"), path(QStringLiteral("b.xml"))}).exitCode != 0)
        return false;
    m_dumpB = dump();
    if (velreg({QStringLiteral("import"), path(QStringLiteral("a.reg"))}).exitCode != 0)
        return false;
    m_dumpA = dump();
    // Equal dumps would make the old and the new state look alike, and every later check would
    // pass. The copy is made last, when the velreg process that wrote state A has ended.
    return m_dumpA != m_dumpB && !m_dumpA.isEmpty() &&
           QFile::copy(path(QStringLiteral("registry.db")), path(QStringLiteral("a.db")));
}

void tst_settingsWhole::killedImportLeavesOldOrNew()
{
    QVERIFY(prepareImport());
    // How many writes a whole import makes, counted on a copy.
    const QString countFile = path(QStringLiteral("count"));
    QVERIFY(resetStore());
    // This run goes through faultyImport() like the killed ones, so the count is of the same
    // import from the same starting store. It counts only if the import finished and left state B,
    // which the next two checks make sure of.
    const StoreProcess::Result counted =
        faultyImport({QStringLiteral("VEL_FAULT_COUNT_FILE=") + countFile});
    QCOMPARE(counted.exitCode, 0);
    QCOMPARE(dump(), m_dumpB);
    QFile count(countFile);
    QVERIFY(count.open(QIODevice::ReadOnly));
    const int writes = count.readAll().trimmed().toInt();
    QVERIFY(writes > 2);

    // Killed before each of 30 points across the import, and after its last write.
    int oldStates = 0;
    int newStates = 0;
    for (int point = 0; point < 30; ++point) {
        // Integer arithmetic spreads the points from 0 to the full count, both included. With 58
        // writes the steps are 0, 2, 4 and so on up to 58; with fewer than 29 some points repeat,
        // which costs time but no coverage.
        const int n = point * writes / 29;
        QVERIFY(resetStore());
        const StoreProcess::Result r =
            faultyImport({QStringLiteral("VEL_FAULT_KILL_AFTER=%1").arg(n)});
        // At the last point, 29, n equals the number of writes, so the import may finish before a
        // kill comes; there a clean exit is accepted. At a smaller n the process must have been
        // killed, or the fault did not take effect.
        QVERIFY2(r.killed || (n >= writes && r.exitCode == 0), qPrintable(r.err));
        // The next process that may write rolls back what the killed one left.
        QCOMPARE(velreg({QStringLiteral("check")}).exitCode, 0);
        QCOMPARE(StoreProcess::IntegrityCheck(path(QStringLiteral("registry.db"))),
                 QStringLiteral("ok"));
        const QByteArray after = dump();
        QVERIFY2(after == m_dumpA || after == m_dumpB, qPrintable(QString::number(n)));
        (after == m_dumpA ? oldStates : newStates)++;
    }
    // Both outcomes have to occur. If all points ended in the old state, or all in the new one,
    // the kills would not have spanned the moment at which the import takes effect.
    QVERIFY(oldStates > 0 && newStates > 0);
}

void tst_settingsWhole::failingImportLeavesOld_data()
{
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("reason");
    // Both rows expect the same reason: a write that fails outright and one that comes up short
    // must reach the user as a full disk.
    QTest::newRow("disk full") << "ENOSPC"
                               << "the disk is full";
    QTest::newRow("short write") << "short"
                                 << "the disk is full";
}

void tst_settingsWhole::failingImportLeavesOld()
{
    QFETCH(QString, error);
    QFETCH(QString, reason);
    QVERIFY(prepareImport());
    QVERIFY(resetStore());
    const StoreProcess::Result r = faultyImport(
        {QStringLiteral("VEL_FAULT_FAIL_AT=3"), QStringLiteral("VEL_FAULT_ERROR=") + error});
    QCOMPARE(r.exitCode, 1);
    // The whole message is compared, with the file, the reason and the store's path, so a failure
    // for another reason does not pass as the expected one.
    const QString line = QStringLiteral("velconfig: import from ") + path(QStringLiteral("b.xml")) +
                         QStringLiteral(" failed: the settings could not be saved to the store: ") +
                         reason + QStringLiteral(" (store ") + path(QStringLiteral("registry.db")) +
                         QLatin1Char(')');
    QVERIFY2(r.err.contains(line), qPrintable(r.err));
    QCOMPARE(dump(), m_dumpA);
    QCOMPARE(StoreProcess::IntegrityCheck(path(QStringLiteral("registry.db"))),
             QStringLiteral("ok"));
}

void tst_settingsWhole::concurrentImportsLeaveOneWholeState()
{
    QVERIFY(prepareImport());
    // prepareImport() leaves the store in state A but writes b.xml alone, so the file for the
    // second importer is made here.
    QCOMPARE(velconfig({QStringLiteral("export"), path(QStringLiteral("a.xml"))}).exitCode, 0);
    // Two administrators, two runtime folders: only the store keeps their writes apart.
    for (const QString &folder : {QStringLiteral("runtime-1"), QStringLiteral("runtime-2")}) {
        QVERIFY(QDir(m_dir->path()).mkpath(folder));
        QFile::setPermissions(path(folder), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ExeOwner);
    }
    int refused = 0;
    // The store is not reset between rounds: each starts from the state the last one left, so over
    // the rounds an importer may meet its own state or the other one.
    for (int round = 0; round < 10; ++round) {
        QProcess first;
        QProcess second;
        QProcessEnvironment env1 = env();
        QProcessEnvironment env2 = env();
        env1.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime-1")));
        env2.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime-2")));
        first.setProcessEnvironment(env1);
        second.setProcessEnvironment(env2);
        first.start(QStringLiteral(VELCONFIG_BIN),
                    {QStringLiteral("import"), path(QStringLiteral("b.xml"))});
        second.start(QStringLiteral(VELCONFIG_BIN),
                     {QStringLiteral("import"), path(QStringLiteral("a.xml"))});
        QVERIFY(first.waitForFinished(60000) && second.waitForFinished(60000));
        for (QProcess *p : {&first, &second}) {
            const QByteArray err = p->readAllStandardError();
            if (p->exitCode() != 0) {
                // The one that lost the race says so; it never reports success.
                QVERIFY2(err.contains("changed by another program"), err.constData());
                ++refused;
            }
        }
        // Taken after both processes have ended, so it shows the settled store. Either state will
        // do, as the order of the two saves is open.
        const QByteArray after = dump();
        QVERIFY(after == m_dumpA || after == m_dumpB);
    }
    // The number is reported and not checked, because it depends on timing: ten rounds of two
    // imports may overlap often or not at all.
    qInfo("%d of 20 imports refused because the other one saved first", refused);
}

// The guiless main makes a QCoreApplication, which is enough for QProcess and lets the test run
// without a display.
QTEST_GUILESS_MAIN(tst_settingsWhole)
#include "tst_settingsWhole.moc"
