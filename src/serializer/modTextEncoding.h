#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// Shift_JIS as Windows writes it (code page 932): ASCII bytes stand for themselves, and a
// character without a Shift_JIS form is an error rather than a "?".
namespace modTextEncoding {

// One piece of a text appended to bytes (a piece must not end inside a surrogate pair). False
// when some character cannot be written: *error then names the first one, and bytes holds part
// of the piece. *pbAscii says whether the piece was ASCII throughout, which the check for it
// found anyway.
bool AppendShiftJis(QStringView text, QByteArray &bytes, QString *error = nullptr,
                    bool *pbAscii = nullptr);
// Strict: false for a byte sequence that is not Shift_JIS. Otherwise every bad sequence becomes
// a replacement character.
bool DecodeShiftJis(const QByteArray &bytes, QString &strText, bool bStrict = true);

} // namespace modTextEncoding
