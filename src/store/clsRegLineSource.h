#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

// Hands out the physical lines of a .reg file as it reads them, decoded, without their line
// ends (CRLF, LF or CR alone), numbered from 1. Holds one line and one piece of the file at a
// time; a line longer than modRegFormat::kMaxLineBytes is refused, so memory stays bounded.
class clsRegLineSource
{
public:
    enum class Encoding { Utf8, Windows1252, Utf16LE, Utf16BE };
    enum class Result { Line, End, Failed };

    // The encoding the first bytes of a file tell (a byte-order mark, or UTF-16LE text without
    // one) and how many bytes of mark to skip; UTF-8 otherwise.
    static Encoding Detect(QByteArrayView head, qsizetype *markBytes);

    clsRegLineSource(QIODevice *in, Encoding encoding);

    // The next line; Failed with Error() (and NotUtf8() when the line is not UTF-8 text, which
    // the caller may read again in another encoding).
    Result Next(QString *line);
    int LineNumber() const { return m_lNumber; }
    QString Error() const { return m_strError; }
    bool NotUtf8() const { return m_bNotUtf8; }
    bool Unicode() const
    {
        return m_eEncoding == Encoding::Utf16LE || m_eEncoding == Encoding::Utf16BE;
    }

private:
    Result fail(const QString &reason);
    // Reads one more piece; false at the end of the input or on a read error.
    bool fill();
    // Where the next line end (CR or LF) starts at or after from, -1 when not in the buffer.
    qsizetype findLineEnd(qsizetype from) const;
    Result decode(QByteArrayView bytes, QString *line);

    QIODevice *m_in;
    Encoding m_eEncoding;
    QByteArray m_bytes; // read and not yet handed out from m_lTaken on
    qsizetype m_lTaken = 0;
    qsizetype m_lScanned = 0; // where the search for the line end stopped
    bool m_bDone = false;
    int m_lNumber = 0;
    QString m_strError;
    bool m_bNotUtf8 = false;
};
