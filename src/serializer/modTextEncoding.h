#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// Shift_JIS as Windows writes it (code page 932): ASCII bytes stand for themselves, and a
// character without a Shift_JIS form is an error rather than a "?".
namespace modTextEncoding {

// False when some character cannot be written; *pstrBad then holds the first one.
bool EncodeShiftJis(const QString &strText, QByteArray &bytes, QString *pstrBad = nullptr);
// The same for one piece of a text, appended to bytes (a piece must not end inside a surrogate
// pair). On false, bytes holds part of the piece.
bool AppendShiftJis(QStringView text, QByteArray &bytes, QString *pstrBad = nullptr);
// Strict: false for a byte sequence that is not Shift_JIS. Otherwise every bad sequence becomes
// a replacement character.
bool DecodeShiftJis(const QByteArray &bytes, QString &strText, bool bStrict = true);
bool IsAscii(const char *data, qsizetype size);
inline bool IsAscii(const QByteArray &bytes)
{
    return IsAscii(bytes.constData(), bytes.size());
}

} // namespace modTextEncoding
