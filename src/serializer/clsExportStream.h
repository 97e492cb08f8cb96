#pragma once

#include <QByteArray>
#include <QString>

#include "clsSafeFile.h"

// The bytes of an export on their way to its file. They are written in pieces of a megabyte
// while the rest of the document is still being made, and the disk is started on each at once,
// so that the sync that makes the file durable finds most of its work done. The file itself is
// replaced only by Commit; until then the bytes are in a temporary file beside it, which is
// removed if no Commit comes (or it fails); clsSafeFile says whose owner and mode it takes.
// Measured with bench_Serializer at 10,000 providers (best of 6 x 9 runs, side by side): writing
// the whole file at the end makes the export 40% slower, not starting the disk on each piece 20%.
class clsExportStream
{
public:
    explicit clsExportStream(const QString &strPath);

    // Where the next bytes go; Drain takes them from there.
    QByteArray &Bytes() { return m_bytes; }
    // Writes what has come so far once it makes a piece.
    void Drain();
    // The file replaced by all the bytes, made durable first.
    bool Commit(QString *error);

private:
    static constexpr qsizetype kPiece = 1024 * 1024;

    void WritePiece();

    clsSafeFile m_file;
    QByteArray m_bytes;
    qint64 m_lWritten = 0;
    bool m_bFailed = false;
    QString m_strError; // why m_bFailed
};
