#include "clsRegFile.h"

#include <cctype>
#include <cstring>
#include <functional>
#include <vector>

#include <QBuffer>
#include <QFileDevice>
#include <QIODevice>
#include <QStringConverter>
#include <QStringList>

#include "clsRegKey.h"
#include "clsSqliteStore.h"

namespace {

const QString kHeader5 = QStringLiteral("Windows Registry Editor Version 5.00");
const QString kHeader4 = QStringLiteral("REGEDIT4");
const QString kRootName = QStringLiteral("HKEY_CLASSES_ROOT");
constexpr int kLineWidth = 80;

struct Operation
{
    enum Kind { OpenKey, DeleteKey, SetValue, DeleteValue } kind;
    int line;
    QString key; // OpenKey, DeleteKey: path below the root
    QString name;
    quint32 type = REG_NONE;
    QByteArray data;
};

struct ParseError
{
    int line;
    QString reason;
};

bool isTextType(quint32 type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

QString decodeWindows1252(const QByteArray &bytes)
{
    QStringDecoder decoder("windows-1252");
    if (!decoder.isValid())
        return QString::fromLatin1(bytes);
    return decoder.decode(bytes);
}

// Hands out the lines of a .reg file as it reads them, decoded: UTF-16 (after its byte-order
// mark), UTF-8, or the ANSI code page regedit wrote a REGEDIT4 file that is not UTF-8 in.
class clsLineSource
{
public:
    enum class Encoding { Utf8, Windows1252, Utf16LE, Utf16BE };

    clsLineSource(QIODevice *in, Encoding encoding)
        : m_in(in), m_encoding(encoding),
          m_utf16(encoding == Encoding::Utf16BE ? QStringConverter::Utf16BE
                                                : QStringConverter::Utf16LE)
    {
    }

    // The next line (without its line break), false at the end or on a failure (*error).
    // *notUtf8 tells that a line was not UTF-8 text, which the caller may read in another
    // encoding.
    bool Next(QString *line, ParseError *error, bool *notUtf8)
    {
        ++m_lNumber;
        if (m_encoding == Encoding::Utf16LE || m_encoding == Encoding::Utf16BE)
            return nextUtf16(line, error);
        QByteArrayView text;
        if (!nextBytes(&text))
            return false;
        if (m_encoding == Encoding::Windows1252) {
            *line = decodeWindows1252(text.toByteArray());
            return true;
        }
        if (!text.isValidUtf8()) {
            *notUtf8 = true;
            *error = {m_lNumber, QStringLiteral("the text is not valid UTF-8")};
            return false;
        }
        *line = QString::fromUtf8(text);
        return true;
    }
    int LineNumber() const { return m_lNumber; }

private:
    // The next line's bytes, valid until the next call: the text split at every line break, so
    // a text that ends with one ends with an empty line. Read in pieces into one buffer, as a
    // QByteArray per line from QIODevice::readLine cost more than the line's parsing.
    bool nextBytes(QByteArrayView *text)
    {
        constexpr qsizetype kChunkBytes = 64 * 1024;
        for (;;) {
            const char *from = m_bytes.constData() + m_lTaken;
            // Where the search stopped before: a long line is searched once, not per piece.
            const qsizetype scanned = qMax(m_lTaken, m_lScanned);
            const qsizetype left = m_bytes.size() - scanned;
            if (const void *end =
                    left > 0 ? std::memchr(m_bytes.constData() + scanned, '\n', size_t(left))
                             : nullptr) {
                const qsizetype length = static_cast<const char *>(end) - from;
                *text = QByteArrayView(from, length);
                m_lTaken += length + 1;
                return true;
            }
            if (m_bDone) {
                if (m_bFinished)
                    return false;
                m_bFinished = true;
                *text = QByteArrayView(from, m_bytes.size() - m_lTaken);
                m_lTaken = m_bytes.size();
                return true;
            }
            m_bytes.remove(0, m_lTaken);
            m_lTaken = 0;
            const qsizetype held = m_bytes.size();
            m_lScanned = held;
            m_bytes.resize(held + kChunkBytes);
            const qint64 n = m_in->read(m_bytes.data() + held, kChunkBytes);
            m_bytes.resize(held + qMax<qint64>(n, 0));
            m_bDone = n <= 0;
        }
    }

    bool nextUtf16(QString *line, ParseError *error)
    {
        constexpr qint64 kChunkBytes = 64 * 1024;
        qsizetype end;
        while ((end = m_pending.indexOf(QLatin1Char('\n'), m_lScanned)) < 0 && !m_bDone) {
            m_lScanned = m_pending.size();
            const QByteArray chunk = m_in->read(kChunkBytes);
            m_lBytes += chunk.size();
            if (chunk.isEmpty())
                m_bDone = true;
            m_pending += m_utf16.decode(chunk);
            if (m_utf16.hasError()) {
                *error = {1, QStringLiteral("the file is not valid UTF-16 text")};
                return false;
            }
        }
        if (end < 0) {
            if (m_lBytes % 2 != 0) {
                *error = {1, QStringLiteral("the UTF-16 text has an odd number of bytes")};
                return false;
            }
            if (m_bFinished)
                return false;
            m_bFinished = true; // the last line, after the last line break
            *line = m_pending;
            m_pending.clear();
            return true;
        }
        *line = m_pending.left(end);
        m_pending.remove(0, end + 1);
        m_lScanned = 0;
        return true;
    }

    QIODevice *m_in;
    Encoding m_encoding;
    QStringDecoder m_utf16;
    QString m_pending;
    qsizetype m_lScanned = 0;
    qint64 m_lBytes = 0;
    bool m_bDone = false;
    bool m_bFinished = false;
    QByteArray m_bytes; // read and not yet handed out from m_lTaken on (UTF-8, 1252)
    qsizetype m_lTaken = 0;
    int m_lNumber = 0;
};

// Parses a quoted text starting at pos (on the opening quote); pos ends after the closing one.
bool parseQuoted(QStringView line, qsizetype *pos, QString *out, QString *reason)
{
    out->clear();
    // The text between escapes is taken in one piece.
    qsizetype from = *pos + 1;
    for (qsizetype i = from; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c == QLatin1Char('"')) {
            out->append(line.sliced(from, i - from));
            *pos = i + 1;
            return true;
        }
        if (c == QLatin1Char('\\')) {
            if (i + 1 >= line.size())
                break;
            const QChar next = line[++i];
            if (next != QLatin1Char('\\') && next != QLatin1Char('"')) {
                *reason = QStringLiteral("unknown escape \\%1 (only \\\\ and \\\" are allowed)")
                              .arg(next);
                return false;
            }
            out->append(line.sliced(from, i - 1 - from)).append(next);
            from = i + 1;
        }
    }
    *reason = QStringLiteral("a quoted text is not closed");
    return false;
}

// 1 to maxDigits hexadecimal digits and nothing else (no sign, no 0x).
bool parseHexNumber(QStringView digits, int maxDigits, uint *value)
{
    if (digits.isEmpty() || digits.size() > maxDigits)
        return false;
    for (const QChar c : digits) {
        if (!isxdigit(c.unicode() < 0x80 ? int(c.unicode()) : 0))
            return false;
    }
    bool ok = false;
    *value = digits.toUInt(&ok, 16);
    return ok;
}

bool parseHexBytes(QStringView list, QByteArray *out, QString *reason)
{
    out->clear();
    const QList<QStringView> items = list.split(QLatin1Char(','));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QStringView item = items[i].trimmed();
        if (item.isEmpty() && i == items.size() - 1)
            break; // nothing, or a trailing comma
        uint byte = 0;
        if (!parseHexNumber(item, 2, &byte)) {
            *reason = QStringLiteral("\"%1\" is not a hexadecimal byte").arg(item);
            return false;
        }
        out->append(char(byte));
    }
    return true;
}

// Text data of a hex(1), hex(2) or hex(7) value as the store keeps it: UTF-8 bytes.
bool textDataToStore(const QByteArray &bytes, bool unicode, QByteArray *out, QString *reason)
{
    if (!unicode) {
        *out = QByteArrayView(bytes).isValidUtf8() ? bytes : decodeWindows1252(bytes).toUtf8();
        return true;
    }
    if (bytes.size() % 2 != 0) {
        *reason = QStringLiteral("UTF-16 text data have an odd number of bytes");
        return false;
    }
    QString text(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(quint8(bytes[2 * i]) | (quint8(bytes[2 * i + 1]) << 8)));
    if (!QStringView(text).isValidUtf16()) {
        *reason = QStringLiteral("the data are not valid UTF-16 text");
        return false;
    }
    *out = text.toUtf8();
    return true;
}

bool parseValueData(QStringView data, bool unicode, Operation *op, QString *reason)
{
    if (data == u"-") {
        op->kind = Operation::DeleteValue;
        return true;
    }
    op->kind = Operation::SetValue;
    if (data.startsWith(QLatin1Char('"'))) {
        qsizetype pos = 0;
        QString text;
        if (!parseQuoted(data, &pos, &text, reason))
            return false;
        if (!data.mid(pos).trimmed().isEmpty()) {
            *reason = QStringLiteral("unexpected text after the closing quote");
            return false;
        }
        op->type = REG_SZ;
        // The empty text is stored as one NUL byte, as SetValue stores it.
        op->data = text.isEmpty() ? QByteArray(1, '\0') : text.toUtf8();
        return true;
    }
    if (data.startsWith(u"dword:", Qt::CaseInsensitive)) {
        const QStringView digits = data.mid(6).trimmed();
        uint n = 0;
        if (!parseHexNumber(digits, 8, &n)) {
            *reason = QStringLiteral("dword: needs 1 to 8 hexadecimal digits");
            return false;
        }
        op->type = REG_DWORD;
        op->data = QByteArray(4, '\0');
        for (int i = 0; i < 4; ++i)
            op->data[i] = char((n >> (8 * i)) & 0xff);
        return true;
    }
    if (data.startsWith(u"hex", Qt::CaseInsensitive)) {
        QStringView rest = data.mid(3);
        quint32 type = REG_BINARY;
        if (rest.startsWith(QLatin1Char('('))) {
            const qsizetype close = rest.indexOf(QLatin1Char(')'));
            const QStringView digits = close > 1 ? rest.mid(1, close - 1) : QStringView();
            if (!parseHexNumber(digits, 8, &type)) {
                *reason = QStringLiteral("hex(N): needs a hexadecimal type number");
                return false;
            }
            rest = rest.mid(close + 1);
        }
        if (!rest.startsWith(QLatin1Char(':'))) {
            *reason = QStringLiteral("a ':' must follow hex");
            return false;
        }
        QByteArray bytes;
        if (!parseHexBytes(rest.mid(1), &bytes, reason))
            return false;
        op->type = type;
        if (isTextType(type))
            return textDataToStore(bytes, unicode, &op->data, reason);
        op->data = bytes;
        return true;
    }
    *reason = QStringLiteral("unknown value data (expected \"text\", dword:, hex:, hex(N): or -)");
    return false;
}

bool parseValueLine(const QString &line, bool unicode, Operation *op, QString *reason)
{
    qsizetype pos = 0;
    if (line.startsWith(QLatin1Char('@'))) {
        op->name.clear();
        pos = 1;
    } else if (line.startsWith(QLatin1Char('"'))) {
        if (!parseQuoted(line, &pos, &op->name, reason))
            return false;
    } else {
        *reason = QStringLiteral("expected [KEY], \"name\"=..., @=... or a ; comment");
        return false;
    }
    const QStringView rest = QStringView(line).mid(pos).trimmed();
    if (!rest.startsWith(QLatin1Char('='))) {
        *reason = QStringLiteral("'=' must follow the value name");
        return false;
    }
    return parseValueData(rest.mid(1).trimmed(), unicode, op, reason);
}

bool hasLineBreak(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

// The path below the root of "HKEY_CLASSES_ROOT\a\b" or "HKCR\a\b", taken as it stands.
bool splitKeyPath(const QString &path, QString *subPath, QString *error)
{
    const qsizetype slash = path.indexOf(QLatin1Char('\\'));
    const QString root = slash < 0 ? path : path.left(slash);
    if (root.compare(kRootName, Qt::CaseInsensitive) != 0 &&
        root.compare(QLatin1String("HKCR"), Qt::CaseInsensitive) != 0) {
        if (root.startsWith(QLatin1String("HK"), Qt::CaseInsensitive))
            *error = QStringLiteral("%1: only keys below HKEY_CLASSES_ROOT are kept in this "
                                    "store")
                         .arg(root);
        else
            *error = QStringLiteral("\"%1\" is not a key path (it must start with "
                                    "HKEY_CLASSES_ROOT\\)")
                         .arg(path);
        return false;
    }
    *subPath = slash < 0 ? QString() : path.mid(slash + 1);
    if (subPath->endsWith(QLatin1Char('\\')))
        subPath->chop(1);
    return true;
}

// Reads the file's operations one by one and hands each to apply as soon as it is read, so
// no more than a line is held. False on a malformed line (*error) or when apply fails.
// *notUtf8: a REGEDIT4 file read as UTF-8 is not, and must be read again in its code page.
bool parse(clsLineSource &source, bool headerOptional,
           const std::function<bool(const Operation &)> &apply, ParseError *error, bool *notUtf8)
{
    QString line;
    QString next;
    bool unicode = true;
    // The next physical line, trimmed.
    const auto physical = [&](QString *out) {
        bool lineNotUtf8 = false;
        if (!source.Next(out, error, &lineNotUtf8)) {
            // Only a REGEDIT4 file may be in another encoding than UTF-8.
            if (lineNotUtf8 && !unicode)
                *notUtf8 = true;
            return false;
        }
        *out = out->trimmed();
        return true;
    };
    error->line = 0;
    bool more;
    while ((more = physical(&line)) && line.isEmpty()) {
    }
    if (error->line != 0)
        return false;
    if (more && line == kHeader5) {
        more = physical(&line);
    } else if (more && line == kHeader4) {
        unicode = false;
        more = physical(&line);
    } else if (!headerOptional) {
        *error = {more ? source.LineNumber() : 1,
                  QStringLiteral("not a registry file (the first line must be \"%1\" or \"%2\")")
                      .arg(kHeader5, kHeader4)};
        return false;
    }

    bool haveKey = false;
    bool deletedKey = false;
    for (; more; more = physical(&line)) {
        const int lineNumber = source.LineNumber();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']'))) {
                *error = {lineNumber, QStringLiteral("a key line must end with ']'")};
                return false;
            }
            Operation op{Operation::OpenKey, lineNumber, {}, {}, REG_NONE, {}};
            QString path = line.mid(1, line.size() - 2);
            if (path.startsWith(QLatin1Char('-'))) {
                op.kind = Operation::DeleteKey;
                path.remove(0, 1);
            }
            QString reason;
            // Untrimmed: a key name may end with white space, and the export writes it so.
            if (!splitKeyPath(path, &op.key, &reason)) {
                *error = {lineNumber, reason};
                return false;
            }
            // The export could not write such a name back: refused here, not found later.
            if (hasLineBreak(op.key)) {
                *error = {lineNumber, QStringLiteral("a key name holds a line break")};
                return false;
            }
            if (op.key.count(QLatin1Char('\\')) >= clsSqliteStore::kMaxKeyDepth) {
                *error = {lineNumber, clsSqliteStore::ErrorText(ERROR_FILENAME_EXCED_RANGE)};
                return false;
            }
            if (op.kind == Operation::DeleteKey && op.key.isEmpty()) {
                *error = {lineNumber, QStringLiteral("the root key cannot be deleted")};
                return false;
            }
            haveKey = true;
            deletedKey = op.kind == Operation::DeleteKey;
            if (!apply(op))
                return false;
            continue;
        }
        // A value whose data go on: the line ends with '\' and the next line continues it.
        while (line.endsWith(QLatin1Char('\\'))) {
            if (!physical(&next)) {
                if (error->line != 0)
                    return false;
                break;
            }
            line.chop(1);
            line += next;
        }
        if (!haveKey) {
            *error = {lineNumber, QStringLiteral("a value line comes before the first [KEY]")};
            return false;
        }
        if (deletedKey) {
            *error = {lineNumber, QStringLiteral("a value line follows a [-KEY] deletion")};
            return false;
        }
        Operation op{Operation::SetValue, lineNumber, {}, {}, REG_NONE, {}};
        QString reason;
        if (!parseValueLine(line, unicode, &op, &reason)) {
            *error = {lineNumber, reason};
            return false;
        }
        if (hasLineBreak(op.name)) {
            *error = {lineNumber, QStringLiteral("a value name holds a line break")};
            return false;
        }
        if (!apply(op))
            return false;
    }
    return error->line == 0;
}

qint32 applyOperation(const Operation &op, clsRegKey &key)
{
    qint32 rc = ERROR_SUCCESS;
    switch (op.kind) {
    case Operation::OpenKey:
        rc = key.CreateKey(HKEY_CLASSES_ROOT, op.key, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS);
        break;
    case Operation::DeleteKey:
        key.CloseReg();
        rc = clsSqliteStore::Instance().DeleteTree(HKEY_CLASSES_ROOT, op.key);
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = ERROR_SUCCESS; // deleting what is not there is done
        break;
    case Operation::SetValue:
        rc = key.SetValueRaw(op.type, op.data, op.name);
        break;
    case Operation::DeleteValue:
        rc = key.DeleteValue(op.name);
        if (rc == ERROR_FILE_NOT_FOUND)
            rc = ERROR_SUCCESS;
        break;
    }
    return rc;
}

QString quoted(const QString &text)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// "prefix" followed by the bytes as xx,xx,... wrapped with '\' so lines stay within 80 columns.
QString hexLines(const QString &prefix, const QByteArray &bytes)
{
    QString out;
    QString line = prefix;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        QString piece = QStringLiteral("%1").arg(quint8(bytes[i]), 2, 16, QLatin1Char('0'));
        if (i + 1 < bytes.size())
            piece += QLatin1Char(',');
        if (line.size() + piece.size() + 1 > kLineWidth && line.size() > 2) {
            out += line + QStringLiteral("\\\n");
            line = QStringLiteral("  ");
        }
        line += piece;
    }
    return out + line + QLatin1Char('\n');
}

QByteArray utf16leBytes(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        out.append(char(c.unicode() & 0xff));
        out.append(char(c.unicode() >> 8));
    }
    return out;
}

bool formatValue(const QString &name, quint32 type, const QByteArray &data, QString *out,
                 QString *reason)
{
    if (hasLineBreak(name)) {
        *reason = QStringLiteral("the value name %1 holds a line break").arg(quoted(name));
        return false;
    }
    const QString prefix = (name.isEmpty() ? QStringLiteral("@") : quoted(name)) + QLatin1Char('=');
    if (isTextType(type)) {
        if (!QByteArrayView(data).isValidUtf8()) {
            *reason = QStringLiteral("the value %1 is not valid UTF-8 text").arg(prefix.chopped(1));
            return false;
        }
        const QString text = clsSqliteStore::FromUtf8(data);
        if (type == REG_SZ && data == QByteArray(1, '\0')) {
            *out = prefix + QStringLiteral("\"\"\n");
            return true;
        }
        if (type == REG_SZ && !data.isEmpty() && !data.contains('\0') && !hasLineBreak(text)) {
            *out = prefix + quoted(text) + QLatin1Char('\n');
            return true;
        }
        // For regedit, text types in hex form are UTF-16LE.
        *out = hexLines(prefix + QStringLiteral("hex(%1):").arg(type, 0, 16), utf16leBytes(text));
        return true;
    }
    if (type == REG_DWORD && data.size() == 4) {
        quint32 n = 0;
        for (int i = 0; i < 4; ++i)
            n |= quint32(quint8(data[i])) << (8 * i);
        *out = prefix + QStringLiteral("dword:%1\n").arg(n, 8, 16, QLatin1Char('0'));
        return true;
    }
    if (type == REG_BINARY) {
        *out = hexLines(prefix + QStringLiteral("hex:"), data);
        return true;
    }
    *out = hexLines(prefix + QStringLiteral("hex(%1):").arg(type, 0, 16), data);
    return true;
}

// Writes .reg text to a device in pieces, so an export holds one piece at a time.
class clsChunkWriter
{
public:
    explicit clsChunkWriter(QIODevice *out) : m_out(out) { m_buffer.reserve(kChunkBytes + 4096); }
    // The text not yet written, to append to.
    QByteArray &Buffer() { return m_buffer; }
    // False (with *reason) when the device refused the bytes.
    bool Flush(bool always, QString *reason)
    {
        if (!always && m_buffer.size() < kChunkBytes)
            return true;
        if (m_out->write(m_buffer) != m_buffer.size()) {
            *reason = m_out->errorString();
            return false;
        }
        m_buffer.resize(0); // keeps the allocation for the next piece
        return true;
    }

private:
    static constexpr qsizetype kChunkBytes = 64 * 1024;
    QIODevice *m_out;
    QByteArray m_buffer;
};

// quoted() on UTF-8 bytes: the two escaped characters are ASCII, never part of another one.
void appendQuoted(QByteArray *out, QByteArrayView utf8)
{
    out->append('"');
    qsizetype from = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] == '\\' || utf8[i] == '"') {
            out->append(utf8.sliced(from, i - from)).append('\\');
            from = i;
        }
    }
    out->append(utf8.sliced(from)).append('"');
}

bool hasLineBreak(QByteArrayView utf8)
{
    return utf8.contains('\n') || utf8.contains('\r');
}

// formatValue for the common forms, on the bytes as stored (no round trip through QString);
// false for every other form, which formatValue then writes.
bool formatCommonValue(QByteArrayView nameUtf8, quint32 type, QByteArrayView data, QByteArray *out)
{
    const bool text = type == REG_SZ && !data.isEmpty() &&
                      (data == QByteArrayView("\0", 1) ||
                       (!data.contains('\0') && !hasLineBreak(data) && data.isValidUtf8()));
    const bool dword = type == REG_DWORD && data.size() == 4;
    if ((!text && !dword) || hasLineBreak(nameUtf8))
        return false;
    if (nameUtf8.isEmpty())
        out->append('@');
    else
        appendQuoted(out, nameUtf8);
    out->append('=');
    if (dword) {
        char digits[] = "dword:00000000";
        for (int i = 0; i < 4; ++i) {
            const auto byte = quint8(data[3 - i]);
            digits[6 + 2 * i] = "0123456789abcdef"[byte >> 4];
            digits[7 + 2 * i] = "0123456789abcdef"[byte & 15];
        }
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
    if (stored.isValidUtf8())
        return stored;
    *converted = clsSqliteStore::FromUtf8(stored).toUtf8();
    return *converted;
}

// One block per key from hKey (shown as displayPath) down, in one ordered pass of the store.
qint32 exportTree(quint32 hKey, const QString &displayPath, clsChunkWriter *writer, QString *reason)
{
    // The UTF-8 path of the key being written, and where each of its levels ends in it.
    QByteArray path = displayPath.toUtf8();
    std::vector<qsizetype> ends{path.size()};
    bool open = false;
    QByteArray converted;
    QByteArray &out = writer->Buffer();
    const auto current = [&] { return clsSqliteStore::FromUtf8(path); };
    clsSqliteStore::TreeVisitor visitor;
    visitor.key = [&](int depth, QByteArrayView stored) {
        const QByteArrayView name = nameBytes(stored, &converted);
        path.truncate(ends[size_t(qMax(0, depth - 1))]);
        ends.resize(size_t(qMax(1, depth)));
        if (depth > 0) {
            path.append('\\').append(name);
            ends.push_back(path.size());
        }
        if (depth > 0 ? hasLineBreak(name) : hasLineBreak(QByteArrayView(path))) {
            *reason = QStringLiteral("the key name [%1] holds a line break").arg(current());
            return false;
        }
        if (open)
            out.append('\n');
        out.append('[').append(path).append("]\n");
        open = true;
        return writer->Flush(false, reason);
    };
    visitor.value = [&](QByteArrayView stored, quint32 type, QByteArrayView data) {
        const QByteArrayView name = nameBytes(stored, &converted);
        if (formatCommonValue(name, type, data, &out))
            return true;
        QString text;
        if (!formatValue(clsSqliteStore::FromUtf8(name), type, data.toByteArray(), &text, reason)) {
            *reason = QStringLiteral("[%1]: %2").arg(current(), *reason);
            return false;
        }
        out.append(text.toUtf8());
        return true;
    };
    const qint32 rc = clsSqliteStore::Instance().WalkTree(hKey, visitor);
    if (rc != ERROR_SUCCESS)
        return rc == ERROR_REQUEST_ABORTED ? ERROR_INVALID_PARAMETER : rc;
    if (open)
        out.append('\n');
    return writer->Flush(true, reason) ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

} // namespace

bool clsRegFile::ParseKeyPath(const QString &keyPath, QString *subPath, QString *error)
{
    return splitKeyPath(keyPath.trimmed(), subPath, error);
}

bool clsRegFile::Import(const QByteArray &bytes, QString *error, bool headerOptional)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return Import(&buffer, error, headerOptional);
}

bool clsRegFile::Import(QIODevice *in, QString *error, bool headerOptional)
{
    const QByteArray mark = in->peek(3);
    clsLineSource::Encoding encoding = clsLineSource::Encoding::Utf8;
    qint64 start = 0;
    if (mark.startsWith("\xFF\xFE") || mark.startsWith("\xFE\xFF")) {
        encoding = mark.startsWith("\xFF\xFE") ? clsLineSource::Encoding::Utf16LE
                                               : clsLineSource::Encoding::Utf16BE;
        start = 2;
    } else if (mark.startsWith("\xEF\xBB\xBF")) {
        start = 3;
    }
    const qint64 origin = in->pos();
    in->read(start);

    clsSqliteStore &store = clsSqliteStore::Instance();
    for (;;) {
        // The transaction begins with the first operation, so a file that is no registry file
        // is told so first; all of the file or nothing of it is written.
        bool begun = false;
        qint32 rc = ERROR_SUCCESS;
        int failedLine = 0;
        clsRegKey key;
        const auto apply = [&](const Operation &op) {
            if (!begun) {
                rc = store.BeginTransaction();
                if (rc != ERROR_SUCCESS)
                    return false;
                begun = true;
            }
            failedLine = op.line;
            rc = applyOperation(op, key);
            return rc == ERROR_SUCCESS;
        };
        clsLineSource source(in, encoding);
        ParseError parseError{0, {}};
        bool notUtf8 = false;
        bool parsed = parse(source, headerOptional, apply, &parseError, &notUtf8);
        key.CloseReg();
        // The end of what could be read is not the end of the file.
        const auto *file = qobject_cast<QFileDevice *>(in);
        if (parsed && file && file->error() != QFileDevice::NoError) {
            parsed = false;
            parseError = {source.LineNumber(), file->errorString()};
        }
        if (parsed && !begun) {
            rc = store.BeginTransaction();
            begun = rc == ERROR_SUCCESS;
        }
        if (parsed && begun) {
            rc = store.CommitTransaction();
            if (rc != ERROR_SUCCESS) {
                *error = store.FailureText(rc);
                return false;
            }
            return true;
        }
        if (begun)
            store.RollbackTransaction();
        if (notUtf8 && encoding == clsLineSource::Encoding::Utf8 && in->seek(origin + start)) {
            encoding = clsLineSource::Encoding::Windows1252;
            continue;
        }
        if (rc != ERROR_SUCCESS)
            *error = failedLine > 0
                         ? QStringLiteral("line %1: %2").arg(failedLine).arg(store.FailureText(rc))
                         : store.FailureText(rc);
        else
            *error = QStringLiteral("line %1: %2").arg(parseError.line).arg(parseError.reason);
        return false;
    }
}

bool clsRegFile::Export(const QString &keyPath, QByteArray *text, QString *error)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    if (!Export(keyPath, &buffer, error))
        return false;
    *text = buffer.buffer();
    return true;
}

bool clsRegFile::Export(const QString &keyPath, QIODevice *out, QString *error)
{
    QString subPath;
    if (!ParseKeyPath(keyPath, &subPath, error))
        return false;
    clsSqliteStore &store = clsSqliteStore::Instance();
    clsChunkWriter writer(out);
    writer.Buffer().append((kHeader5 + QStringLiteral("\n\n")).toUtf8());
    QString reason;
    qint32 rc = store.BeginRead();
    if (rc == ERROR_SUCCESS) {
        clsRegKey key;
        rc = key.OpenReg(HKEY_CLASSES_ROOT, subPath, KEY_READ);
        QString storedPath;
        if (rc == ERROR_SUCCESS)
            rc = store.KeyPath(key.m_hKey, &storedPath);
        if (rc == ERROR_SUCCESS) {
            const QString display =
                storedPath.isEmpty() ? kRootName : kRootName + QLatin1Char('\\') + storedPath;
            rc = exportTree(key.m_hKey, display, &writer, &reason);
        }
        key.CloseReg();
        // A failure met inside the view (a corrupt page) fails the export, never shortens it.
        const qint32 viewFailure = store.EndRead();
        if (rc == ERROR_SUCCESS)
            rc = viewFailure;
    }
    if (rc != ERROR_SUCCESS) {
        *error = reason.isEmpty() ? store.FailureText(rc) : reason;
        return false;
    }
    return true;
}

bool clsRegFile::Delete(const QString &keyPath, QString *error)
{
    QString subPath;
    if (!ParseKeyPath(keyPath, &subPath, error))
        return false;
    if (subPath.isEmpty()) {
        *error = QStringLiteral("the root key cannot be deleted");
        return false;
    }
    clsSqliteStore &store = clsSqliteStore::Instance();
    const qint32 rc = store.DeleteTree(HKEY_CLASSES_ROOT, subPath);
    if (rc != ERROR_SUCCESS) {
        *error = store.FailureText(rc);
        return false;
    }
    return true;
}
