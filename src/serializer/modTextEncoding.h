#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringDecoder>
#include <QStringView>

// Shift_JIS as Windows writes it (code page 932): ASCII bytes stand for themselves, and a
// character without a Shift_JIS form is an error rather than a "?". And the encodings a settings
// file may declare.
namespace modTextEncoding {

// The name the converter knows Shift_JIS by.
inline constexpr const char *kShiftJisName = "Shift_JIS";

// The encodings a settings file is read in: the two the program writes, and the two that XML
// parsers read natively besides (scripts write them, Python's ElementTree US-ASCII by default).
enum Encoding {
    encNone = 0, // not one of them
    encUtf8,
    encShiftJis,
    encAscii,
    encLatin1,
};
// The encoding an XML declaration names, by its name or a usual alias, case not counting.
Encoding EncodingNamed(QStringView strName);
// 0 when every byte is ASCII; otherwise the line (from 1) of the first byte that is not, line
// ends counted as XML counts them.
qsizetype LineBeyondAscii(QByteArrayView bytes);
// The same for Shift_JIS: 0 when the bytes are Shift_JIS throughout, else the line of the first
// sequence that is not (no Shift_JIS character holds a CR or LF byte, so lines decode alone).
qsizetype LineBeyondShiftJis(QByteArrayView bytes);

// One piece of a text appended to bytes (a piece must not end inside a surrogate pair). False
// when some character cannot be written: *error then names the first one, and bytes holds part
// of the piece. *pbAscii says whether the piece was ASCII throughout, which the check for it
// found anyway.
bool AppendShiftJis(QStringView text, QByteArray &bytes, QString *error = nullptr,
                    bool *pbAscii = nullptr);
// Strict: false for a byte sequence that is not Shift_JIS. Otherwise every bad sequence becomes
// a replacement character.
bool DecodeShiftJis(const QByteArray &bytes, QString &strText, bool bStrict = true);
// One piece of a Shift_JIS text, strictly, by a decoder (of kShiftJisName) that carries a
// character cut at the piece's end over to the next; false once a sequence was not Shift_JIS.
bool DecodeShiftJisPiece(QStringDecoder &decoder, QByteArrayView bytes, QString &strText);

} // namespace modTextEncoding
