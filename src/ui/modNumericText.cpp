#include "modNumericText.h"

#include <charconv>
#include <cmath>
#include <string>

namespace modNumericText {

namespace {

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The text without its blanks, as Latin-1 bytes; any other character ends the number anyway,
// so it becomes a byte that continues nothing.
std::string compact(const QString &text)
{
    std::string s;
    s.reserve(text.size());
    for (QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == u' ' || u == u'\t' || u == u'\n')
            continue;
        s.push_back(u < 0x80 ? static_cast<char>(u) : '\x7f');
    }
    return s;
}

std::optional<double> radixValue(const std::string &s, size_t pos, bool hex)
{
    quint64 value = 0;
    size_t digits = 0;
    for (; pos < s.size(); ++pos) {
        const int d =
            hex ? hexDigitValue(s[pos]) : (s[pos] >= '0' && s[pos] <= '7' ? s[pos] - '0' : -1);
        if (d < 0)
            break;
        // Every hexadecimal digit counts (&H0FFFF is a 32-bit 65535); octal goes by value.
        if (hex || digits > 0 || d != 0)
            ++digits;
        if ((hex && digits > 8) || (!hex && digits > 11))
            return std::nullopt;
        value = value * (hex ? 16 : 8) + static_cast<quint64>(d);
    }
    if (value > 0xFFFFFFFFull)
        return std::nullopt;
    const bool fitsShort = hex ? digits <= 4 : value <= 0xFFFF;
    if (fitsShort)
        return static_cast<double>(static_cast<qint16>(static_cast<quint16>(value)));
    return static_cast<double>(static_cast<qint32>(static_cast<quint32>(value)));
}

std::optional<double> decimalValue(const std::string &s)
{
    size_t pos = 0;
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-'))
        negative = s[pos++] == '-';
    std::string number;
    bool point = false;
    bool digits = false;
    for (; pos < s.size(); ++pos) {
        if (isDecimalDigit(s[pos])) {
            number.push_back(s[pos]);
            digits = true;
        } else if (s[pos] == '.' && !point) {
            number.push_back('.');
            point = true;
        } else {
            break;
        }
    }
    if (!digits)
        return 0.0;
    bool negativeExponent = false;
    if (pos < s.size() && (s[pos] == 'E' || s[pos] == 'e' || s[pos] == 'D' || s[pos] == 'd')) {
        size_t p = pos + 1;
        std::string exponent = "e";
        if (p < s.size() && (s[p] == '+' || s[p] == '-')) {
            negativeExponent = s[p] == '-';
            exponent.push_back(s[p++]);
        }
        const size_t first = p;
        while (p < s.size() && isDecimalDigit(s[p]))
            exponent.push_back(s[p++]);
        // An exponent letter without digits does not continue the number.
        if (p > first)
            number += exponent;
    }
    double value = 0.0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    Q_UNUSED(end)
    if (ec == std::errc::result_out_of_range) {
        if (!negativeExponent)
            return std::nullopt;
        value = 0.0; // too small to tell from zero
    } else if (ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

} // namespace

std::optional<double> NumericTextValue(const QString &text)
{
    const std::string s = compact(text);
    if (s.size() >= 2 && s[0] == '&') {
        if (s[1] == 'H' || s[1] == 'h')
            return radixValue(s, 2, true);
        if (s[1] == 'O' || s[1] == 'o')
            return radixValue(s, 2, false);
        return 0.0;
    }
    return decimalValue(s);
}

qint32 NumericTextLong(const QString &text)
{
    const std::optional<double> value = NumericTextValue(text);
    if (!value)
        return 0;
    // nearbyint rounds in the default mode, to nearest with halves to even.
    const double rounded = std::nearbyint(*value);
    if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0))
        return 0;
    return static_cast<qint32>(rounded);
}

QString NormalizedLocaleText(const QString &text)
{
    const qint32 n = NumericTextLong(text);
    return QString::number(n < 0 ? 0 : n);
}

} // namespace modNumericText
