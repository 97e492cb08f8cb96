/*
 * Tests that run the velreg program as a child process against a temporary store and compare its
 * exit code, standard output and error text with fixed expectations. The child finds its store
 * through the VELCONFIG_STORE environment variable, while the test process looks at the result
 * itself through clsRegKey, clsRegFile or a dump, so a wrong write cannot hide behind a matching
 * wrong read in velreg. Small helpers start the program, write and read files and fetch one stored
 * value. Tests of refused input take a dump first and demand the same dump afterwards. Other tests
 * export, import the export elsewhere and compare, or let imports and exports overlap in time.
 */
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <sqlite3.h>

#include "TempStore.h"
#include "clsRegFile.h"
#include "clsRegKey.h"
#include "clsSqliteStore.h"

// Qt Test calls each private slot as one test. A slot ending in _data fills a table first, and the
// slot of the same name without the suffix then runs once per row. Each test creates its own
// TempStore, so no test builds on what an earlier one left behind.
class tst_velreg : public QObject
{
    Q_OBJECT

private slots:
    void importUtf16FileWithEveryValueType();
    void importRegedit4();
    void malformedFileWritesNothing_data();
    void malformedFileWritesNothing();
    void exportIsAtomicAndStdoutWorks();
    void deleteKey();
    void commandLine_data();
    void commandLine();
    void exportDuringImportsIsOneState();
    void concurrentImportsAreSerialized();
    void linesAcrossPiecesOfTheFile_data();
    void linesAcrossPiecesOfTheFile();
    void quotedTexts_data();
    void quotedTexts();
    void windowsFormatIsWhatRegeditWrites();
    void exportsImportBackByteIdentical_data();
    void exportsImportBackByteIdentical();
    void deletingAnAbsentKeyChangesNothing();
    void exportRefusesAKeyWithoutItsParent();
    void queryShowsValues_data();
    void queryShowsValues();
    void setAndDeleteOneValue_data();
    void setAndDeleteOneValue();
    void diffTellsWhatAnImportChanges();
    void hostileInputsAreRefusedAtOnce_data();
    void hostileInputsAreRefusedAtOnce();
};

namespace {

// Relative to HKEY_CLASSES_ROOT, as OpenReg is given root and path apart. It must name the same
// key as the first block of kEveryType.
const QString kOption = QStringLiteral("CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option");

// The -1 stays when the program did not start, timed out or crashed. The expected codes are 0, 1
// and 2, so such a run fails the comparison instead of looking like a refusal.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QString err;
};

// velreg with args, its standard input input (or the file inputFile).
Run velreg(const TempStore &store, const QStringList &args, const QByteArray &input = {},
           const QString &inputFile = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This variable is the one thing that ties the child to the test's store; the rest of the
    // environment is inherited.
    env.insert(QStringLiteral("VELCONFIG_STORE"), store.path());
    process.setProcessEnvironment(env);
    // The redirection has to be set before start(), because QProcess opens the file when it
    // launches the child.
    if (!inputFile.isEmpty())
        process.setStandardInputFile(inputFile);
    process.start(QStringLiteral(VELREG_PATH), args);
    if (!process.waitForStarted())
        return {};
    // The channel is closed even when input is empty. A child that reads its standard input then
    // sees the end of the data instead of waiting for more until the timeout.
    if (inputFile.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    // A child that hangs turns into a default Run after a minute, and the QProcess destructor
    // kills it.
    if (!process.waitForFinished(60000))
        return {};
    // exitCode() means nothing after a crash, so only a normal exit passes it on.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            process.readAllStandardOutput(), QString::fromUtf8(process.readAllStandardError())};
}

// Returns the full path, or an empty string if not every byte was accepted. The QFile is closed
// when the function returns, so the bytes are on disk before a child opens the path.
QString writeFile(const TempStore &store, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(store.dirPath()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return path;
}

// A file that cannot be opened looks the same as an empty one, so this suits only comparisons with
// content that is not empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What regedit and `reg export` write: UTF-16LE with a byte-order mark and CRLF line ends.
QByteArray utf16leFile(const QString &text)
{
    QString crlf = text;
    // The text has to come with bare LF ends: a CRLF already in it would become CR CR LF.
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    QByteArray bytes("\xFF\xFE");
    // Low byte first, unit by unit: ü is U+00FC and gives fc 00. Characters beyond 16 bits are two
    // units in a QString already and need no extra step.
    for (const QChar c : crlf) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// A value exactly as it lies in the store, not converted to a string or number, so that
// terminators and byte order can be compared too.
struct Stored
{
    quint32 type;
    QByteArray data;
};

// Reads through this process's own access to the store; no store is passed in. The type starts as
// 0xFFFFFFFF, which no test expects of a real value, and keeps it when the key does not open. The
// import test also relies on it staying so when the key is there but the value is not.
Stored stored(const QString &keyPath, const QString &name)
{
    clsRegKey key;
    Stored result{0xFFFFFFFFu, {}};
    if (key.OpenReg(HKEY_CLASSES_ROOT, keyPath, KEY_READ) == 0)
        key.QueryValueRaw(result.type, result.data, name);
    return result;
}

// The bytes 00 to 3b as text. With commas they take 60 * 3 - 1 = 179 characters, more than two
// lines of 80, so an export has to wrap them. It must be defined above kEveryType, since constants
// of one source file are initialized from top to bottom and kEveryType uses this one.
const QString kLongBytes = []() {
    QStringList bytes;
    for (int i = 0; i < 60; ++i)
        bytes.append(QStringLiteral("%1").arg(i, 2, 16, QLatin1Char('0')));
    return bytes.join(QLatin1Char(','));
}();

// One value of each kind that the import test checks, and after them blocks whose order matters:
// Gone\Deeper is created and then removed with its parent, and Pelta2SDK comes back in lower case
// to remove one value and add another. Moving a block changes what must remain at the end.
const QString kEveryType = QStringLiteral(R"(Windows Registry Editor Version 5.00

[HKEY_CLASSES_ROOT\CLSID\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\Option]
@="Engine"
"Text"="Grüße \"quoted\" C:\\path"
"Empty"=""
"LogType"=dword:00000004
"Minus"=dword:FFFFFFFF
"Bin"=hex:00,01,fe,\
  ff
"EmptyBin"=hex:
"Expand"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,5c,00,78,00,00,00
"Multi"=hex(7):61,00,00,00,fc,00,00,00,00,00
"Qword"=hex(b):01,02,03,04,05,06,07,08
"None"=hex(0):
"SzHex"=hex(1):61,00,62,00,00,00
"Long"=hex:%1
; a comment line

[HKEY_CLASSES_ROOT\Software\Pelta2SDK]
"ProductType"="PRO"

[HKEY_CLASSES_ROOT\Gone\Deeper]
"x"="y"

[-HKEY_CLASSES_ROOT\Gone]

[hkey_classes_root\software\pelta2sdk]
"producttype"=-
"Edition"="Std"
)")
                               .arg(kLongBytes);

} // namespace

// Goes the whole way round: import from a UTF-16 file, check of the stored bytes, export as text,
// import of that text into a second store and the same check of the bytes again.
void tst_velreg::importUtf16FileWithEveryValueType()
{
    TempStore store;
    const QString file = writeFile(store, QStringLiteral("every.reg"), utf16leFile(kEveryType));
    const Run run = velreg(store, {QStringLiteral("import"), file});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);

    const QByteArray longBytes = QByteArray::fromHex(kLongBytes.toLatin1().replace(',', ""));
    // The bytes differ from those in the file, because text is converted from UTF-16 to UTF-8:
    // Expand has 18 bytes there and 9 here, its closing null included. A quoted string is stored
    // without a closing null, as "Engine" shows with its 6 bytes, except the empty one, which is a
    // single null byte. Text given as hex(1) keeps the null it came with.
    const struct
    {
        const char *name;
        quint32 type;
        QByteArray data;
    } expected[] = {
        {"", REG_SZ, "Engine"},
        {"Text", REG_SZ, QStringLiteral("Grüße \"quoted\" C:\\path").toUtf8()},
        {"Empty", REG_SZ, QByteArray(1, '\0')},
        {"LogType", REG_DWORD, QByteArray("\x04\0\0\0", 4)},
        {"Minus", REG_DWORD, QByteArray(4, '\xff')},
        {"Bin", REG_BINARY, QByteArray("\x00\x01\xfe\xff", 4)},
        {"EmptyBin", REG_BINARY, QByteArray()},
        {"Expand", REG_EXPAND_SZ, QByteArray("%HOME%\\x\0", 9)},
        {"Multi", REG_MULTI_SZ, QByteArray("a\0\xc3\xbc\0\0", 6)},
        {"Qword", REG_QWORD, QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
        {"None", REG_NONE, QByteArray()},
        {"SzHex", REG_SZ, QByteArray("ab\0", 3)},
        {"Long", REG_BINARY, longBytes},
    };
    // Every value as stored: its type and bytes in the store's UTF-8.
    const auto optionValuesAsExpected = [&]() {
        for (const auto &e : expected) {
            const Stored s = stored(kOption, QString::fromLatin1(e.name));
            if (s.type != e.type || s.data != e.data) {
                // The lambda can only return false, so the value that differs is printed here;
                // otherwise the failure would not tell which row it was.
                qWarning() << e.name << s.type << s.data.toHex();
                return false;
            }
        }
        return true;
    };
    QVERIFY(optionValuesAsExpected());
    // The value was set in one block and removed by "producttype"=- in a later one. That it is
    // gone shows that both key and value names are matched without regard to case.
    QCOMPARE(stored(QStringLiteral("Software\\Pelta2SDK"), QStringLiteral("ProductType")).type,
             0xFFFFFFFFu);
    QCOMPARE(stored(QStringLiteral("Software\\Pelta2SDK"), QStringLiteral("Edition")).data,
             QByteArray("Std"));
    // Gone itself was never given a block of its own to create it; it came into being as the
    // parent of Deeper. The later deletion has to take both.
    clsRegKey gone;
    QCOMPARE(gone.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("Gone"), KEY_READ),
             ERROR_FILE_NOT_FOUND);

    // Export: Version 5.00 in UTF-8, one block per key in key order, long data wrapped.
    const Run exported = velreg(store, {QStringLiteral("export"), QStringLiteral("-")});
    QCOMPARE(exported.exitCode, 0);
    const QString text = QString::fromUtf8(exported.out);
    // What differs from the imported text: each parent key has a block of its own though it holds
    // no values, the dword digits are in lower case, and the four bytes of Bin fit on one line and
    // are joined. The values stay in the order of the file, not in the order of their names.
    const QString head = QStringLiteral(R"(Windows Registry Editor Version 5.00

[HKEY_CLASSES_ROOT]

[HKEY_CLASSES_ROOT\CLSID]

[HKEY_CLASSES_ROOT\CLSID\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}]

[HKEY_CLASSES_ROOT\CLSID\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\Option]
@="Engine"
"Text"="Grüße \"quoted\" C:\\path"
"Empty"=""
"LogType"=dword:00000004
"Minus"=dword:ffffffff
"Bin"=hex:00,01,fe,ff
"EmptyBin"=hex:
"Expand"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,5c,00,78,00,00,00
"Multi"=hex(7):61,00,00,00,fc,00,00,00,00,00
"Qword"=hex(b):01,02,03,04,05,06,07,08
"None"=hex(0):
"SzHex"=hex(1):61,00,62,00,00,00
"Long"=hex:)");
    // Head and tail leave a gap where the wrapped bytes of Long stand. The line width below and
    // the second import cover that part without fixing where the lines break.
    const QString tail = QStringLiteral(R"(
[HKEY_CLASSES_ROOT\Software]

[HKEY_CLASSES_ROOT\Software\Pelta2SDK]
"Edition"="Std"

)");
    QVERIFY2(text.startsWith(head), qPrintable(text));
    QVERIFY2(text.endsWith(tail), qPrintable(text));
    // Holds for this data because its key lines are short enough; the longest, that of the Option
    // key, has 71 characters.
    for (const QString &line : text.split(QLatin1Char('\n')))
        QVERIFY2(line.size() <= 80, qPrintable(line));

    // Importing the export into an empty store gives the same store.
    TempStore copy;
    const QString exportFile = writeFile(copy, QStringLiteral("export.reg"), exported.out);
    QCOMPARE(velreg(copy, {QStringLiteral("import"), exportFile}).exitCode, 0);
    // A dump has the same form as an export without options, so the two can be compared byte for
    // byte.
    QCOMPARE(copy.Dump().toUtf8(), exported.out);
    QVERIFY(optionValuesAsExpected());
}

// REGEDIT4 files hold one byte per character, in quoted strings and in hex(2) and hex(7) data
// alike. The test checks that each of these ends up as UTF-8 in the store.
void tst_velreg::importRegedit4()
{
    TempStore store;
    // Narrow text in the ANSI code page (é is 0xE9), CRLF line ends. The whole file is in it,
    // also the lines before the first that is not UTF-8 ("\xc3\xa9" is two letters then).
    const QByteArray bytes = "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\R4\\Caf\xc3\xa9]\r\n"
                             "[HKEY_CLASSES_ROOT\\R4]\r\n"
                             "\"Text\"=\"caf\xe9\"\r\n"
                             "\"Exp\"=hex(2):25,50,41,54,48,25,00\r\n"
                             "\"Multi\"=hex(7):61,00,e9,00,00\r\n"
                             "\"D\"=dword:0000001f\r\n";
    const QString file = writeFile(store, QStringLiteral("r4.reg"), bytes);
    const Run run = velreg(store, {QStringLiteral("import"), file});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    // The single byte e9 of the file has become the two bytes c3 a9.
    QCOMPARE(stored(QStringLiteral("R4"), QStringLiteral("Text")).data,
             QStringLiteral("café").toUtf8());
    // Seven bytes in the file and seven in the store, one for each character and one for the null.
    // Under the Version 5.00 header the same list would be taken as UTF-16 and refused for its odd
    // length.
    QCOMPARE(stored(QStringLiteral("R4"), QStringLiteral("Exp")).data, QByteArray("%PATH%\0", 7));
    QCOMPARE(stored(QStringLiteral("R4"), QStringLiteral("Exp")).type, REG_EXPAND_SZ);
    // Five bytes become six, because e9 grows to c3 a9 while the nulls between and after the
    // strings stay.
    QCOMPARE(stored(QStringLiteral("R4"), QStringLiteral("Multi")).data,
             QByteArray("a\0\xc3\xa9\0\0", 6));
    QCOMPARE(stored(QStringLiteral("R4"), QStringLiteral("D")).data, QByteArray("\x1f\0\0\0", 4));
    clsRegKey key;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("R4"), KEY_READ), 0);
    Variant multi;
    QCOMPARE(key.QueryValue(multi, QStringLiteral("Multi")), 0);
    // The two nulls at the end close the list and must not show up as a further, empty string.
    QCOMPARE(multi.toStringList(), (QStringList{QStringLiteral("a"), QStringLiteral("é")}));
    key.CloseReg();
    // The bytes c3 a9 read in the code page are the letters Ã and ©. If the key were called Café
    // here, the lines before the e9 byte would have been read as UTF-8.
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("R4\\CafÃ©"), KEY_READ), 0);

    // The same from the standard input.
    const QString dump = store.Dump();
    QVERIFY(dump.contains(QStringLiteral("[HKEY_CLASSES_ROOT\\R4\\CafÃ©]")));
    TempStore piped;
    // A pipe cannot be rewound, and the e9 byte comes only after both key lines. The choice of the
    // code page must therefore still reach text that has been taken from the pipe already.
    const Run fromStdin = velreg(piped, {QStringLiteral("import"), QStringLiteral("-")}, bytes);
    QCOMPARE(fromStdin.err, QString());
    QCOMPARE(fromStdin.exitCode, 0);
    QCOMPARE(piped.Dump(), dump);
}

void tst_velreg::malformedFileWritesNothing_data()
{
    QTest::addColumn<QString>("body"); // follows the header line and a valid first key
    QTest::addColumn<int>("line");
    // A piece of the message that tells this refusal from the others. The full wording is left
    // open.
    QTest::addColumn<QString>("reason");

    QTest::newRow("dword with a letter") << "\"D\"=dword:0000000g" << 4 << "dword:";
    // Common number parsers take a leading sign, or a 0x in front of hex digits as in the row on
    // the hex byte. The format allows neither, so both need a check of their own.
    QTest::newRow("dword with a sign") << "\"D\"=dword:+1" << 4 << "dword:";
    QTest::newRow("hex(N) without a number") << "\"B\"=hex():00" << 4 << "hex(N):";
    QTest::newRow("hex byte with 0x") << "\"B\"=hex:0x1" << 4 << "\"0x1\"";
    QTest::newRow("dword with nine digits") << "\"D\"=dword:123456789" << 4 << "dword:";
    QTest::newRow("unknown escape") << "\"S\"=\"a\\qb\"" << 4 << "unknown escape";
    QTest::newRow("quote not closed") << "\"S\"=\"abc" << 4 << "not closed";
    QTest::newRow("no '='") << "\"S\" \"abc\"" << 4 << "'='";
    QTest::newRow("text after the string") << "\"S\"=\"abc\" x" << 4 << "after the closing";
    QTest::newRow("bad hex byte") << "\"B\"=hex:01,\\\n  2g" << 5 << "\"2g\"";
    QTest::newRow("HKCR in a file") << "[HKCR\\Software]" << 4 << "HKCR";
    QTest::newRow("unknown data") << "\"B\"=qword:1" << 4 << "unknown value data";
    // Three bytes cannot be a whole number of two-byte units.
    QTest::newRow("odd UTF-16 bytes") << "\"E\"=hex(2):41,00,42" << 4 << "odd number";
    QTest::newRow("other root") << "[HKEY_LOCAL_MACHINE\\Software]" << 4 << "HKEY_LOCAL_MACHINE";
    QTest::newRow("deleting the root") << "[-HKEY_CLASSES_ROOT]" << 4 << "root key";
    QTest::newRow("key line without ]") << "[HKEY_CLASSES_ROOT\\x" << 4 << "']'";
    QTest::newRow("value after a deletion")
        << "[-HKEY_CLASSES_ROOT\\Keep]\n\"V\"=\"x\"" << 5 << "deletion";
    // In the file these are two backslashes in a row, which leave an empty key name between them.
    QTest::newRow("bad key path in the store")
        << "[HKEY_CLASSES_ROOT\\a\\\\b]" << 4 << "key path is not valid";
}

// The lines before the bad one are valid and would change V from "old" to "new". An import that
// wrote as it read would therefore show in the dump, even though it ends with an error.
void tst_velreg::malformedFileWritesNothing()
{
    QFETCH(QString, body);
    QFETCH(int, line);
    QFETCH(QString, reason);

    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\Keep]
                          "V"="old")"));
    const QString before = store.Dump();
    const QString text = QStringLiteral("Windows Registry Editor Version 5.00\n"
                                        "[HKEY_CLASSES_ROOT\\Keep]\n\"V\"=\"new\"\n") +
                         body + QLatin1Char('\n');
    const QString file = writeFile(store, QStringLiteral("bad.reg"), text.toUtf8());
    const Run run = velreg(store, {QStringLiteral("import"), file});
    QCOMPARE(run.exitCode, 1);
    // The prefix carries the file name as it was given and the line number, so a message about the
    // wrong line fails here.
    QVERIFY2(run.err.startsWith(QStringLiteral("velreg: import %1: line %2: ").arg(file).arg(line)),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    QCOMPARE(store.Dump(), before);
}

// An export that fails must leave the target as it was, one that succeeds replaces it whole, and a
// path that is not a regular file is refused.
void tst_velreg::exportIsAtomicAndStdoutWorks()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A\B]
                          "V"=dword:00000001
                          [HKEY_CLASSES_ROOT\Other])"));
    const QString target = writeFile(store, QStringLiteral("out.reg"), "earlier export");
    // The file exists and can be written; only the key is missing. If the target were opened and
    // emptied before the key was looked up, the earlier content would be lost.
    Run run = velreg(store, {QStringLiteral("export"), target, QStringLiteral("HKCR\\Missing")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith(QStringLiteral("velreg: export HKCR\\Missing: ")),
             qPrintable(run.err));
    QCOMPARE(readFile(target), QByteArray("earlier export"));

    // The key is asked for in lower case and written with its stored spelling. The block for A is
    // there although the test never wrote one, and Other stays out because it is not below A.
    run = velreg(store, {QStringLiteral("export"), target, QStringLiteral("hkcr\\a")});
    QCOMPARE(run.exitCode, 0);
    const QByteArray expected = "Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_CLASSES_ROOT\\A]\n\n"
                                "[HKEY_CLASSES_ROOT\\A\\B]\n\"V\"=dword:00000001\n\n";
    QCOMPARE(readFile(target), expected);
    run = velreg(store, {QStringLiteral("export"), QStringLiteral("-"),
                         QStringLiteral("HKEY_CLASSES_ROOT\\A")});
    // The three spellings of the root, hkcr, HKCR and HKEY_CLASSES_ROOT, all name the same key,
    // and the output is the same as in the file.
    QCOMPARE(run.out, expected);

    run = velreg(store, {QStringLiteral("export"), QStringLiteral("/nonexistent/dir/out.reg")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith(QStringLiteral("velreg: export /nonexistent/dir/out.reg: ")),
             qPrintable(run.err));

    // A named pipe stands for every file that is no regular one (a device such as /dev/null
    // needs root to make): it is not replaced by a plain file.
    const QString pipe = QDir(store.dirPath()).filePath(QStringLiteral("pipe"));
    // The pipe has no reader. An export that opened it for writing in the usual blocking way would
    // wait forever, which the helper would report as -1 and not as the 1 expected below.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    run = velreg(store, {QStringLiteral("export"), pipe});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QStringLiteral("velreg: export %1: it is not a regular file\n").arg(pipe));
    struct stat st;
    // lstat looks at the path itself and follows no link, so this proves that the pipe is still
    // there under its name.
    QCOMPARE(::lstat(QFile::encodeName(pipe).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

void tst_velreg::deleteKey()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A\B\C]
                          "V"="x"
                          [HKEY_CLASSES_ROOT\AB])"));
    // Lower case again, and B takes its subkey C along. The parent A and the neighbour AB must
    // remain.
    QCOMPARE(velreg(store, {QStringLiteral("delete"), QStringLiteral("HKCR\\a\\b")}).exitCode, 0);
    QCOMPARE(store.Dump(), QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_CLASSES_ROOT]\n\n[HKEY_CLASSES_ROOT\\A]\n\n"
                                          "[HKEY_CLASSES_ROOT\\AB]\n\n"));
    // The same key a second time. Here an absent key is an error, unlike a deletion block in an
    // imported file, and the message names the store that was searched.
    Run run = velreg(store, {QStringLiteral("delete"), QStringLiteral("HKCR\\A\\B")});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.err, QStringLiteral("velreg: delete HKCR\\A\\B: the key or value does not exist "
                                     "(store %1)\n")
                          .arg(store.path()));
    run = velreg(store, {QStringLiteral("delete"), QStringLiteral("HKEY_CLASSES_ROOT")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("root key cannot be deleted")), qPrintable(run.err));
}

// The codes keep two kinds of failure apart: 2 for a command line that makes no sense, 1 for a
// sensible command that could not be carried out.
void tst_velreg::commandLine_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stderrStart");
    QTest::newRow("--help") << QStringList{"--help"} << 0 << "";
    QTest::newRow("no command") << QStringList{} << 2 << "velreg: a command is missing";
    QTest::newRow("unknown command") << QStringList{"dump"} << 2 << "velreg: unknown command";
    QTest::newRow("import without a file") << QStringList{"import"} << 2 << "velreg: import";
    QTest::newRow("missing file") << QStringList{"import", "/nonexistent/x.reg"} << 1
                                  << "velreg: import /nonexistent/x.reg: ";
    QTest::newRow("other root") << QStringList{"export", "-", "HKLM\\Software"} << 1
                                << "velreg: export HKLM\\Software: HKLM: only keys below";
}

void tst_velreg::commandLine()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stderrStart);
    TempStore store;
    const Run run = velreg(store, args);
    QCOMPARE(run.exitCode, exitCode);
    // Every text starts with the empty string, so an empty expectation needs the exact comparison
    // to prove that nothing was printed.
    if (stderrStart.isEmpty())
        QCOMPARE(run.err, QString());
    else
        QVERIFY2(run.err.startsWith(stderrStart), qPrintable(run.err));
    // Help that was asked for goes to standard output; after a mistake the same usage text goes to
    // the error stream.
    if (exitCode == 0)
        QVERIFY(run.out.startsWith("Usage: velreg"));
    if (exitCode == 2)
        QVERIFY(run.err.contains(QStringLiteral("Usage: velreg")));
}

namespace {

// 40 providers whose every value names the generation, so a mix of two is easy to see.
QByteArray generationReg(const QString &generation)
{
    QString text = QStringLiteral("Windows Registry Editor Version 5.00\n\n");
    // 40 keys with 8 values each make 320 values. The names are the same in both generations, so
    // each import after the first overwrites all of them and adds none.
    for (int i = 0; i < 40; ++i) {
        text += QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\{%1}\\VEL Provider]\n").arg(i);
        for (int v = 0; v < 8; ++v)
            text += QStringLiteral("\"Value%1\"=\"%2\"\n").arg(v).arg(generation);
    }
    return text.toUtf8();
}

} // namespace

// An export that runs while this process keeps importing must show the store as it was between two
// imports, with all values "a" or all values "b".
void tst_velreg::exportDuringImportsIsOneState()
{
    TempStore store;
    const QByteArray a = generationReg(QStringLiteral("a"));
    const QByteArray b = generationReg(QStringLiteral("b"));
    QString error;
    // Generation b goes in first and a second, so the loop starts with a in the store. The two
    // dumps are the only outputs that count as correct.
    QVERIFY(clsRegFile::Import(b, &error));
    const QByteArray dumpB = store.Dump().toUtf8();
    QVERIFY(clsRegFile::Import(a, &error));
    const QByteArray dumpA = store.Dump().toUtf8();

    int imports = 0;
    for (int round = 0; round < 15; ++round) {
        // Started by hand and not through velreg(), because that helper returns only when the
        // child has finished, and the imports have to run before then.
        QProcess exporter;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELCONFIG_STORE"), store.path());
        exporter.setProcessEnvironment(env);
        exporter.start(QStringLiteral(VELREG_PATH),
                       {QStringLiteral("export"), QStringLiteral("-")});
        QVERIFY(exporter.waitForStarted());
        // This process writes one whole state after the other while the export reads.
        while (exporter.state() != QProcess::NotRunning) {
            // Even counts write b and odd ones a, starting with b over the stored a. The count
            // runs on across the rounds, so each import changes the whole store.
            QVERIFY2(clsRegFile::Import(imports % 2 ? a : b, &error), qPrintable(error));
            ++imports;
            // Without an event loop QProcess learns of the child's end only in such a call. With a
            // timeout of 0 it takes a look and returns at once; without it state() would stay at
            // Running and the loop would not end.
            exporter.waitForFinished(0);
        }
        QCOMPARE(exporter.exitCode(), 0);
        const QByteArray out = exporter.readAllStandardOutput();
        // The message is cut to 2000 bytes, as a full dump would bury the failure.
        QVERIFY2(out == dumpA || out == dumpB, out.left(2000).constData());
    }
    // More than 15 imports in 15 rounds means that at least one round had two or more, so an
    // export was still running after an import had finished. Without that the test would have
    // shown nothing about overlap.
    QVERIFY(imports > 15);
}

// Two velreg processes import into the same store at once. Neither may fail because the other is
// writing, and the result must not be a mixture.
void tst_velreg::concurrentImportsAreSerialized()
{
    TempStore store;
    const QString fileA = writeFile(store, QStringLiteral("a.reg"), generationReg("a"));
    const QString fileB = writeFile(store, QStringLiteral("b.reg"), generationReg("b"));
    QString error;
    QVERIFY(clsRegFile::Import(generationReg("b"), &error));
    const QByteArray dumpB = store.Dump().toUtf8();
    QVERIFY(clsRegFile::Import(generationReg("a"), &error));
    const QByteArray dumpA = store.Dump().toUtf8();
    clsSqliteStore::Instance().Reopen();

    for (int round = 0; round < 5; ++round) {
        QProcess first;
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELCONFIG_STORE"), store.path());
        first.setProcessEnvironment(env);
        second.setProcessEnvironment(env);
        // Both are started before either is waited for, so that their imports can overlap.
        first.start(QStringLiteral(VELREG_PATH), {QStringLiteral("import"), fileA});
        second.start(QStringLiteral(VELREG_PATH), {QStringLiteral("import"), fileB});
        QVERIFY(first.waitForFinished(60000) && second.waitForFinished(60000));
        // Both wait their turn and succeed; what is left is one of them whole.
        QCOMPARE(first.exitCode(), 0);
        QCOMPARE(second.exitCode(), 0);
        const QString dump = store.Dump();
        // Which of the two comes last is not fixed, so either generation is right as long as it is
        // complete.
        QVERIFY(dump.toUtf8() == dumpA || dump.toUtf8() == dumpB);
        clsSqliteStore::Instance().Reopen();
    }
}

// One row with 6000 keys and LF ends has about 290 KB, more than four pieces, so many different
// spots in a line can fall on a border.
void tst_velreg::linesAcrossPiecesOfTheFile_data()
{
    // The file is read in pieces of 64 KiB: lines cross their borders, one line spans several.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<int>("keys");
    QTest::addColumn<int>("longBytes"); // bytes of one hex: value on a single line
    QTest::addColumn<bool>("lastLineBreak");
    QTest::newRow("many short lines, LF") << QByteArray("Windows Registry Editor Version 5.00")
                                          << QByteArray("\n") << 6000 << 0 << true;
    QTest::newRow("many short lines, CRLF, no last line break")
        << QByteArray("Windows Registry Editor Version 5.00") << QByteArray("\r\n") << 6000 << 0
        << false;
    // 100000 bytes take three characters each, which makes a line of about 300 KB. It has to be
    // put together from at least five pieces.
    QTest::newRow("one line of several pieces")
        << QByteArray("Windows Registry Editor Version 5.00") << QByteArray("\n") << 3 << 100000
        << true;
    // The byte that is not UTF-8 stands in the very last line, about 400 KB into the file, long
    // after the first pieces were read.
    QTest::newRow("REGEDIT4 in its code page, the first other byte far in")
        << QByteArray("REGEDIT4") << QByteArray("\r\n") << 6000 << 30000 << false;
}

void tst_velreg::linesAcrossPiecesOfTheFile()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, lineEnd);
    QFETCH(int, keys);
    QFETCH(int, longBytes);
    QFETCH(bool, lastLineBreak);
    const bool regedit4 = header == "REGEDIT4";
    QByteArray text = header + lineEnd + lineEnd;
    for (int i = 0; i < keys; ++i)
        text += "[HKEY_CLASSES_ROOT\\Many\\K" + QByteArray::number(i) + "]" + lineEnd +
                "\"V\"=\"value " + QByteArray::number(i) + "\"" + lineEnd + lineEnd;
    QByteArray hex;
    // Two digits and a comma per byte, counting from 00 to ff and starting again.
    for (int i = 0; i < longBytes; ++i)
        hex += QByteArray::number(i % 256, 16).rightJustified(2, '0') + ",";
    // Removes the comma after the last byte. With longBytes at 0 there is nothing to remove, and
    // the line becomes an empty hex: value.
    hex.chop(1);
    text += "[HKEY_CLASSES_ROOT\\Last]" + lineEnd + "\"Bin\"=hex:" + hex + lineEnd;
    // é in Windows-1252, not UTF-8: the file is read again from its start in that code page.
    text += regedit4 ? QByteArray("\"Text\"=\"caf\xe9\"") : QByteArray("\"Text\"=\"end\"");
    // Without a final line break the reader meets the end of the file in the middle of a line. The
    // check of Text below shows that this last line counts all the same.
    if (lastLineBreak)
        text += lineEnd;

    TempStore store;
    // This test calls the import directly with an open file, not through the program. If writing
    // failed the name is empty and open() fails on the next line.
    QFile file(writeFile(store, QStringLiteral("long.reg"), text));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString error;
    QVERIFY2(clsRegFile::Import(&file, &error), qPrintable(error));
    // First, middle and last key, as samples from different pieces; for 3 keys these are 0, 1 and
    // 2.
    for (const int i : {0, keys / 2, keys - 1}) {
        const Stored value = stored(QStringLiteral("Many\\K%1").arg(i), QStringLiteral("V"));
        QCOMPARE(value.type, REG_SZ);
        QCOMPARE(value.data, "value " + QByteArray::number(i));
    }
    clsRegKey many;
    QCOMPARE(many.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("Many"), KEY_READ), 0);
    Variant names;
    QCOMPARE(many.EnumSubKeyNames(names), 0);
    // The count covers the keys not sampled: a line lost or cut in two at a border would change
    // it.
    QCOMPARE(names.toStringList().size(), keys);
    QByteArray bytes;
    for (int i = 0; i < longBytes; ++i)
        bytes += char(i % 256);
    QCOMPARE(stored(QStringLiteral("Last"), QStringLiteral("Bin")).data, bytes);
    QCOMPARE(stored(QStringLiteral("Last"), QStringLiteral("Text")).data,
             regedit4 ? QStringLiteral("café").toUtf8() : QByteArray("end"));
}

// The raw strings show the lines just as they stand in a file. Escapes have to be read in pairs
// from the left, since only that tells whether a quote closes the text.
void tst_velreg::quotedTexts_data()
{
    QTest::addColumn<QString>("line"); // a value line of the file
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("no escape") << R"("N"="plain text")"
                               << "N"
                               << "plain text";
    QTest::newRow("escape first") << R"("N"="\"a")"
                                  << "N"
                                  << "\"a";
    QTest::newRow("escape last") << R"("N"="a\\")"
                                 << "N"
                                 << "a\\";
    QTest::newRow("escapes side by side") << R"("N"="\\\"\\")"
                                          << "N"
                                          << "\\\"\\";
    // The first quote after the opening one is escaped and belongs to the text; the next one
    // closes it.
    QTest::newRow("only an escaped quote") << R"("N"="\"")"
                                           << "N"
                                           << "\"";
    // Names follow the same rules as data, so the search for the end of the name must skip the
    // escaped quote as well.
    QTest::newRow("escapes in the name") << R"("a\"b\\c"="v")"
                                         << "a\"b\\c"
                                         << "v";
    QTest::newRow("text around escapes") << R"(@="x\"y\\z")"
                                         << ""
                                         << "x\"y\\z";
}

// Checks the stored bytes and not an export, because an export escapes the text again and could
// cancel out a mistake in reading.
void tst_velreg::quotedTexts()
{
    QFETCH(QString, line);
    QFETCH(QString, name);
    QFETCH(QString, text);
    TempStore store;
    QVERIFY(store.Load(QStringLiteral("[HKEY_CLASSES_ROOT\\Q]\n") + line));
    const Stored value = stored(QStringLiteral("Q"), name);
    QCOMPARE(value.type, REG_SZ);
    QCOMPARE(value.data, text.toUtf8());
}

namespace {

// A tree as Windows' regedit exported it (its own test expectations, with our root): CRLF and
// UTF-16LE with BOM in the file; hex lines broken once they reach column 77.
const QString kRegeditExport = QStringLiteral(R"(Windows Registry Editor Version 5.00

[HKEY_CLASSES_ROOT\W]
"DWORD"=dword:00000100
"String"="Your text here..."

[HKEY_CLASSES_ROOT\W\Subkey1]
"Binary"=hex:11,22,33,44
"Undefined hex"=hex(100):25,50,41,54,48,25,00

[HKEY_CLASSES_ROOT\W\Subkey2a]
"double\"quote"="\"Hello, World!\""
"single'quote"=dword:00000008

[HKEY_CLASSES_ROOT\W\Subkey2a\Subkey2b]
@="Default value name"
"Multiple strings"=hex(7):4c,00,69,00,6e,00,65,00,31,00,00,00,4c,00,69,00,6e,\
  00,65,00,32,00,00,00,4c,00,69,00,6e,00,65,00,33,00,00,00,00,00

[HKEY_CLASSES_ROOT\W\Subkey3a]
"Backslash"="Use \\\\ to escape a backslash"

[HKEY_CLASSES_ROOT\W\Subkey3a\Subkey3b]

[HKEY_CLASSES_ROOT\W\Subkey3a\Subkey3b\Subkey3c]
"String expansion"=hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,5c,00,25,00,50,\
  00,41,00,54,00,48,00,25,00,00,00
"Zero data type"=hex(0):56,61,6c,75,65,00

[HKEY_CLASSES_ROOT\W\Subkey4]
@=dword:12345678
"43981"=hex(abcd):56,61,6c,75,65,00

)");

// A long value, to see continuation lines of 25 bytes.
const QString kLongValue = QStringLiteral(
    "[HKEY_CLASSES_ROOT\\L]\n\"B\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,"
    "12,13,14,15,16,\\\n  17,18,19,1a,1b,1c,1d,1e,1f,20,21,22,23,24,25,26,27,28,29,2a,2b,2c,"
    "2d,2e,2f,\\\n  30\n\n");

} // namespace

// Imports a Windows export and expects the same bytes back, with mark, line ends and breaks in hex
// lines. The odd types such as hex(100), hex(abcd) and hex(0) with data must come through with
// number and bytes unchanged.
void tst_velreg::windowsFormatIsWhatRegeditWrites()
{
    TempStore store;
    const QString file =
        writeFile(store, QStringLiteral("regedit.reg"), utf16leFile(kRegeditExport));
    QCOMPARE(velreg(store, {QStringLiteral("import"), file}).exitCode, 0);
    // Only the W branch is exported. Without the key the output would also have a block for the
    // root, which the original text lacks.
    const Run run = velreg(store, {QStringLiteral("export"), QStringLiteral("--format=windows"),
                                   QStringLiteral("-"), QStringLiteral("HKCR\\W")});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, utf16leFile(kRegeditExport));

    TempStore wide;
    // Shows the break in numbers. The first line has 8 characters before the data and 23 bytes of
    // 3 characters, 8 + 69 = 77; a continuation has 2 spaces and 25 bytes, 2 + 75 = 77. The
    // backslash then follows in column 78, and the 49th byte is left for a line of its own.
    QVERIFY(wide.Load(kLongValue));
    const Run longRun = velreg(wide, {QStringLiteral("export"), QStringLiteral("--format=windows"),
                                      QStringLiteral("-"), QStringLiteral("HKCR\\L")});
    QCOMPARE(longRun.out,
             utf16leFile(QStringLiteral("Windows Registry Editor Version 5.00\n\n") + kLongValue));
}

void tst_velreg::exportsImportBackByteIdentical_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("utf8") << "--format=utf8";
    QTest::newRow("windows") << "--format=windows";
}

// Export, import into a second store and export again: both texts must be equal in either format,
// which leaves no room for a value that changes a little on each trip.
void tst_velreg::exportsImportBackByteIdentical()
{
    QFETCH(QString, format);
    TempStore store;
    // section() drops the header line, as Load is given the blocks alone. The added key has
    // letters outside ASCII in key name, value name and data, among them U+3041, which
    // Windows-1252 cannot express.
    QVERIFY(
        store.Load(kEveryType.section(QLatin1Char('\n'), 1) + kLongValue +
                   QStringLiteral("[HKEY_CLASSES_ROOT\\N\u00e9\u3041]\n\"\u00fc\"=\"\u20ac\"\n")));
    const Run first = velreg(store, {QStringLiteral("export"), format, QStringLiteral("-")});
    QCOMPARE(first.exitCode, 0);
    TempStore copy;
    const QString file = writeFile(copy, QStringLiteral("export.reg"), first.out);
    QCOMPARE(velreg(copy, {QStringLiteral("import"), file}).err, QString());
    const Run second = velreg(copy, {QStringLiteral("export"), format, QStringLiteral("-")});
    QCOMPARE(second.out, first.out);
    QCOMPARE(copy.Dump(), store.Dump());
}

// A deletion block asks for the key to be gone, so a key that was never there is no error. The
// parts of the store that the block does not name must not change either.
void tst_velreg::deletingAnAbsentKeyChangesNothing()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\Present]
                          "V"="x")"));
    const QString before = store.Dump();
    const QString file = writeFile(store, QStringLiteral("absent.reg"),
                                   "Windows Registry Editor Version 5.00\r\n\r\n"
                                   "[-HKEY_CLASSES_ROOT\\Absent]\r\n");
    const Run run = velreg(store, {QStringLiteral("import"), file});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(store.Dump(), before);
}

void tst_velreg::exportRefusesAKeyWithoutItsParent()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A]
                          "V"="x")"));
    clsSqliteStore::Instance().Reopen();
    // A row whose parent A\B is missing, as only another program could write it.
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(store.path()).constData(), &db), SQLITE_OK);
    // The new row has A as its parent but the path A\B\C, and no row exists for A\B. If the SELECT
    // found no A it would insert nothing and still return SQLITE_OK; the export would then succeed
    // and the test fail on the exit code.
    const int rc = sqlite3_exec(db,
                                "INSERT INTO regkey(parent, name, folded, leaf) SELECT id, 'C', "
                                "'A\\B\\C', 'C' FROM regkey WHERE folded='A'",
                                nullptr, nullptr, nullptr);
    // Closed before rc is compared, since a failing QCOMPARE leaves the function and would leave
    // the database open.
    sqlite3_close(db);
    QCOMPARE(rc, SQLITE_OK);
    const Run run = velreg(store, {QStringLiteral("export"), QStringLiteral("-")});
    QCOMPARE(run.exitCode, 1);
    // Two wordings are accepted, so the test does not fix which check finds the fault first.
    QVERIFY2(run.err.contains(QStringLiteral("damaged")) ||
                 run.err.contains(QStringLiteral("corrupt")),
             qPrintable(run.err));
}

void tst_velreg::queryShowsValues_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QString>("err"); // the start of stderr
    // Asked for in lower case, shown as stored. Unlike an export there is no version header and no
    // blank line after the block.
    QTest::newRow("a key's values") << QStringList{"query", "hkcr\\q"} << 0
                                    << QByteArray("[HKEY_CLASSES_ROOT\\Q]\n@=\"d\"\n\"N\"=dword:"
                                                  "00000007\n\"B\"=hex:01,02\n")
                                    << "";
    QTest::newRow("one value") << QStringList{"query", "HKCR\\Q", "n"} << 0
                               << QByteArray("\"N\"=dword:00000007\n") << "";
    // An empty argument is not the same as a missing one: it names the default value, while
    // leaving it out lists them all.
    QTest::newRow("the default value")
        << QStringList{"query", "HKCR\\Q", ""} << 0 << QByteArray("@=\"d\"\n") << "";
    // The subkeys come sorted without regard to case. B was loaded before a, and by byte value B
    // would come first too, so neither of those orders passes.
    QTest::newRow("subkeys") << QStringList{"query", "--subkeys", "HKCR\\Q"} << 0
                             << QByteArray("HKEY_CLASSES_ROOT\\Q\\a\nHKEY_CLASSES_ROOT\\Q\\B\n")
                             << "";
    QTest::newRow("missing key") << QStringList{"query", "HKCR\\Nope"} << 1 << QByteArray()
                                 << "velreg: query HKCR\\Nope: the key does not exist";
    // The start of the message repeats key and value name as typed; the text after the colon says
    // which of the two is missing.
    QTest::newRow("missing value") << QStringList{"query", "HKCR\\Q", "Nope"} << 1 << QByteArray()
                                   << "velreg: query HKCR\\Q Nope: the key has no value \"Nope\"";
    QTest::newRow("other root") << QStringList{"query", "HKLM\\Q"} << 1 << QByteArray()
                                << "velreg: query HKLM\\Q: HKLM: only keys below";
    QTest::newRow("no key") << QStringList{"query"} << 2 << QByteArray() << "velreg: query needs";
}

void tst_velreg::queryShowsValues()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QString, err);
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\Q]
                          @="d"
                          "N"=dword:00000007
                          "B"=hex:01,02
                          [HKEY_CLASSES_ROOT\Q\B]
                          [HKEY_CLASSES_ROOT\Q\a])"));
    const Run run = velreg(store, args);
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, out);
    // As startsWith("") is true for any text, an empty err has to be checked with isEmpty().
    QVERIFY2(err.isEmpty() ? run.err.isEmpty() : run.err.startsWith(err), qPrintable(run.err));
}

void tst_velreg::setAndDeleteOneValue_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("result"); // `velreg query HKCR\S` afterwards, or stderr's start
    // New values are listed after Old, so most rows that succeed expect this text with one line
    // added.
    const QString before = QStringLiteral("[HKEY_CLASSES_ROOT\\S]\n\"Old\"=\"o\"\n");
    QTest::newRow("sz") << QStringList{"set", "HKCR\\S", "T", "sz", "caf\u00e9"} << 0
                        << before + "\"T\"=\"caf\u00e9\"\n";
    QTest::newRow("empty sz") << QStringList{"set", "HKCR\\S", "T", "sz", ""} << 0
                              << before + "\"T\"=\"\"\n";
    // 4294967295 is 2^32 - 1, the largest number that fits. The row "dword too large" takes the
    // next one and must be refused, not wrapped to 0.
    QTest::newRow("dword decimal") << QStringList{"set", "HKCR\\S", "D", "dword", "4294967295"} << 0
                                   << before + "\"D\"=dword:ffffffff\n";
    // The type is accepted in capitals, and the number may be given in hex with 0x.
    QTest::newRow("dword hex") << QStringList{"set", "HKCR\\S", "D", "DWORD", "0x1f"} << 0
                               << before + "\"D\"=dword:0000001f\n";
    // The number is stored with its lowest byte first, so 0x0102030405060708 is listed from 08
    // down to 01.
    QTest::newRow("qword") << QStringList{"set", "HKCR\\S", "Q", "qword", "0x0102030405060708"} << 0
                           << before + "\"Q\"=hex(b):08,07,06,05,04,03,02,01\n";
    // The closing null is added by the command: three characters give four UTF-16 units, or 8
    // bytes.
    QTest::newRow("expand_sz") << QStringList{"set", "HKCR\\S", "E", "expand_sz", "%A%"} << 0
                               << before + "\"E\"=hex(2):25,00,41,00,25,00,00,00\n";
    // The argument contains a backslash and the digit 0 as two characters, since an argument
    // cannot hold a real null. They part the strings: a, null, b, null and one more null to close
    // the list.
    QTest::newRow("multi_sz") << QStringList{"set", "HKCR\\S", "M", "multi_sz", "a\\0b"} << 0
                              << before + "\"M\"=hex(7):61,00,00,00,62,00,00,00,00,00\n";
    QTest::newRow("binary") << QStringList{"set", "HKCR\\S", "B", "binary", "01,ab"} << 0
                            << before + "\"B\"=hex:01,ab\n";
    QTest::newRow("hex(N)") << QStringList{"set", "HKCR\\S", "H", "hex(100)", "ff"} << 0
                            << before + "\"H\"=hex(100):ff\n";
    // Text types given as bytes are UTF-16LE, as in a .reg file: the same bytes, the same value.
    QTest::newRow("hex(7) as in a file")
        << QStringList{"set", "HKCR\\S", "H", "hex(7)", "61,00,00,00,00,00"} << 0
        << before + "\"H\"=hex(7):61,00,00,00,00,00\n";
    QTest::newRow("hex(1) of odd length")
        << QStringList{"set", "HKCR\\S", "H", "hex(1)", "41"} << 2
        << "velreg: set: hex(1): UTF-16 text data have an odd number of bytes";
    // A .reg file cannot hold a line break in a name: every later export would fail.
    QTest::newRow("line break in a value name")
        << QStringList{"set", "HKCR\\S", "na\nme", "sz", "x"} << 1
        << "velreg: set HKCR\\S: the value name \"na\nme\" holds a line break";
    QTest::newRow("line break in a key name")
        << QStringList{"set", "HKCR\\S\\a\rb", "T", "sz", "x"} << 1
        << "velreg: set HKCR\\S\\a\rb: the key name [HKCR\\S\\a\rb] holds a line break";
    // The name is matched without regard to case. The value keeps its stored spelling Old, while
    // type and data are replaced.
    QTest::newRow("replaces") << QStringList{"set", "hkcr\\s", "old", "dword", "1"} << 0
                              << "[HKEY_CLASSES_ROOT\\S]\n\"Old\"=dword:00000001\n";
    // The query afterwards looks at HKCR\S, so this row shows that creating a subkey succeeds and
    // leaves the values of its parent alone.
    QTest::newRow("creates the key")
        << QStringList{"set", "HKCR\\S\\New", "", "sz", "x"} << 0 << before;
    QTest::newRow("bad type") << QStringList{"set", "HKCR\\S", "T", "string", "x"} << 2
                              << "velreg: set: unknown type \"string\"";
    QTest::newRow("dword too large") << QStringList{"set", "HKCR\\S", "D", "dword", "4294967296"}
                                     << 2 << "velreg: set: \"4294967296\" is not a dword";
    QTest::newRow("negative dword") << QStringList{"set", "HKCR\\S", "D", "dword", "-1"} << 2
                                    << "velreg: set: \"-1\" is not a dword";
    QTest::newRow("bad bytes") << QStringList{"set", "HKCR\\S", "B", "binary", "1g"} << 2
                               << "velreg: set: \"1g\" is not a list of bytes";
    QTest::newRow("bad hex(N)") << QStringList{"set", "HKCR\\S", "B", "hex(x)", "01"} << 2
                                << "velreg: set: hex(x): N must be";
    QTest::newRow("other root") << QStringList{"set", "HKLM\\S", "T", "sz", "x"} << 1
                                << "velreg: set HKLM\\S: HKLM: only keys below";
    // Removing the last value does not remove the key: its line is still listed, with nothing
    // below it.
    QTest::newRow("delete a value")
        << QStringList{"delete", "HKCR\\S", "old"} << 0 << "[HKEY_CLASSES_ROOT\\S]\n";
    QTest::newRow("delete a missing value")
        << QStringList{"delete", "HKCR\\S", "Nope"} << 1
        << "velreg: delete HKCR\\S Nope: the key has no value \"Nope\"";
    QTest::newRow("delete a value of a missing key")
        << QStringList{"delete", "HKCR\\Nope", "Old"} << 1
        << "velreg: delete HKCR\\Nope Old: the key does not exist";
}

void tst_velreg::setAndDeleteOneValue()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, result);
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\S]
                          "Old"="o")"));
    const QString before = store.Dump();
    const Run run = velreg(store, args);
    QCOMPARE(run.exitCode, exitCode);
    // For these rows result is the start of the error text and not a query's output, so the test
    // ends here.
    if (exitCode != 0) {
        QVERIFY2(run.err.startsWith(result), qPrintable(run.err));
        QCOMPARE(store.Dump(), before); // nothing written on a refusal
        return;
    }
    QCOMPARE(run.err, QString());
    // Read back by a second run of the program, so the value must have reached the store file and
    // not just the memory of the first.
    const Run query = velreg(store, {QStringLiteral("query"), QStringLiteral("HKCR\\S")});
    QCOMPARE(QString::fromUtf8(query.out), result);
}

// The output shows a key that stays with a leading space, removed lines with - and added ones with
// +. Same is equal on both sides and is left out; the deleted key lists its value too, so the loss
// can be seen.
void tst_velreg::diffTellsWhatAnImportChanges()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A]
                          "Same"="s"
                          "Old"="o"
                          [HKEY_CLASSES_ROOT\A\Gone]
                          "G"=dword:00000001)"));
    const QString before = store.Dump();
    const QString change =
        writeFile(store, QStringLiteral("change.reg"),
                  "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\A]\n"
                  "\"Same\"=\"s\"\n\"Old\"=\"new\"\n[-HKEY_CLASSES_ROOT\\A\\Gone]\n"
                  "[HKEY_CLASSES_ROOT\\B]\n@=hex:01\n");
    // As with diff(1), 1 means that there are differences and is no error.
    Run run = velreg(store, {QStringLiteral("diff"), change});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray(" [HKEY_CLASSES_ROOT\\A]\n-\"Old\"=\"o\"\n+\"Old\"=\"new\"\n"
                                 "-[HKEY_CLASSES_ROOT\\A\\Gone]\n-\"G\"=dword:00000001\n"
                                 "+[HKEY_CLASSES_ROOT\\B]\n+@=hex:01\n"));
    QCOMPARE(store.Dump(), before); // a diff writes nothing

    // The store's own export changes nothing: exit 0, no output.
    const QString same = writeFile(store, QStringLiteral("same.reg"), before.toUtf8());
    run = velreg(store, {QStringLiteral("diff"), same});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray());

    // Against another file instead of the store.
    run = velreg(store, {QStringLiteral("diff"), change, change});
    QCOMPARE(run.exitCode, 0);
    // Here the second file takes the place of the store and the first is what would be imported.
    // That is why "o", the value in same.reg, appears with a plus.
    run = velreg(store, {QStringLiteral("diff"), same, change});
    QCOMPARE(run.exitCode, 1);
    QVERIFY(run.out.contains("+\"Old\"=\"o\"\n"));

    // A store that does not exist yet is empty.
    TempStore none;
    run = velreg(none, {QStringLiteral("diff"), change});
    QCOMPARE(run.exitCode, 1);
    // In an empty store even the root key is new, so it is listed first.
    QVERIFY2(run.out.startsWith("+[HKEY_CLASSES_ROOT]\n+[HKEY_CLASSES_ROOT\\A]\n+\"Same\"=\"s\"\n"),
             run.out.constData());
    // A diff against a store that does not exist must not create it as a side effect of opening
    // it.
    QVERIFY(!QFile::exists(none.path()));

    // Trouble is 2, as diff(1) has it.
    const QString bad = writeFile(store, QStringLiteral("bad.reg"), "REGEDIT4\n\"x\"=\"y\"\n");
    run = velreg(store, {QStringLiteral("diff"), bad});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QStringLiteral("line 2")), qPrintable(run.err));
}

// The kind picks the branch that prepares the input and is also the file name where one is made.
// Each row would otherwise block, never end or fill the memory.
void tst_velreg::hostileInputsAreRefusedAtOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("/dev/zero") << "zero"
                               << "not a regular file";
    QTest::newRow("a FIFO without a writer") << "fifo"
                                             << "not a regular file";
    // 100 pieces of 1 MiB without a line end go well past the limit of 64 MiB.
    QTest::newRow("100 MB without a line end") << "long"
                                               << "longer than 64 MiB";
    QTest::newRow("a folder") << "folder"
                              << "not a regular file";
    QTest::newRow("/dev/zero as the standard input") << "zero on stdin"
                                                     << "standard input is not a file";
}

void tst_velreg::hostileInputsAreRefusedAtOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    TempStore store;
    QString path = QDir(store.dirPath()).filePath(kind);
    if (kind == QLatin1String("zero") || kind == QLatin1String("zero on stdin")) {
        path = QStringLiteral("/dev/zero");
    } else if (kind == QLatin1String("fifo")) {
        // Nothing opens the pipe for writing, so a blocking open for reading would never return.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Header and key line are valid and the string is left open, so the length of the line is
        // the only thing to object to at this point.
        QVERIFY(
            file.write("Windows Registry Editor Version 5.00\n[HKEY_CLASSES_ROOT\\A]\n\"V\"=\""));
        const QByteArray chunk(1 << 20, 'a');
        for (int i = 0; i < 100; ++i)
            QVERIFY(file.write(chunk) == chunk.size());
    }
    const QString before = store.Dump();
    const bool fromStdin = kind == QLatin1String("zero on stdin");
    // For the standard input the path goes to the helper, which makes it the child's input, and
    // the command itself gets just "-".
    const Run run = fromStdin
                        ? velreg(store, {QStringLiteral("import"), QStringLiteral("-")}, {}, path)
                        : velreg(store, {QStringLiteral("import"), path});
    // The message names what stood on the command line, so the path has to follow before it is
    // compared.
    if (fromStdin)
        path = QStringLiteral("-");
    // The code also proves that the program ended by itself: one that kept reading would be
    // stopped after a minute and give -1.
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.startsWith(QStringLiteral("velreg: import %1: ").arg(path)),
             qPrintable(run.err));
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    QCOMPARE(store.Dump(), before);
}

// Builds main() around a QCoreApplication, so the tests run without a display. The moc file has to
// be included because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_velreg)
#include "tst_velreg.moc"
