#include "modTextEncoding.h"

#include <optional>

#include <QStringAlgorithms>
#include <QStringDecoder>
#include <QStringEncoder>

namespace modTextEncoding {

namespace {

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
        QStringEncoder encoder(kShiftJisName);
        const QByteArray converted = encoder.encode(run.mid(i, len)); // converts only when taken
        if (encoder.hasError())
            return run.mid(i, len).toString();
        i += len;
    }
    return QString();
}

} // namespace

Encoding EncodingNamed(QStringView strName)
{
    // The IANA names and aliases, and those Python's codecs take, that fit an XML EncName.
    static const struct
    {
        const char *name;
        Encoding encoding;
    } kNames[] = {
        {"utf-8", encUtf8},           {"shift_jis", encShiftJis}, {"us-ascii", encAscii},
        {"ascii", encAscii},          {"us", encAscii},           {"ansi_x3.4-1968", encAscii},
        {"ansi_x3.4-1986", encAscii}, {"iso646-us", encAscii},    {"iso-ir-6", encAscii},
        {"ibm367", encAscii},         {"cp367", encAscii},        {"csascii", encAscii},
        {"iso-8859-1", encLatin1},    {"iso_8859-1", encLatin1},  {"iso8859-1", encLatin1},
        {"iso_8859_1", encLatin1},    {"iso8859_1", encLatin1},   {"latin1", encLatin1},
        {"latin-1", encLatin1},       {"latin_1", encLatin1},     {"l1", encLatin1},
        {"iso-ir-100", encLatin1},    {"ibm819", encLatin1},      {"cp819", encLatin1},
        {"csisolatin1", encLatin1},
    };
    for (const auto &entry : kNames)
        if (strName.compare(QLatin1StringView(entry.name), Qt::CaseInsensitive) == 0)
            return entry.encoding;
    return encNone;
}

qsizetype LineBeyondAscii(QByteArrayView bytes)
{
    if (QtPrivate::isAscii(QLatin1StringView(bytes)))
        return 0;
    qsizetype lLine = 1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar c = static_cast<uchar>(bytes[i]);
        if (c >= 0x80)
            return lLine;
        // CR LF, LF and CR each end a line.
        if (c == '\n' || (c == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n')))
            ++lLine;
    }
    return 0;
}

qsizetype LineBeyondShiftJis(QByteArrayView bytes)
{
    qsizetype lLine = 1;
    qsizetype lStart = 0;
    for (qsizetype i = 0; i <= bytes.size(); ++i) {
        const bool bEnd = i == bytes.size();
        if (!bEnd && bytes[i] != '\n' && bytes[i] != '\r')
            continue;
        // A line end after the line's bytes, so that a lead byte last on it counts as bad.
        QStringDecoder decoder(kShiftJisName);
        QString text = decoder.decode(bytes.sliced(lStart, i - lStart));
        text += decoder.decode(QByteArrayView("\n"));
        if (decoder.hasError())
            return lLine;
        if (bEnd)
            break;
        // CR LF, LF and CR each end a line.
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        ++lLine;
        lStart = i + 1;
    }
    return 0;
}

bool AppendShiftJis(QStringView text, QByteArray &bytes, QString *error, bool *pbAscii)
{
    // A settings file is ASCII nearly throughout: a piece that is ASCII is narrowed at once.
    // Qt's own ASCII test (public header, what QString itself uses) looks at many at a time.
    const bool bAscii = QtPrivate::isAscii(text);
    if (pbAscii)
        *pbAscii = bAscii;
    if (bAscii) {
        bytes.append(text.toLatin1());
        return true;
    }
    const qsizetype n = text.size();
    // ASCII runs stand for themselves; only the other runs go through the encoder.
    std::optional<QStringEncoder> encoder;
    qsizetype i = 0;
    while (i < n) {
        const bool bAscii = text[i].unicode() < 0x80;
        qsizetype j = i;
        while (j < n && (text[j].unicode() < 0x80) == bAscii)
            ++j;
        const QStringView run = text.sliced(i, j - i);
        if (bAscii) {
            bytes.append(run.toLatin1());
        } else {
            if (!encoder)
                encoder.emplace(kShiftJisName);
            bytes.append(encoder->encode(run));
            if (encoder->hasError()) {
                if (error)
                    *error = firstUnencodable(run);
                return false;
            }
        }
        i = j;
    }
    return true;
}

bool DecodeShiftJis(const QByteArray &bytes, QString &strText, bool bStrict)
{
    QStringDecoder decoder(kShiftJisName);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() && bStrict) {
        strText.clear();
        return false;
    }
    unswapControls(text);
    strText = std::move(text);
    return true;
}

bool DecodeShiftJisPiece(QStringDecoder &decoder, QByteArrayView bytes, QString &strText)
{
    strText = decoder.decode(bytes);
    if (decoder.hasError()) {
        strText.clear();
        return false;
    }
    unswapControls(strText);
    return true;
}

} // namespace modTextEncoding
