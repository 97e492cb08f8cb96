/*
 * Runs small .reg texts through clsRegParser::ParseText and compares the operations it returns, or
 * the line it refuses, with the expectations of a table. The slots ending in _data fill the
 * tables, and Qt Test then calls the slot of the same name once for each row. describe() flattens
 * an operation to one short string, so a failed comparison prints readable text. grammar() repeats
 * a row in further encodings and also does the work for the UTF-16 table, while the last pair of
 * slots builds long texts whose line ends fall around a read border.
 */
#include <QtTest>

#include "clsRegKey.h"
#include "clsRegParser.h"

// The grammar of .reg files, case by case as Windows' regedit reads them: each row is a file
// and either the operations regedit would carry out or the line it would skip as invalid (which
// refuses our whole file). No store is involved.
class tst_clsRegParser : public QObject
{
    Q_OBJECT

private slots:
    void grammar_data();
    void grammar();
    void utf16Files_data();
    void utf16Files();
    void lineEndsAcrossPieces_data();
    void lineEndsAcrossPieces();
};

namespace {

const QByteArray k5 = "Windows Registry Editor Version 5.00\n\n[HKEY_CLASSES_ROOT\\T]\n";
const QByteArray k4 = "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\T]\n";

// An operation as one line: "key T", "-key T", "set NAME TYPE HEX", "del NAME".
QString describe(const clsRegOperation &op)
{
    // There is no default branch, so a compiler that checks enum switches can warn when a kind is
    // added but not described here.
    switch (op.kind) {
    case clsRegOperation::OpenKey:
        // The key is shown without its root: [HKEY_CLASSES_ROOT\T] is expected as "key T".
        return QStringLiteral("key ") + op.key;
    case clsRegOperation::DeleteKey:
        return QStringLiteral("-key ") + op.key;
    case clsRegOperation::SetValue:
        // The type is printed in decimal and the data in hex. The default value has an empty name,
        // which leaves two spaces, as in "set  1 76".
        return QStringLiteral("set %1 %2 %3")
            .arg(op.name)
            .arg(op.type)
            .arg(QString::fromLatin1(op.data.toHex()));
    case clsRegOperation::DeleteValue:
        return QStringLiteral("del ") + op.name;
    }
    return {};
}

void row(const char *name, const QByteArray &text, const QStringList &ops)
{
    // The final 0 marks the row as accepted. The streamed values must match the columns in number,
    // order and type.
    QTest::newRow(name) << text << ops << 0;
}

void refused(const char *name, const QByteArray &text, int line)
{
    // The operations stay empty because grammar() does not compare them for a refused row.
    QTest::newRow(name) << text << QStringList() << line;
}

const QString kT = QStringLiteral("key T");

} // namespace

void tst_clsRegParser::grammar_data()
{
    // grammar() fetches these three columns by name. utf16Files_data() has to declare the same
    // three, as its rows go through the same function.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("ops"); // after the file's first key, "key T"
    QTest::addColumn<int>("refusedLine"); // 0: accepted

    // Headers: exactly one of the two; leading white space is allowed.
    row("Version 5.00 header", k5, {kT});
    row("REGEDIT4 header", k4, {kT});
    row("header after white space", "  \tREGEDIT4\n[HKEY_CLASSES_ROOT\\T]\n", {kT});
    refused("REGEDIT 4", "REGEDIT 4\n[HKEY_CLASSES_ROOT\\T]\n", 1);
    refused("header in capitals", "WINDOWS REGISTRY EDITOR VERSION 5.00\n", 1);
    refused("Version 4.00", "Windows Registry Editor Version 4.00\n", 1);
    // The header has to be the whole word; a test for the beginning alone would accept this line.
    refused("REGEDIT4FOO", "REGEDIT4FOO\n", 1);

    // Line ends: CRLF, LF, CR alone, none at the end.
    row("CRLF", "REGEDIT4\r\n\r\n[HKEY_CLASSES_ROOT\\T]\r\n\"a\"=\"b\"\r\n", {kT, "set a 1 62"});
    // A text with a CR of its own gets no CRLF variant from encodings(), so this row runs as it is
    // and as UTF-16LE.
    row("CR alone", "REGEDIT4\r\r[HKEY_CLASSES_ROOT\\T]\r\"a\"=\"b\"\r", {kT, "set a 1 62"});
    row("no last line end", k5 + "\"a\"=\"No newline\"", {kT, "set a 1 4e6f206e65776c696e65"});

    // Comments: ';' and '#' start a comment line, also after white space; a '\' does not
    // continue one; after data only ';' starts one.
    row("comment lines", k5 + "#c\n;c\n    #\"x\"=\"1\"\n\t;\"y\"=\"2\"\n@=\"v\"\n",
        {kT, "set  1 76"});
    // If the backslash did continue the comment, the line with "a" would be swallowed and only the
    // key would be left.
    row("comment ending in \\", k5 + "#comment\\\n\"a\"=\"1\"\n", {kT, "set a 1 31"});
    row("; after a string", k5 + "\"a\"=\"v\";\"c\"=\"x\"\n", {kT, "set a 1 76"});
    row("; after a string and spaces", k5 + "\"a\"=\"v\"\t\t;c\n", {kT, "set a 1 76"});
    refused("# after a string", k5 + "\"a\"=\"v\"#c\n", 4);
    refused("# after a string and spaces", k5 + "\"a\"=\"v\"  #c\n", 4);
    // The semicolon needs no space before it. The digits end at 1234, and the number 0x00001234 is
    // stored low byte first as 34 12 00 00.
    row("; after a dword", k5 + "\"a\"=dword:1234;5678\n", {kT, "set a 4 34120000"});
    refused("# after a dword", k5 + "\"a\"=dword:1234#5678\n", 4);
    // The four bytes are a UTF-16LE "A" and its terminator. The expected data is the same text in
    // UTF-8 with the terminator kept, 41 00.
    row("; after hex", k5 + "\"a\"=hex(2):41,00,00,00  ;c\n", {kT, "set a 2 4100"});
    refused("# after hex", k5 + "\"a\"=hex(2):41,00,00,00  #c\n", 4);
    row("quoted ; and # are data", k5 + "\"a\"=\"x;y #z\"\n", {kT, "set a 1 783b7920237a"});
    refused("comment as data", k5 + "\"a\"=;\"v\"\n", 4);

    // Continuations: only a hex list continues, after a comma and a '\'.
    row("hex continued", k5 + "\"a\"=hex:11,22,\\\n  33\n", {kT, "set a 3 112233"});
    row("white space before the \\", k5 + "\"a\"=hex:11,  \\\n  22\n", {kT, "set a 3 1122"});
    row("; comment after the \\", k5 + "\"a\"=hex:11,\\;c\n  22\n", {kT, "set a 3 1122"});
    row("; comment line inside", k5 + "\"a\"=hex:11,\\\n;c\n  ;c\n  22\n", {kT, "set a 3 1122"});
    row("blank lines inside", k5 + "\"a\"=hex:11,\\\n\n \t\n  22\n", {kT, "set a 3 1122"});
    // No byte stands before this backslash, so no comma is needed before it.
    row("list starting with \\", k5 + "\"a\"=hex:\\\n  11\n", {kT, "set a 3 11"});
    // The file may end where a further line was announced; the bytes read so far are kept. Without
    // the comma, as in the row for the end further down, the same ending is refused.
    row("continued into the end of the file", k5 + "\"a\"=hex:11,\\", {kT, "set a 3 11"});
    refused("# comment line inside", k5 + "\"a\"=hex:11,\\\n  #c\n  22\n", 5);
    refused("\\# after the \\", k5 + "\"a\"=hex:11,\\#c\n  22\n", 4);
    refused("\\ without the comma", k5 + "\"a\"=hex:11\\\n  22\n", 4);
    refused("\\ without the comma at the end", k5 + "\"a\"=hex:11\\", 4);
    refused("continued line starting with a comma", k5 + "\"a\"=hex:11,\\\n  ,22\n", 5);
    refused("comma on the next line", k5 + "\"a\"=hex:11\\\n,22\n", 4);
    // A single digit is a whole byte, so this is the byte 2 without a comma before the backslash.
    // The digits are never joined to 22.
    refused("a byte split across lines", k5 + "\"a\"=hex:11,2\\\n2\n", 4);
    refused("a \\-only line", k5 + "\"a\"=hex:11,\\\n\\\n  22\n", 5);
    refused("continued into the next key", k5 + "\"a\"=hex:11,\\\n[HKEY_CLASSES_ROOT\\U]\n", 5);
    refused("continued into a value", k5 + "\"a\"=hex:11,\\\n\"b\"=\"v\"\n", 5);
    refused("a list ending without \\", k5 + "\"a\"=hex:11,\n  22\n", 5);
    refused("dword continued", k5 + "\"a\"=dword:1234\\\n5678\n", 4);
    refused("string continued", k5 + "\"a\"=\"Test \\\nValue\"\n", 4);
    refused("name continued", k5 + "\"Test\\\n17a\"=\"v\"\n", 4);
    refused("key name continued", k5 + "[HKEY_CLASSES_ROOT\\T\\\nSub]\n", 4);

    // Key lines.
    row("text after ]", k5 + "[HKEY_CLASSES_ROOT\\U] ; note\n", {kT, "key U"});
    // The first closing bracket belongs to the name and the second ends the key, so a search for
    // the first one would cut the name short.
    row("bracket inside a name", k5 + "[HKEY_CLASSES_ROOT\\a[1]]\n", {kT, "key a[1]"});
    row("trailing space kept", k5 + "[HKEY_CLASSES_ROOT\\U ]\n", {kT, "key U "});
    // Backslashes before the bracket are dropped, however many there are in these two rows, while
    // the trailing space of the row above is part of the name.
    row("trailing backslash", k5 + "[HKEY_CLASSES_ROOT\\U\\]\n", {kT, "key U"});
    row("three trailing backslashes", k5 + "[HKEY_CLASSES_ROOT\\U\\\\\\]\n", {kT, "key U"});
    row("root name in any case", k5 + "[hkey_Classes_Root\\U]\n", {kT, "key U"});
    row("deletion", k5 + "[-HKEY_CLASSES_ROOT\\U]\n", {kT, "-key U"});
    row("key line after white space", k5 + " \t [HKEY_CLASSES_ROOT\\U]\n", {kT, "key U"});
    refused("space after [", k5 + "[ HKEY_CLASSES_ROOT\\U]\n", 4);
    refused("space after [-", k5 + "[- HKEY_CLASSES_ROOT\\U]\n", 4);
    refused("no ]", k5 + "[HKEY_CLASSES_ROOT\\U\n", 4);
    refused("no [", k5 + "HKEY_CLASSES_ROOT\\U]\n", 4);
    refused("HKCR", k5 + "[HKCR\\U]\n", 4);
    refused("another root", k5 + "[HKEY_CURRENT_USER\\U]\n", 4);
    // The root has to match as a whole name; comparing only its beginning would let this through.
    refused("a misspelt root", k5 + "[HKEY_CLASSES_ROOTS\\U]\n", 4);
    // A deletion line leaves no key to put values in. The value is refused and does not fall back
    // to T, the key opened before.
    refused("value after a deletion", k5 + "[-HKEY_CLASSES_ROOT\\U]\n\"a\"=dword:1\n", 5);

    // Value lines: names, '=', deletions, escapes.
    row("default value", k5 + "@=\"v\"\n", {kT, "set  1 76"});
    row("\"\" names the default value", k5 + "\"\"=\"v\"\n", {kT, "set  1 76"});
    row("white space around =", k5 + "\t@\t=\tdword:\t00000008\t\n", {kT, "set  4 08000000"});
    row("spaces kept inside quotes", k5 + "\"  a  \"  =  \"  b  \"  \n",
        {kT, "set   a   1 2020622020"});
    row("= inside a name", k5 + "\"With=Equals\"=\"asdf\"\n", {kT, "set With=Equals 1 61736466"});
    // An empty string is stored as one zero byte, although "v" is stored as 76 without a
    // terminator. An empty hex list, by contrast, gives no bytes at all.
    row("empty string", k5 + "\"a\"=\"\"\n", {kT, "set a 1 00"});
    // In the file the data reads \\0 \"x\". The doubled backslash is an escaped one followed by a
    // plain 0, giving 5c 30, and is not the \0 escape refused below.
    row("escapes", k5 + "\"d\\\"q\"=\"\\\\0 \\\"x\\\"\"\n", {kT, "set d\"q 1 5c3020227822"});
    row("deletion", k5 + "\"a\"=-\n\"b\"=  \t-\t\n\"c\"=- ;c\n", {kT, "del a", "del b", "del c"});
    refused("deletion then text", k5 + "\"a\"=-\"x\"\n", 4);
    refused("deletion then #", k5 + "\"a\"=- #c\n", 4);
    refused("\\0 escape", k5 + "\"a\"=\"\\0\"\n", 4);
    refused("unknown escape", k5 + "\"a\"=\"\\q\"\n", 4);
    refused("quote inside", k5 + "\"a\"=\"foo\"bar\"\n", 4);
    refused("no end quote", k5 + "\"a\"=\"abc\n", 4);
    refused("no quotes", k5 + "\"a\"=abc\n", 4);
    refused("unquoted name", k5 + "a=\"v\"\n", 4);
    // The name runs on to the quote before v and becomes a=, after which a v stands where the
    // equals sign is needed.
    refused("name without end quote", k5 + "\"a=\"v\"\n", 4);
    refused("no data", k5 + "\"a\"=\n", 4);
    refused("value before a key", "REGEDIT4\n\"a\"=\"v\"\n", 2);

    // dword: 1 to 8 digits, lower case keyword.
    row("dword of one digit", k5 + "\"a\"=dword:1\n", {kT, "set a 4 01000000"});
    row("dword with spaces before the digits", k5 + "\"a\"=dword:  00000008\n",
        {kT, "set a 4 08000000"});
    row("dword in upper case digits", k5 + "\"a\"=dword:FFFFFFFF\n", {kT, "set a 4 ffffffff"});
    refused("DWORD: in capitals", k5 + "\"a\"=DWORD:1\n", 4);
    refused("dword: empty", k5 + "\"a\"=dword:\n", 4);
    // The digits are counted, not the value: without its leading zero this number would fit.
    refused("dword of nine digits", k5 + "\"a\"=dword:012345678\n", 4);
    refused("dword with 0x", k5 + "\"a\"=dword:0x123\n", 4);
    refused("dword then text", k5 + "\"a\"=dword:12345678 abc\n", 4);
    refused("dword with a space inside", k5 + "\"a\"=dword:1234 5678\n", 4);

    // hex and hex(N): types 0 to ffffffff kept as they are; bytes of 1 or 2 digits.
    row("hex(0)", k5 + "\"a\"=hex(0):56,00\n", {kT, "set a 0 5600"});
    // The type in brackets is hexadecimal, so b is printed as 11. The eight bytes are kept in the
    // order written.
    row("hex(b) is a qword", k5 + "\"a\"=hex(b):01,02,03,04,05,06,07,08\n",
        {kT, "set a 11 0102030405060708"});
    row("an unknown type", k5 + "\"a\"=hex(100):25,00\n", {kT, "set a 256 2500"});
    // The type needs an unsigned 32-bit number from the parser to this string; a signed one would
    // print -1.
    row("the largest type", k5 + "\"a\"=hex(ffffffff):01\n", {kT, "set a 4294967295 01"});
    row("empty hex", k5 + "\"a\"=hex:\n\"b\"=hex(4):\n", {kT, "set a 3 ", "set b 4 "});
    row("trailing comma", k5 + "\"a\"=hex:11,22,\n", {kT, "set a 3 1122"});
    row("odd-length byte", k5 + "\"a\"=hex:1,2\n", {kT, "set a 3 0102"});
    refused("HEX: in capitals", k5 + "\"a\"=HEX:01\n", 4);
    // Cut to 32 bits this number would become type 0, so it has to be refused and not wrapped.
    refused("hex(N) of nine digits", k5 + "\"a\"=hex(100000000):01\n", 4);
    refused("hex(0x2)", k5 + "\"a\"=hex(0x2):01\n", 4);
    refused("overlong byte", k5 + "\"a\"=hex:25,100,00\n", 4);
    // White space is accepted before a continuing backslash but not between two bytes on one line.
    refused("space inside a hex list", k5 + "\"a\"=hex:11, 22\n", 4);
    refused("space before a comma", k5 + "\"a\"=hex:11 ,22\n", 4);
    refused("two commas", k5 + "\"a\"=hex:11,,22\n", 4);
    refused("a list starting with a comma", k5 + "\"a\"=hex:,\\\n  11\n", 4);
    refused("a backslash between bytes", k5 + "\"a\"=hex:25,48\\,4f\n", 4);
    refused("a slash for the backslash", k5 + "\"a\"=hex:25,48,/\n  4f\n", 4);

    // Text types in hex: UTF-16LE in Version 5.00, the code page's bytes in REGEDIT4.
    row("hex(2) in Version 5.00", k5 + "\"a\"=hex(2):25,00,50,00,25,00,00,00\n",
        {kT, "set a 2 255025"
             "00"});
    // These four bytes are taken singly and come out unchanged, where Version 5.00 would pair them
    // into two UTF-16 units.
    row("hex(7) in REGEDIT4", k4 + "\"a\"=hex(7):4c,69,00,00\n", {kT, "set a 7 4c690000"});
    refused("hex(2) of an odd size in Version 5.00", k5 + "\"a\"=hex(2):41,00,42\n", 4);
    // The bytes 00 d8 form the high surrogate D800, and the unit after it is a plain "A", so the
    // text has no valid UTF-8 form.
    refused("hex(1) with a lone surrogate", k5 + "\"a\"=hex(1):00,d8,41,00\n", 4);
}

namespace {

// The same ASCII text with CRLF line ends (when it has no CR of its own) and as UTF-16LE with
// a byte-order mark: regedit reads each alike.
QList<std::pair<const char *, QByteArray>> encodings(const QByteArray &text)
{
    QList<std::pair<const char *, QByteArray>> out{{"as it is", text}};
    bool ascii = true;
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    for (const char c : text)
        ascii = ascii && quint8(c) < 0x80;
    // Widening by a zero byte is right for ASCII only. The rows of utf16Files_data() hold bytes
    // above 0x7f and so run just as they are.
    if (!ascii)
        return out;
    // Replacing LF in a text that already has CRLF would give CR CR LF, which is two line ends,
    // and the expected line numbers would no longer hold.
    if (!text.contains('\r'))
        out.append({"CRLF", QByteArray(text).replace("\n", "\r\n")});
    QByteArray wide = "\xFF\xFE";
    for (const char c : text)
        wide.append(c).append('\0');
    out.append({"UTF-16LE", wide});
    return out;
}

} // namespace

void tst_clsRegParser::grammar()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, ops);
    QFETCH(int, refusedLine);
    for (const auto &[encoding, bytes] : encodings(text)) {
        QList<clsRegOperation> parsed;
        clsRegParseError error;
        const bool ok = clsRegParser::ParseText(bytes, false, &parsed, &error);
        // Only the line and a reason are checked here. The list may hold operations from before
        // the bad line, as lineEndsAcrossPieces() shows, so it is not compared.
        if (refusedLine != 0) {
            QVERIFY2(!ok, encoding);
            QCOMPARE(error.line, refusedLine);
            QVERIFY(!error.reason.isEmpty());
            continue;
        }
        QVERIFY2(ok, qPrintable(QStringLiteral("%1: line %2: %3")
                                    .arg(QLatin1String(encoding))
                                    .arg(error.line)
                                    .arg(error.reason)));
        QStringList got;
        for (const clsRegOperation &op : parsed)
            got << describe(op);
        QCOMPARE(got, ops);
    }
}

void tst_clsRegParser::utf16Files_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("ops");
    QTest::addColumn<int>("refusedLine");
    // The code units are written by hand, low byte first, so that a lone surrogate passes
    // unchanged: D800 becomes 00 d8. A text converter might replace it.
    const auto utf16 = [](const QString &text, bool mark) {
        QByteArray out = mark ? QByteArray("\xFF\xFE") : QByteArray();
        for (const QChar c : text)
            out.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        return out;
    };
    // The character U+3041 is e3 81 81 in UTF-8, the data expected below. The last line ends in
    // CRLF after lines that end in LF, so the text also mixes the two.
    const QString body = QString::fromUtf8(k5) + QStringLiteral("\"\u00e9\"=\"\u3041\"\r\n");
    QTest::newRow("UTF-16LE with BOM")
        << utf16(body, true) << QStringList{kT, "set \u00e9 1 e38181"} << 0;
    QTest::newRow("UTF-16LE without BOM")
        << utf16(body, false) << QStringList{kT, "set \u00e9 1 e38181"} << 0;
    QTest::newRow("UTF-8 with BOM") << QByteArray("\xEF\xBB\xBF") + body.toUtf8()
                                    << QStringList{kT, "set \u00e9 1 e38181"} << 0;
    QString lone = QString::fromUtf8(k5) + QStringLiteral("\"a\"=\"x\"\n\"b") + QChar(0xD800) +
                   QStringLiteral("\"=\"y\"\n");
    QTest::newRow("lone surrogate in a name") << utf16(lone, true) << QStringList() << 5;
    // Where regedit reads text, a lone surrogate refuses the line; in a comment, which regedit
    // never reads, it is as harmless as any other character.
    const QString k5Text = QString::fromUtf8(k5);
    const QString high(QChar(0xD800)), low(QChar(0xDC00));
    QTest::newRow("lone surrogate in quoted data")
        << utf16(k5Text + "\"a\"=\"x" + low + "\"\r\n", true) << QStringList() << 4;
    QTest::newRow("lone surrogate in a key name")
        << utf16(k5Text + "[HKEY_CLASSES_ROOT\\U" + high + "]\r\n", true) << QStringList() << 4;
    QTest::newRow("lone surrogate after a key's ]")
        << utf16(k5Text + "[HKEY_CLASSES_ROOT\\U] x" + high + "\r\n", true)
        << QStringList{kT, "key U"} << 0;
    QTest::newRow("lone surrogate in a comment line")
        << utf16(k5Text + ";" + high + "\r\n  #" + low + "\r\n\"a\"=\"b\"\r\n", true)
        << QStringList{kT, "set a 1 62"} << 0;
    // The comments stand after data, between the lines of a continued list and after its last
    // byte; the list still gives 01 02.
    QTest::newRow("lone surrogate in a comment after data")
        << utf16(k5Text + "\"a\"=\"b\" ;" + low + "\r\n\"c\"=hex:01,\\\r\n ;" + high +
                     "\r\n  02 ;" + high + "\r\n",
                 true)
        << QStringList{kT, "set a 1 62", "set c 3 0102"} << 0;
    QTest::newRow("lone surrogate in the data of a dword")
        << utf16(k5Text + "\"a\"=dword:1" + high + "\r\n", true) << QStringList() << 4;
    QTest::newRow("odd number of bytes") << utf16(body, true) + 'x' << QStringList() << 5;
}

void tst_clsRegParser::utf16Files()
{
    // QFETCH reads the row of the test function now running, so grammar() gets the rows of
    // utf16Files_data() here.
    grammar();
}

void tst_clsRegParser::lineEndsAcrossPieces_data()
{
    // The source reads 64 KiB at a time: a CR last in one piece and its LF first in the next
    // are one line end, a CR alone there is one too.
    QTest::addColumn<QByteArray>("lineEnd");
    QTest::addColumn<bool>("wide");
    QTest::addColumn<int>("shift"); // where the line end sits against the border
    // Two widths, three line ends and four shifts make 24 rows. The line end is percent-encoded to
    // be readable in the row name, CRLF as %0D%0A.
    for (const bool wide : {false, true})
        for (const char *end : {"\r\n", "\r", "\n"})
            for (const int shift : {-2, -1, 0, 1})
                QTest::addRow("%s %s, %d", wide ? "UTF-16" : "UTF-8",
                              QByteArray(end).toPercentEncoding().constData(), shift)
                    << QByteArray(end) << wide << shift;
}

void tst_clsRegParser::lineEndsAcrossPieces()
{
    QFETCH(QByteArray, lineEnd);
    QFETCH(bool, wide);
    QFETCH(int, shift);
    // This has to equal the size of the parser's reads. With another size there the test would
    // still pass, but no line end would sit on the border.
    constexpr int kPiece = 64 * 1024;
    const int unit = wide ? 2 : 1;
    QByteArray text =
        "Windows Registry Editor Version 5.00" + lineEnd + "[HKEY_CLASSES_ROOT\\T]" + lineEnd;
    // A comment line that ends where the border is, moved by shift code units.
    const int used = (wide ? 2 : 0) + unit * int(text.size() + 1);
    // With CRLF in UTF-8 the text so far is 61 bytes, 62 with the semicolon. For shift -1 that
    // leaves 65536 - 1 - 62 = 65473 letters, so the CR is the last byte of the first piece and the
    // LF the first of the next. In UTF-16 the mark and the doubled units are counted in, and the
    // division leaves no remainder.
    text += ';' + QByteArray((kPiece + shift * unit - used) / unit, 'c') + lineEnd;
    text += "\"a\"=\"b\"" + lineEnd + "bad" + lineEnd;
    QByteArray bytes = text;
    if (wide) {
        bytes = "\xFF\xFE";
        for (const char c : text)
            bytes.append(c).append('\0');
    }
    QList<clsRegOperation> parsed;
    clsRegParseError error;
    QVERIFY(!clsRegParser::ParseText(bytes, false, &parsed, &error));
    QCOMPARE(error.line, 5); // counted right across the border
    // The key T and the value a, read before the refusal, are in the list.
    QCOMPARE(parsed.size(), 2);
    QCOMPARE(describe(parsed.at(1)), QStringLiteral("set a 1 62"));
}

QTEST_GUILESS_MAIN(tst_clsRegParser)
#include "tst_clsRegParser.moc"
