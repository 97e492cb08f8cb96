// The built velreg and velconfig asked to write an export or a salvage over the settings store
// they read: by its path, through a link, or onto its journal. Each refuses and names both; the
// store stays byte for byte as it was and nothing is left beside it.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramRun.h"
#include "SettingsFixture.h"
#include "StoreProcess.h"

// Runs the two command-line programs as child processes against a store seeded afresh for each
// data row, and compares what they print and what they leave on disk. Qt Test calls init() before
// each row, so the temporary folder and the environment built there belong to that row alone. The
// data function supplies the program, the target name and the exact error text. The test function
// takes its snapshot before the run, since its later checks compare against that.
class tst_exportOverStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void refusedWithTheStoreUntouched_data();
    void refusedWithTheStoreUntouched();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }

    // Replacing the pointer in init() deletes the previous row's folder with all its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcessEnvironment m_env;
};

void tst_exportOverStore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(MakeRuntimeFolder(path(QStringLiteral("runtime"))));
    m_env =
        HeadlessEnvironment(path(QStringLiteral("registry.db")), path(QStringLiteral("runtime")));
    // The expected messages are compared word for word, so the language must not come from the
    // machine. LANGUAGE, LC_ALL and LC_MESSAGES would each override LANG, hence their removal.
    m_env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
    m_env.remove(QStringLiteral("LANGUAGE"));
    m_env.remove(QStringLiteral("LC_ALL"));
    m_env.remove(QStringLiteral("LC_MESSAGES"));
    QVERIFY(writeFile(
        path(QStringLiteral("seed.reg")),
        QStringLiteral("Windows Registry Editor Version 5.00\n") + EngineOptionReg() +
            ProviderReg(kProvA, QStringLiteral("Test.Alpha"), QStringLiteral("Alpha"), true)));
    // This import makes registry.db, which does not exist yet in the new folder.
    const Run seeded = RunProgram(QStringLiteral(VELREG_BIN),
                                  {QStringLiteral("import"), path(QStringLiteral("seed.reg"))},
                                  m_env, m_dir->path());
    QVERIFY2(seeded.exitCode == 0, seeded.err.constData());
    QVERIFY(QFile::remove(path(QStringLiteral("seed.reg"))));
}

void tst_exportOverStore::refusedWithTheStoreUntouched_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("file"); // in the test's folder
    QTest::addColumn<QString>("language");
    // For the link row %1 becomes the path of backup.reg, while %2 is still that of registry.db.
    QTest::addColumn<QString>("expected"); // %1 the file as given, %2 the store
    const QString itself = QStringLiteral("the file is the settings store itself (store %2): "
                                          "write the export to another file\n");
    const QString journal = QStringLiteral("the file is one of the settings store's journal "
                                           "files (store %2): write the export to another file\n");
    const struct
    {
        const char *name;
        const char *file;
        bool journal;
    } targets[] = {{"by its path", "registry.db", false},
                   {"through a link", "backup.reg", false},
                   {"onto its journal", "registry.db-journal", true}};
    // Three targets times three commands give nine rows; the Japanese one below is the tenth.
    for (const auto &t : targets) {
        const QString why = t.journal ? journal : itself;
        QTest::addRow("velreg export %s", t.name) << VELREG_BIN << "export" << t.file << "C.UTF-8"
                                                  << QStringLiteral("velreg: export %1: ") + why;
        QTest::addRow("velreg salvage %s", t.name) << VELREG_BIN << "salvage" << t.file << "C.UTF-8"
                                                   << QStringLiteral("velreg: salvage %1: ") + why;
        QTest::addRow("velconfig export %s", t.name)
            << VELCONFIG_BIN << "export" << t.file << "C.UTF-8"
            << QStringLiteral("velconfig: export to %1 failed: the file could not be written: ") +
                   why;
    }
    QTest::newRow("velconfig export through a link, in Japanese")
        << VELCONFIG_BIN << "export"
        << "backup.reg"
        << "ja_JP.UTF-8"
        << QStringLiteral("velconfig: %1 へのエクスポートに失敗しました: the file could not be "
                          "written: このファイルは設定ストアそのものです (ストア %2)。"
                          "エクスポートは別のファイルに書き込んでください\n");
}

void tst_exportOverStore::refusedWithTheStoreUntouched()
{
    QFETCH(QString, program);
    QFETCH(QString, command);
    QFETCH(QString, file);
    QFETCH(QString, language);
    QFETCH(QString, expected);
    const QString store = path(QStringLiteral("registry.db"));
    // The relative target resolves from the link's own folder. The link is made in every row and
    // before the listing, so it counts as an expected entry.
    QVERIFY(QFile::link(QStringLiteral("registry.db"), path(QStringLiteral("backup.reg"))));
    const QByteArray before = StoreProcess::FileHash(store);
    // Hidden and System entries are included so that a leftover dot file or dangling link would
    // also show.
    const QStringList entries =
        QDir(m_dir->path())
            .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot);
    m_env.insert(QStringLiteral("LANG"), language);

    const Run r = RunProgram(program, {command, path(file)}, m_env, m_dir->path());
    // A crash or timeout would give -1 from RunProgram, so 1 means the program itself ended with a
    // failure.
    QCOMPARE(r.exitCode, 1);
    // Both values go into one arg() call, so a percent sign in a path is not taken for a
    // placeholder.
    QCOMPARE(QString::fromUtf8(r.err), expected.arg(path(file), store));
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(StoreProcess::FileHash(store), before);
    QCOMPARE(QDir(m_dir->path())
                 .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
             entries);
    // The listing compares names only: a regular file put in place of the link would pass it.
    QVERIFY(QFileInfo(path(QStringLiteral("backup.reg"))).isSymLink());
    // Still the store it was, and still healthy.
    const Run check =
        RunProgram(QStringLiteral(VELREG_BIN), {QStringLiteral("check")}, m_env, m_dir->path());
    QVERIFY2(check.exitCode == 0, check.err.constData());
}

QTEST_GUILESS_MAIN(tst_exportOverStore)
#include "tst_exportOverStore.moc"
