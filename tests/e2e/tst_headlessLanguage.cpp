// The built velconfig run headless under a locale: its box and reason lines speak the window's
// language where a translation ships, and the English they always had otherwise.
#include <QDir>
#include <QFile>
#include <QtTest>

#include "ProgramRun.h"
#include "SettingsFixture.h"
#include "TempStore.h"

namespace {

// Where the locale comes from, as a desktop session, a script or cron sets it.
QProcessEnvironment withLocale(QProcessEnvironment env, const QStringList &settings)
{
    for (const char *name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"})
        env.remove(QString::fromLatin1(name));
    for (const QString &setting : settings)
        env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
    return env;
}

} // namespace

class tst_headlessLanguage : public QObject
{
    Q_OBJECT

private slots:
    void linesFollowTheLocale_data();
    void linesFollowTheLocale();
};

void tst_headlessLanguage::linesFollowTheLocale_data()
{
    QTest::addColumn<QStringList>("locale");
    QTest::addColumn<QString>("run");      // "export", "import", "no store"
    QTest::addColumn<QString>("expected"); // all of stderr; %1 the file, %2 the store
    QTest::addColumn<int>("exitCode");

    const QString exportJa =
        QStringLiteral("velconfig: %1 へのエクスポートに失敗しました: 設定を読み込めませんでした: "
                       "ストアに、一覧にない値のエンジン設定があります (Priority 9)\n");
    const QString exportEn =
        QStringLiteral("velconfig: export to %1 failed: the settings could not be loaded: the "
                       "store holds an engine setting no entry stands for (Priority 9)\n");
    const QString importJa = QStringLiteral(
        "velconfig: 注意: ストアに、一覧にない値のエンジン設定があります (Priority 9)。"
        "インポートでファイルの値に書き換えます\n"
        "velconfig: 注意: このホストにインストールされていないため、スキップしました: "
        "\"Elsewhere\"\n");
    const QString importEn = QStringLiteral(
        "velconfig: note: the store holds an engine setting no entry stands for (Priority 9); "
        "the import writes the file's value over it\n"
        "velconfig: note: not installed on this host, skipped: \"Elsewhere\"\n");
    // The box the window would show, and the reason with the store's own words in it.
    const QString noStoreJa = QStringLiteral(
        "VelConfig: レジストリの読み込みに失敗しました。\n"
        "velconfig: %1 へのエクスポートに失敗しました: 設定を読み込めませんでした: "
        "設定ストアを読み込めませんでした: ストア ファイルがありません (ストア %2)。"
        "新しいマシンでは、エンジンを登録するまでストアはありません: エンジンを登録する (root で "
        "[操作] メニューから) か、\"sudo velreg import FILE.reg\" でその登録情報を読み込んでく"
        "ださい\n");
    const QString noStoreEn = QStringLiteral(
        "VelConfig: Failed in reading the registry.\n"
        "velconfig: export to %1 failed: the settings could not be loaded: the settings store "
        "could not be read: the store file does not exist (store %2); a new machine has none "
        "until the engine is registered: register the engine (Action menu, as root), or load "
        "its registration with \"sudo velreg import FILE.reg\"\n");

    const QList<std::pair<const char *, QStringList>> japanese = {
        {"LANG=ja_JP.UTF-8", {"LANG=ja_JP.UTF-8"}},
        {"LC_MESSAGES=ja_JP.UTF-8 over LANG=C", {"LANG=C", "LC_MESSAGES=ja_JP.UTF-8"}},
        // As Qt reads it for the window: LANGUAGE is the list of languages, even under C.
        {"LANGUAGE=ja with LC_ALL=C", {"LC_ALL=C", "LANGUAGE=ja"}},
    };
    const QList<std::pair<const char *, QStringList>> english = {
        {"no locale", {}},
        {"LANG=C", {"LANG=C"}},
        {"LANG=POSIX", {"LANG=POSIX"}},
        // What a script that reads the lines sets.
        {"LC_ALL=C.UTF-8 over LANG=ja_JP.UTF-8", {"LANG=ja_JP.UTF-8", "LC_ALL=C.UTF-8"}},
        {"de_DE: none ships", {"LANG=de_DE.UTF-8"}},
    };
    for (const auto &[name, locale] : japanese) {
        QTest::addRow("%s: export failure", name) << locale << "export" << exportJa << 1;
        QTest::addRow("%s: import notes", name) << locale << "import" << importJa << 0;
        QTest::addRow("%s: no store", name) << locale << "no store" << noStoreJa << 1;
    }
    for (const auto &[name, locale] : english) {
        QTest::addRow("%s: export failure", name) << locale << "export" << exportEn << 1;
        QTest::addRow("%s: import notes", name) << locale << "import" << importEn << 0;
        QTest::addRow("%s: no store", name) << locale << "no store" << noStoreEn << 1;
    }
}

void tst_headlessLanguage::linesFollowTheLocale()
{
    QFETCH(QStringList, locale);
    QFETCH(QString, run);
    QFETCH(QString, expected);
    QFETCH(int, exitCode);
    TempStore store;
    QVERIFY(store.isValid());
    // A priority no entry stands for: an export refuses it, an import writes over it.
    if (run != u"no store")
        QVERIFY(store.Load(
            EngineOptionReg(QStringLiteral("\"Priority\"=dword:00000009")) +
            ProviderReg(kProvA, QStringLiteral("Test.Alpha"), QStringLiteral("Alpha"), true)));
    const QString folder = store.dirPath();
    const QString runtime = QDir(folder).filePath(QStringLiteral("runtime"));
    QVERIFY(QDir(folder).mkdir(QStringLiteral("runtime")));
    // The single-instance lock is kept only in a runtime folder of this user alone.
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ExeOwner));
    const QString file = QDir(folder).filePath(run == u"import" ? "in.xml" : "out.xml");
    if (run == u"import")
        QVERIFY(writeFile(file, importDocument(importedProvider(1, QStringLiteral("Test.Alpha"),
                                                                QStringLiteral("Alpha"),
                                                                QStringLiteral("Rate=1")) +
                                               importedProvider(2, QStringLiteral("Test.Else"),
                                                                QStringLiteral("Elsewhere"),
                                                                QStringLiteral("Rate=2")))));

    const Run r =
        RunProgram(QStringLiteral(VELCONFIG_BIN),
                   {run == u"import" ? QStringLiteral("import") : QStringLiteral("export"), file},
                   withLocale(HeadlessEnvironment(store.path(), runtime), locale), folder);
    QCOMPARE(QString::fromUtf8(r.err), expected.arg(file, store.path()));
    QCOMPARE(r.exitCode, exitCode);
}

QTEST_GUILESS_MAIN(tst_headlessLanguage)
#include "tst_headlessLanguage.moc"
