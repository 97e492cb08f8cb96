#pragma once

#include <optional>

#include <QString>

namespace modNumericText {

// How the locale boxes read their number, the classic way: spaces, tabs and line feeds are
// ignored wherever they stand; a decimal number has an optional sign, digits with at most one
// "." (whatever the user's locale) and an optional exponent "E", "e", "D" or "d"; "&H" starts a
// hexadecimal number (up to four digits a signed 16-bit value, so &HFFFF is -1, five to eight
// digits a signed 32-bit value), "&O" an octal one (signed 16-bit up to &O177777, else signed
// 32-bit). Reading stops at the first character that does not continue the number; a text
// with no number in front reads 0. std::nullopt when the number does not fit (more than eight
// hexadecimal digits, octal beyond 32 bits, a decimal beyond the double range).
std::optional<double> NumericTextValue(const QString &text);

// The number rounded to a whole number, halves to the even neighbour; 0 when it does not fit a
// signed 32-bit integer. A negative number stays negative.
qint32 NumericTextLong(const QString &text);

// A locale box's text after the focus left it: the decimal text of NumericTextLong, "0" for a
// negative number.
QString NormalizedLocaleText(const QString &text);

} // namespace modNumericText
