#include "modTextEncoding.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace modTextEncoding {

namespace {

constexpr const char *kShiftJis = "Shift_JIS";

bool isAsciiText(const QChar *p, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i)
        if (p[i].unicode() >= 0x80)
            return false;
    return true;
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
    const QChar *p = strText.constData();
    const qsizetype n = strText.size();
    if (isAsciiText(p, n)) {
        bytes = strText.toLatin1();
        return true;
    }
    bytes.clear();
    bytes.reserve(n + n / 4);
    QStringEncoder encoder(kShiftJis);
    qsizetype i = 0;
    while (i < n) {
        qsizetype j = i;
        if (p[i].unicode() < 0x80) {
            while (j < n && p[j].unicode() < 0x80)
                ++j;
            for (qsizetype k = i; k < j; ++k)
                bytes.append(static_cast<char>(p[k].unicode()));
        } else {
            while (j < n && p[j].unicode() >= 0x80)
                ++j;
            const QStringView run(p + i, j - i);
            bytes.append(encoder.encode(run));
            if (encoder.hasError()) {
                if (pstrBad)
                    *pstrBad = firstUnencodable(run);
                bytes.clear();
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
