/*
 * Gathers bytes in memory and writes them out in pieces; after the first failure later bytes are
 * dropped, and Commit reports the reason.
 */
#include "clsExportStream.h"

#include <fcntl.h>

clsExportStream::clsExportStream(const QString &strPath) : m_file(strPath)
{
    // The spare 256 KiB takes the append that carries the buffer past a full piece.
    m_bytes.reserve(kPiece + kPiece / 4);
}

void clsExportStream::Drain()
{
    if (m_bytes.size() >= kPiece)
        WritePiece();
}

void clsExportStream::WritePiece()
{
    // Opened only at the first write, so an export given up before 1 MiB has gathered opens no
    // file.
    if (!m_bFailed && !m_file.isOpen())
        m_bFailed = !m_file.Open(&m_strError);
    if (!m_bFailed && !m_bytes.isEmpty()) {
        m_bFailed = m_file.write(m_bytes) != m_bytes.size();
        if (m_bFailed)
            m_strError = m_file.WriteError();
        else
            ::sync_file_range(m_file.Handle(), m_lWritten, m_bytes.size(),
                              SYNC_FILE_RANGE_WRITE); // only a start: Commit still syncs
        m_lWritten += m_bytes.size();
    }
    m_bytes.resize(0); // keeps the memory for the next piece
}

bool clsExportStream::Commit(QString *error)
{
    // Opens the file even when no bytes came.
    WritePiece(); // the rest, and a small document whole
    if (m_bFailed || !m_file.Commit(&m_strError)) {
        if (error)
            *error = QStringLiteral("the file could not be written: %1").arg(m_strError);
        m_file.close();
        return false;
    }
    return true;
}
