#include "Variant.h"

#include <cfenv>
#include <cmath>
#include <limits>

#include <QCoreApplication>
#include <QDateTime>

#include "VelError.h"

namespace {

// Appends the ASCII digits of text from p (up to end) to number and moves p past them; how many.
qsizetype appendDigits(const QString &text, qsizetype end, qsizetype &p, QString &number)
{
    const qsizetype start = p;
    while (p < end && text[p].isDigit() && text[p].unicode() < 128)
        number += text[p++];
    return p - start;
}

[[noreturn]] void typeMismatch()
{
    throw VelError(QCoreApplication::translate("Variant", "Type mismatch"));
}
[[noreturn]] void overflow()
{
    throw VelError(QCoreApplication::translate("Variant", "Overflow"));
}
[[noreturn]] void invalidNull()
{
    throw VelError(QCoreApplication::translate("Variant", "Invalid use of Null"));
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// Text forms of non-integer numbers never depend on the user's locale.
QString doubleText(double d, int digits)
{
    if (d == 0)
        return QStringLiteral("0");
    return QString::number(d, 'g', digits).toUpper();
}

QString currencyText(qint64 scaled)
{
    const bool negative = scaled < 0;
    // Negating as unsigned keeps the most negative qint64 right, whose magnitude has no signed
    // counterpart.
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(scaled) : scaled;
    QString text = QString::number(magnitude / 10000);
    quint64 fraction = magnitude % 10000;
    if (fraction != 0) {
        // Padding restores the leading zeros that the remainder lost: 10500 gives 1 and 500, then
        // 0500, trimmed to 05, so the text is 1.05.
        QString digits = QString::number(fraction).rightJustified(4, u'0');
        while (digits.endsWith(u'0'))
            digits.chop(1);
        text += u'.' + digits;
    }
    return negative ? u'-' + text : text;
}

// OLE dates run from 100-01-01 to 9999-12-31; the days of a negative date count back from the
// base while its fraction is still the time of day (-1.25 is 1899-12-29 06:00).
QString dateText(double oaDate)
{
    constexpr double kFirstDay = -657434.0; // 100-01-01
    constexpr double kLastDay = 2958465.0;  // 9999-12-31
    // Also refuses NaN, before any cast could overflow.
    if (!(oaDate > kFirstDay - 1 && oaDate < kLastDay + 1))
        overflow();
    const QDateTime base(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    // Truncates toward zero, so the sign stays with the days and the time is counted forward: 2.5
    // becomes 1900-01-01 12:00:00.
    const double days = std::trunc(oaDate);
    const qint64 msecs = std::llround(std::fabs(oaDate - days) * 86400000.0);
    const QDateTime when = base.addDays(static_cast<qint64>(days)).addMSecs(msecs);
    // The last millisecond of 9999-12-31 may round into the next day.
    if (when.date().year() > 9999)
        overflow();
    if (msecs == 0)
        return when.date().toString(Qt::ISODate);
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

Variant Variant::Null()
{
    Variant v;
    v.m_kind = Kind::Null;
    return v;
}

Variant Variant::FromCurrency(qint64 scaledBy10000)
{
    Variant v;
    v.m_kind = Kind::Currency;
    v.m_data = scaledBy10000;
    return v;
}

Variant Variant::FromDate(double oaDate)
{
    Variant v;
    v.m_kind = Kind::Date;
    v.m_data = oaDate;
    return v;
}

int Variant::VarType() const
{
    switch (m_kind) {
    case Kind::Empty:
        return vbEmpty;
    case Kind::Null:
        return vbNull;
    case Kind::Boolean:
        return vbBoolean;
    case Kind::Integer:
        return vbInteger;
    case Kind::Long:
        return vbLong;
    case Kind::Single:
        return vbSingle;
    case Kind::Double:
        return vbDouble;
    case Kind::Currency:
        return vbCurrency;
    case Kind::Date:
        return vbDate;
    case Kind::String:
        return vbString;
    case Kind::ByteArray:
        return vbArray | vbByte;
    case Kind::StringArray:
        return vbArray | vbString;
    case Kind::Object:
        return vbObject;
    }
    return vbEmpty;
}

QString Variant::TypeName() const
{
    switch (m_kind) {
    case Kind::Empty:
        return QStringLiteral("Empty");
    case Kind::Null:
        return QStringLiteral("Null");
    case Kind::Boolean:
        return QStringLiteral("Boolean");
    case Kind::Integer:
        return QStringLiteral("Integer");
    case Kind::Long:
        return QStringLiteral("Long");
    case Kind::Single:
        return QStringLiteral("Single");
    case Kind::Double:
        return QStringLiteral("Double");
    case Kind::Currency:
        return QStringLiteral("Currency");
    case Kind::Date:
        return QStringLiteral("Date");
    case Kind::String:
        return QStringLiteral("String");
    case Kind::ByteArray:
        return QStringLiteral("Byte()");
    case Kind::StringArray:
        return QStringLiteral("String()");
    case Kind::Object:
        return toObject() ? QStringLiteral("Object") : QStringLiteral("Nothing");
    }
    return QString();
}

bool Variant::IsNumeric() const
{
    switch (m_kind) {
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Long:
    case Kind::Single:
    case Kind::Double:
    case Kind::Currency:
        return true;
    default:
        return false;
    }
}

bool Variant::ParseNumber(const QString &text, double *value)
{
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isSpace(text[i]))
        ++i;
    qsizetype end = n;
    while (end > i && isSpace(text[end - 1]))
        --end;
    if (i == end)
        return false;
    QString number;
    number.reserve(end - i);
    qsizetype p = i;
    if (text[p] == u'+' || text[p] == u'-')
        number += text[p++];
    qsizetype digits = appendDigits(text, end, p, number);
    if (p < end && text[p] == u'.') {
        number += text[p++];
        digits += appendDigits(text, end, p, number);
    }
    // Digits on either side of the point are enough: "5." and ".5" pass, while "." or a lone sign
    // fails.
    if (digits == 0)
        return false;
    if (p < end && (text[p] == u'e' || text[p] == u'E')) {
        number += u'e';
        ++p;
        if (p < end && (text[p] == u'+' || text[p] == u'-'))
            number += text[p++];
        if (appendDigits(text, end, p, number) == 0)
            return false;
    }
    if (p != end)
        return false;
    bool ok = false;
    const double d = number.toDouble(&ok); // QString::toDouble is locale-independent
    if (!ok && !std::isinf(d))
        return false;
    if (value)
        *value = d;
    return true;
}

qint32 Variant::RoundToLong(double value)
{
    if (std::isnan(value))
        overflow();
    const int previous = std::fegetround();
    // nearbyint obeys the current rounding mode, so the mode is set for this one call and put back
    // before the check below can throw. 2.5 gives 2 and 3.5 gives 4.
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    std::fesetround(previous);
    // Tested after rounding and before the cast, which would be undefined out of range:
    // 2147483647.4 fits, 2147483647.5 becomes 2147483648 and overflows. Infinity is caught here
    // too.
    if (r < -2147483648.0 || r > 2147483647.0)
        overflow();
    return static_cast<qint32>(r);
}

double Variant::toDouble() const
{
    switch (m_kind) {
    case Kind::Empty:
        return 0;
    case Kind::Null:
        invalidNull();
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Long:
        return static_cast<double>(std::get<qint64>(m_data));
    case Kind::Currency:
        return static_cast<double>(std::get<qint64>(m_data)) / 10000.0;
    case Kind::Single:
    case Kind::Double:
    case Kind::Date:
        return std::get<double>(m_data);
    case Kind::String: {
        const QString &s = std::get<QString>(m_data);
        double d = 0;
        if (ParseNumber(s, &d))
            return d;
        // The words are tried only when the text is no number, and give the same -1 and 0 as a
        // Boolean. An empty string matches neither and ends in a type mismatch, unlike Empty,
        // which is 0.
        const QString t = s.trimmed();
        if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
            return -1;
        if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
            return 0;
        typeMismatch();
    }
    default:
        typeMismatch();
    }
}

qint32 Variant::toLong() const
{
    switch (m_kind) {
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Long: {
        const qint64 n = std::get<qint64>(m_data);
        if (n < std::numeric_limits<qint32>::min() || n > std::numeric_limits<qint32>::max())
            overflow();
        return static_cast<qint32>(n);
    }
    case Kind::Currency: {
        // Exact integer rounding, halves to even, without going through a double.
        const qint64 scaled = std::get<qint64>(m_data);
        // Division truncates toward zero and the remainder keeps the sign, hence the two mirrored
        // cases. 25000 gives q 2, r 5000 and stays 2; 35000 gives q 3, which is odd, and becomes
        // 4; -35000 becomes -4.
        qint64 q = scaled / 10000;
        const qint64 r = scaled % 10000;
        if (r > 5000 || (r == 5000 && (q % 2) != 0))
            ++q;
        else if (r < -5000 || (r == -5000 && (q % 2) != 0))
            --q;
        if (q < std::numeric_limits<qint32>::min() || q > std::numeric_limits<qint32>::max())
            overflow();
        return static_cast<qint32>(q);
    }
    default:
        return RoundToLong(toDouble());
    }
}

qint16 Variant::toInteger() const
{
    // Rounding comes before the 16-bit check, so 32767.4 fits, while 32767.5 rounds to 32768 and
    // overflows.
    const qint32 n = toLong();
    if (n < std::numeric_limits<qint16>::min() || n > std::numeric_limits<qint16>::max())
        overflow();
    return static_cast<qint16>(n);
}

bool Variant::toBool() const
{
    switch (m_kind) {
    case Kind::Empty:
        return false;
    case Kind::Null:
        invalidNull();
    case Kind::Boolean:
    case Kind::Integer:
    case Kind::Long:
    case Kind::Currency:
        // Compares the scaled payload, so a currency of 0.0001 is true although toLong rounds it
        // to 0.
        return std::get<qint64>(m_data) != 0;
    case Kind::Single:
    case Kind::Double:
    case Kind::Date:
        return std::get<double>(m_data) != 0;
    case Kind::String:
        return toDouble() != 0;
    default:
        typeMismatch();
    }
}

QString Variant::toString() const
{
    switch (m_kind) {
    case Kind::Empty:
        return QString();
    case Kind::Null:
        invalidNull();
    case Kind::Boolean:
        return std::get<qint64>(m_data) ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::Integer:
    case Kind::Long:
        return QString::number(std::get<qint64>(m_data));
    case Kind::Single:
        // Seven digits hide the noise of widening a float to double: 0.1f prints as 0.1 and not
        // 0.100000001490116.
        return doubleText(std::get<double>(m_data), 7);
    case Kind::Double:
        return doubleText(std::get<double>(m_data), 15);
    case Kind::Currency:
        return currencyText(std::get<qint64>(m_data));
    case Kind::Date:
        return dateText(std::get<double>(m_data));
    case Kind::String:
        return std::get<QString>(m_data);
    default:
        typeMismatch();
    }
}

QByteArray Variant::toByteArray() const
{
    if (m_kind == Kind::ByteArray)
        return std::get<QByteArray>(m_data);
    // Only Empty stands in for an empty array; a Null raises a type mismatch here, not the
    // invalid-null error of the scalar conversions.
    if (m_kind == Kind::Empty)
        return QByteArray();
    typeMismatch();
}

QStringList Variant::toStringList() const
{
    if (m_kind == Kind::StringArray)
        return std::get<QStringList>(m_data);
    if (m_kind == Kind::Empty)
        return QStringList();
    typeMismatch();
}

ObjectRef Variant::toObject() const
{
    if (m_kind == Kind::Object)
        return std::get<ObjectRef>(m_data);
    typeMismatch();
}

Variant Variant::ConvertTo(int varType) const
{
    switch (varType) {
    case vbVariant:
        return *this;
    case vbBoolean:
        return Variant(toBool());
    case vbInteger:
        return Variant(toInteger());
    case vbLong:
        return Variant(toLong());
    case vbSingle: {
        const double d = toDouble();
        // Refused before the cast, since a finite double beyond the float range has no float
        // counterpart; infinity and NaN are let through.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max())
            overflow();
        return Variant(static_cast<float>(d));
    }
    case vbDouble:
        return Variant(toDouble());
    case vbString:
        return Variant(toString());
    default:
        // The remaining codes have no conversion, so a value passes just when it already has that
        // type: a Date to vbDate works, a String to vbDate does not.
        if (varType == VarType())
            return *this;
        typeMismatch();
    }
}

bool Variant::operator==(const Variant &other) const
{
    // The kind is compared too because payloads overlap: True and the Long -1 both hold the qint64
    // -1 yet are not equal. Nothing is converted, so Long 1 differs from Double 1.
    return m_kind == other.m_kind && m_data == other.m_data;
}
