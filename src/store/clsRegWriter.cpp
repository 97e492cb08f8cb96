/*
 * Renders keys and values as .reg text in one UTF-8 buffer and hands it to the device in pieces.
 * Key starts a section and tracks the current path, Value adds lines under it, and both end in
 * flush, which writes only once the buffer has reached the chunk size. Common values are built
 * straight from the stored bytes; the rest go through FormatValue. Lines end in a bare LF until
 * flush converts a piece for the Windows format. A parent key must come before its children, and
 * Finish must come last, as it forces out the remainder.
 */
#include "clsRegWriter.h"

#include <QIODevice>

#include "clsRegKey.h"
#include "clsSqliteStore.h"

namespace {

constexpr qsizetype kChunkBytes = 64 * 1024;
// velreg's own text stays within 80 columns; regedit breaks a hex line once it reaches 77.
constexpr qsizetype kLineWidth = 80;
constexpr qsizetype kWindowsHexColumn = 77;

// These types are stored as UTF-8, so their hex form needs a conversion first; the hex form of
// other types takes the stored bytes unchanged.
bool isTextType(quint32 type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

bool hasLineBreak(QStringView text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

bool hasLineBreak(QByteArrayView utf8)
{
    return utf8.contains('\n') || utf8.contains('\r');
}

QString quoted(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == u'\\' || c == u'"')
            out += u'\\';
        out += c;
    }
    out += u'"';
    return out;
}

// "prefix" followed by the bytes as xx,xx,... wrapped with '\' as the format wraps them.
QString hexLines(const QString &prefix, QByteArrayView bytes, modRegFormat::Format format)
{
    QString out;
    QString line = prefix;
    const auto hex = [](quint8 b) -> QString {
        const char digits[2] = {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
        return QLatin1StringView(digits, 2);
    };
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const bool last = i + 1 == bytes.size();
        if (format == modRegFormat::Format::Windows) {
            line += hex(quint8(bytes[i]));
            if (last)
                break;
            line += u',';
            // The test comes after the comma, so a broken line ends in a comma and a backslash.
            // After the 8 characters of "a"=hex: each byte adds 3, so 23 bytes reach column 77 and
            // the backslash is the 78th character.
            if (line.size() >= kWindowsHexColumn) {
                out += line + QStringLiteral("\\\n");
                line = QStringLiteral("  ");
            }
            continue;
        }
        QString piece = hex(quint8(bytes[i]));
        if (!last)
            piece += u',';
        // The 1 reserves room for the backslash, and the size test keeps a line holding only its
        // indent from being broken again. A continuation line takes 25 bytes (2 + 75 = 77), as one
        // more with its comma would need 81 columns; a final byte without a comma still fits in
        // 80.
        if (line.size() + piece.size() + 1 > kLineWidth && line.size() > 2) {
            out += line + QStringLiteral("\\\n");
            line = QStringLiteral("  ");
        }
        line += piece;
    }
    // Empty data leaves just the prefix on the line.
    return out + line + u'\n';
}

// quoted() on UTF-8 bytes: the two escaped characters are ASCII, never part of another one.
void appendQuoted(QByteArray *out, QByteArrayView utf8)
{
    out->append('"');
    qsizetype from = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\\' || utf8[i] == '"') {
            out->append(utf8.sliced(from, i - from)).append('\\');
            // The run restarts at the escaped character itself, so it is copied after its
            // backslash with the bytes that follow.
            from = i;
        }
    }
    out->append(utf8.sliced(from)).append('"');
}

// FormatValue for the common forms, on the bytes as stored (no round trip through QString);
// false for every other form, which FormatValue then writes.
bool formatCommonValue(QByteArrayView nameUtf8, quint32 type, QByteArrayView data, QByteArray *out)
{
    // A single NUL byte counts as the empty string here. Data of no bytes does not: FormatValue
    // writes it as hex(1): with nothing after it, which keeps the two apart.
    const bool text = type == REG_SZ && !data.isEmpty() &&
                      (data == QByteArrayView("\0", 1) ||
                       (!data.contains('\0') && !hasLineBreak(data) && data.isValidUtf8()));
    const bool dword = type == REG_DWORD && data.size() == 4;
    // Nothing has been appended yet, so on false the caller's buffer is unchanged and can take
    // FormatValue's lines instead.
    if ((!text && !dword) || hasLineBreak(nameUtf8))
        return false;
    if (nameUtf8.isEmpty())
        out->append('@');
    else
        appendQuoted(out, nameUtf8);
    out->append('=');
    if (dword) {
        char digits[] = "dword:00000000";
        const quint32 n = modRegFormat::UnpackDword(data);
        // The highest four bits come first: n = 16 gives dword:00000010.
        for (int i = 0; i < 8; ++i)
            digits[6 + i] = "0123456789abcdef"[(n >> (28 - 4 * i)) & 15];
        out->append(digits);
    } else if (data.size() == 1 && data[0] == '\0') {
        out->append("\"\"");
    } else {
        appendQuoted(out, data);
    }
    out->append('\n');
    return true;
}

// A stored name as written out: its bytes when they are UTF-8, as the store writes them;
// otherwise as the store reads them back (each broken sequence one U+FFFD).
QByteArrayView nameBytes(QByteArrayView stored, QByteArray *converted)
{
    // The result views either the stored bytes or *converted, so both must outlive its use.
    if (stored.isValidUtf8())
        return stored;
    *converted = clsSqliteStore::FromUtf8(stored).toUtf8();
    return *converted;
}

} // namespace

bool clsRegWriter::FormatValue(const QString &name, quint32 type, const QByteArray &data,
                               modRegFormat::Format format, QString *out, QString *reason)
{
    // Data with a line break can fall back to hex, but a name has no such form, so the value is
    // refused.
    if (hasLineBreak(QStringView(name))) {
        *reason = QStringLiteral("the value name %1 holds a line break").arg(quoted(name));
        return false;
    }
    const QString prefix = (name.isEmpty() ? QStringLiteral("@") : quoted(name)) + u'=';
    if (isTextType(type)) {
        if (!QByteArrayView(data).isValidUtf8()) {
            *reason = QStringLiteral("the value %1 is not valid UTF-8 text").arg(prefix.chopped(1));
            return false;
        }
        const QString text = clsSqliteStore::FromUtf8(data);
        // This must come before the quoted form below, which turns down any data holding a NUL.
        if (type == REG_SZ && data == QByteArray(1, '\0')) {
            *out = prefix + QStringLiteral("\"\"\n");
            return true;
        }
        if (type == REG_SZ && !data.isEmpty() && !data.contains('\0') && !hasLineBreak(text)) {
            *out = prefix + quoted(text) + u'\n';
            return true;
        }
        // For regedit, text types in hex form are UTF-16LE.
        *out = hexLines(prefix + QStringLiteral("hex(%1):").arg(type, 0, 16),
                        modRegFormat::ToUtf16Le(text), format);
        return true;
    }
    // A REG_DWORD of any other length falls through to hex(4):, which keeps its bytes as they are.
    if (type == REG_DWORD && data.size() == 4) {
        *out = prefix + QStringLiteral("dword:%1\n")
                            .arg(modRegFormat::UnpackDword(data), 8, 16, QLatin1Char('0'));
        return true;
    }
    if (type == REG_BINARY) {
        *out = hexLines(prefix + QStringLiteral("hex:"), data, format);
        return true;
    }
    *out = hexLines(prefix + QStringLiteral("hex(%1):").arg(type, 0, 16), data, format);
    return true;
}

clsRegWriter::clsRegWriter(QIODevice *out, modRegFormat::Format format, const QString &displayPath)
    : m_out(out), m_eFormat(format), m_path(displayPath.toUtf8())
{
    // The extra room lets a piece pass the chunk size by some ordinary lines without a
    // reallocation; a large value still grows the buffer.
    m_buffer.reserve(kChunkBytes + 4096);
    m_buffer.append((modRegFormat::kHeader5 + QStringLiteral("\n\n")).toUtf8());
}

QString clsRegWriter::currentPath() const
{
    return clsSqliteStore::FromUtf8(m_path);
}

qint32 clsRegWriter::Key(int depth, QByteArrayView storedName, QString *reason)
{
    QByteArray converted;
    const QByteArrayView name = nameBytes(storedName, &converted);
    if (depth == 0) {
        m_ends.assign(1, m_path.size());
    } else {
        // A walk hands out a key below the last one written or below one of its parents.
        if (depth < 0 || size_t(depth) > m_ends.size()) {
            *reason = QStringLiteral("the store is damaged: the key \"%1\" below [%2] has no "
                                     "parent key (run velreg check)")
                          .arg(clsSqliteStore::FromUtf8(name), currentPath());
            return ERROR_REGISTRY_CORRUPT;
        }
        // After a key at depth 3, m_ends holds four ends. A sibling at depth 3 keeps the first
        // three, cuts the path back to the end of its depth 2 parent and appends its own name.
        m_ends.resize(size_t(depth));
        m_path.truncate(m_ends.back());
        m_path.append('\\').append(name);
        m_ends.push_back(m_path.size());
    }
    // Parents were checked when they were written, so only the new name needs a look; at depth 0
    // the whole display path does.
    if (depth > 0 ? hasLineBreak(name) : hasLineBreak(QByteArrayView(m_path))) {
        *reason = QStringLiteral("the key name [%1] holds a line break").arg(currentPath());
        return ERROR_INVALID_PARAMETER;
    }
    // The blank line separates sections. The first key needs none, as the header already ends with
    // one.
    if (m_bOpen)
        m_buffer.append('\n');
    m_buffer.append('[').append(m_path).append("]\n");
    m_bOpen = true;
    return flush(false, reason);
}

qint32 clsRegWriter::Value(QByteArrayView storedName, quint32 type, QByteArrayView data,
                           QString *reason)
{
    // The view may point into m_name, which the next such name overwrites.
    const QByteArrayView name = nameBytes(storedName, &m_name);
    // Hex wrapping depends on the format; dword and plain text lines are the same in both.
    if (formatCommonValue(name, type, data, &m_buffer))
        return flush(false, reason);
    QString text;
    if (!FormatValue(clsSqliteStore::FromUtf8(name), type, data.toByteArray(), m_eFormat, &text,
                     reason)) {
        *reason = QStringLiteral("[%1]: %2").arg(currentPath(), *reason);
        return ERROR_INVALID_PARAMETER;
    }
    m_buffer.append(text.toUtf8());
    return flush(false, reason);
}

qint32 clsRegWriter::Finish(QString *reason)
{
    if (m_bOpen)
        m_buffer.append('\n');
    return flush(true, reason);
}

qint32 clsRegWriter::flush(bool always, QString *reason)
{
    if (!always && m_buffer.size() < kChunkBytes)
        return ERROR_SUCCESS;
    QByteArrayView bytes = m_buffer;
    if (m_eFormat == modRegFormat::Format::Windows) {
        // The buffer holds whole lines of UTF-8: what regedit writes is UTF-16LE with CRLF.
        QString text = clsSqliteStore::FromUtf8(m_buffer);
        // Names with line breaks were refused and such data went out as hex, so each LF left here
        // ends a line.
        text.replace(u'\n', QStringLiteral("\r\n"));
        // The byte-order mark belongs at the start of the text, so just the first piece carries
        // it.
        m_converted = m_bMarkWritten ? QByteArray() : QByteArray("\xFF\xFE");
        m_converted += modRegFormat::ToUtf16Le(text);
        m_bMarkWritten = true;
        bytes = m_converted;
    }
    // A short write counts as a failure too.
    if (m_out->write(bytes.data(), bytes.size()) != bytes.size()) {
        *reason = m_out->errorString();
        return ERROR_WRITE_FAULT;
    }
    m_buffer.resize(0); // keeps the allocation for the next piece
    return ERROR_SUCCESS;
}
