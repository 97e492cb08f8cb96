#include "modTextEncoding.h"

#include <cstring>
#include <optional>

#include <QStringDecoder>
#include <QStringEncoder>

namespace modTextEncoding {

namespace {

constexpr const char *kShiftJis = "Shift_JIS";

// How many ASCII characters p begins with.
qsizetype asciiPrefix(const char16_t *p, qsizetype n)
{
    qsizetype i = 0;
    // Sixteen characters tested at once: a settings file is ASCII nearly throughout.
    for (; i + 16 <= n; i += 16) {
        quint64 words[4];
        std::memcpy(words, p + i, sizeof words);
        if ((words[0] | words[1] | words[2] | words[3]) & 0xFF80FF80FF80FF80ULL)
            break;
    }
    while (i < n && p[i] < 0x80)
        ++i;
    return i;
}

// ICU's Shift_JIS table follows the IBM PC in swapping three control codes; Windows does not.
void unswapControls(QString &text)
{
    for (QChar &c : text) {
        switch (c.unicode()) {
        case 0x1C:
            c = QChar(0x1A);
            break;
        case 0x7F:
            c = QChar(0x1C);
            break;
        case 0x1A:
            c = QChar(0x7F);
            break;
        default:
            break;
        }
    }
}

QString firstUnencodable(QStringView run)
{
    for (qsizetype i = 0; i < run.size();) {
        const qsizetype len =
            (run[i].isHighSurrogate() && i + 1 < run.size() && run[i + 1].isLowSurrogate()) ? 2 : 1;
        QStringEncoder encoder(kShiftJis);
        const QByteArray converted = encoder.encode(run.mid(i, len)); // converts only when taken
        if (encoder.hasError())
            return run.mid(i, len).toString();
        i += len;
    }
    return QString();
}

} // namespace

bool IsAscii(const char *data, qsizetype size)
{
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return false;
    return true;
}

bool EncodeShiftJis(const QString &strText, QByteArray &bytes, QString *pstrBad)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(strText.constData());
    if (asciiPrefix(p, strText.size()) == strText.size()) {
        bytes = strText.toLatin1();
        return true;
    }
    bytes.clear();
    bytes.reserve(2 * strText.size()); // the longest result: no run moves the bytes
    if (AppendShiftJis(strText, bytes, pstrBad))
        return true;
    bytes.clear();
    return false;
}

bool AppendShiftJis(QStringView text, QByteArray &bytes, QString *pstrBad)
{
    const char16_t *p = text.utf16();
    const qsizetype n = text.size();
    // ASCII runs stand for themselves; only the other runs go through the encoder.
    std::optional<QStringEncoder> encoder;
    qsizetype i = 0;
    while (i < n) {
        qsizetype j = i;
        if (p[i] < 0x80) {
            j = i + asciiPrefix(p + i, n - i);
            const qsizetype at = bytes.size();
            bytes.resize(at + (j - i));
            char *out = bytes.data() + at;
            for (qsizetype k = i; k < j; ++k)
                *out++ = static_cast<char>(p[k]); // an ASCII character is its own byte
        } else {
            while (j < n && p[j] >= 0x80)
                ++j;
            const QStringView run(p + i, j - i);
            if (!encoder)
                encoder.emplace(kShiftJis);
            bytes.append(encoder->encode(run));
            if (encoder->hasError()) {
                if (pstrBad)
                    *pstrBad = firstUnencodable(run);
                return false;
            }
        }
        i = j;
    }
    return true;
}

bool DecodeShiftJis(const QByteArray &bytes, QString &strText, bool bStrict)
{
    if (IsAscii(bytes)) {
        strText = QString::fromLatin1(bytes);
        return true;
    }
    QStringDecoder decoder(kShiftJis);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() && bStrict) {
        strText.clear();
        return false;
    }
    unswapControls(text);
    strText = std::move(text);
    return true;
}

} // namespace modTextEncoding
