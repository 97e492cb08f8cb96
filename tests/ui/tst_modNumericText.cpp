#include <QTest>

#include "modNumericText.h"

class tst_modNumericText : public QObject
{
    Q_OBJECT

private slots:
    void numberOfText_data();
    void numberOfText();
    void localeBoxText_data();
    void localeBoxText();
};

void tst_modNumericText::numberOfText_data()
{
    QTest::addColumn<QString>("text");
    // Values streamed into a row must have the column's type in column order; plain int literals
    // fit because qint32 is int.
    QTest::addColumn<qint32>("expected");

    QTest::newRow("plain decimal") << "1041" << 1041;
    QTest::newRow("plus sign") << "+7" << 7;
    QTest::newRow("negative stays negative") << "-5" << -5;
    QTest::newRow("empty reads 0") << "" << 0;
    QTest::newRow("no number in front reads 0") << "abc12" << 0;
    QTest::newRow("stops at first non-digit") << "12abc" << 12;
    QTest::newRow("blank inside is ignored") << "1 033" << 1033;
    QTest::newRow("tab and line feed ignored") << "\t12\n3 " << 123;
    QTest::newRow("carriage return ends the number") << "12\r3" << 12;
    // A tie goes to the even neighbour: 2.5 lies between 2 and 3 and gives 2, while 3.5 gives 4.
    QTest::newRow("half rounds to even down") << "2.5" << 2;
    QTest::newRow("half rounds to even up") << "3.5" << 4;
    QTest::newRow("negative half to even") << "-2.5" << -2;
    QTest::newRow("point without leading digit") << ".6" << 1;
    QTest::newRow("second point ends the number") << "1.2.3" << 1;
    QTest::newRow("decimal point is always a dot") << "1,5" << 1;
    QTest::newRow("exponent E") << "1E3" << 1000;
    // The exponent is applied before rounding: 25e-1 is 2.5, which then rounds to the even 2.
    QTest::newRow("exponent e with sign") << "25e-1" << 2;
    QTest::newRow("exponent D") << "1D2" << 100;
    QTest::newRow("exponent d") << "3.5d1" << 35;
    QTest::newRow("exponent letter without digits") << "7e" << 7;
    QTest::newRow("exponent sign without digits") << "7e+" << 7;
    QTest::newRow("huge exponent does not fit") << "1e400" << 0;
    QTest::newRow("tiny exponent is zero") << "1e-400" << 0;
    QTest::newRow("largest 32-bit") << "2147483647" << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would give a wider type.
    QTest::newRow("smallest 32-bit") << "-2147483648" << qint32(-2147483647 - 1);
    QTest::newRow("too large for 32 bits") << "2147483648" << 0;
    // The range is tested after rounding: the tie goes to the even 2147483648, one above the
    // largest qint32.
    QTest::newRow("rounds up out of range") << "2147483647.5" << 0;
    QTest::newRow("hex &H411") << "&H411" << 1041;
    QTest::newRow("hex lower case") << "&h1f" << 31;
    // The number of hex digits picks the width, not the value: FFFF is read as 16 bits and gives
    // -1, while 0FFFF below has five digits and gives 65535.
    QTest::newRow("hex four digits is 16-bit") << "&HFFFF" << -1;
    QTest::newRow("hex &H8000 is 16-bit negative") << "&H8000" << -32768;
    QTest::newRow("hex five digits is 32-bit") << "&H0FFFF" << 65535;
    QTest::newRow("hex eight digits is 32-bit") << "&HFFFFFFFF" << -1;
    QTest::newRow("hex 32-bit sign bit") << "&H80000000" << qint32(-2147483647 - 1);
    QTest::newRow("hex nine digits do not fit") << "&H123456789" << 0;
    QTest::newRow("hex stops at non-digit") << "&H41G" << 65;
    QTest::newRow("hex without digits") << "&H" << 0;
    QTest::newRow("hex with blanks") << "& H 4 11" << 1041;
    QTest::newRow("octal") << "&O17" << 15;
    // Both octal rows have six digits, so here the value decides: 177777 is 65535 and wraps to -1
    // in 16 bits, 200000 is 65536 and needs 32.
    QTest::newRow("octal 16-bit") << "&o177777" << -1;
    QTest::newRow("octal 32-bit") << "&O200000" << 65536;
    QTest::newRow("octal stops at 8") << "&O178" << 15;
    QTest::newRow("ampersand alone") << "&" << 0;
    QTest::newRow("other ampersand form") << "&X10" << 0;
    QTest::newRow("full-width digit is no digit") << QString::fromUtf8("\xef\xbc\x92") << 0;
}

void tst_modNumericText::numberOfText()
{
    QFETCH(QString, text);
    QFETCH(qint32, expected);
    QCOMPARE(modNumericText::NumericTextLong(text), expected);
}

void tst_modNumericText::localeBoxText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("hex &H411 -> 1041") << "&H411"
                                       << "1041";
    QTest::newRow("-5 -> 0") << "-5"
                             << "0";
    QTest::newRow("empty -> 0") << ""
                                << "0";
    QTest::newRow("12abc -> 12") << "12abc"
                                 << "12";
    QTest::newRow("1 033 -> 1033") << "1 033"
                                   << "1033";
    QTest::newRow("2.5 -> 2") << "2.5"
                              << "2";
    QTest::newRow("3.5 -> 4") << "3.5"
                              << "4";
    QTest::newRow("too large -> 0") << "99999999999"
                                    << "0";
    // The first table reads this text as -1, so it falls under the rule for negative numbers.
    QTest::newRow("&HFFFF -> 0") << "&HFFFF"
                                 << "0";
    // Rounds to zero from below; the expected text has no minus sign.
    QTest::newRow("-0.4 -> 0") << "-0.4"
                               << "0";
    QTest::newRow("leading zeros dropped") << "007"
                                           << "7";
}

void tst_modNumericText::localeBoxText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(modNumericText::NormalizedLocaleText(text), expected);
}

// Creates no application object, so the functions tested here must work without one.
QTEST_APPLESS_MAIN(tst_modNumericText)
#include "tst_modNumericText.moc"
