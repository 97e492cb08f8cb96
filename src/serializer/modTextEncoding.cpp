#include "modTextEncoding.h"

#include <cstring>
#include <optional>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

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

// Copies the ASCII characters p begins with to out, one byte each (an ASCII character is its own
// byte in Shift_JIS), and returns how many there were. Sixteen at a time where the processor
// can pack them in one step.
qsizetype narrowAsciiPrefix(const char16_t *p, qsizetype n, char *out)
{
    qsizetype i = 0;
#ifdef __SSE2__
    const __m128i nonAscii = _mm_set1_epi16(static_cast<short>(0xFF80));
    for (; i + 16 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 8));
        const __m128i high = _mm_and_si128(_mm_or_si128(a, b), nonAscii);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(high, _mm_setzero_si128())) != 0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n && p[i] < 0x80; ++i)
        out[i] = static_cast<char>(p[i]);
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
            const qsizetype at = bytes.size();
            bytes.resize(at + (n - i)); // room for the rest, if it is all ASCII
            const qsizetype count = narrowAsciiPrefix(p + i, n - i, bytes.data() + at);
            bytes.resize(at + count);
            j = i + count;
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
