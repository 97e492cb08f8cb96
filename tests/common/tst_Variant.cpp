/*
 * Checks how Variant turns its held value into a long, text, a bool or another type, and how it
 * refuses what it cannot convert. Qt Test calls a slot ending in _data first to fill a table, then
 * runs the slot of the same base name once per row, where QFETCH reads the columns by name.
 * Refusals must arrive as a VelError, and the table-driven tests also check its description.
 */
#include <QtTest>

#include "Variant.h"
#include "VelError.h"

class tst_Variant : public QObject
{
    Q_OBJECT

private slots:
    void toLong_data();
    void toLong();
    void toLongFails_data();
    void toLongFails();
    void toStringIsLocaleIndependent();
    void dateText_data();
    void dateText();
    void dateTextOutOfRange_data();
    void dateTextOutOfRange();
    void toBool_data();
    void toBool();
    void convertTo();
};

// A tie goes to the even neighbour whichever type holds the fraction: 2.5 gives 2 and 3.5 gives 4.
// Rounding ties upwards would fail the first, truncating the second.
void tst_Variant::toLong_data()
{
    QTest::addColumn<Variant>("value");
    QTest::addColumn<qint32>("expected");
    QTest::newRow("double 2.5 -> 2 (half to even)") << Variant(2.5) << 2;
    QTest::newRow("double 3.5 -> 4") << Variant(3.5) << 4;
    QTest::newRow("double -2.5 -> -2") << Variant(-2.5) << -2;
    QTest::newRow("double 2.6 -> 3") << Variant(2.6) << 3;
    QTest::newRow("true -> -1") << Variant(true) << -1;
    QTest::newRow("false -> 0") << Variant(false) << 0;
    QTest::newRow("empty -> 0") << Variant() << 0;
    QTest::newRow("text 1041") << Variant(QStringLiteral("1041")) << 1041;
    QTest::newRow("text with spaces") << Variant(QStringLiteral(" 12 ")) << 12;
    QTest::newRow("text 2.5 -> 2") << Variant(QStringLiteral("2.5")) << 2;
    QTest::newRow("text 1e3") << Variant(QStringLiteral("1e3")) << 1000;
    QTest::newRow("max") << Variant(2147483647.0) << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int: its negation would be wider
    // than the qint32 column, and Qt Test checks that the types match.
    QTest::newRow("min") << Variant(-2147483648.0) << qint32(-2147483647 - 1);
    // FromCurrency takes the amount in ten-thousandths, so 25000 is 2.5.
    QTest::newRow("currency 2.5 -> 2") << Variant::FromCurrency(25000) << 2;
    QTest::newRow("currency 3.5 -> 4") << Variant::FromCurrency(35000) << 4;
    QTest::newRow("currency -3.5 -> -4") << Variant::FromCurrency(-35000) << -4;
    QTest::newRow("single 1.5 -> 2") << Variant(1.5f) << 2;
}

void tst_Variant::toLong()
{
    QFETCH(Variant, value);
    QFETCH(qint32, expected);
    QCOMPARE(value.toLong(), expected);
}

void tst_Variant::toLongFails_data()
{
    QTest::addColumn<Variant>("value");
    QTest::addColumn<QString>("description");
    // Null is refused, while the empty Variant() in toLong_data gives 0, so the two must stay
    // distinct.
    QTest::newRow("null") << Variant::Null() << QStringLiteral("Invalid use of Null");
    // The sum is 2147483648.5, which rounds to 2147483648, one above the largest qint32.
    QTest::newRow("too large") << Variant(2147483647.5 + 1) << QStringLiteral("Overflow");
    QTest::newRow("too small") << Variant(-2147483649.0) << QStringLiteral("Overflow");
    QTest::newRow("letters") << Variant(QStringLiteral("abc")) << QStringLiteral("Type mismatch");
    QTest::newRow("empty text") << Variant(QString()) << QStringLiteral("Type mismatch");
    QTest::newRow("digits then letters")
        << Variant(QStringLiteral("12abc")) << QStringLiteral("Type mismatch");
    QTest::newRow("byte array") << Variant(QByteArray("x")) << QStringLiteral("Type mismatch");
    // NaN compares false with every bound, so a check for below the minimum or above the maximum
    // would let it through.
    QTest::newRow("nan") << Variant(std::nan("")) << QStringLiteral("Overflow");
}

void tst_Variant::toLongFails()
{
    QFETCH(Variant, value);
    QFETCH(QString, description);
    try {
        value.toLong();
        QFAIL("no error raised");
    } catch (const VelError &e) {
        QCOMPARE(e.Description(), description);
    }
}

void tst_Variant::toStringIsLocaleIndependent()
{
    // German writes a decimal comma, so code using the default locale would print 2,5 or accept
    // 1,5 below.
    QLocale::setDefault(QLocale(QLocale::German));
    QCOMPARE(Variant(2.5).toString(), QStringLiteral("2.5"));
    QCOMPARE(Variant(-7).toString(), QStringLiteral("-7"));
    QCOMPARE(Variant(true).toString(), QStringLiteral("True"));
    QCOMPARE(Variant::FromCurrency(-12345).toString(), QStringLiteral("-1.2345"));
    QCOMPARE(Variant::FromDate(2.0).toString(), QStringLiteral("1900-01-01"));
    double d = 0;
    QVERIFY(Variant::ParseNumber(QStringLiteral("1.5"), &d));
    QCOMPARE(d, 1.5);
    QVERIFY(!Variant::ParseNumber(QStringLiteral("1,5"), &d));
    QLocale::setDefault(QLocale::c());
}

// The whole part counts days from 1899-12-30 and the fraction, taken without its sign, is the time
// of day. So -1.25 is day -1 at 06:00; plain subtraction would give 1899-12-28 18:00.
void tst_Variant::dateText_data()
{
    QTest::addColumn<double>("oaDate");
    QTest::addColumn<QString>("text");
    QTest::newRow("0 is the base day") << 0.0 << QStringLiteral("1899-12-30");
    QTest::newRow("2.5 -> noon of 1900-01-01") << 2.5 << QStringLiteral("1900-01-01 12:00:00");
    QTest::newRow("-1.25 -> 1899-12-29 06:00, the fraction is still the time of day")
        << -1.25 << QStringLiteral("1899-12-29 06:00:00");
    QTest::newRow("-0.5 -> noon of the base day") << -0.5 << QStringLiteral("1899-12-30 12:00:00");
    QTest::newRow("first day 100-01-01") << -657434.0 << QStringLiteral("0100-01-01");
    QTest::newRow("last second of 9999-12-31")
        << 2958465.0 + 86399.0 / 86400.0 << QStringLiteral("9999-12-31 23:59:59");
}

void tst_Variant::dateText()
{
    QFETCH(double, oaDate);
    QFETCH(QString, text);
    QCOMPARE(Variant::FromDate(oaDate).toString(), text);
}

void tst_Variant::dateTextOutOfRange_data()
{
    QTest::addColumn<double>("oaDate");
    QTest::newRow("NaN") << std::nan("");
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
    // 1e19 exceeds 2^63, about 9.22e18, so casting it to a 64-bit integer before checking the
    // range would be undefined.
    QTest::newRow("beyond a 64-bit day count") << 1e19;
    QTest::newRow("before 100-01-01") << -657435.0;
    QTest::newRow("10000-01-01") << 2958466.0;
    // The day number is still valid, but the time is about 40 microseconds short of midnight.
    // Rounded to seconds it carries into the next day, so checking only the unrounded value would
    // miss it.
    QTest::newRow("rounds into 10000-01-01") << 2958465.9999999995;
}

// Out of the date range the text is a conversion error like any other, never undefined.
void tst_Variant::dateTextOutOfRange()
{
    QFETCH(double, oaDate);
    try {
        const QString text = Variant::FromDate(oaDate).toString();
        QFAIL(qPrintable(QStringLiteral("no error raised, text ") + text));
    } catch (const VelError &e) {
        QCOMPARE(e.Description(), QStringLiteral("Overflow"));
    }
}

void tst_Variant::toBool_data()
{
    QTest::addColumn<Variant>("value");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1") << Variant(qint32(1)) << true;
    QTest::newRow("0") << Variant(qint32(0)) << false;
    QTest::newRow("text True any case") << Variant(QStringLiteral("tRUE")) << true;
    QTest::newRow("text False") << Variant(QStringLiteral("False")) << false;
    QTest::newRow("text 0") << Variant(QStringLiteral("0")) << false;
    // Any nonzero number is true; rounding to a long first would make 0.1 a 0 and give false.
    QTest::newRow("double 0.1") << Variant(0.1) << true;
}

void tst_Variant::toBool()
{
    QFETCH(Variant, value);
    QFETCH(bool, expected);
    QCOMPARE(value.toBool(), expected);
}

void tst_Variant::convertTo()
{
    QCOMPARE(Variant(7.0).ConvertTo(vbString), Variant(QStringLiteral("7")));
    // Text to text keeps its characters; a detour through a number would give 7.
    QCOMPARE(Variant(QStringLiteral("007")).ConvertTo(vbString), Variant(QStringLiteral("007")));
    QCOMPARE(Variant(0.0).ConvertTo(vbBoolean), Variant(false));
    QCOMPARE(Variant(QStringLiteral("True")).ConvertTo(vbBoolean), Variant(true));
    QCOMPARE(Variant(3.5).ConvertTo(vbLong), Variant(qint32(4)));
    QVERIFY_THROWS_EXCEPTION(VelError, Variant(QStringLiteral("x")).ConvertTo(vbLong));
    // 40000 fits a long but not the 16-bit vbInteger, which ends at 32767, so the target's own
    // range counts.
    QVERIFY_THROWS_EXCEPTION(VelError, Variant(40000.0).ConvertTo(vbInteger));
}

// Creates no application object, so the conversions must work without one.
QTEST_APPLESS_MAIN(tst_Variant)
#include "tst_Variant.moc"
