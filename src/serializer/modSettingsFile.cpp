#include "modSettingsFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>

#include "modTextEncoding.h"

namespace modSettingsFile {

namespace {

QString megabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
}

} // namespace

bool ReadWholeFile(const QString &strPath, qint64 lLimit, QByteArray &bytes, QString *error)
{
    const auto fail = [error](const QString &strWhy) {
        if (error)
            *error = strWhy;
        return false;
    };
    // Opened without waiting: a named pipe would block until someone writes to it.
    const int fd = ::open(QFile::encodeName(strPath).constData(),
                          O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(QStringLiteral("the file could not be read: %1")
                        .arg(QString::fromLocal8Bit(std::strerror(errno))));
    QFile file;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return fail(QStringLiteral("the file could not be read: it is not a regular file"));
    }
    const qint64 lSize = file.size();
    if (lSize > lLimit)
        return fail(QStringLiteral("the file is larger than %1, too large for a settings file")
                        .arg(megabytes(lLimit)));
    // What the file holds, in one read for a plain file; more pieces for one that grows while
    // it is read, or a pipe, whose size says nothing. Never more than the limit and one piece.
    constexpr qint64 kPiece = 64 * 1024;
    QByteArray whole;
    whole.reserve(lSize);
    for (;;) {
        const qint64 lWanted =
            std::min(std::max(lSize - whole.size(), kPiece), lLimit + 1 - whole.size());
        const QByteArray piece = file.read(lWanted);
        if (piece.isEmpty())
            break;
        whole.append(piece);
        if (whole.size() > lLimit)
            return fail(QStringLiteral("the file is larger than %1, too large for a settings file")
                            .arg(megabytes(lLimit)));
    }
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("the file could not be read: %1").arg(file.errorString()));
    bytes = std::move(whole);
    return true;
}

QString DetectEncoding(const QByteArray &bytes)
{
    if (bytes.size() < 102)
        return QString();
    if (bytes.at(1) != '?' && bytes.at(0) != '<')
        return QString();
    QString head;
    modTextEncoding::DecodeShiftJis(bytes.mid(2, 100), head, false);
    const qsizetype at = head.indexOf(QLatin1String("encoding="), 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    const qsizetype start = at + 9 + 1; // skip the opening quote
    const qsizetype close = head.indexOf(QLatin1String("?>"), start);
    if (close < 0 || close - 1 < start)
        return QString();
    return head.mid(start, close - 1 - start); // without the closing quote
}

QString DeclaredEncoding(const QByteArray &bytes)
{
    QByteArrayView head(bytes);
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.sliced(3);
    // A declaration is ASCII in both encodings and short; the XML rules for its parts.
    head = head.first(std::min<qsizetype>(head.size(), 1024));
    if (!head.startsWith("<?xml") || head.size() < 6 ||
        !QByteArrayView(" \t\r\n").contains(head[5]))
        return QString();
    const qsizetype end = head.indexOf("?>");
    if (end < 0)
        return QString();
    static const QRegularExpression encoding(QStringLiteral(
        R"re(^<\?xml[ \t\r\n]+version[ \t\r\n]*=[ \t\r\n]*(?:"[^"]*"|'[^']*')[ \t\r\n]+encoding[ \t\r\n]*=[ \t\r\n]*(?:"([A-Za-z][A-Za-z0-9._-]*)"|'([A-Za-z][A-Za-z0-9._-]*)'))re"));
    const QRegularExpressionMatch match = encoding.match(QString::fromLatin1(head.first(end)));
    if (!match.hasMatch())
        return QString();
    return match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
}

} // namespace modSettingsFile
