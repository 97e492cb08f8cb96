#include "clsRegLineSource.h"

#include <QFileDevice>
#include <QIODevice>
#include <QStringDecoder>
#include <QtEndian>

#include "modRegFormat.h"

namespace {

constexpr qsizetype kChunkBytes = 64 * 1024;

QString decodeWindows1252(QByteArrayView bytes)
{
    QStringDecoder decoder("windows-1252");
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

} // namespace

clsRegLineSource::Encoding clsRegLineSource::Detect(QByteArrayView head, qsizetype *markBytes)
{
    *markBytes = 0;
    if (head.startsWith("\xFF\xFE")) {
        *markBytes = 2;
        return Encoding::Utf16LE;
    }
    if (head.startsWith("\xFE\xFF")) {
        *markBytes = 2;
        return Encoding::Utf16BE;
    }
    if (head.startsWith("\xEF\xBB\xBF")) {
        *markBytes = 3;
        return Encoding::Utf8;
    }
    // An ASCII character followed by a zero byte: UTF-16LE text without a mark (no .reg text in
    // UTF-8 or a code page starts with a NUL byte).
    if (head.size() >= 2 && head[0] != 0 && quint8(head[0]) < 0x80 && head[1] == 0)
        return Encoding::Utf16LE;
    return Encoding::Utf8;
}

clsRegLineSource::clsRegLineSource(QIODevice *in, Encoding encoding)
    : m_in(in), m_eEncoding(encoding)
{
}

clsRegLineSource::Result clsRegLineSource::fail(const QString &reason)
{
    m_strError = reason;
    return Result::Failed;
}

bool clsRegLineSource::fill()
{
    if (m_bDone)
        return false;
    m_bytes.remove(0, m_lTaken);
    m_lScanned -= m_lTaken;
    m_lTaken = 0;
    const qsizetype held = m_bytes.size();
    m_bytes.resize(held + kChunkBytes);
    const qint64 n = m_in->read(m_bytes.data() + held, kChunkBytes);
    m_bytes.resize(held + qMax<qint64>(n, 0));
    if (n <= 0)
        m_bDone = true;
    return n > 0;
}

clsRegLineSource::Result clsRegLineSource::decode(QByteArrayView bytes, QString *line)
{
    switch (m_eEncoding) {
    case Encoding::Utf8:
        if (!bytes.isValidUtf8()) {
            m_bNotUtf8 = true;
            return fail(QStringLiteral("the text is not valid UTF-8"));
        }
        *line = QString::fromUtf8(bytes);
        return Result::Line;
    case Encoding::Windows1252:
        *line = decodeWindows1252(bytes);
        return Result::Line;
    case Encoding::Utf16LE:
    case Encoding::Utf16BE:
        break;
    }
    QString text(bytes.size() / 2, Qt::Uninitialized);
    if (m_eEncoding == Encoding::Utf16LE)
        qFromLittleEndian<char16_t>(bytes.data(), text.size(), text.data());
    else
        qFromBigEndian<char16_t>(bytes.data(), text.size(), text.data());
    // A lone surrogate is handed on as it is: the parser refuses it where it reads text (it
    // would become U+FFFD and could merge two different names) and skips it in a comment.
    *line = std::move(text);
    return Result::Line;
}

qsizetype clsRegLineSource::findLineEnd(qsizetype from) const
{
    const char *data = m_bytes.constData();
    const qsizetype size = m_bytes.size();
    if (!Unicode()) {
        for (qsizetype i = from; i < size; ++i)
            if (data[i] == '\n' || data[i] == '\r')
                return i;
        return -1;
    }
    // The high byte of a code unit comes first in UTF-16BE.
    const qsizetype low = m_eEncoding == Encoding::Utf16LE ? 0 : 1;
    for (qsizetype i = from; i + 1 < size; i += 2)
        if ((data[i + low] == '\n' || data[i + low] == '\r') && data[i + 1 - low] == 0)
            return i;
    return -1;
}

clsRegLineSource::Result clsRegLineSource::Next(QString *line)
{
    const qsizetype unit = Unicode() ? 2 : 1;
    const auto isUnit = [&](qsizetype i, char c) {
        if (unit == 1)
            return m_bytes[i] == c;
        const qsizetype low = m_eEncoding == Encoding::Utf16LE ? 0 : 1;
        return m_bytes[i + low] == c && m_bytes[i + 1 - low] == 0;
    };
    for (;;) {
        const qsizetype lineEnd = findLineEnd(m_lScanned);
        if (lineEnd >= 0) {
            const bool cr = isUnit(lineEnd, '\r');
            // CR LF is one line end: a CR last in what was read waits for the next piece.
            if (cr && lineEnd + unit >= m_bytes.size() && !m_bDone) {
                m_lScanned = lineEnd;
                fill();
                continue;
            }
            qsizetype next = lineEnd + unit;
            if (cr && next + unit <= m_bytes.size() && isUnit(next, '\n'))
                next += unit;
            ++m_lNumber;
            const QByteArrayView bytes(m_bytes.constData() + m_lTaken, lineEnd - m_lTaken);
            m_lTaken = next;
            m_lScanned = next;
            return decode(bytes, line);
        }
        // Whole code units only: an odd byte left waits for its partner.
        m_lScanned = m_lTaken + (m_bytes.size() - m_lTaken) / unit * unit;
        if (m_bytes.size() - m_lTaken > modRegFormat::kMaxLineBytes) {
            ++m_lNumber;
            return fail(QStringLiteral("the line is longer than %1 MiB")
                            .arg(modRegFormat::kMaxLineBytes >> 20));
        }
        if (fill())
            continue;
        if (const auto *file = qobject_cast<QFileDevice *>(m_in);
            file && file->error() != QFileDevice::NoError)
            return fail(file->errorString());
        if (m_lTaken >= m_bytes.size())
            return Result::End;
        // The last line, without a line end.
        ++m_lNumber;
        if ((m_bytes.size() - m_lTaken) % unit != 0)
            return fail(QStringLiteral("the UTF-16 text has an odd number of bytes"));
        const QByteArrayView bytes(m_bytes.constData() + m_lTaken, m_bytes.size() - m_lTaken);
        m_lTaken = m_bytes.size();
        m_lScanned = m_lTaken;
        return decode(bytes, line);
    }
}
