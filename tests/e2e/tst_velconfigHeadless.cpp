// The built velconfig run headless, end to end: a store seeded with velreg, exported, the file
// edited and imported again, the store read back with velreg; and the exit codes.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "ProgramRun.h"

namespace {

const QString kSeed = QStringLiteral(R"(Windows Registry Editor Version 5.00

[HKEY_CLASSES_ROOT\CLSID\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\Option]
"Priority"=dword:00000001
"LogType"=dword:00000007
"LogLevel"=dword:00000003
"LocaleID"=dword:00000409
"UDPLogParam"="10.0.0.5:5196"
"Preload"=dword:00000000
"PMXFile"=""

[HKEY_CLASSES_ROOT\Software\Pelta2SDK]
"ProductVersion"="4.2"
"ProductType"="PRO"

[HKEY_CLASSES_ROOT\CLSID\{a0000000-0000-4000-8000-00000000000a}\VersionIndependentProgID]
@="Test.Alpha"

[HKEY_CLASSES_ROOT\CLSID\{a0000000-0000-4000-8000-00000000000a}\InprocServer32]
@="/opt/alpha.so"

[HKEY_CLASSES_ROOT\CLSID\{a0000000-0000-4000-8000-00000000000a}\VEL Provider]
@="Alpha"
"Enabled"=dword:ffffffff
"Writable"=dword:00000000
"BindCmds"=dword:00000000
"BindExec"=dword:ffffffff
"RunAsLocal"=dword:00000000
"LocaleID"=dword:00000411
"Parameter"="Rate=500"
"PMXFile"="/opt/alpha.xml"
)");

// What the export of that store must be, byte for byte (lines end in CR LF).
const QByteArray kExpected = QByteArrayLiteral(
    "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
    "<clsVelEngine Object=\"True\">\r\n"
    "\t<m_lPriority>1</m_lPriority>\r\n"
    "\t<m_lLogType>6</m_lLogType>\r\n"
    "\t<m_lLogLevel>3</m_lLogLevel>\r\n"
    "\t<m_lLocaleID>1033</m_lLocaleID>\r\n"
    "\t<m_strLogTxtFile VT=\"8\"/>\r\n"
    "\t<m_strSysLogParam VT=\"8\">Conn=UDP:127.0.0.1</m_strSysLogParam>\r\n"
    "\t<m_strUDPLogParam VT=\"8\">10.0.0.5:5196</m_strUDPLogParam>\r\n"
    "\t<m_lPreload>0</m_lPreload>\r\n"
    "\t<m_strPMXFile VT=\"8\"/>\r\n"
    "\t<m_lProvCount>1</m_lProvCount>\r\n"
    "\t<Collection Object=\"True\" Property=\"m_mapItem\">\r\n"
    "\t\t<clsVelProvider Object=\"True\" Index=\"1\">\r\n"
    "\t\t\t<m_strProgID VT=\"8\">Test.Alpha</m_strProgID>\r\n"
    "\t\t\t<m_strCLSID VT=\"8\">{a0000000-0000-4000-8000-00000000000a}</m_strCLSID>\r\n"
    "\t\t\t<m_strProvider VT=\"8\">Alpha</m_strProvider>\r\n"
    "\t\t\t<m_strPath VT=\"8\">/opt/alpha.so</m_strPath>\r\n"
    "\t\t\t<m_bEnabled>True</m_bEnabled>\r\n"
    "\t\t\t<m_bWritable>False</m_bWritable>\r\n"
    "\t\t\t<m_lLocaleID>1041</m_lLocaleID>\r\n"
    "\t\t\t<m_strParameter VT=\"8\">Rate=500</m_strParameter>\r\n"
    "\t\t\t<m_strPMXFile VT=\"8\">/opt/alpha.xml</m_strPMXFile>\r\n"
    "\t\t\t<m_bBindCmds>False</m_bBindCmds>\r\n"
    "\t\t\t<m_bBindExec>True</m_bBindExec>\r\n"
    "\t\t\t<m_bRunAsLocal>False</m_bRunAsLocal>\r\n"
    "\t\t\t<DataMember VT=\"8\"/>\r\n"
    "\t\t</clsVelProvider>\r\n"
    "\t</Collection>\r\n"
    "</clsVelEngine>\r\n");

} // namespace

// Each test works in a temporary folder of its own: seed() puts a store there through velreg,
// velconfig() runs the program under test, and providerKey() reads the result back through velreg,
// so velconfig is not asked to vouch for its own writes. Tests that expect a refusal take a dump
// before the run and compare it with one after.
class tst_velconfigHeadless : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void exportWritesTheExpectedDocument();
    void transferNeedsNoGui();
    void editedFileImportsIntoTheStore();
    // Qt Test takes a slot ending in _data as the table for the slot of the same name, which then
    // runs once per row, with init() before each row. Rows therefore share no store.
    void exitCodes_data();
    void exitCodes();
    void fileThatLooksLikeAnOption_data();
    void fileThatLooksLikeAnOption();
    void importWhoseSaveFailsExitsWithOne();
    void unreadStoreExitsWithOne();
    void valueWithoutEntryExitsWithOne();
    void importRepairsValueWithoutEntry_data();
    void importRepairsValueWithoutEntry();
    void importSkipsProvidersNotInstalled();
    void freshInstallSaysWhatToDo_data();
    void freshInstallSaysWhatToDo();

private:
    // With asUser empty the program is started directly. Otherwise asUser is a command and its
    // options, put in front of the program to start it under another account.
    Run run(const QString &program, const QStringList &args, const QStringList &asUser = {});
    Run velconfig(const QStringList &args) { return run(QStringLiteral(VELCONFIG_BIN), args); }
    Run velreg(const QStringList &args) { return run(QStringLiteral(VELREG_BIN), args); }
    bool seed(const QString &regText);
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // The dump of the provider's "VEL Provider" key as .reg text, for searching or for comparing
    // before and after. The engine's "Option" key is outside it.
    QByteArray providerKey();
    // Exports the store to FILE, then replaces each pair's first text by its second in it.
    bool exportAndEdit(const QString &file, const QList<std::pair<QByteArray, QByteArray>> &edits);

    // Replacing the pointer deletes the folder of the test before, with its store and files; the
    // last one goes with the test object.
    std::unique_ptr<QTemporaryDir> m_dir;
    QProcessEnvironment m_extraEnv; // set for the next runs on top of the test's own
};

// Runs before each test and each data row, so a test starts with no store file at all until it
// calls seed().
void tst_velconfigHeadless::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The test object lives through the whole run, so a variable set by one test, such as a store
    // path or a platform plugin, would otherwise reach the programs of the next.
    m_extraEnv.clear();
    // The runtime folder holds the single-instance lock; a private one per test.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("runtime")));
    // Mode 0700, set outright because mkdir leaves the group and other bits to the umask, and the
    // lock is kept only in a folder that belongs to this user alone.
    QFile::setPermissions(path(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Builds the environment in layers, each overriding the one before: the headless defaults, the
// other account's folders, then m_extraEnv. The test's folder is the working directory, which is
// why tests may pass plain names such as "good.xml" and look for them with path().
Run tst_velconfigHeadless::run(const QString &program, const QStringList &args,
                               const QStringList &asUser)
{
    QProcessEnvironment env =
        HeadlessEnvironment(path(QStringLiteral("registry.db")), path(QStringLiteral("runtime")));
    // The usual runtime folder is closed to another account, so that account gets "runtime-other"
    // for its lock and as its home. The caller has to create it and hand it over before the run.
    if (!asUser.isEmpty()) {
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime-other")));
        env.insert(QStringLiteral("HOME"), path(QStringLiteral("runtime-other")));
    }
    // Last, so that a test's own value wins: freshInstallSaysWhatToDo() replaces VELCONFIG_STORE
    // this way. It applies to velreg runs as well as to velconfig.
    for (const QString &name : m_extraEnv.keys())
        env.insert(name, m_extraEnv.value(name));
    if (asUser.isEmpty())
        return RunProgram(program, args, env, m_dir->path());
    // For example {setpriv, --reuid=nobody, ...} starts setpriv with its options, then the
    // program's path, then the program's arguments.
    return RunProgram(asUser.first(), asUser.mid(1) + QStringList{program} + args, env,
                      m_dir->path());
}

// Goes through velreg's import, so the store is made by the shipped tool. A second call in the
// same test writes its values over those already stored, which is how tests damage a store that
// was good.
bool tst_velconfigHeadless::seed(const QString &regText)
{
    QFile file(path(QStringLiteral("seed.reg")));
    if (!file.open(QIODevice::WriteOnly) || file.write(regText.toUtf8()) < 0)
        return false;
    // Closed before velreg starts: the text may still sit in this process's buffer, and the other
    // process would then read a short or empty file.
    file.close();
    const Run r = velreg({QStringLiteral("import"), file.fileName()});
    // The caller's QVERIFY can show no more than "false", so velreg's own words are logged here.
    if (r.exitCode != 0)
        qWarning() << "velreg import:" << r.err;
    return r.exitCode == 0;
}

QByteArray tst_velconfigHeadless::providerKey()
{
    return velreg({QStringLiteral("export"), QStringLiteral("-"),
                   QStringLiteral("HKEY_CLASSES_ROOT\\CLSID\\{a0000000-0000-4000-8000-"
                                  "00000000000a}\\VEL Provider")})
        .out;
}

// Edits the file as bytes, not as decoded text: it is declared Shift_JIS, and swapping ASCII
// pieces leaves the rest of its encoding alone.
bool tst_velconfigHeadless::exportAndEdit(const QString &file,
                                          const QList<std::pair<QByteArray, QByteArray>> &edits)
{
    // The command word counts without regard to case.
    if (velconfig({QStringLiteral("EXPORT"), file}).exitCode != 0)
        return false;
    QFile xml(file);
    if (!xml.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = xml.readAll();
    xml.close();
    // The pairs are applied in order, each to the result of the one before and at each place its
    // text occurs. A text that is not found changes nothing and still gives true, so the test's
    // later checks have to look for the edited value.
    for (const auto &[before, after] : edits)
        text.replace(before, after);
    // The new text may be shorter than the file was ("Rate=500" to "Rate=1" drops two bytes), so
    // the old content goes first. A partial write counts as a failure.
    return xml.open(QIODevice::WriteOnly | QIODevice::Truncate) && xml.write(text) == text.size();
}

void tst_velconfigHeadless::exportWritesTheExpectedDocument()
{
    QVERIFY(seed(kSeed));
    const Run r = velconfig({QStringLiteral("export"), path(QStringLiteral("out.xml"))});
    QCOMPARE(r.exitCode, 0);
    // A successful export says nothing: a note or warning on stderr fails the test even with exit
    // code 0.
    QCOMPARE(r.err, QByteArray());
    QFile file(path(QStringLiteral("out.xml")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kExpected);
}

void tst_velconfigHeadless::transferNeedsNoGui()
{
    // Seeded before the variables below are set, since m_extraEnv would reach velreg too.
    QVERIFY(seed(kSeed));
    // No display and a platform plugin that does not exist: a run that made a GUI application
    // would abort here. Qt's plugin log would show on stderr any plugin it loaded.
    m_extraEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("nonexistent"));
    m_extraEnv.insert(QStringLiteral("QT_DEBUG_PLUGINS"), QStringLiteral("1"));
    const Run exported = velconfig({QStringLiteral("export"), path(QStringLiteral("out.xml"))});
    QCOMPARE(exported.exitCode, 0);
    QCOMPARE(exported.err, QByteArray());
    QFile file(path(QStringLiteral("out.xml")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kExpected);
    // Reads back the file just exported, so both directions are shown to work without a display,
    // and a file that fits its store brings no notes.
    const Run imported = velconfig({QStringLiteral("import"), path(QStringLiteral("out.xml"))});
    QCOMPARE(imported.exitCode, 0);
    QCOMPARE(imported.err, QByteArray());
}

// Covers each kind of value an import converts back: numbers, a text that was absent from the
// store, a text that was there, and a boolean. The keys are then read with velreg.
void tst_velconfigHeadless::editedFileImportsIntoTheStore()
{
    QVERIFY(seed(kSeed));
    const QString file = path(QStringLiteral("settings.xml"));
    QVERIFY(exportAndEdit(
        file, {{"<m_lPriority>1</m_lPriority>", "<m_lPriority>3</m_lPriority>"},
               {"<m_lLogType>6</m_lLogType>", "<m_lLogType>4</m_lLogType>"},
               {"<m_strLogTxtFile VT=\"8\"/>",
                "<m_strLogTxtFile VT=\"8\">/var/log/imported.log</m_strLogTxtFile>"},
               {"Rate=500", "Rate=250"},
               {"<m_bWritable>False</m_bWritable>", "<m_bWritable>True</m_bWritable>"}}));

    const Run r = velconfig({QStringLiteral("import"), file});
    QCOMPARE(r.exitCode, 0);

    const QByteArray option =
        velreg({QStringLiteral("export"), QStringLiteral("-"),
                QStringLiteral("HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}"
                               "\\Option")})
            .out;
    QVERIFY2(option.contains("\"Priority\"=dword:00000003"), option.constData());
    // Log type 4 is stored as 4: the shift by one that makes the seed's stored 7 a 6 in the file
    // starts at a higher type.
    QVERIFY2(option.contains("\"LogType\"=dword:00000004"), option.constData());
    // The seed has no LogTxtFile, so the import has to create the value and not merely replace
    // one.
    QVERIFY2(option.contains("\"LogTxtFile\"=\"/var/log/imported.log\""), option.constData());
    const QByteArray provider = providerKey();
    QVERIFY2(provider.contains("\"Parameter\"=\"Rate=250\""), provider.constData());
    // True is stored with all 32 bits set, not as 1.
    QVERIFY2(provider.contains("\"Writable\"=dword:ffffffff"), provider.constData());
    // The SDK information is never written.
    const QByteArray sdk = velreg({QStringLiteral("export"), QStringLiteral("-"),
                                   QStringLiteral("HKEY_CLASSES_ROOT\\Software\\Pelta2SDK")})
                               .out;
    QVERIFY(sdk.contains("\"ProductVersion\"=\"4.2\""));
}

// The file names are relative and so lie in the test's folder. stderrHas is a piece the error must
// contain, here the word or file at fault; empty means stderr is not looked at.
void tst_velconfigHeadless::exitCodes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("stderrHas");

    QTest::newRow("unknown command word")
        << QStringList{"copy", "a.xml"} << 1 << QByteArray("copy");
    QTest::newRow("export into a missing folder")
        << QStringList{"export", "no/such/folder/out.xml"} << 1 << QByteArray("out.xml");
    QTest::newRow("import of a missing file")
        << QStringList{"import", "missing.xml"} << 1 << QByteArray("missing.xml");
    QTest::newRow("import of a broken file")
        << QStringList{"import", "broken.xml"} << 1 << QByteArray("broken.xml");
    QTest::newRow("export succeeds") << QStringList{"export", "good.xml"} << 0 << QByteArray();
}

void tst_velconfigHeadless::exitCodes()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, stderrHas);

    QVERIFY(seed(kSeed));
    // Written for each row though one row reads it. The text breaks off inside a closing tag, so
    // the document is not well formed even though its beginning looks like real settings.
    QFile broken(path(QStringLiteral("broken.xml")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("<clsVelEngine Object=\"True\"><m_lPriority>3</m_lPrio");
    broken.close();
    // Taken after seeding and before the run, so a difference later can come from the transfer
    // alone.
    const QByteArray before = providerKey();

    const Run r = velconfig(args);
    QCOMPARE(r.exitCode, exitCode);
    if (!stderrHas.isEmpty())
        QVERIFY2(r.err.contains(stderrHas), r.err.constData());
    QCOMPARE(providerKey(), before); // a failed transfer leaves the store alone
    // The unknown word "copy" must not be carried out as some other command on its file.
    QCOMPARE(QFile::exists(path(QStringLiteral("a.xml"))), false);
}

// The first and third names are also options that Qt's GUI application takes for itself, and
// "-platform" would swallow a following argument too. "--" ends the options and is no part of the
// name, so that row expects "-x.xml" on disk.
void tst_velconfigHeadless::fileThatLooksLikeAnOption_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("file");
    QTest::newRow("export -reverse") << QStringList{"export", "-reverse"} << "-reverse";
    QTest::newRow("export -- -x.xml") << QStringList{"export", "--", "-x.xml"} << "-x.xml";
    QTest::newRow("export -platform") << QStringList{"export", "-platform"} << "-platform";
}

// The file of a transfer is never taken for Qt's option: a window would need a display, which
// the run has not.
void tst_velconfigHeadless::fileThatLooksLikeAnOption()
{
    QFETCH(QStringList, args);
    QFETCH(QString, file);
    QVERIFY(seed(kSeed));
    const Run exported = velconfig(args);
    QCOMPARE(exported.exitCode, 0);
    QCOMPARE(exported.err, QByteArray());
    // The file must exist under exactly the name given, dash included, and hold the full document:
    // an exit code of 0 alone would not show that the name was taken as a file.
    QFile written(path(file));
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), kExpected);
    // The import puts "--" before the name in each row, including those whose export did without
    // it.
    const Run imported = velconfig({QStringLiteral("import"), QStringLiteral("--"), file});
    QCOMPARE(imported.exitCode, 0);
    QCOMPARE(imported.err, QByteArray());
}

// The store is good and readable, and only the save can fail. The run must then report the failed
// save, not a failed read, and leave the provider's settings as they were.
void tst_velconfigHeadless::importWhoseSaveFailsExitsWithOne()
{
    QVERIFY(seed(kSeed));
    const QString file = path(QStringLiteral("settings.xml"));
    QVERIFY(exportAndEdit(file, {{"Rate=500", "Rate=1"}}));
    const QByteArray before = providerKey();

    // The store as an account without the administrator right sees it: readable, not
    // writable. Root writes anyway, so the run is then made as "nobody".
    const QFile::Permissions read =
        QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther;
    // A folder needs the execute bit before files in it can be opened, so the folder gets read and
    // enter together (0555) while the files get read alone (0444).
    const QFile::Permissions enter =
        QFile::ExeOwner | QFile::ExeUser | QFile::ExeGroup | QFile::ExeOther;
    // Stays empty for an ordinary user, who is stopped by the permissions below without changing
    // account.
    QStringList asUser;
    if (::geteuid() == 0) {
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (setpriv.isEmpty())
            QSKIP("running as root without setpriv: cannot run as an account without the right");
        // The group is changed and the supplementary groups are dropped as well, so no right of
        // root's groups is left to the run.
        asUser = QStringList{setpriv, QStringLiteral("--reuid=nobody"),
                             QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")};
        // The lock's folder has to belong to the account that runs the program and be closed to
        // others; the root-owned "runtime" would not do for "nobody".
        const QString runtime = path(QStringLiteral("runtime-other"));
        QVERIFY(QDir().mkdir(runtime));
        QVERIFY(QProcess::execute(QStringLiteral("chown"), {QStringLiteral("nobody"), runtime}) ==
                0);
        QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner));
    }
    QVERIFY(QFile::setPermissions(path(QStringLiteral("registry.db")), read));
    QVERIFY(QFile::setPermissions(file, read));
    // The folder counts as much as the file: SQLite makes its journal beside the database, which
    // needs write access to the folder. It also has to be opened for reading, as a temporary
    // folder is made for its owner alone and "nobody" could not reach the store.
    QVERIFY(QFile::setPermissions(m_dir->path(), read | enter));

    const Run r = run(QStringLiteral(VELCONFIG_BIN), {QStringLiteral("import"), file}, asUser);

    // Put back before the first check, because a failing QCOMPARE leaves the function at once. The
    // folder would then stay read-only, and an ordinary user could not delete what is in it.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(path(QStringLiteral("registry.db")),
                          QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(r.exitCode, 1);
    // The store was read without trouble, so the message about reading must not appear; the next
    // two checks want the save named as what failed, with a reason that mentions the
    // administrator.
    QVERIFY2(!r.err.contains("Failed in reading the registry."), r.err.constData());
    QVERIFY2(r.err.contains("could not be saved"), r.err.constData());
    QVERIFY2(r.err.contains("administrator"), r.err.constData());
    // A headless run asks nobody anything: not the window's question on unload either.
    QVERIFY2(!r.err.contains("The changes are not saved"), r.err.constData());
    QCOMPARE(providerKey(), before);
}

// A store without the engine's key stops both directions, unlike a single bad value, which an
// import may write over.
void tst_velconfigHeadless::unreadStoreExitsWithOne()
{
    QVERIFY(seed(kSeed));
    const QString file = path(QStringLiteral("settings.xml"));
    // Exported while the store is still whole, so that the import below fails because of the store
    // and not because of its file.
    QCOMPARE(velconfig({QStringLiteral("export"), file}).exitCode, 0);
    // Without the engine's "Option" key the store cannot be read: neither the defaults are
    // exported nor saved over the providers' settings.
    QVERIFY(velreg({QStringLiteral("delete"),
                    QStringLiteral("HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-"
                                   "7b2e8d40f6a5}\\Option")})
                .exitCode == 0);
    const QByteArray before = providerKey();

    const Run exported = velconfig({QStringLiteral("export"), path(QStringLiteral("out.xml"))});
    QCOMPARE(exported.exitCode, 1);
    QVERIFY2(exported.err.contains("Failed in reading the registry."), exported.err.constData());
    QVERIFY2(exported.err.contains("could not be read"), exported.err.constData());
    // A refused export leaves no file behind, not even an empty one that could be taken for
    // settings.
    QVERIFY(!QFile::exists(path(QStringLiteral("out.xml"))));

    const Run imported = velconfig({QStringLiteral("import"), file});
    QCOMPARE(imported.exitCode, 1);
    QVERIFY2(imported.err.contains("could not be read"), imported.err.constData());
    QCOMPARE(providerKey(), before);
}

// Stored Priority 9 has no entry, so the export refuses with exit code 1, writes no file and
// changes no provider setting. An import accepts the same kind of store and repairs it, as
// importRepairsValueWithoutEntry() shows.
void tst_velconfigHeadless::valueWithoutEntryExitsWithOne()
{
    QVERIFY(seed(kSeed));
    const QString file = path(QStringLiteral("settings.xml"));
    QCOMPARE(velconfig({QStringLiteral("export"), file}).exitCode, 0);
    // A priority no entry stands for: the window would show, export and save the defaults.
    QVERIFY(seed(QString(kSeed).replace(QStringLiteral("\"Priority\"=dword:00000001"),
                                        QStringLiteral("\"Priority\"=dword:00000009"))));
    const QByteArray before = providerKey();

    const Run exported = velconfig({QStringLiteral("export"), path(QStringLiteral("out.xml"))});
    QCOMPARE(exported.exitCode, 1);
    // The message names the setting and the stored number, so an administrator can find the value.
    QVERIFY2(exported.err.contains("(Priority 9)"), exported.err.constData());
    QVERIFY(!QFile::exists(path(QStringLiteral("out.xml"))));
    QCOMPARE(providerKey(), before);
}

// storedLine is a whole line of .reg text that takes the place of the seed's line of the same
// name; note is how the message must name the bad value. Each setting is tried with a number above
// its entries and with -1.
void tst_velconfigHeadless::importRepairsValueWithoutEntry_data()
{
    QTest::addColumn<QString>("storedLine");
    QTest::addColumn<QByteArray>("note");
    QTest::newRow("priority 4") << "\"Priority\"=dword:00000004" << QByteArray("(Priority 4)");
    // A dword is read as a signed 32-bit number, so ffffffff is reported as -1.
    QTest::newRow("priority -1") << "\"Priority\"=dword:ffffffff" << QByteArray("(Priority -1)");
    // Stored log types from UDP on are one higher than the model's.
    QTest::newRow("log type 8") << "\"LogType\"=dword:00000008" << QByteArray("(LogType 7)");
    // -1 lies below the types that are shifted by one, so it is reported as stored, while the 8
    // above becomes 7.
    QTest::newRow("log type -1") << "\"LogType\"=dword:ffffffff" << QByteArray("(LogType -1)");
    QTest::newRow("log level 5") << "\"LogLevel\"=dword:00000005" << QByteArray("(LogLevel 5)");
    QTest::newRow("log level -1") << "\"LogLevel\"=dword:ffffffff" << QByteArray("(LogLevel -1)");
}

// The store an administrator repairs with a known-good file: the import writes the file's
// values over the bad one, with a note on stderr, and the store then exports as that file.
void tst_velconfigHeadless::importRepairsValueWithoutEntry()
{
    QFETCH(QString, storedLine);
    QFETCH(QByteArray, note);
    QVERIFY(seed(kSeed));
    const QString file = path(QStringLiteral("settings.xml"));
    QCOMPARE(velconfig({QStringLiteral("export"), file}).exitCode, 0);
    // Keeps the quotation marks: for the first row the name is "Priority" with its quotes, which
    // together with the "=" added below matches a value's whole name and not part of another.
    const QString name = storedLine.section(QLatin1Char('='), 0, 0);
    QString damaged = kSeed;
    const qsizetype at = damaged.indexOf(name + QLatin1Char('='));
    QVERIFY(at >= 0);
    // Replaces from the name up to the line's end and leaves the newline, so the following line
    // stays a line of its own. For log level 5, dword:00000003 becomes dword:00000005 and the rest
    // of the seed is untouched.
    damaged.replace(at, damaged.indexOf(QLatin1Char('\n'), at) - at, storedLine);
    QVERIFY(seed(damaged));
    // Shows that the damage took: were the value accepted, the import below would have nothing to
    // repair.
    QCOMPARE(velconfig({QStringLiteral("export"), path(QStringLiteral("bad.xml"))}).exitCode, 1);

    const Run imported = velconfig({QStringLiteral("import"), file});
    QCOMPARE(imported.exitCode, 0);
    QVERIFY2(imported.err.startsWith("velconfig: note: the store holds an engine setting no "
                                     "entry stands for " +
                                     note),
             imported.err.constData());
    // One newline means one note: the single bad value is reported once, and no provider is
    // reported as skipped.
    QCOMPARE(imported.err.count('\n'), 1);

    const Run exported = velconfig({QStringLiteral("export"), path(QStringLiteral("after.xml"))});
    QCOMPARE(exported.exitCode, 0);
    QFile before(file);
    QFile after(path(QStringLiteral("after.xml")));
    QVERIFY(before.open(QIODevice::ReadOnly));
    QVERIFY(after.open(QIODevice::ReadOnly));
    QCOMPARE(after.readAll(), before.readAll());
}

// The file's provider keeps the installed ProgID and CLSID and differs in its name, yet it counts
// as not installed. The changed Rate is a marker: it would show up in the store if the entry were
// applied to Alpha after all.
void tst_velconfigHeadless::importSkipsProvidersNotInstalled()
{
    QVERIFY(seed(kSeed));
    const QString file = path(QStringLiteral("settings.xml"));
    QVERIFY(exportAndEdit(file, {{"<m_strProvider VT=\"8\">Alpha</m_strProvider>",
                                  "<m_strProvider VT=\"8\">Elsewhere</m_strProvider>"},
                                 {"Rate=500", "Rate=1"}}));

    const Run r = velconfig({QStringLiteral("import"), file});
    // A skipped provider is no failure, so a script sees success and learns of the skip from
    // stderr.
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(!r.err.contains("Nothing"), r.err.constData()); // no question in a headless run
    // ... but a line that says which part of the file went nowhere.
    QCOMPARE(r.err, QByteArray("velconfig: note: not installed on this host, skipped: "
                               "\"Elsewhere\"\n"));
    QVERIFY(providerKey().contains("\"Parameter\"=\"Rate=500\""));
}

void tst_velconfigHeadless::freshInstallSaysWhatToDo_data()
{
    QTest::addColumn<QString>("store");  // "none", "no folder", "no engine", "empty"
    QTest::addColumn<QString>("word");   // export or import
    QTest::addColumn<QString>("reason"); // after "...could not be loaded: "; %1 the store
    // The advice shared by the three cases that a new machine can be in. The empty file has other
    // advice, restoring or removing it, because registering the engine is not what it lacks.
    const QString next = "register the engine (Action menu, as root), or load its registration "
                         "with \"sudo velreg import FILE.reg\"";
    const QString none = "the settings store could not be read: the store file does not exist "
                         "(store %1); a new machine has none until the engine is registered: " +
                         next;
    const QString noFolder =
        "the settings store could not be read: the folder of the store does not exist (store "
        "%1); a new machine has none until the engine is registered: " +
        next;
    const QString noEngine =
        "the settings store could not be read: the engine is not registered in it (store %1): " +
        next;
    const QString empty = "the settings store could not be read: the store file is empty (0 "
                          "bytes), which no settings store is: restore it from a backup, or "
                          "remove it to start an empty store (store %1)";
    // Both words load the store first and so must give the same reason; four states and two words
    // make eight rows.
    for (const QString word : {QStringLiteral("export"), QStringLiteral("import")}) {
        QTest::addRow("no store file, %s", qPrintable(word)) << "none" << word << none;
        QTest::addRow("no folder, %s", qPrintable(word)) << "no folder" << word << noFolder;
        QTest::addRow("a store without the engine, %s", qPrintable(word))
            << "no engine" << word << noEngine;
        QTest::addRow("a 0-byte store file, %s", qPrintable(word)) << "empty" << word << empty;
    }
}

// Compares stderr as a whole, since a new administrator has these lines alone to go by: the box
// text, the failed action with its file, the reason and the store's path.
void tst_velconfigHeadless::freshInstallSaysWhatToDo()
{
    QFETCH(QString, store);
    QFETCH(QString, word);
    QFETCH(QString, reason);
    QString storePath = path(QStringLiteral("registry.db"));
    // The folder "vel" is never made. The default store path lies in a folder that exists, so this
    // case needs its own path, passed on through m_extraEnv. "none" has no branch: init() already
    // left no store.
    if (store == u"no folder") {
        storePath = path(QStringLiteral("vel/registry.db"));
        m_extraEnv.insert(QStringLiteral("VELCONFIG_STORE"), storePath);
    } else if (store == u"no engine") {
        // A key of some other class gives a real, readable store that merely lacks the engine.
        QVERIFY(seed(QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                    "[HKEY_CLASSES_ROOT\\CLSID\\{11111111-1111-4111-8111-"
                                    "111111111111}]\n@=\"other\"\n")));
    } else if (store == u"empty") {
        QFile file(storePath);
        // Opening for writing is enough to create the file; nothing is written, so it stays at 0
        // bytes.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
    }
    // An absent file gives "missing" and an empty one gives no bytes, so a run that created an
    // empty store where there was none is caught by the comparison.
    const auto contents = [](const QString &name) {
        QFile stored(name);
        return stored.open(QIODevice::ReadOnly) ? stored.readAll() : QByteArray("missing");
    };
    const QByteArray before = contents(storePath);
    // The shipped example, as a new administrator tries it first.
    const QString file = word == u"export"
                             ? path(QStringLiteral("out.xml"))
                             : QStringLiteral(VELCONFIG_SOURCE_DIR "/doc/examples/settings.xml");
    const Run r = velconfig({word, file});
    QCOMPARE(r.exitCode, 1);
    const QString action =
        word == u"export" ? QStringLiteral("export to ") : QStringLiteral("import from ");
    QCOMPARE(QString::fromLocal8Bit(r.err),
             QStringLiteral("VelConfig: Failed in reading the registry.\nvelconfig: ") + action +
                 file + QStringLiteral(" failed: the settings could not be loaded: ") +
                 reason.arg(storePath) + QLatin1Char('\n'));
    QCOMPARE(contents(storePath), before); // nothing made, nothing changed
    // Checked for both words: the export failed before writing, and an import has no business
    // making this file.
    QVERIFY(!QFile::exists(path(QStringLiteral("out.xml"))));
}

// The test itself runs on a QCoreApplication, so it needs no display either. The .moc file is
// included because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_velconfigHeadless)
#include "tst_velconfigHeadless.moc"
