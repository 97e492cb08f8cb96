/*
 * Tests start-up by calling modMain::VelMain inside the test process, with a fake controller and a
 * fake window in place of the real ones. A row's Script goes through fakeFactory() into the fakes,
 * runVelMain() builds the argument vector, and the fakes append each step to a shared list, which
 * the test compares along with the exit code and the captured standard error. The tokenizer and
 * path functions are also called directly. The last tests start a helper process that competes for
 * the single-instance lock. initTestCase() must run first, as it moves that lock into a private
 * folder.
 */
#include <stdexcept>
#include <vector>

#include <QAbstractButton>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "AppPath.h"
#include "StderrCapture.h"
#include "TempStore.h"
#include "VelError.h"
#include "clsHeadlessUiServices.h"
#include "clsQtUiServices.h"
#include "clsSingleInstance.h"
#include "clsStoreHistory.h"
#include "modMain.h"
#include "modStoreUnit.h"

namespace {

// What the fake controller answers, and which of its steps raises.
struct Script
{
    // The defaults describe a run in which every step succeeds. The methods below return changed
    // copies, so a row can chain them, as in Script().returnsFalse("ExportFile").because("the
    // folder does not exist").
    bool exportResult = true;
    bool importResult = true;
    bool saveResult = true;
    // Compared with the plain step name, without argument or tag. Empty matches no step, since
    // every step has a name.
    QString raiseIn;        // "LoadHidden", "ExportFile", ... raises a VelError there
    bool raiseStd = false;  // raise a std::runtime_error instead
    QString transferReason; // LastTransferError()
    QString loadError;      // LoadError()
    QString loadNote;       // Load's note

    // Knows ExportFile, ImportFile and SaveVelConfig; another name changes nothing. The && keeps a
    // false set earlier in the chain.
    Script returnsFalse(const QString &method) const
    {
        Script s = *this;
        s.exportResult = s.exportResult && method != u"ExportFile";
        s.importResult = s.importResult && method != u"ImportFile";
        s.saveResult = s.saveResult && method != u"SaveVelConfig";
        return s;
    }
    // Holds one step only, so a second call replaces the first. By default the step throws a
    // VelError with "Type mismatch"; with standard set it throws a std::runtime_error with "out of
    // memory".
    Script raises(const QString &method, bool standard = false) const
    {
        Script s = *this;
        s.raiseIn = method;
        s.raiseStd = standard;
        return s;
    }
    // Has an effect only together with returnsFalse(), because result() passes the reason on only
    // for a step that fails.
    Script because(const QString &reason) const
    {
        Script s = *this;
        s.transferReason = reason;
        return s;
    }
    // A reason that is not empty also makes the fake's Load return false.
    Script storeUnread(const QString &reason) const
    {
        Script s = *this;
        s.loadError = reason;
        return s;
    }
    // Load still returns true with a note, which lets the rows below tell a note from an error.
    Script loadNotes(const QString &text) const
    {
        Script s = *this;
        s.loadNote = text;
        return s;
    }
};

// Records every step in *calls, with the services that were in force for it.
class FakeSteps
{
public:
    // The script is copied, but the list is only pointed to and must outlive the fakes. The test
    // reads it after the run, when the fakes may be gone.
    FakeSteps(const Script &script, QStringList *calls) : m_script(script), m_calls(calls) {}

protected:
    // Builds entries such as "ExportFile:a.xml[headless]". The entry is appended before anything
    // is thrown, so a step that raises still shows in the list.
    void step(const QString &name, const QString &argument = QString())
    {
        QString call = argument.isEmpty() ? name : name + QLatin1Char(':') + argument;
        // Looks at the actual type of the services in force at this moment. Under any other type
        // the entry gets no tag and no longer equals the expected text.
        if (dynamic_cast<clsQtUiServices *>(&UiServices()))
            call += QStringLiteral("[qt]");
        else if (dynamic_cast<clsHeadlessUiServices *>(&UiServices()))
            call += QStringLiteral("[headless]");
        m_calls->append(call);
        if (name == m_script.raiseIn) {
            if (m_script.raiseStd)
                throw std::runtime_error("out of memory");
            throw VelError(QStringLiteral("Type mismatch"));
        }
    }
    // Writes the reason only on failure and only if the caller passed a string; on success the
    // caller's string stays untouched.
    bool result(bool value, QString *error) const
    {
        if (!value && error)
            *error = m_script.transferReason;
        return value;
    }

    Script m_script;
    QStringList *m_calls;
};

// Each override calls step() first, which records the call and may throw, and only then gives the
// scripted answer. The private base keeps the recording out of the interface that start-up sees.
class FakeController : public IVelConfigController, private FakeSteps
{
public:
    using FakeSteps::FakeSteps;

    // If the step raises, neither string is written. Otherwise both are set, also to empty text,
    // and the return value follows from loadError alone.
    bool Load(QString *error, QString *note) override
    {
        step(QStringLiteral("Load"));
        if (error)
            *error = m_script.loadError;
        if (note)
            *note = m_script.loadNote;
        return m_script.loadError.isEmpty();
    }
    bool ExportFile(const QString &strFilePath, QString *error) override
    {
        step(QStringLiteral("ExportFile"), strFilePath);
        return result(m_script.exportResult, error);
    }
    // The silent flag becomes part of the recorded text, so a headless run that called the import
    // with questions allowed would give ",asking" and fail the row.
    bool ImportFile(const QString &strFilePath, bool bSilent, QString *error) override
    {
        step(QStringLiteral("ImportFile"),
             strFilePath + (bSilent ? QStringLiteral(",silent") : QStringLiteral(",asking")));
        return result(m_script.importResult, error);
    }
    bool SaveVelConfig(QString *error) override
    {
        step(QStringLiteral("SaveVelConfig"));
        return result(m_script.saveResult, error);
    }
    // Has no result to return, so raising is the only failure a script can give it.
    void Unload() override { step(QStringLiteral("Unload")); }
};

class FakeWindow : public IMainWindow, private FakeSteps
{
public:
    using FakeSteps::FakeSteps;

    // A scripted raise leaves before the timer is set, so no exit stays pending for a later event
    // loop. The timer is needed because QCoreApplication::exit() has no effect before the loop is
    // running.
    void Show() override
    {
        step(QStringLiteral("Show"));
        // Ends the event loop start-up enters, with a code the test can recognise.
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    }
};

// Saves one value, as the window's Save does, then ends the event loop.
class StoreWritingWindow : public IMainWindow
{
public:
    void Show() override
    {
        QString error;
        // The four bytes are the number 2 with the lowest byte first. The length is given because
        // the text would otherwise end at its first zero byte.
        m_bSaved =
            clsRegFile::SetValue(QStringLiteral("HKEY_CLASSES_ROOT\\App"), QStringLiteral("Level"),
                                 REG_DWORD, QByteArray("\x02\0\0\0", 4), &error);
        QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
    }
    // Static, because start-up creates the window through the factory and the test never holds a
    // pointer to it. The test resets it before the run.
    static inline bool m_bSaved = false;
};

// Keeps both factories together, so a test can take the usual pair and replace just one, as
// interactiveRunIsRecordedAsTheWindow() does.
struct Factories
{
    ControllerFactory controllers;
    MainWindowFactory windows;
};

// Builds what main() would receive. The byte arrays own the text and argv only points into them,
// so the list must not change once the pointers are taken, and it lives until VelMain returns.
int runVelMain(const QStringList &args, const Factories &factory)
{
    QList<QByteArray> bytes{QByteArrayLiteral("velconfig")};
    for (const QString &arg : args)
        bytes << arg.toLocal8Bit();
    std::vector<char *> argv;
    for (QByteArray &arg : bytes)
        argv.push_back(arg.data());
    // The closing null pointer is not counted: {"export", "a.xml"} gives a count of 3 and a vector
    // of 4 entries.
    argv.push_back(nullptr);
    return modMain::VelMain(static_cast<int>(bytes.size()), argv.data(), factory.controllers,
                            factory.windows);
}

// The counter rises for a controller as well as a window, at creation and before any step. It can
// therefore show that nothing was even built, which the call list alone cannot. Both pointers must
// stay valid as long as the factories are used.
Factories fakeFactory(const Script &script, QStringList *calls, int *made = nullptr)
{
    return {[script, calls, made]() -> std::unique_ptr<IVelConfigController> {
                if (made)
                    ++*made;
                return std::make_unique<FakeController>(script, calls);
            },
            [script, calls, made]() -> std::unique_ptr<IMainWindow> {
                if (made)
                    ++*made;
                return std::make_unique<FakeWindow>(script, calls);
            }};
}

} // namespace

class tst_modMain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void parseCommandLine_data();
    void parseCommandLine();
    void rebuildCommandLine_data();
    void rebuildCommandLine();
    void slotsFromArguments_data();
    void slotsFromArguments();
    void folderWithSeparator_data();
    void folderWithSeparator();
    void appPathIsExecutableFolder();

    void headlessRun_data();
    void headlessRun();
    void headlessWithoutController();
    void interactiveRun_data();
    void interactiveRun();
    void interactiveShowErrorIsShown();
    void interactiveRunIsRecordedAsTheWindow();
    void usageError_data();
    void usageError();

    void secondCopyEndsAtOnce();
    void secondCopyWhileStartUpHoldsNothing();
    void staleLockIsTakenOver();
    void unusableLockFolderDoesNotKeepOut();

private:
    QProcess *startHelper();

    // One folder for the whole test object, so a lock file left by one process is still there for
    // the next one.
    QTemporaryDir m_runtime;
};

void tst_modMain::initTestCase()
{
    QVERIFY(m_runtime.isValid());
    // Every lock of this test, ours and the helpers', lives in a private runtime folder.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    // If the path did not follow the variable, the tests below would compete with a copy running
    // in the user's own session.
    QCOMPARE(clsSingleInstance::DefaultLockPath(), m_runtime.filePath("velconfig.lock"));
}

// Each row gives a raw command line, the number of arguments found and the three slots; slots that
// are not filled must be empty.
void tst_modMain::parseCommandLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("slot1");
    QTest::addColumn<QString>("slot2");
    QTest::addColumn<QString>("slot3");

    QTest::newRow("no arguments -> 0") << "" << 0 << ""
                                       << ""
                                       << "";
    QTest::newRow("only spaces and tabs -> 0") << " \t  \t " << 0 << ""
                                               << ""
                                               << "";
    QTest::newRow("export alone -> 1") << "export" << 1 << "export"
                                       << ""
                                       << "";
    QTest::newRow("export a.xml -> 2") << "export a.xml" << 2 << "export"
                                       << "a.xml"
                                       << "";
    QTest::newRow("export a.xml extra -> 3") << "export a.xml extra" << 3 << "export"
                                             << "a.xml"
                                             << "extra";
    // The count stops at 3 along with the slots, so a caller cannot tell four arguments from three
    // by it.
    QTest::newRow("a b c d -> 3, d ignored") << "a b c d" << 3 << "a"
                                             << "b"
                                             << "c";
    QTest::newRow("EXPORT and a quoted path with a space")
        << R"(EXPORT "C:\My Files\s.xml")" << 2 << "EXPORT"
        << R"(C:\My Files\s.xml)"
        << "";
    QTest::newRow("unclosed quote runs to the end") << R"(import "C:\x.xml)" << 2 << "import"
                                                    << R"(C:\x.xml)"
                                                    << "";
    // A quote has a meaning only at the start of an argument. Here it is an ordinary character,
    // and the blank after it still separates, giving ab"cd and ef.
    QTest::newRow("quote inside an unquoted argument is kept") << R"(ab"cd ef)" << 2 << R"(ab"cd)"
                                                               << "ef"
                                                               << "";
    // An empty pair of quotes counts, so x lands in the second slot and not in the first.
    QTest::newRow("empty quoted argument takes a slot") << R"("" x)" << 2 << ""
                                                        << "x"
                                                        << "";
    QTest::newRow("trailing spaces after two arguments -> 2")
        << "export a.xml   \t " << 2 << "export"
        << "a.xml"
        << "";
    QTest::newRow("leading blanks and a tab separator") << " \texport\ta.xml" << 2 << "export"
                                                        << "a.xml"
                                                        << "";
    QTest::newRow("blanks between arguments collapse") << "export  \t  a.xml" << 2 << "export"
                                                       << "a.xml"
                                                       << "";
    QTest::newRow("trailing blanks after three arguments -> 3") << "a b c   " << 3 << "a"
                                                                << "b"
                                                                << "c";
    QTest::newRow("quoted third argument, rest ignored") << R"(a b "c d" e)" << 3 << "a"
                                                         << "b"
                                                         << "c d";
    QTest::newRow("unclosed quoted third argument") << R"(a b "c d)" << 3 << "a"
                                                    << "b"
                                                    << "c d";
    // The closing quote ends the argument by itself. With no blank in between, b still begins a
    // second argument.
    QTest::newRow("quoted argument ends at its quote") << R"("a"b)" << 2 << "a"
                                                       << "b"
                                                       << "";
    QTest::newRow("two quoted arguments without a blank") << R"("a""b")" << 2 << "a"
                                                          << "b"
                                                          << "";
    QTest::newRow("quoted argument keeps tabs and spaces") << "\"a\t b\"" << 1 << "a\t b"
                                                           << ""
                                                           << "";
    // The quote opens an argument that runs to the end of the text, which is empty, yet it is
    // counted: 1 and not 0.
    QTest::newRow("lone quote -> one empty argument") << "\"" << 1 << ""
                                                      << ""
                                                      << "";
    // Only the space and the tab separate arguments; a newline, like the no-break space in the
    // next row, stays inside the word.
    QTest::newRow("newline is not white space") << "a\nb" << 1 << "a\nb"
                                                << ""
                                                << "";
    QTest::newRow("no-break space is not white space")
        << QString::fromUtf8("a\u00a0b") << 1 << QString::fromUtf8("a\u00a0b") << ""
        << "";
    QTest::newRow("copy a.xml -> 2") << "copy a.xml" << 2 << "copy"
                                     << "a.xml"
                                     << "";
}

void tst_modMain::parseCommandLine()
{
    QFETCH(QString, text);
    // The slots are counted from 1, as the checks below show.
    modMain::ArgSlots strArgs;
    const int16_t count = modMain::ParseCommandLine(strArgs, text);
    // The cast is needed because QTEST compares with the column's exact type, and the column holds
    // int while the function returns int16_t.
    QTEST(int(count), "count");
    QTEST(strArgs[1], "slot1");
    QTEST(strArgs[2], "slot2");
    QTEST(strArgs[3], "slot3");
}

// Each row gives a list, the joined text, and what the tokenizer then finds in that text, so that
// both directions are held together.
void tst_modMain::rebuildCommandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count"); // what the tokenizer then finds
    QTest::addColumn<QString>("slot1");
    QTest::addColumn<QString>("slot2");

    QTest::newRow("none") << QStringList{} << "" << 0 << ""
                          << "";
    QTest::newRow("plain words joined by one space")
        << QStringList{"export", "a.xml"} << "export a.xml" << 2 << "export"
        << "a.xml";
    // Without the added quotes the tokenizer would split the path at its blank and find three
    // arguments.
    QTest::newRow("argument with a space is quoted")
        << QStringList{"export", "/tmp/My Files/s.xml"} << R"(export "/tmp/My Files/s.xml")" << 2
        << "export"
        << "/tmp/My Files/s.xml";
    QTest::newRow("argument with a tab is quoted")
        << QStringList{"import", "a\tb.xml"} << "import \"a\tb.xml\"" << 2 << "import"
        << "a\tb.xml";
    // Joined without the quotes, the empty argument would vanish and x would move to the first
    // slot.
    QTest::newRow("empty argument is kept as a quoted pair")
        << QStringList{"", "x"} << R"("" x)" << 2 << ""
        << "x";
    QTest::newRow("quote in an argument without blanks is left as it is")
        << QStringList{R"(ab"cd)", "ef"} << R"(ab"cd ef)" << 2 << R"(ab"cd)"
        << "ef";
}

void tst_modMain::rebuildCommandLine()
{
    QFETCH(QStringList, args);
    QFETCH(QString, text);
    QCOMPARE(modMain::RebuildCommandLine(args), text);
    modMain::ArgSlots strArgs;
    // Parses the expected text, which equals the rebuilt one here, as a failed comparison above
    // would already have returned.
    QTEST(int(modMain::ParseCommandLine(strArgs, text)), "count");
    QTEST(strArgs[1], "slot1");
    QTEST(strArgs[2], "slot2");
}

// These rows cover the cases in which joining and tokenizing alone would not give the arguments
// back.
void tst_modMain::slotsFromArguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("plain arguments come back as they are")
        << QStringList{"export", "/tmp/My Files/s.xml"} << 2
        << QStringList{"export", "/tmp/My Files/s.xml", ""};
    QTest::newRow("a quote without blanks is the tokenizer's")
        << QStringList{R"(ab"cd)", "ef"} << 2 << QStringList{R"(ab"cd)", "ef", ""};
    // Joined and quoted this reads export "/tmp/q"sp ace.xml". The tokenizer would end the file at
    // the inner quote and find /tmp/q, then sp, for a count of 3. The row demands 2 and the whole
    // name.
    QTest::newRow("a file name with a quote and a space stays one argument")
        << QStringList{"export", R"(/tmp/q"sp ace.xml)"} << 2
        << QStringList{"export", R"(/tmp/q"sp ace.xml)", ""};
    // One argument that holds quotes and a blank must not fall apart into a command word and a
    // file.
    QTest::newRow("a quoted-looking single argument stays one")
        << QStringList{R"("export a.xml")"} << 1 << QStringList{R"("export a.xml")", "", ""};
    QTest::newRow("four arguments: the tokenizer's three")
        << QStringList{"a", "b", "c", R"(d"e f)"} << 3 << QStringList{"a", "b", "c"};
    // Joined, this reads export "a b c. The open quote would run to the end and leave two
    // arguments, export and "a b c", which looks like a transfer. The row demands 3 and the
    // arguments as they were given.
    QTest::newRow("four arguments, a quote in the second: still four, no transfer")
        << QStringList{"export", R"("a)", "b", "c"} << 3 << QStringList{"export", R"("a)", "b"};
}

void tst_modMain::slotsFromArguments()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, expected);
    modMain::ArgSlots strArgs;
    QTEST(int(modMain::SlotsFromArguments(strArgs, args)), "count");
    // The extra parentheses keep the commas of the braced list from being read as further macro
    // arguments.
    QCOMPARE((QStringList{strArgs[1], strArgs[2], strArgs[3]}), expected);
}

void tst_modMain::folderWithSeparator_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("separator appended") << "/opt/vel/bin"
                                        << "/opt/vel/bin/";
    // The root already ends in a separator, so a plain append would give "//".
    QTest::newRow("root folder gets no second separator") << "/"
                                                          << "/";
    QTest::newRow("trailing separator kept once") << "/opt/vel/"
                                                  << "/opt/vel/";
}

void tst_modMain::folderWithSeparator()
{
    QFETCH(QString, folder);
    QTEST(modMain::FolderWithSeparator(folder), "expected");
}

void tst_modMain::appPathIsExecutableFolder()
{
    // Emptied first, so the value compared below must have been set by the run itself.
    g_strAppPath.clear();
    QStringList calls;
    QCOMPARE(runVelMain({"export", "a.xml"}, fakeFactory(Script{}, &calls)), 0);
    // Qt returns the folder without a closing separator, so one is added for the comparison.
    QCOMPARE(g_strAppPath, QCoreApplication::applicationDirPath() + QLatin1Char('/'));
    // A null argument must lead to the same folder.
    QCOMPARE(modMain::ExecutableFolder(nullptr), g_strAppPath);
}

// The calls column is the exact order of steps. Each row begins with Load and ends with Unload,
// also when a step in between fails or raises, and the tags show that the headless services were
// in force throughout.
void tst_modMain::headlessRun_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("stderrText");

    const QString load = QStringLiteral("Load[headless]");
    const QString unload = QStringLiteral("Unload[headless]");
    const QString exportA = QStringLiteral("ExportFile:a.xml[headless]");
    const QString importA = QStringLiteral("ImportFile:a.xml,silent[headless]");
    const QString save = QStringLiteral("SaveVelConfig[headless]");

    QTest::newRow("export succeeds -> 0") << QStringList{"export", "a.xml"} << Script{} << 0
                                          << QStringList{load, exportA, unload} << "";
    QTest::newRow("EXPORT in capitals, path with a space")
        << QStringList{"EXPORT", "/tmp/My Files/s.xml"} << Script{} << 0
        << QStringList{load, "ExportFile:/tmp/My Files/s.xml[headless]", unload} << "";
    // The script gives no reason here, so the message falls back on a general one; the next row
    // has a reason, which takes its place.
    QTest::newRow("export fails -> 1, generic reason")
        << QStringList{"export", "a.xml"} << Script().returnsFalse("ExportFile") << 1
        << QStringList{load, exportA, unload}
        << "velconfig: export to a.xml failed: the file could not be written\n";
    QTest::newRow("export fails -> 1, controller's reason")
        << QStringList{"export", "a.xml"}
        << Script().returnsFalse("ExportFile").because("the folder does not exist") << 1
        << QStringList{load, exportA, unload}
        << "velconfig: export to a.xml failed: the folder does not exist\n";
    QTest::newRow("export raises -> 1, unload still runs")
        << QStringList{"export", "a.xml"} << Script().raises("ExportFile") << 1
        << QStringList{load, exportA, unload}
        << "velconfig: export to a.xml failed: Type mismatch\n";
    // An exception that is no VelError must be caught too, and its text must reach the message.
    QTest::newRow("export raises a standard exception -> 1")
        << QStringList{"export", "a.xml"} << Script().raises("ExportFile", true) << 1
        << QStringList{load, exportA, unload}
        << "velconfig: export to a.xml failed: out of memory\n";
    QTest::newRow("import and save succeed -> 0") << QStringList{"Import", "a.xml"} << Script{} << 0
                                                  << QStringList{load, importA, save, unload} << "";
    // The import itself worked, but nothing reached the store, so the run counts as failed. The
    // message names the save as the step that failed.
    QTest::newRow("import succeeds, save fails -> 1")
        << QStringList{"import", "a.xml"} << Script().returnsFalse("SaveVelConfig") << 1
        << QStringList{load, importA, save, unload}
        << "velconfig: import from a.xml failed: the settings could not be saved to the store: "
           "the store refused the write\n";
    QTest::newRow("import succeeds, save fails -> 1, the store's reason")
        << QStringList{"import", "a.xml"}
        << Script().returnsFalse("SaveVelConfig").because("disk full (store /s/registry.db)") << 1
        << QStringList{load, importA, save, unload}
        << "velconfig: import from a.xml failed: the settings could not be saved to the store: "
           "disk full (store /s/registry.db)\n";
    QTest::newRow("import succeeds, save raises -> 1")
        << QStringList{"import", "a.xml"} << Script().raises("SaveVelConfig") << 1
        << QStringList{load, importA, save, unload}
        << "velconfig: import from a.xml failed: the settings could not be saved to the store: "
           "Type mismatch\n";
    // SaveVelConfig is not in the list: after a failed import the stored settings must stay as
    // they were.
    QTest::newRow("import fails -> 1, nothing saved")
        << QStringList{"import", "a.xml"} << Script().returnsFalse("ImportFile") << 1
        << QStringList{load, importA, unload}
        << "velconfig: import from a.xml failed: the file could not be read\n";
    QTest::newRow("import fails -> 1, controller's reason")
        << QStringList{"import", "a.xml"}
        << Script().returnsFalse("ImportFile").because("line 3: not well-formed") << 1
        << QStringList{load, importA, unload}
        << "velconfig: import from a.xml failed: line 3: not well-formed\n";
    QTest::newRow("import raises -> 1, nothing saved")
        << QStringList{"import", "a.xml"} << Script().raises("ImportFile") << 1
        << QStringList{load, importA, unload}
        << "velconfig: import from a.xml failed: Type mismatch\n";
    QTest::newRow("load raises -> 1, no transfer on a half-read model")
        << QStringList{"import", "a.xml"} << Script().raises("Load") << 1
        << QStringList{load, unload}
        << "velconfig: import from a.xml failed: the settings could not be loaded: Type "
           "mismatch\n";
    // Load returns false here instead of raising, and the effect must be the same: no transfer,
    // but still an Unload.
    QTest::newRow("store not read -> 1, the defaults are not exported")
        << QStringList{"export", "a.xml"}
        << Script().storeUnread(QStringLiteral("the store could not be read")) << 1
        << QStringList{load, unload}
        << "velconfig: export to a.xml failed: the settings could not be loaded: the store "
           "could not be read\n";
    QTest::newRow("store not read -> 1, nothing saved over it after an import")
        << QStringList{"import", "a.xml"}
        << Script().storeUnread(QStringLiteral("the store could not be read")) << 1
        << QStringList{load, unload}
        << "velconfig: import from a.xml failed: the settings could not be loaded: the store "
           "could not be read\n";
    // Load succeeded with a note, yet an export is refused. The next rows let an import go on with
    // the same note, because it replaces the stored value.
    QTest::newRow("stored value without entry -> export 1, nothing exported")
        << QStringList{"export", "a.xml"} << Script().loadNotes(QStringLiteral("Priority 9")) << 1
        << QStringList{load, unload}
        << "velconfig: export to a.xml failed: the settings could not be loaded: Priority 9\n";
    QTest::newRow("stored value without entry -> import writes over it, 0, a note")
        << QStringList{"import", "a.xml"} << Script().loadNotes(QStringLiteral("Priority 9")) << 0
        << QStringList{load, importA, save, unload}
        << "velconfig: note: Priority 9; the import writes the file's value over it\n";
    // The file is already written at this point, so an error while unloading changes neither the
    // exit code nor the output.
    QTest::newRow("unload raises after a done export -> 0")
        << QStringList{"export", "a.xml"} << Script().raises("Unload") << 0
        << QStringList{load, exportA, unload} << "";
    // Two arguments make a headless run whatever the first word is. The word is judged only after
    // Load, which is why Load and Unload are both in the list.
    QTest::newRow("unknown command word -> 1, no window")
        << QStringList{"copy", "a.xml"} << Script{} << 1 << QStringList{load, unload}
        << "velconfig: unknown command \"copy\" (use export FILE or import FILE)\n";
    QTest::newRow("empty command word -> 1")
        << QStringList{"", "a.xml"} << Script{} << 1 << QStringList{load, unload}
        << "velconfig: unknown command \"\" (use export FILE or import FILE)\n";
}

// The expected standard error is compared in full, so an extra line fails a row as surely as a
// wrong one.
void tst_modMain::headlessRun()
{
    QFETCH(QStringList, args);
    QFETCH(Script, script);
    QStringList calls;
    StderrCapture capture;
    const int code = runVelMain(args, fakeFactory(script, &calls));
    const QString text = capture.Finish();
    QTEST(code, "exitCode");
    QTEST(calls, "calls");
    QTEST(text, "stderrText");
    QVERIFY(!dynamic_cast<clsQtUiServices *>(&UiServices())); // the run's services are gone
}

// Calls RunHeadless directly with a factory that returns a null pointer. The run must report this
// as a load failure and return 1, not use the pointer.
void tst_modMain::headlessWithoutController()
{
    StderrCapture capture;
    modMain::ArgSlots strArgs;
    modMain::ParseCommandLine(strArgs, QStringLiteral("export a.xml"));
    QCOMPARE(modMain::RunHeadless(strArgs, [] { return std::unique_ptr<IVelConfigController>(); }),
             1);
    QCOMPARE(capture.Finish(), QStringLiteral("velconfig: export to a.xml failed: the settings "
                                              "could not be loaded: the controller could not "
                                              "be created\n"));
}

// Rows whose arguments are neither a transfer, an option nor a usage error; each of them must open
// the window.
void tst_modMain::interactiveRun_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no arguments") << QStringList{};
    QTest::newRow("one word that is no command") << QStringList{"a.xml"};
    QTest::newRow("three words without a command word") << QStringList{"a", "b", "c"};
    // The "--" is removed and takes the option meaning from what follows. Without it, "--bogus" is
    // a usage error, as usageError_data() shows.
    QTest::newRow("after --, an option-like word is a word") << QStringList{"--", "--bogus"};
    QTest::newRow("a b c d") << QStringList{"a", "b", "c", "d"};
    QTest::newRow("only a blank argument") << QStringList{" "};
}

void tst_modMain::interactiveRun()
{
    QFETCH(QStringList, args);
    QStringList calls;
    StderrCapture capture;
    // The fake's Show ends the event loop with 7: start-up returns the loop's code.
    QCOMPARE(runVelMain(args, fakeFactory(Script{}, &calls)), 7);
    // Show is the only entry, so start-up itself neither loads nor unloads settings when it opens
    // a window, and the Qt services are in force by then.
    QCOMPARE(calls, QStringList{"Show[qt]"});
    QCOMPARE(capture.Finish(), QString());
}

// The message box blocks runVelMain() until it is closed, so the test cannot look at it
// afterwards. A timer set up beforehand fires inside the box's own event loop, copies what is
// shown and presses OK.
void tst_modMain::interactiveShowErrorIsShown()
{
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QTimer poll;
    connect(&poll, &QTimer::timeout, [&] {
        // Gives null on each tick until the box is up, and the timer then simply tries again.
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->standardButtons();
        // Comes last, since the click closes the box and lets start-up go on; its properties are
        // read before that.
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(10);
    QStringList calls;
    const int code = runVelMain({}, fakeFactory(Script().raises("Show"), &calls));
    poll.stop();
    QCOMPARE(code, 1);
    QCOMPARE(calls, QStringList{"Show[qt]"});
    QCOMPARE(text, QStringLiteral("Type mismatch"));
    QCOMPARE(title, QStringLiteral("VelConfig"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// The window's Saves are recorded in the store's history as the program "velconfig".
void tst_modMain::interactiveRunIsRecordedAsTheWindow()
{
    TempStore store;
    // Sets another name first, so the test passes only if start-up puts its own name in place.
    SetStoreWriter(QStringLiteral("an earlier writer"));
    QStringList calls;
    Factories factory = fakeFactory(Script{}, &calls);
    // Only the window is replaced, by one that really writes to the store; the controller factory
    // stays the fake one.
    factory.windows = [] { return std::make_unique<StoreWritingWindow>(); };
    StoreWritingWindow::m_bSaved = false;
    QCOMPARE(runVelMain({}, factory), 7);
    // The writer outlasts the run, so it is cleared here, before a failing check could return and
    // leave it set for later tests.
    SetStoreWriter(QString());
    QVERIFY(StoreWritingWindow::m_bSaved);
    std::vector<clsStoreHistory::Revision> revisions;
    QCOMPARE(clsStoreHistory::Revisions(&revisions), 0);
    // One saved value must give exactly one revision, so front() is the one this run made.
    QCOMPARE(revisions.size(), size_t(1));
    QCOMPARE(revisions.front().program, QStringLiteral("velconfig"));
    QCOMPARE(revisions.front().comment, QString());
}

// The firstLine column is the message without the program name in front and without the usage
// lines that follow it.
void tst_modMain::usageError_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("export alone") << QStringList{"export"} << "\"export\" needs a FILE";
    // The message repeats the word as it was typed, while the word is recognised without regard to
    // case.
    QTest::newRow("IMPORT alone, in capitals")
        << QStringList{"IMPORT"} << "\"IMPORT\" needs a FILE";
    // Two arguments are given here, but an empty FILE counts as none, so no headless run begins.
    QTest::newRow("export with an empty FILE")
        << QStringList{"export", ""} << "\"export\" needs a FILE";
    QTest::newRow("import with an empty FILE")
        << QStringList{"import", ""} << "\"import\" needs a FILE";
    // The number counts what follows the word: a.xml and extra make 2.
    QTest::newRow("export a.xml extra")
        << QStringList{"export", "a.xml", "extra"} << "\"export\" takes one FILE, not 2 arguments";
    QTest::newRow("unknown long option") << QStringList{"--bogus"} << "unknown option \"--bogus\"";
    QTest::newRow("unknown short option") << QStringList{"-x"} << "unknown option \"-x\"";
    // The unknown option stops the run although a complete transfer follows it.
    QTest::newRow("unknown option before export FILE")
        << QStringList{"--bogus", "export", "a.xml"} << "unknown option \"--bogus\"";
    // The option is not the first argument here, so it is refused like an unknown one.
    QTest::newRow("--help after a word is no answer")
        << QStringList{"a.xml", "--help"} << "unknown option \"--help\"";
}

void tst_modMain::usageError()
{
    QFETCH(QStringList, args);
    QFETCH(QString, firstLine);
    int made = 0;
    QStringList calls;
    StderrCapture capture;
    QCOMPARE(runVelMain(args, fakeFactory(Script{}, &calls, &made)), 1);
    // Neither a window nor a controller: nothing was loaded, nothing shown.
    QCOMPARE(made, 0);
    QCOMPARE(calls, QStringList{});
    QCOMPARE(capture.Finish(), QStringLiteral("velconfig: ") + firstLine +
                                   QStringLiteral("\nUsage: velconfig [export FILE | import FILE]\n"
                                                  "Try \"velconfig --help\" for more.\n"));
}

// Returns once the helper has written its answer, so a caller knows that the lock is taken or
// refused before it goes on. The helper inherits the private runtime folder from the test's
// environment. If no answer comes there is only a warning, and the caller's comparison with "held"
// then fails.
QProcess *tst_modMain::startHelper()
{
    auto *helper = new QProcess(this);
    helper->start(QStringLiteral(VELINSTANCE_HELPER));
    if (!helper->waitForStarted() || !helper->waitForReadyRead())
        qWarning("helper did not answer");
    return helper;
}

void tst_modMain::secondCopyEndsAtOnce()
{
    QProcess *first = startHelper();
    QCOMPARE(first->readAll().trimmed(), QByteArray("held"));

    QProcess *second = startHelper();
    // The second helper ends by itself, while the first one keeps running until its input is
    // closed.
    QVERIFY(second->waitForFinished());
    QCOMPARE(second->readAll().trimmed(), QByteArray("busy"));
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);

    // Start-up itself, while the helper holds the lock: an interactive copy ends silently
    // with 0 before any window exists; a transfer that never ran must not report success.
    int made = 0;
    QStringList calls;
    {
        // Each run has its own block, so that one capture is gone before the next begins.
        StderrCapture capture;
        QCOMPARE(runVelMain({}, fakeFactory(Script{}, &calls, &made)), 0);
        QCOMPARE(capture.Finish(), QString());
    }
    {
        StderrCapture capture;
        QCOMPARE(runVelMain({"export", "a.xml"}, fakeFactory(Script{}, &calls, &made)), 1);
        QCOMPARE(capture.Finish(),
                 QStringLiteral(
                     "velconfig: export to a.xml failed: another copy of VelConfig is running\n"));
    }
    // The lock is asked for before any factory is called, so both refused runs leave the counter
    // at 0.
    QCOMPARE(made, 0);
    QVERIFY(calls.isEmpty());

    // Closing its input is the helper's signal to end, and waiting for it makes sure that the lock
    // is free before the next run.
    first->closeWriteChannel();
    QVERIFY(first->waitForFinished());
    QCOMPARE(first->exitCode(), 0);
    // Released on exit: the next copy runs.
    QCOMPARE(runVelMain({}, fakeFactory(Script{}, &calls, &made)), 7);
    // One object for the whole run: the window. No controller was built by start-up.
    QCOMPARE(made, 1);
}

void tst_modMain::secondCopyWhileStartUpHoldsNothing()
{
    // A finished run leaves no lock behind for the next one.
    QStringList calls;
    QCOMPARE(runVelMain({"export", "a.xml"}, fakeFactory(Script{}, &calls)), 0);
    QProcess *helper = startHelper();
    // The test process is still alive here, so "held" shows that the lock is given back when
    // VelMain returns and not only when the process ends.
    QCOMPARE(helper->readAll().trimmed(), QByteArray("held"));
    helper->closeWriteChannel();
    QVERIFY(helper->waitForFinished());
}

void tst_modMain::staleLockIsTakenOver()
{
    QProcess *crashed = startHelper();
    QCOMPARE(crashed->readAll().trimmed(), QByteArray("held"));
    crashed->kill(); // SIGKILL: the lock file stays behind
    // Waiting also collects the ended process. Until then its process number would still exist,
    // and the lock could look as if its owner were alive.
    QVERIFY(crashed->waitForFinished());
    // Makes sure the case is real: without a file left behind, the next helper would merely take a
    // free lock.
    QVERIFY(QFile::exists(clsSingleInstance::DefaultLockPath()));

    QProcess *next = startHelper();
    QCOMPARE(next->readAll().trimmed(), QByteArray("held"));
    next->closeWriteChannel();
    QVERIFY(next->waitForFinished());
}

// The folder of this lock path does not exist, so no lock file can be created there. Acquire()
// must still return true: a lock that cannot be made does not stop the program, only one held by
// another copy does.
void tst_modMain::unusableLockFolderDoesNotKeepOut()
{
    clsSingleInstance instance(m_runtime.filePath("missing/folder/velconfig.lock"));
    QVERIFY(instance.Acquire());
}

// Creates a full QApplication, which the message box needs, so VelMain runs here in a process that
// already has its application object.
QTEST_MAIN(tst_modMain)
#include "tst_modMain.moc"
