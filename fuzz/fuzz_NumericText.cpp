#include <cmath>
#include <cstdint>

#include "FuzzSupport.h"
#include "modNumericText.h"

// A locale box's text as the focus leaves it: normalising twice gives the same text, and the
// normal text is the number rounded, never negative.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString strText = QString::fromUtf8(FuzzBytes(data, size));
    const std::optional<double> value = modNumericText::NumericTextValue(strText);
    const qint32 lValue = modNumericText::NumericTextLong(strText);
    const QString strOnce = modNumericText::NormalizedLocaleText(strText);
    const QString strTwice = modNumericText::NormalizedLocaleText(strOnce);
    const QString strCase = QLatin1String("text [") + strText + QLatin1String("] -> [") + strOnce +
                            QLatin1String("] -> [") + strTwice + QLatin1Char(']');
    FUZZ_CHECK(strTwice == strOnce, strCase);
    FUZZ_CHECK(strOnce == QString::number(qMax(lValue, 0)), strCase);
    // Halves go to the even neighbour, as nearbyint does in the default rounding mode.
    const double rounded = value ? std::nearbyint(*value) : 0;
    const bool fits = value && rounded >= -2147483648.0 && rounded <= 2147483647.0;
    FUZZ_CHECK(lValue == (fits ? static_cast<qint32>(rounded) : 0), strCase);
    return 0;
}
