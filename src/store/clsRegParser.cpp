#include "clsRegParser.h"

#include <QBuffer>
#include <QStringDecoder>

#include "clsRegKey.h"
#include "clsRegLineSource.h"
#include "clsSqliteStore.h"
#include "modRegFormat.h"

namespace {

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t';
}

QStringView skipSpace(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    return text.sliced(i);
}

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// How many hexadecimal digits text starts with.
qsizetype hexDigits(QStringView text)
{
    qsizetype n = 0;
    while (n < text.size() && hexDigit(text[n]) >= 0)
        ++n;
    return n;
}

// What may follow a byte of a hex list.
bool isDelimiter(QChar c)
{
    return c == u',' || c == u';' || c == u'\\' || isSpace(c);
}

// The text up to the next delimiter, for messages.
QString token(QStringView text)
{
    qsizetype n = 1;
    while (n < text.size() && n < 20 && !isDelimiter(text[n]))
        ++n;
    return text.first(n).toString();
}

quint32 hexNumber(QStringView digits)
{
    quint32 value = 0;
    for (const QChar c : digits)
        value = value << 4 | quint32(hexDigit(c));
    return value;
}

// What may follow complete data: white space, then nothing or a ';' comment ('#' only starts a
// comment at the start of a line, for regedit).
bool endsCleanly(QStringView rest)
{
    rest = skipSpace(rest);
    return rest.isEmpty() || rest[0] == u';';
}

bool isTextType(quint32 type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

const QString kLoneSurrogate = QStringLiteral("the text is not valid UTF-16 (a lone surrogate)");

// A quoted text from text[*pos] (the opening quote); *pos ends after the closing one.
bool parseQuoted(QStringView text, qsizetype *pos, QString *out, QString *reason)
{
    out->clear();
    qsizetype from = *pos + 1;
    for (qsizetype i = from; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'"') {
            out->append(text.sliced(from, i - from));
            *pos = i + 1;
            if (QStringView(*out).isValidUtf16())
                return true;
            *reason = kLoneSurrogate;
            return false;
        }
        if (c != u'\\')
            continue;
        if (i + 1 >= text.size())
            break;
        const QChar next = text[++i];
        if (next != u'\\' && next != u'"') {
            *reason =
                QStringLiteral("unknown escape \\%1 (regedit reads only \\\\ and \\\")").arg(next);
            return false;
        }
        out->append(text.sliced(from, i - 1 - from)).append(next);
        from = i + 1;
    }
    *reason = QStringLiteral("a quoted text is not closed on its line");
    return false;
}

QString decodeWindows1252(const QByteArray &bytes)
{
    QStringDecoder decoder("windows-1252");
    return decoder.isValid() ? decoder.decode(bytes) : QString::fromLatin1(bytes);
}

class clsReader
{
public:
    clsReader(clsRegLineSource &source, const clsRegParser::Sink &sink, clsRegParseError *error)
        : m_source(source), m_sink(sink), m_error(error)
    {
    }

    bool Run(bool bHeaderOptional)
    {
        QString line;
        clsRegLineSource::Result r;
        while ((r = next(&line)) == clsRegLineSource::Result::Line && line.trimmed().isEmpty()) {
        }
        if (r == clsRegLineSource::Result::Failed)
            return false;
        bool pending = r == clsRegLineSource::Result::Line;
        const QString header = pending ? line.trimmed() : QString();
        if (header == modRegFormat::kHeader5) {
            pending = false;
        } else if (header == modRegFormat::kHeader4) {
            m_bUnicode = false;
            pending = false;
        } else if (!bHeaderOptional) {
            return fail(pending ? m_source.LineNumber() : 1,
                        QStringLiteral("not a registry file (the first line must be \"%1\" or "
                                       "\"%2\")")
                            .arg(modRegFormat::kHeader5, modRegFormat::kHeader4));
        }
        for (;;) {
            if (!pending) {
                r = next(&line);
                if (r == clsRegLineSource::Result::End)
                    return true;
                if (r == clsRegLineSource::Result::Failed)
                    return false;
            }
            pending = false;
            if (!parseLine(line, m_source.LineNumber()))
                return false;
        }
    }

private:
    clsRegLineSource::Result next(QString *line)
    {
        const clsRegLineSource::Result r = m_source.Next(line);
        if (r == clsRegLineSource::Result::Failed) {
            m_error->line = m_source.LineNumber();
            m_error->reason = m_source.Error();
            // Only a REGEDIT4 text may be in a code page instead of UTF-8.
            m_error->notUtf8 = m_source.NotUtf8() && !m_bUnicode;
        }
        return r;
    }

    bool fail(int line, const QString &reason)
    {
        m_error->line = line;
        m_error->reason = reason;
        return false;
    }

    bool handOn(const clsRegOperation &op)
    {
        if (m_sink(op))
            return true;
        m_error->line = 0;
        return false;
    }

    bool parseLine(QStringView line, int number)
    {
        const QStringView text = skipSpace(line);
        if (text.isEmpty() || text[0] == u';' || text[0] == u'#')
            return true;
        if (text[0] == u'[')
            return parseKey(text, number);
        if (text[0] == u'@' || text[0] == u'"') {
            if (!m_bHaveKey)
                return fail(number, QStringLiteral("a value line comes before the first [KEY]"));
            if (m_bDeleted)
                return fail(number, QStringLiteral("a value line follows a [-KEY] deletion"));
            return parseValue(text, number);
        }
        return fail(number, QStringLiteral("expected [KEY], \"name\"=..., @=... or a comment"));
    }

    bool parseKey(QStringView text, int number)
    {
        clsRegOperation op;
        op.line = number;
        qsizetype from = 1;
        if (from < text.size() && text[from] == u'-') {
            op.kind = clsRegOperation::DeleteKey;
            ++from;
        }
        if (from < text.size() && isSpace(text[from]))
            return fail(number, QStringLiteral("white space before the key name"));
        // The last ']' ends the name, so names holding one read back; text after it is ignored.
        const qsizetype close = text.lastIndexOf(u']');
        if (close < from)
            return fail(number, QStringLiteral("a key line must end with ']'"));
        const QStringView name = text.sliced(from, close - from);
        if (!name.isValidUtf16())
            return fail(number, kLoneSurrogate);
        QString reason;
        if (!modRegFormat::SplitKeyPath(name.toString(), false, &op.key, &reason))
            return fail(number, reason);
        if (op.key.count(u'\\') >= clsSqliteStore::kMaxKeyDepth)
            return fail(number, clsSqliteStore::ErrorText(ERROR_FILENAME_EXCED_RANGE));
        if (op.kind == clsRegOperation::DeleteKey && op.key.isEmpty())
            return fail(number, QStringLiteral("the root key cannot be deleted"));
        m_bHaveKey = true;
        m_bDeleted = op.kind == clsRegOperation::DeleteKey;
        return handOn(op);
    }

    bool parseValue(QStringView text, int number)
    {
        clsRegOperation op;
        op.kind = clsRegOperation::SetValue;
        op.line = number;
        // "@" names the default value, as "" does.
        qsizetype pos = 0;
        QString reason;
        if (text[0] == u'@')
            pos = 1;
        else if (!parseQuoted(text, &pos, &op.name, &reason))
            return fail(number, reason);
        const QStringView rest = skipSpace(text.sliced(pos));
        if (!rest.startsWith(u'='))
            return fail(number, QStringLiteral("'=' must follow the value name"));
        const QStringView data = skipSpace(rest.sliced(1));
        if (data.startsWith(u'-')) {
            if (!endsCleanly(data.sliced(1)))
                return fail(number, QStringLiteral("unexpected text after the '-' of a deletion"));
            op.kind = clsRegOperation::DeleteValue;
            return handOn(op);
        }
        if (data.startsWith(u'"')) {
            QString value;
            pos = 0;
            if (!parseQuoted(data, &pos, &value, &reason))
                return fail(number, reason);
            if (!endsCleanly(data.sliced(pos)))
                return fail(number, QStringLiteral("unexpected text after the closing quote"));
            op.type = REG_SZ;
            // The empty text is stored as one NUL byte, as SetValue stores it.
            op.data = value.isEmpty() ? QByteArray(1, '\0') : value.toUtf8();
            return handOn(op);
        }
        if (data.startsWith(u"dword:")) {
            const QStringView digits = skipSpace(data.sliced(6));
            const qsizetype n = hexDigits(digits);
            if (n == 0 || n > 8 || !endsCleanly(digits.sliced(n)))
                return fail(number, QStringLiteral("dword: needs 1 to 8 hexadecimal digits and "
                                                   "nothing after them but a ; comment"));
            op.type = REG_DWORD;
            op.data = modRegFormat::PackDword(hexNumber(digits.first(n)));
            return handOn(op);
        }
        if (data.startsWith(u"hex"))
            return parseHex(data.sliced(3), number, &op);
        if (data.startsWith(u"dword:", Qt::CaseInsensitive) ||
            data.startsWith(u"hex", Qt::CaseInsensitive))
            return fail(number, QStringLiteral("dword: and hex are written in lower case"));
        return fail(number, QStringLiteral("unknown value data (expected \"text\", dword:, hex:, "
                                           "hex(N): or -)"));
    }

    bool parseHex(QStringView text, int number, clsRegOperation *op)
    {
        op->type = REG_BINARY;
        if (text.startsWith(u'(')) {
            const qsizetype n = hexDigits(text.sliced(1));
            if (n == 0 || n > 8 || !text.sliced(1 + n).startsWith(u')'))
                return fail(number, QStringLiteral("hex(N): needs 1 to 8 hexadecimal digits"));
            op->type = hexNumber(text.sliced(1, n));
            text = text.sliced(n + 2);
        }
        if (!text.startsWith(u':'))
            return fail(number, QStringLiteral("a ':' must follow hex"));
        QByteArray bytes;
        if (!parseHexList(text.sliced(1), number, &bytes))
            return false;
        if (isTextType(op->type)) {
            QString reason;
            if (!textData(bytes, &op->data, &reason))
                return fail(number, reason);
        } else {
            op->data = std::move(bytes);
        }
        return handOn(*op);
    }

    enum class Piece { Done, GoesOn, Failed };

    // "xx,xx,...", continued on the next lines after a comma and a '\'. Blank lines and ';'
    // comment lines inside are skipped; the end of the file ends the list.
    bool parseHexList(QStringView piece, int number, QByteArray *out)
    {
        const int first = number;
        for (bool start = true;; start = false) {
            switch (parseHexPiece(piece, number, start, out)) {
            case Piece::Failed:
                return false;
            case Piece::Done:
                return true;
            case Piece::GoesOn:
                break;
            }
            switch (nextHexPiece(first, &piece, &number)) {
            case Piece::Failed:
                return false;
            case Piece::Done:
                return true;
            case Piece::GoesOn:
                break;
            }
        }
    }

    // One line's part of a hex list: its bytes, then nothing, a ';' comment or the '\' that
    // continues the list (after a comma, or alone as the first part).
    Piece parseHexPiece(QStringView piece, int number, bool first, QByteArray *out)
    {
        bool afterComma = false;
        qsizetype i = 0;
        while (i < piece.size() && hexDigit(piece[i]) >= 0) {
            if (!appendHexByte(piece, &i, number, out))
                return Piece::Failed;
            afterComma = i < piece.size() && piece[i] == u',';
            if (afterComma)
                ++i;
        }
        const QStringView rest = piece.sliced(i);
        if (rest.startsWith(u','))
            return failPiece(number, first && i == 0
                                         ? QStringLiteral("a hex list starts with a comma")
                                         : QStringLiteral("a comma without a byte before it"));
        const QStringView tail = skipSpace(rest);
        if (tail.isEmpty() || tail[0] == u';')
            return Piece::Done;
        if (tail[0] != u'\\') {
            const bool spaced = tail.size() < rest.size();
            return failPiece(
                number, spaced && (hexDigit(tail[0]) >= 0 || tail[0] == u',')
                            ? QStringLiteral("white space inside a hex list")
                            : QStringLiteral("\"%1\" is not a hexadecimal byte").arg(token(tail)));
        }
        if (!afterComma && !(first && i == 0))
            return failPiece(
                number, QStringLiteral("a '\\' that continues a hex list must follow a comma"));
        if (!endsCleanly(tail.sliced(1)))
            return failPiece(number, QStringLiteral("unexpected text after the '\\' that "
                                                    "continues the line"));
        return Piece::GoesOn;
    }

    // The byte at piece[*i] (1 or 2 digits and then a delimiter); *i ends after it.
    bool appendHexByte(QStringView piece, qsizetype *i, int number, QByteArray *out)
    {
        const qsizetype n = hexDigits(piece.sliced(*i));
        if (n > 2 || (*i + n < piece.size() && !isDelimiter(piece[*i + n])))
            return fail(
                number,
                QStringLiteral("\"%1\" is not a hexadecimal byte").arg(token(piece.sliced(*i))));
        if (out->size() >= modRegFormat::kMaxValueBytes)
            return fail(number, QStringLiteral("the value is larger than %1 MiB")
                                    .arg(modRegFormat::kMaxValueBytes >> 20));
        out->append(char(hexNumber(piece.sliced(*i, n))));
        *i += n;
        return true;
    }

    // The next line that is neither blank nor a ';' comment, which must go on with the list
    // begun on line first; Done at the end of the file.
    Piece nextHexPiece(int first, QStringView *piece, int *number)
    {
        QStringView next;
        do {
            const clsRegLineSource::Result r = this->next(&m_strLine);
            if (r != clsRegLineSource::Result::Line)
                return r == clsRegLineSource::Result::End ? Piece::Done : Piece::Failed;
            next = skipSpace(m_strLine);
        } while (next.isEmpty() || next[0] == u';');
        *number = m_source.LineNumber();
        if (hexDigit(next[0]) < 0)
            return failPiece(*number, QStringLiteral("line %1 ends with '\\' but this line does "
                                                     "not go on with its hex bytes")
                                          .arg(first));
        *piece = next;
        return Piece::GoesOn;
    }

    Piece failPiece(int line, const QString &reason)
    {
        fail(line, reason);
        return Piece::Failed;
    }

    // Text data of a hex(1), hex(2) or hex(7) value as the store keeps it: UTF-8 bytes.
    bool textData(const QByteArray &bytes, QByteArray *out, QString *reason) const
    {
        if (!m_bUnicode) {
            *out = QByteArrayView(bytes).isValidUtf8() ? bytes : decodeWindows1252(bytes).toUtf8();
            return true;
        }
        QString text;
        if (!modRegFormat::FromUtf16Le(bytes, &text)) {
            *reason = bytes.size() % 2 != 0
                          ? QStringLiteral("UTF-16 text data have an odd number of bytes")
                          : QStringLiteral("the data are not valid UTF-16 text");
            return false;
        }
        *out = text.toUtf8();
        return true;
    }

    clsRegLineSource &m_source;
    const clsRegParser::Sink &m_sink;
    clsRegParseError *m_error;
    bool m_bUnicode = true;
    bool m_bHaveKey = false;
    bool m_bDeleted = false;
    QString m_strLine; // the continuation line being read
};

} // namespace

bool clsRegParser::Parse(clsRegLineSource &source, bool bHeaderOptional, const Sink &sink,
                         clsRegParseError *error)
{
    *error = {};
    clsReader reader(source, sink, error);
    return reader.Run(bHeaderOptional);
}

bool clsRegParser::ParseText(const QByteArray &bytes, bool bHeaderOptional,
                             QList<clsRegOperation> *operations, clsRegParseError *error)
{
    qsizetype mark = 0;
    clsRegLineSource::Encoding encoding = clsRegLineSource::Detect(bytes, &mark);
    for (;;) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        buffer.seek(mark);
        clsRegLineSource source(&buffer, encoding);
        operations->clear();
        const Sink keep = [&](const clsRegOperation &op) {
            operations->append(op);
            return true;
        };
        if (Parse(source, bHeaderOptional, keep, error))
            return true;
        if (!error->notUtf8 || encoding != clsRegLineSource::Encoding::Utf8)
            return false;
        encoding = clsRegLineSource::Encoding::Windows1252;
    }
}
