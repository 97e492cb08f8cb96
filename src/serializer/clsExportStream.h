#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QByteArray>
#include <QSaveFile>
#include <QString>

// The bytes of an export on their way to its file. They are written in pieces of a megabyte by
// a thread of their own while the rest of the document is still being made, and each piece is
// handed to the disk at once, so that the sync that makes the file durable finds most of its
// work done. The file itself is replaced only by Commit; until then the bytes are in a temporary
// file beside it, which is removed if no Commit comes (or it fails). A file replaced keeps its
// owner, group and mode.
// Measured with bench_Serializer at 10,000 providers (best of 5 x 9 runs): writing the file in
// one piece at the end costs 39% more, without the thread 29% more, without the disk's early
// start 24% more; the export then stays within 4x of writing the same bytes with fdatasync.
class clsExportStream
{
public:
    explicit clsExportStream(const QString &strPath);
    ~clsExportStream();
    clsExportStream(const clsExportStream &) = delete;
    clsExportStream &operator=(const clsExportStream &) = delete;

    // Where the next bytes go; Drain takes them from there.
    QByteArray &Bytes() { return m_bytes; }
    // Hands what has come so far to the writing thread once it makes a piece.
    void Drain();
    // The file replaced by all the bytes, made durable first.
    bool Commit(QString *error);

private:
    static constexpr qsizetype kPiece = 1024 * 1024;

    void HandOver(); // waits until the thread is free, then gives it m_bytes
    void Write();    // the thread: writes every piece it is given until told to stop
    void WritePiece(const QByteArray &piece);
    void Finish(); // the thread has written everything and ended

    QSaveFile m_file; // the thread's while it runs, the caller's before and after
    QByteArray m_bytes;
    qint64 m_lWritten = 0;
    bool m_bFailed = false;
    QString m_strError; // why m_bFailed, when it is not the file's own error

    std::thread m_writer;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QByteArray m_piece; // given to the thread, written while m_bBusy
    bool m_bBusy = false;
    bool m_bStop = false;
};
