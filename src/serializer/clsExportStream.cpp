#include "clsExportStream.h"

#include <system_error>

#include <fcntl.h>

#include "modSettingsFile.h"

clsExportStream::clsExportStream(const QString &strPath) : m_file(strPath)
{
    m_bytes.reserve(kPiece + kPiece / 4);
    m_piece.reserve(kPiece + kPiece / 4);
}

clsExportStream::~clsExportStream()
{
    Finish(); // without Commit the temporary file goes with m_file
}

void clsExportStream::Drain()
{
    if (m_bytes.size() >= kPiece)
        HandOver();
}

void clsExportStream::HandOver()
{
    std::unique_lock lock(m_mutex);
    if (!m_writer.joinable()) {
        try {
            m_writer = std::thread(&clsExportStream::Write, this);
        } catch (const std::system_error &) {
            // No thread to be had: the pieces are written here, as they come.
            WritePiece(m_bytes);
            m_bytes.resize(0);
            return;
        }
    }
    m_changed.wait(lock, [this] { return !m_bBusy; });
    // The piece written last becomes the buffer for the next one: no new memory per piece.
    m_piece.swap(m_bytes);
    m_bytes.resize(0);
    m_bBusy = true;
    m_changed.notify_all();
}

void clsExportStream::Write()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_bBusy || m_bStop; });
        if (!m_bBusy)
            return;
        lock.unlock();
        WritePiece(m_piece);
        lock.lock();
        m_bBusy = false;
        m_changed.notify_all();
    }
}

void clsExportStream::WritePiece(const QByteArray &piece)
{
    if (!m_bFailed && !m_file.isOpen()) {
        m_bFailed = !m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
        if (!m_bFailed &&
            !modSettingsFile::KeepOwnerAndMode(m_file.fileName(), m_file.handle(), &m_strError))
            m_bFailed = true;
    }
    if (m_bFailed || piece.isEmpty())
        return;
    m_bFailed = m_file.write(piece) != piece.size();
    if (!m_bFailed)
        ::sync_file_range(m_file.handle(), m_lWritten, piece.size(),
                          SYNC_FILE_RANGE_WRITE); // only a start: Commit still syncs
    m_lWritten += piece.size();
}

void clsExportStream::Finish()
{
    if (!m_writer.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_bStop = true;
        m_changed.notify_all();
    }
    m_writer.join(); // it writes the piece it was given before it ends
}

bool clsExportStream::Commit(QString *error)
{
    Finish();
    WritePiece(m_bytes); // the rest, and a small document whole: no thread for it
    m_bytes.clear();
    if (m_bFailed || !m_file.commit()) {
        if (error)
            *error = QStringLiteral("the file could not be written: %1")
                         .arg(m_strError.isEmpty() ? m_file.errorString() : m_strError);
        m_file.cancelWriting();
        return false;
    }
    return true;
}
