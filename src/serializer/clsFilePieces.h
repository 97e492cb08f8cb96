#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// A settings file read in pieces of about 64 KiB, each ending after a line end where the file
// has one, so that the file is never held whole and a piece starts where a line does. The same
// open file can be read again from its start.
class clsFilePieces
{
public:
    clsFilePieces() = default;
    ~clsFilePieces();
    clsFilePieces(const clsFilePieces &) = delete;
    clsFilePieces &operator=(const clsFilePieces &) = delete;

    // Refused when it cannot be opened, is no regular file, or is larger than lLimit bytes.
    bool Open(const QString &strPath, qint64 lLimit, QString *error);
    // Up to the first lBytes bytes of the file, read apart from the pieces.
    bool Head(qsizetype lBytes, QByteArray &bytes, QString *error);
    // The next piece in *piece, valid until the next call; empty at the end. False when the
    // file cannot be read or has grown beyond the limit.
    bool Next(QByteArrayView *piece, QString *error);
    // From the start again.
    bool Rewind(QString *error);

private:
    static constexpr qsizetype kPiece = 64 * 1024;

    bool Fill(QString *error);

    int m_fd = -1;
    qint64 m_lLimit = 0;
    qint64 m_lRead = 0;
    bool m_bEnd = false;
    QByteArray m_buffer;     // read, not yet handed out past m_lHanded
    qsizetype m_lHanded = 0; // the bytes of m_buffer handed out last
};
