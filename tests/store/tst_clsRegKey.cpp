/*
 * Checks clsRegKey, a registry-style key object over the store, by writing, reading, enumerating
 * and deleting keys and values and comparing result codes, types and bytes. Every test builds its
 * own TempStore before any key object, so keys are destroyed ahead of the store and nothing passes
 * from one test to the next. Larger fixtures come in as .reg text through Load, and Dump turns the
 * whole store back into text where a test must prove that nothing else changed. The table-driven
 * tests take their rows from a function with the same name plus _data, which QtTest runs first.
 */
#include <QFileInfo>
#include <QtEndian>
#include <QtTest>

#include "TempStore.h"
#include "VelError.h"
#include "clsRegKey.h"

// QtTest data tables hold their cells by meta type, so Variant has to be registered before
// addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(Variant)

namespace {

// Three levels deep on purpose: the tests create it in an empty store with a single CreateKey
// call, which has to make the missing parents too.
const QString kKey = QStringLiteral("CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option");

// Gives the stored form of a REG_DWORD, low byte first whatever the byte order of the host. For
// example 1041 is 0x0411 and becomes 11 04 00 00.
QByteArray dword(quint32 n)
{
    QByteArray bytes(4, '\0');
    qToLittleEndian(n, bytes.data());
    return bytes;
}

} // namespace

// QtTest calls the private slots in the order they are declared and matches a _data slot to its
// test by name alone, so both names must change together. There is no init or cleanup slot; each
// test sets up what it needs.
class tst_clsRegKey : public QObject
{
    Q_OBJECT

private slots:
    void setValueStoresTypeAndBytes_data();
    void setValueStoresTypeAndBytes();
    void setValueConversionErrorsReachTheCaller_data();
    void setValueConversionErrorsReachTheCaller();
    void queryValueReadsStoredBytes_data();
    void queryValueReadsStoredBytes();
    void queryValueLeavesOutputWhenItFails();
    void namesCompareWithoutCaseAndKeepTheirCase_data();
    void namesCompareWithoutCaseAndKeepTheirCase();
    void enumerationOrder();
    void enumerationOfKeyWithoutSubkeys();
    void pagesOfSubKeyNamesMakeTheEnumeration_data();
    void pagesOfSubKeyNamesMakeTheEnumeration();
    void openMissingKeyKeepsHeldKey();
    void openAndCreateResults();
    void createKeyPaths_data();
    void createKeyPaths();
    void readHandleRefusesWrites();
    void emptyInstanceGetsErrorCodes();
    void detachAndAttach();
    void deleteSubKeyAndValue();
    void recurseDeleteKeyRemovesSubtree();
    void deletedKeyHandle();
    void missingStoreReadsAsEmptyAndIsNotCreated();
};

// A row gives the value written, the raw type and bytes it must become, and what QueryValue must
// return. The last column is separate because the stored type does not remember the Variant's
// kind: a Boolean comes back as a 32-bit integer.
void tst_clsRegKey::setValueStoresTypeAndBytes_data()
{
    QTest::addColumn<Variant>("value");
    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Variant>("readBack");

    // Text without characters is stored as one NUL, never as zero bytes, while other text gets no
    // terminator: "abc" is exactly three bytes.
    QTest::newRow("\"\" -> one NUL byte")
        << Variant("") << REG_SZ << QByteArray(1, '\0') << Variant("");
    QTest::newRow("empty -> one NUL byte")
        << Variant() << REG_SZ << QByteArray(1, '\0') << Variant("");
    QTest::newRow("abc -> three bytes")
        << Variant("abc") << REG_SZ << QByteArray("abc") << Variant("abc");
    // The expected bytes are UTF-8: this text has 8 characters but takes 14 bytes, 8 for the word
    // and the space and 6 for the two last characters.
    QTest::newRow("non-ASCII text -> UTF-8")
        << Variant(QStringLiteral("Grüße 日本")) << REG_SZ << QStringLiteral("Grüße 日本").toUtf8()
        << Variant(QStringLiteral("Grüße 日本"));
    // True is -1 as an integer, so all 32 bits are set and the value reads back as -1, not as 1.
    QTest::newRow("True -> 0xFFFFFFFF")
        << Variant(true) << REG_DWORD << dword(0xFFFFFFFFu) << Variant(qint32(-1));
    QTest::newRow("False -> 0") << Variant(false) << REG_DWORD << dword(0) << Variant(qint32(0));
    // The 16-bit value is widened with its sign: -2 becomes 0xFFFFFFFE, not 0x0000FFFE.
    QTest::newRow("Integer -> dword")
        << Variant(qint16(-2)) << REG_DWORD << dword(0xFFFFFFFEu) << Variant(qint32(-2));
    QTest::newRow("Long 1041") << Variant(qint32(1041)) << REG_DWORD << dword(1041)
                               << Variant(qint32(1041));
    // Fractions round to the nearest integer and a tie goes to the even one, so 2.5 gives 2 but
    // 3.5 gives 4. The Single and Currency rows below hold the same rule for -2.5 and 0.5.
    QTest::newRow("2.5 -> 2") << Variant(2.5) << REG_DWORD << dword(2) << Variant(qint32(2));
    QTest::newRow("3.5 -> 4") << Variant(3.5) << REG_DWORD << dword(4) << Variant(qint32(4));
    QTest::newRow("Single -2.5 -> -2")
        << Variant(-2.5f) << REG_DWORD << dword(quint32(-2)) << Variant(qint32(-2));
    // FromCurrency takes the amount scaled by 10,000, so 5000 stands for 0.5.
    QTest::newRow("Currency 0.5 -> 0")
        << Variant::FromCurrency(5000) << REG_DWORD << dword(0) << Variant(qint32(0));
    // The length is passed explicitly because the literal starts with a NUL, which would otherwise
    // end it at once.
    QTest::newRow("byte array -> binary")
        << Variant(QByteArray("\x00\x01\xff", 3)) << REG_BINARY << QByteArray("\x00\x01\xff", 3)
        << Variant(QByteArray("\x00\x01\xff", 3));
    // Unlike empty text, an empty byte array is stored with no bytes at all and must still read
    // back as a byte array.
    QTest::newRow("empty byte array -> empty binary")
        << Variant(QByteArray()) << REG_BINARY << QByteArray() << Variant(QByteArray());
    // The stored type follows the Variant's kind, not its content, so digits in a string do not
    // turn it into a REG_DWORD.
    QTest::newRow("numeric text stays text")
        << Variant("42") << REG_SZ << QByteArray("42") << Variant("42");
}

// Looks at the value twice: QueryValueRaw shows what was really stored, QueryValue what a caller
// gets from it. Checking only the second would miss an encoding fault that reading undoes.
void tst_clsRegKey::setValueStoresTypeAndBytes()
{
    QFETCH(Variant, value);
    QFETCH(quint32, type);
    QFETCH(QByteArray, bytes);
    QFETCH(Variant, readBack);

    TempStore store;
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, kKey), ERROR_SUCCESS);
    QCOMPARE(key.SetValue(value, QStringLiteral("V")), ERROR_SUCCESS);

    quint32 storedType = 0;
    QByteArray storedBytes;
    QCOMPARE(key.QueryValueRaw(storedType, storedBytes, QStringLiteral("V")), ERROR_SUCCESS);
    QCOMPARE(storedType, type);
    QCOMPARE(storedBytes, bytes);

    Variant out;
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), ERROR_SUCCESS);
    // The kind is compared on its own so that the check does not depend on how == treats values of
    // different kinds.
    QCOMPARE(out.kind(), readBack.kind());
    QVERIFY(out == readBack);
}

// Values that have no stored form. 3e9 lies above 2147483647, and the currency row is
// -30000000000000 / 10000 = -3e9, below -2147483648.
void tst_clsRegKey::setValueConversionErrorsReachTheCaller_data()
{
    QTest::addColumn<Variant>("value");
    QTest::newRow("Null") << Variant::Null();
    QTest::newRow("double above the 32-bit range") << Variant(3e9);
    QTest::newRow("currency below the 32-bit range") << Variant::FromCurrency(-30000000000000LL);
    QTest::newRow("string array") << Variant(QStringList{QStringLiteral("a")});
}

// A value that cannot be converted raises VelError instead of giving a result code, so callers
// that only check the code must expect the exception as well. The value stored earlier under that
// name has to survive the failed write.
void tst_clsRegKey::setValueConversionErrorsReachTheCaller()
{
    QFETCH(Variant, value);
    TempStore store;
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, kKey), ERROR_SUCCESS);
    QCOMPARE(key.SetValue(Variant("before"), QStringLiteral("V")), ERROR_SUCCESS);
    QVERIFY_THROWS_EXCEPTION(VelError, key.SetValue(value, QStringLiteral("V")));
    Variant out;
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), ERROR_SUCCESS);
    QCOMPARE(out.toString(), QStringLiteral("before"));
}

// The variables are set here because the data function runs before its rows are used. They belong
// to the whole process and are not restored afterwards. In rows with result -1 the expected value
// is an empty Variant, which is what the test passes in.
void tst_clsRegKey::queryValueReadsStoredBytes_data()
{
    qputenv("VELREG_TEST_ROOT", "/opt/vel");
    qunsetenv("VELREG_TEST_UNSET");

    QTest::addColumn<quint32>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint32>("result");
    QTest::addColumn<Variant>("expected");

    // Length 8 covers the three letters, the NUL and the four letters after it; without it the
    // literal would end at the NUL and the row would test nothing.
    QTest::newRow("sz up to the first NUL")
        << REG_SZ << QByteArray("abc\0junk", 8) << 0 << Variant("abc");
    QTest::newRow("sz without data") << REG_SZ << QByteArray() << 0 << Variant("");
    QTest::newRow("expand_sz replaces a set variable")
        << REG_EXPAND_SZ << QByteArray("%VELREG_TEST_ROOT%\\x") << 0
        << Variant(QStringLiteral("/opt/vel\\x"));
    // An unknown name keeps both its percent signs, the known one after it is still replaced, and
    // the single percent sign left at the end stays as it is.
    QTest::newRow("expand_sz keeps an unset variable as written")
        << REG_EXPAND_SZ << QByteArray("%VELREG_TEST_UNSET%\\%VELREG_TEST_ROOT%%") << 0
        << Variant(QStringLiteral("%VELREG_TEST_UNSET%\\/opt/vel%"));
    QTest::newRow("binary") << REG_BINARY << QByteArray("\x01\x00", 2) << 0
                            << Variant(QByteArray("\x01\x00", 2));
    QTest::newRow("dword is signed")
        << REG_DWORD << dword(0x80000000u) << 0 << Variant(qint32(0x80000000u));
    // Missing high bytes count as zero: 05 01 is read as 0x00000105, which is 261.
    QTest::newRow("short dword fills the low bytes")
        << REG_DWORD << QByteArray("\x05\x01", 2) << 0 << Variant(qint32(0x105));
    // More than four bytes is an error that still sets the output, to integer 0. That differs from
    // the -1 results, which leave the output alone.
    QTest::newRow("long dword does not fit")
        << REG_DWORD << QByteArray(8, '\x01') << ERROR_MORE_DATA << Variant(qint32(0));
    // The multi rows all fit one rule: drop the last byte, then end a piece at each NUL, with no
    // extra piece after a final NUL. Here a,NUL,b,NUL,NUL loses its last NUL and gives a and b.
    QTest::newRow("multi a,NUL,b,NUL,NUL -> a, b")
        << REG_MULTI_SZ << QByteArray("a\0b\0\0", 5) << 0
        << Variant(QStringList{QStringLiteral("a"), QStringLiteral("b")});
    QTest::newRow("multi NUL,NUL -> one empty string")
        << REG_MULTI_SZ << QByteArray("\0\0", 2) << 0 << Variant(QStringList{QString()});
    QTest::newRow("multi keeps an empty middle element")
        << REG_MULTI_SZ << QByteArray("a\0\0b\0\0", 6) << 0
        << Variant(QStringList{QStringLiteral("a"), QString(), QStringLiteral("b")});
    // Splitting has to work on the bytes and decoding on whole pieces: c3 a9 is one character and
    // e6 97 a5 another, and decoding single bytes would break both.
    QTest::newRow("multi pieces decode as UTF-8, not byte by byte")
        << REG_MULTI_SZ << QByteArray("\xc3\xa9\0\xe6\x97\xa5\0\0", 8) << 0
        << Variant(QStringList{QStringLiteral("é"), QStringLiteral("日")});
    QTest::newRow("multi without closing NULs drops the last byte")
        << REG_MULTI_SZ << QByteArray("a\0bc", 4) << 0
        << Variant(QStringList{QStringLiteral("a"), QStringLiteral("b")});
    // An empty REG_MULTI_SZ and the types QueryValue does not convert give -1, with the output
    // untouched.
    QTest::newRow("empty multi -> -1") << REG_MULTI_SZ << QByteArray() << -1 << Variant();
    QTest::newRow("qword -> -1") << REG_QWORD << QByteArray(8, '\x02') << -1 << Variant();
    QTest::newRow("REG_NONE -> -1") << REG_NONE << QByteArray("x") << -1 << Variant();
}

// SetValueRaw stores type and bytes as given, which allows combinations that SetValue does not
// produce, such as a REG_DWORD of two or eight bytes.
void tst_clsRegKey::queryValueReadsStoredBytes()
{
    QFETCH(quint32, type);
    QFETCH(QByteArray, bytes);
    QFETCH(qint32, result);
    QFETCH(Variant, expected);

    TempStore store;
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, kKey), ERROR_SUCCESS);
    QCOMPARE(key.SetValueRaw(type, bytes, QStringLiteral("V")), ERROR_SUCCESS);
    Variant out;
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), result);
    QCOMPARE(out.kind(), expected.kind());
    QVERIFY(out == expected);

    // The raw type and bytes survive, whatever QueryValue makes of them.
    quint32 storedType = 0;
    QByteArray storedBytes;
    QCOMPARE(key.QueryValueRaw(storedType, storedBytes, QStringLiteral("V")), ERROR_SUCCESS);
    QCOMPARE(storedType, type);
    QCOMPARE(storedBytes, bytes);
}

// The output starts as 7 so that any write to it shows. Both a missing value and a type that
// cannot be converted must return -1 and leave the 7 in place, so a caller can preload a default.
void tst_clsRegKey::queryValueLeavesOutputWhenItFails()
{
    TempStore store;
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, kKey), ERROR_SUCCESS);
    Variant out(qint32(7));
    QCOMPARE(key.QueryValue(out, QStringLiteral("Missing")), -1);
    QVERIFY(out == Variant(qint32(7)));
    QCOMPARE(key.SetValueRaw(REG_QWORD, QByteArray(8, '\0'), QStringLiteral("Q")), 0);
    QCOMPARE(key.QueryValue(out, QStringLiteral("Q")), -1);
    QVERIFY(out == Variant(qint32(7)));
}

// The second spelling flips the case of every letter. The rows outside ASCII would fail if only A
// to Z were folded.
void tst_clsRegKey::namesCompareWithoutCaseAndKeepTheirCase_data()
{
    QTest::addColumn<QString>("created");
    QTest::addColumn<QString>("lookedUp");
    QTest::newRow("ASCII") << QStringLiteral("VEL Provider") << QStringLiteral("vel pROVIDER");
    QTest::newRow("Latin-1 letters") << QStringLiteral("Ärger") << QStringLiteral("äRGER");
    QTest::newRow("Greek") << QStringLiteral("Σίγμα") << QStringLiteral("σΊΓΜΑ");
    QTest::newRow("Cyrillic") << QStringLiteral("Ключ") << QStringLiteral("кЛЮЧ");
}

// Uses the same name for a key and for a value, since both must be found under another case and
// both must keep the spelling they were created with.
void tst_clsRegKey::namesCompareWithoutCaseAndKeepTheirCase()
{
    QFETCH(QString, created);
    QFETCH(QString, lookedUp);

    TempStore store;
    clsRegKey key;
    quint32 disposition = 0;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\") + created,
                           REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, &disposition),
             0);
    QCOMPARE(disposition, REG_CREATED_NEW_KEY);
    QCOMPARE(key.SetValue(Variant("one"), created), 0);
    QCOMPARE(key.SetValue(Variant("two"), QStringLiteral("Other")), 0);

    // Both path parts are in another case here. The disposition tells whether the existing key was
    // found or a second one was made beside it.
    clsRegKey again;
    QCOMPARE(again.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("clsid\\") + lookedUp,
                             REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, &disposition),
             0);
    QCOMPARE(disposition, REG_OPENED_EXISTING_KEY);
    // Writing under another spelling changes the value in place: name and position stay.
    QCOMPARE(again.SetValue(Variant("changed"), lookedUp), 0);
    Variant out;
    QCOMPARE(again.QueryValue(out, created), 0);
    QCOMPARE(out.toString(), QStringLiteral("changed"));

    Variant names;
    QCOMPARE(again.EnumValueNames(names), 0);
    QCOMPARE(names.toStringList(), (QStringList{created, QStringLiteral("Other")}));

    // Exactly one child in its first spelling proves that the second CreateKey neither added a
    // twin nor renamed the key.
    clsRegKey parent;
    QCOMPARE(parent.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID"), KEY_READ), 0);
    QCOMPARE(parent.EnumSubKeyNames(names), 0);
    QCOMPARE(names.toStringList(), QStringList{created});
}

void tst_clsRegKey::enumerationOrder()
{
    TempStore store;
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("K")), 0);
    // Windows compares upper-cased names: '_' sorts after the letters.
    for (const char *name : {"b", "_x", "C", "a", "{1}", "B2", "0"}) {
        clsRegKey child;
        QCOMPARE(child.CreateKey(key.m_hKey, QString::fromLatin1(name)), 0);
    }
    Variant names;
    QCOMPARE(key.EnumSubKeyNames(names), 0);
    // Sorted by the upper-cased names, '_' (0x5F) comes after 'C' (0x43) and before '{' (0x7B).
    // With lower-cased names it would come before 'a' (0x61). B2 follows b because b is its prefix
    // once case is ignored.
    QCOMPARE(names.toStringList(), (QStringList{"0", "a", "b", "B2", "C", "_x", "{1}"}));

    // Values: creation order; a value deleted and written again goes last.
    for (const char *name : {"Zeta", "alpha", "Mid", ""})
        QCOMPARE(key.SetValue(Variant(qint32(1)), QString::fromLatin1(name)), 0);
    // Deleting alpha and writing Alpha makes a new value, which goes last and takes the new
    // spelling. Writing zeta only overwrites Zeta, so its place and spelling stay. The empty name
    // is listed like any other.
    QCOMPARE(key.DeleteValue(QStringLiteral("ALPHA")), 0);
    QCOMPARE(key.SetValue(Variant(qint32(2)), QStringLiteral("Alpha")), 0);
    QCOMPARE(key.SetValue(Variant(qint32(3)), QStringLiteral("zeta")), 0);
    QCOMPARE(key.EnumValueNames(names), 0);
    QCOMPARE(names.toStringList(), (QStringList{"Zeta", "Mid", "", "Alpha"}));
}

// The output starts as an integer to show that a key without entries still succeeds and replaces
// it with an empty string array, so callers need no special case.
void tst_clsRegKey::enumerationOfKeyWithoutSubkeys()
{
    TempStore store;
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, kKey), 0);
    Variant names(qint32(5));
    QCOMPARE(key.EnumSubKeyNames(names), 0);
    QCOMPARE(names.kind(), Variant::Kind::StringArray);
    QVERIFY(names.toStringList().isEmpty());
    names = Variant(qint32(5));
    QCOMPARE(key.EnumValueNames(names), 0);
    QCOMPARE(names.kind(), Variant::Kind::StringArray);
    QVERIFY(names.toStringList().isEmpty());
}

// The limits are chosen around the eight names the test creates: 3 gives pages of 3, 3 and 2,
// while 8 fills one page exactly and the end only shows on the next call.
void tst_clsRegKey::pagesOfSubKeyNamesMakeTheEnumeration_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("pages of 1") << 1;
    QTest::newRow("pages of 3, the last one short") << 3;
    QTest::newRow("one page of all") << 8;
    QTest::newRow("one page larger than all") << 100;
}

// Reading page by page must give the same names in the same order as EnumSubKeyNames. The cursor
// starts empty, goes back unchanged into the next call, and an empty page with result 0 marks the
// end.
void tst_clsRegKey::pagesOfSubKeyNamesMakeTheEnumeration()
{
    QFETCH(int, limit);
    TempStore store;
    clsRegKey key;
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("K")), 0);
    // A name holding a NUL comes out cut there, in both.
    const QStringList created{
        "b",   "_x", "C", "a",
        "{1}", "B2", "0", QStringLiteral("cut") + QChar(u'\0') + QStringLiteral("here")};
    for (const QString &name : std::as_const(created)) {
        clsRegKey child;
        QCOMPARE(child.CreateKey(key.m_hKey, name), 0);
    }
    Variant whole;
    QCOMPARE(key.EnumSubKeyNames(whole), 0);
    QStringList paged;
    QByteArray cursor;
    qint32 result = 0;
    // The bound allows nine calls: with a limit of 1 that is eight pages and the empty one that
    // ends them. It also stops the loop if the cursor does not advance.
    for (int pages = 0; pages <= created.size(); ++pages) {
        QStringList page;
        result = key.EnumSubKeyNamesPage(cursor, limit, page);
        if (result != 0 || page.isEmpty())
            break;
        QVERIFY(page.size() <= limit);
        paged += page;
    }
    QCOMPARE(result, 0);
    QCOMPARE(paged, whole.toStringList());
    // Equal lists alone could both lack a name, so the count is checked against what was created,
    // including the name that is cut at its NUL.
    QCOMPARE(paged.size(), created.size());
}

// A failed OpenReg keeps the old handle open and usable. A nonzero m_hKey therefore does not prove
// that the last open worked; only the result code does.
void tst_clsRegKey::openMissingKeyKeepsHeldKey()
{
    TempStore store;
    // Load accepts .reg text without the version header and with indented lines, and it creates
    // the keys that are named.
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A]
                          "V"="held")"));
    clsRegKey key;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A"), KEY_READ), 0);
    const quint32 held = key.m_hKey;
    QVERIFY(held != 0);
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("Missing"), KEY_READ),
             ERROR_FILE_NOT_FOUND);
    QCOMPARE(key.m_hKey, held);
    Variant out;
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), 0);
    QCOMPARE(out.toString(), QStringLiteral("held"));
}

// The same objects are opened again and again, which works because a successful open replaces the
// key held before. One backslash at the end of a path is accepted; one at the start or two in a
// row are not.
void tst_clsRegKey::openAndCreateResults()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A\B\C])"));
    clsRegKey key;
    // Relative to an open key, with and without a trailing backslash.
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("a"), KEY_READ), 0);
    clsRegKey child;
    QCOMPARE(child.OpenReg(key.m_hKey, QStringLiteral("b\\c\\"), KEY_READ), 0);
    QCOMPARE(child.OpenReg(key.m_hKey, QStringLiteral("b"), KEY_READ), 0);
    QCOMPARE(child.OpenReg(key.m_hKey, QStringLiteral("\\b"), KEY_READ), ERROR_BAD_PATHNAME);
    QCOMPARE(child.OpenReg(key.m_hKey, QStringLiteral("b\\\\c"), KEY_READ), ERROR_BAD_PATHNAME);
    QCOMPARE(child.OpenReg(0x80000002u, QStringLiteral("Software"), KEY_READ),
             ERROR_INVALID_HANDLE);
    // 256 characters is one more than a single name may have; createKeyPaths covers the 255 that
    // still pass.
    QCOMPARE(child.CreateKey(HKEY_CLASSES_ROOT, QString(256, QLatin1Char('x'))),
             ERROR_BAD_PATHNAME);
    // Starts at a value that is no disposition, so the check below proves that CreateKey wrote it.
    quint32 disposition = 99;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A"), KEY_ALL_ACCESS), 0);
    QCOMPARE(child.CreateKey(key.m_hKey, QStringLiteral("New\\Deep"), REG_OPTION_NON_VOLATILE,
                             KEY_ALL_ACCESS, &disposition),
             0);
    QCOMPARE(disposition, REG_CREATED_NEW_KEY);
    QCOMPARE(child.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A\\NEW\\deep"), KEY_READ), 0);
}

// Rows that must fail leave the last column empty, since the test returns before using it. The
// result column separates near misses: one separator at the end passes, two fail, and a name of
// 255 characters passes while 256 fails.
void tst_clsRegKey::createKeyPaths_data()
{
    QTest::addColumn<QString>("path"); // created below the existing key A
    QTest::addColumn<qint32>("result");
    QTest::addColumn<quint32>("disposition");
    QTest::addColumn<QString>("opens"); // a path from the root that names the key afterwards
    const quint32 created = REG_CREATED_NEW_KEY;
    const quint32 opened = REG_OPENED_EXISTING_KEY;
    QTest::newRow("new key") << "N" << 0 << created << "a\\n";
    QTest::newRow("trailing separator") << "N\\" << 0 << created << "A\\N";
    QTest::newRow("empty path: the key itself") << "" << 0 << opened << "A";
    QTest::newRow("existing key in another case") << "b\\C" << 0 << opened << "A\\B\\C";
    QTest::newRow("below an existing key") << "B\\C\\D\\E" << 0 << created << "a\\b\\c\\d\\e";
    QTest::newRow("non-ASCII names fold") << "Grüße\\Äb" << 0 << created << "A\\grÜße\\äB";
    QTest::newRow("255 characters")
        << QString(255, QLatin1Char('x')) << 0 << created << "A\\" + QString(255, QLatin1Char('X'));
    QTest::newRow("only a separator") << "\\" << ERROR_BAD_PATHNAME << 0u << "";
    QTest::newRow("leading separator") << "\\N" << ERROR_BAD_PATHNAME << 0u << "";
    QTest::newRow("empty part") << "N\\\\M" << ERROR_BAD_PATHNAME << 0u << "";
    QTest::newRow("two trailing separators") << "N\\\\" << ERROR_BAD_PATHNAME << 0u << "";
    // The first part is valid here, so creating names one by one before checking them all would
    // leave N behind.
    QTest::newRow("256 characters in the second part")
        << "N\\" + QString(256, QLatin1Char('x')) << ERROR_BAD_PATHNAME << 0u << "";
}

// On failure the whole store must look as before, so a path is either created completely or not at
// all. On success the key is opened again through another spelling, and both handles must lead to
// the same stored path.
void tst_clsRegKey::createKeyPaths()
{
    QFETCH(QString, path);
    QFETCH(qint32, result);
    QFETCH(quint32, disposition);
    QFETCH(QString, opens);
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A\B\C])"));
    const QString before = store.Dump();
    clsRegKey parent;
    // Opened with the default access, which must include writing, because CreateKey below a
    // read-only handle is refused.
    QCOMPARE(parent.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A")), 0);
    clsRegKey key;
    quint32 got = 0;
    QCOMPARE(key.CreateKey(parent.m_hKey, path, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, &got),
             result);
    if (result != 0) {
        QCOMPARE(store.Dump(), before);
        return;
    }
    QCOMPARE(got, disposition);
    QString stored;
    // The stored paths are compared instead of the handles, as two opens of one key need not share
    // a handle number.
    QCOMPARE(clsSqliteStore::Instance().KeyPath(key.m_hKey, &stored), 0);
    clsRegKey again;
    QCOMPARE(again.OpenReg(HKEY_CLASSES_ROOT, opens, KEY_READ), 0);
    QString storedAgain;
    QCOMPARE(clsSqliteStore::Instance().KeyPath(again.m_hKey, &storedAgain), 0);
    QCOMPARE(storedAgain, stored);
    // The key keeps the case it was created with.
    if (disposition == REG_CREATED_NEW_KEY)
        QVERIFY2(stored.endsWith(QStringView(path).chopped(path.endsWith(QLatin1Char('\\')))),
                 qPrintable(stored));
}

// The access given to OpenReg stays with the handle: all changes through a read handle return
// ERROR_ACCESS_DENIED, creating a child included. The final dump proves that none of them took
// partial effect, such as a recursive delete that removed Child before it was refused.
void tst_clsRegKey::readHandleRefusesWrites()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A\Sub\Child]
                          [HKEY_CLASSES_ROOT\A]
                          "V"=dword:00000001)"));
    clsRegKey key;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A"), KEY_READ), 0);
    QCOMPARE(key.SetValue(Variant(qint32(2)), QStringLiteral("V")), ERROR_ACCESS_DENIED);
    QCOMPARE(key.SetValueRaw(REG_SZ, "x", QStringLiteral("W")), ERROR_ACCESS_DENIED);
    QCOMPARE(key.DeleteValue(QStringLiteral("V")), ERROR_ACCESS_DENIED);
    QCOMPARE(key.DeleteSubKey(QStringLiteral("Sub")), ERROR_ACCESS_DENIED);
    QCOMPARE(key.RecurseDeleteKey(QStringLiteral("Sub")), ERROR_ACCESS_DENIED);
    clsRegKey child;
    QCOMPARE(child.CreateKey(key.m_hKey, QStringLiteral("New")), ERROR_ACCESS_DENIED);
    QCOMPARE(store.Dump(), QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_CLASSES_ROOT]\n\n"
                                          "[HKEY_CLASSES_ROOT\\A]\n"
                                          "\"V\"=dword:00000001\n\n"
                                          "[HKEY_CLASSES_ROOT\\A\\Sub]\n\n"
                                          "[HKEY_CLASSES_ROOT\\A\\Sub\\Child]\n\n"));
}

// A key object that was never opened returns error codes and does not throw. QueryValue reports
// its failure as -1 where the other calls give ERROR_INVALID_HANDLE, and the output keeps its 1
// throughout.
void tst_clsRegKey::emptyInstanceGetsErrorCodes()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A])"));
    clsRegKey key;
    Variant out(qint32(1));
    QCOMPARE(key.m_hKey, 0u);
    QCOMPARE(key.SetValue(Variant("x"), QStringLiteral("V")), ERROR_INVALID_HANDLE);
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), -1);
    QCOMPARE(key.EnumSubKeyNames(out), ERROR_INVALID_HANDLE);
    QCOMPARE(key.EnumValueNames(out), ERROR_INVALID_HANDLE);
    QCOMPARE(key.DeleteValue(QStringLiteral("V")), ERROR_INVALID_HANDLE);
    QCOMPARE(key.DeleteSubKey(QStringLiteral("A")), ERROR_INVALID_HANDLE);
    QCOMPARE(key.RecurseDeleteKey(QStringLiteral("A")), ERROR_INVALID_HANDLE);
    QVERIFY(out == Variant(qint32(1)));
    QCOMPARE(key.CloseReg(), 0);
    key.Attach(0x1234567u); // a handle nobody handed out
    QCOMPARE(key.QueryValue(out, QStringLiteral("V")), -1);
    // Closing an unknown handle reports the error but still resets m_hKey to 0, so the destructor
    // does not try to close it again.
    QCOMPARE(key.CloseReg(), ERROR_INVALID_HANDLE);
    QCOMPARE(key.m_hKey, 0u);
}

// Detach hands ownership of the open handle to the caller and Attach takes it over. Exactly one
// object should own a handle, since the owner closes it when destroyed.
void tst_clsRegKey::detachAndAttach()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A]
                          "V"="x")"));
    quint32 handle = 0;
    {
        clsRegKey key;
        QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A"), KEY_READ), 0);
        handle = key.Detach();
        QCOMPARE(key.m_hKey, 0u);
    } // the destructor closes nothing now
    clsRegKey other;
    other.Attach(handle);
    Variant out;
    QCOMPARE(other.QueryValue(out, QStringLiteral("v")), 0);
    QCOMPARE(out.toString(), QStringLiteral("x"));
    QCOMPARE(other.CloseReg(), 0);
    other.Attach(handle);
    QCOMPARE(other.QueryValue(out, QStringLiteral("v")), -1); // closed above
    // The number is no longer an open handle, so it is let go here to keep the destructor from
    // closing it a second time.
    other.Detach();
}

// DeleteSubKey removes a single key without subkeys and refuses one that has any; RecurseDeleteKey
// is the call for whole trees.
void tst_clsRegKey::deleteSubKeyAndValue()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A\Leaf]
                          "V"="x"
                          [HKEY_CLASSES_ROOT\A\Branch\Twig])"));
    clsRegKey key;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A"), KEY_ALL_ACCESS), 0);
    QCOMPARE(key.DeleteSubKey(QStringLiteral("Branch")), ERROR_ACCESS_DENIED); // has subkeys
    QCOMPARE(key.DeleteSubKey(QStringLiteral("Missing")), ERROR_FILE_NOT_FOUND);
    QCOMPARE(key.DeleteSubKey(QStringLiteral("LEAF")), 0); // its values go with it
    QCOMPARE(key.DeleteValue(QStringLiteral("Missing")), ERROR_FILE_NOT_FOUND);
    Variant names;
    QCOMPARE(key.EnumSubKeyNames(names), 0);
    QCOMPARE(names.toStringList(), QStringList{QStringLiteral("Branch")});
    // This makes Leaf anew and moves the object from A to it. An empty value list then proves that
    // the old values were deleted and do not reappear with the name.
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("A\\Leaf")), 0);
    QCOMPARE(key.EnumValueNames(names), 0);
    QVERIFY(names.toStringList().isEmpty());
}

// The neighbours are chosen to catch a delete that matches by text: A\B2 begins with the same
// characters as A\B, and AB\B ends in the same name. Both must remain while everything below A\B
// goes, at any depth.
void tst_clsRegKey::recurseDeleteKeyRemovesSubtree()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A\B\C\D]
                          "V"="deep"
                          [HKEY_CLASSES_ROOT\A\B\C2]
                          [HKEY_CLASSES_ROOT\A\B2]
                          [HKEY_CLASSES_ROOT\A\B\C\D2\E]
                          [HKEY_CLASSES_ROOT\AB\B])"));
    clsRegKey key;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A"), KEY_ALL_ACCESS), 0);
    QCOMPARE(key.RecurseDeleteKey(QStringLiteral("b")), 0);
    QCOMPARE(key.RecurseDeleteKey(QStringLiteral("Missing")), ERROR_FILE_NOT_FOUND);
    QCOMPARE(store.Dump(), QStringLiteral("Windows Registry Editor Version 5.00\n\n"
                                          "[HKEY_CLASSES_ROOT]\n\n"
                                          "[HKEY_CLASSES_ROOT\\A]\n\n"
                                          "[HKEY_CLASSES_ROOT\\A\\B2]\n\n"
                                          "[HKEY_CLASSES_ROOT\\AB]\n\n"
                                          "[HKEY_CLASSES_ROOT\\AB\\B]\n\n"));
}

// An open handle does not stop its key from being deleted. Afterwards the handle is still known
// but reports ERROR_KEY_DELETED, unlike one that was closed, and QueryValue again folds this into
// -1.
void tst_clsRegKey::deletedKeyHandle()
{
    TempStore store;
    QVERIFY(store.Load(R"([HKEY_CLASSES_ROOT\A\B])"));
    clsRegKey b;
    QCOMPARE(b.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A\\B"), KEY_ALL_ACCESS), 0);
    clsRegKey a;
    QCOMPARE(a.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("A"), KEY_ALL_ACCESS), 0);
    QCOMPARE(a.DeleteSubKey(QStringLiteral("B")), 0);
    Variant out;
    QCOMPARE(b.SetValue(Variant("x"), QStringLiteral("V")), ERROR_KEY_DELETED);
    QCOMPARE(b.EnumSubKeyNames(out), ERROR_KEY_DELETED);
    QCOMPARE(b.QueryValue(out, QStringLiteral("V")), -1);
    clsRegKey c;
    QCOMPARE(c.CreateKey(b.m_hKey, QStringLiteral("C")), ERROR_KEY_DELETED);
}

// Opening and reading never create the store file, not even with KEY_ALL_ACCESS. The root opens
// successfully without a file and looks empty, so reading programs need no check for a first run.
void tst_clsRegKey::missingStoreReadsAsEmptyAndIsNotCreated()
{
    TempStore store;
    clsRegKey key;
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, kKey, KEY_READ), ERROR_FILE_NOT_FOUND);
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QStringLiteral("CLSID"), KEY_ALL_ACCESS),
             ERROR_FILE_NOT_FOUND);
    QCOMPARE(key.OpenReg(HKEY_CLASSES_ROOT, QString(), KEY_READ), 0);
    Variant names;
    QCOMPARE(key.EnumSubKeyNames(names), 0);
    QVERIFY(names.toStringList().isEmpty());
    Variant out;
    QCOMPARE(key.QueryValue(out, QString()), -1);
    QVERIFY(!QFileInfo::exists(store.path()));
    // The first write creates it.
    QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, kKey), 0);
    QVERIFY(QFileInfo::exists(store.path()));
}

// Runs without a GUI application object, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_clsRegKey)
#include "tst_clsRegKey.moc"
