#include "clsFilePieces.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

namespace {

QString systemError(int code)
{
    return QStringLiteral("the file could not be read: %1")
        .arg(QString::fromLocal8Bit(std::strerror(code)));
}

QString tooLarge(qint64 lLimit)
{
    return QStringLiteral("the file is larger than %1 MB, too large for a settings file")
        .arg(lLimit / (1024 * 1024));
}

bool fail(QString *error, const QString &strWhy)
{
    if (error)
        *error = strWhy;
    return false;
}

// Where a piece may end in bytes: after the last line end (CR LF, LF, or a CR known to stand
// alone); 0 when there is none.
qsizetype afterLastLineEnd(QByteArrayView bytes)
{
    for (qsizetype i = bytes.size() - 1; i >= 0; --i) {
        if (bytes[i] == '\n')
            return i + 1;
        if (bytes[i] == '\r' && i + 1 < bytes.size())
            return i + 1; // the byte after it is no LF, or the loop had stopped there
    }
    return 0;
}

} // namespace

clsFilePieces::~clsFilePieces()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool clsFilePieces::Open(const QString &strPath, qint64 lLimit, QString *error)
{
    m_lLimit = lLimit;
    // Opened without waiting: a named pipe would block until someone writes to it.
    m_fd = ::open(QFile::encodeName(strPath).constData(),
                  O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0)
        return fail(error, systemError(errno));
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(error, QStringLiteral("the file could not be read: it is not a regular file"));
    if (st.st_size > lLimit)
        return fail(error, tooLarge(lLimit));
    return true;
}

bool clsFilePieces::Head(qsizetype lBytes, QByteArray &bytes, QString *error)
{
    bytes.resize(lBytes);
    qsizetype lHave = 0;
    while (lHave < lBytes) {
        const ssize_t n = ::pread(m_fd, bytes.data() + lHave, size_t(lBytes - lHave), lHave);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(error, systemError(errno));
        if (n == 0)
            break;
        lHave += n;
    }
    bytes.truncate(lHave);
    return true;
}

bool clsFilePieces::Rewind(QString *error)
{
    if (::lseek(m_fd, 0, SEEK_SET) != 0)
        return fail(error, systemError(errno));
    m_lRead = 0;
    m_bEnd = false;
    m_buffer.clear();
    m_lHanded = 0;
    return true;
}

bool clsFilePieces::Fill(QString *error)
{
    const qsizetype lAt = m_buffer.size();
    m_buffer.resize(lAt + kPiece);
    for (;;) {
        const ssize_t n = ::read(m_fd, m_buffer.data() + lAt, size_t(kPiece));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            m_buffer.truncate(lAt);
            return fail(error, systemError(errno));
        }
        m_buffer.truncate(lAt + n);
        m_bEnd = n == 0;
        m_lRead += n;
        // A file that grows while it is read stops at the limit.
        if (m_lRead > m_lLimit)
            return fail(error, tooLarge(m_lLimit));
        return true;
    }
}

bool clsFilePieces::Next(QByteArrayView *piece, QString *error)
{
    m_buffer.remove(0, m_lHanded);
    m_lHanded = 0;
    while (!m_bEnd && m_buffer.size() < kPiece)
        if (!Fill(error))
            return false;
    // A line longer than a piece is read on to its end; only what came since is looked at
    // (from a CR last before it, which the next byte may make a line end), so a file of one
    // long line costs no more than its length.
    qsizetype lEnd = afterLastLineEnd(m_buffer);
    while (lEnd == 0 && !m_bEnd) {
        const qsizetype lFrom = std::max<qsizetype>(0, m_buffer.size() - 1);
        if (!Fill(error))
            return false;
        if (const qsizetype lAt = afterLastLineEnd(QByteArrayView(m_buffer).sliced(lFrom)))
            lEnd = lFrom + lAt;
    }
    m_lHanded = m_bEnd ? m_buffer.size() : lEnd;
    *piece = QByteArrayView(m_buffer.constData(), m_lHanded);
    return true;
}
