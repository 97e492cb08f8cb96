/*
 * Turns the fuzz input into one Variant and puts it through the conversions. Results of the first
 * round are discarded, since only a crash or an exception other than VelError counts there. The
 * value's text is then parsed again and compared as strictly as its kind allows.
 */
#include <cmath>
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "Variant.h"
#include "VelError.h"

// Every conversion of every kind of value: each either gives a value or raises VelError, and
// the text of a number reads back as a number (an integer as the same integer).

namespace {

// The first byte picks the kind, the rest is its payload.
Variant makeValue(const QByteArray &input)
{
    const uchar kind = input.isEmpty() ? 0 : static_cast<uchar>(input.at(0));
    const QByteArray payload = input.mid(1);
    // Copies at most sizeof v bytes, so a short payload leaves the remaining bytes zero and a
    // longer one is cut: one byte 05 read as qint32 gives 5 on a little-endian machine.
    const auto scalar = [&payload](auto zero) {
        decltype(zero) v = zero;
        std::memcpy(&v, payload.constData(), std::min<size_t>(sizeof v, payload.size()));
        return v;
    };
    // The remainder lets every first byte select a kind: 14 % 12 = 2 makes a Boolean, and 11 falls
    // to the string list.
    switch (kind % 12) {
    case 0:
        return Variant();
    case 1:
        return Variant::Null();
    case 2:
        return Variant(scalar(uint8_t(0)) % 2 == 1);
    case 3:
        return Variant(scalar(qint16(0)));
    case 4:
        return Variant(scalar(qint32(0)));
    case 5:
        return Variant(scalar(float(0)));
    case 6:
        return Variant(scalar(double(0)));
    case 7:
        return Variant::FromCurrency(scalar(qint64(0)));
    case 8:
        return Variant::FromDate(scalar(double(0)));
    case 9:
        return Variant(QString::fromUtf8(payload));
    case 10:
        return Variant(payload);
    default:
        return Variant(QString::fromUtf8(payload).split(u','));
    }
}

template <typename F> void tryConvert(F &&convert)
{
    // Each conversion gets its own try, so one that raises VelError does not keep the later ones
    // from running.
    try {
        convert();
    } catch (const VelError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Variant v = makeValue(FuzzBytes(data, size));
    (void)v.VarType();
    (void)v.TypeName();
    tryConvert([&] { (void)v.toBool(); });
    tryConvert([&] { (void)v.toInteger(); });
    tryConvert([&] { (void)v.toLong(); });
    tryConvert([&] { (void)v.toDouble(); });
    tryConvert([&] { (void)v.toByteArray(); });
    tryConvert([&] { (void)v.toStringList(); });
    tryConvert([&] { (void)v.toObject(); });
    for (int varType : {vbBoolean, vbInteger, vbLong, vbSingle, vbDouble, vbString, vbVariant})
        tryConvert([&] { (void)v.ConvertTo(varType); });

    QString strText;
    try {
        strText = v.toString();
    } catch (const VelError &) {
        return 0;
    }
    const QString strCase = v.TypeName() + QLatin1String(" -> [") + strText + QLatin1Char(']');
    switch (v.kind()) {
    case Variant::Kind::Integer:
    case Variant::Kind::Long:
        // Outside tryConvert, so a VelError raised here escapes and ends the run as well.
        FUZZ_CHECK(Variant(strText).toLong() == v.toLong(), strCase);
        break;
    case Variant::Kind::Single:
    case Variant::Kind::Double:
    case Variant::Kind::Currency:
        // Infinities and NaN are left out; for finite values the text must parse, but d is not
        // compared.
        if (std::isfinite(v.toDouble())) {
            double d = 0;
            FUZZ_CHECK(Variant::ParseNumber(strText, &d), strCase);
        }
        break;
    case Variant::Kind::String: {
        double d = 0;
        // NaN equals nothing, itself included, so comparing it would always fail.
        if (Variant::ParseNumber(strText, &d) && !std::isnan(d))
            FUZZ_CHECK(v.toDouble() == d, strCase);
        break;
    }
    default:
        break;
    }
    return 0;
}
