/*
 * Turns a type name and a text from the command line into the type number and the bytes the store
 * keeps. Parse picks the reader by the lower-cased type name: text, integers, or lists of
 * hexadecimal bytes. Strings end up as UTF-8 by either route, so a value means the same whether it
 * was typed as text or given as UTF-16 bytes.
 */
#include "modValueArgs.h"

#include <QStringList>

#include "clsRegKey.h"
#include "modRegFormat.h"

namespace {

bool parseNumber(const QString &text, quint64 max, quint64 *value)
{
    bool ok = false;
    // The base is set explicitly, so a leading zero does not mean octal: "010" is 10 and "0x10" is
    // 16.
    const bool hex = text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive);
    *value = (hex ? text.mid(2) : text).toULongLong(&ok, hex ? 16 : 10);
    // toULongLong takes a sign and white space; a value of the registry has neither.
    return ok && !text.isEmpty() && text[0].isDigit() && *value <= max;
}

// An empty text is a valid value of no bytes, but an empty item is an error, so "01,,02" and "01,"
// are refused. One digit is enough for a byte. After false, data may hold the bytes before the bad
// item.
bool parseBytes(const QString &text, QByteArray *data)
{
    data->clear();
    if (text.isEmpty())
        return true;
    for (const QString &item : text.split(u',')) {
        bool ok = false;
        const uint byte = item.toUInt(&ok, 16);
        if (!ok || item.isEmpty() || item.size() > 2 || !item[0].isLetterOrNumber())
            return false;
        data->append(char(byte));
    }
    return true;
}

bool parseText(const QString &name, const QString &text, quint32 *type, QByteArray *data)
{
    // The pieces are separated by a backslash and a zero as typed, two characters and not a NUL.
    // Each piece gets a terminator and the list one more: a\0b is stored as "a", NUL, "b", NUL,
    // NUL.
    if (name == u"multi_sz") {
        *type = REG_MULTI_SZ;
        data->clear();
        // Splitting an empty text would yield one empty piece and so a second NUL; an empty list
        // is the closing NUL alone.
        if (!text.isEmpty())
            for (const QString &piece : text.split(QLatin1String("\\0")))
                data->append(piece.toUtf8()).append('\0');
        data->append('\0');
        return true;
    }
    *type = name == u"sz" ? REG_SZ : REG_EXPAND_SZ;
    // As an import of the same value stores it: REG_SZ "" as one NUL byte, REG_EXPAND_SZ with
    // its terminator.
    *data = text.toUtf8();
    if (*type == REG_EXPAND_SZ || text.isEmpty())
        data->append('\0');
    return true;
}

bool parseInteger(const QString &name, const QString &text, quint32 *type, QByteArray *data,
                  QString *error)
{
    const bool dword = name == u"dword";
    quint64 value = 0;
    // For a qword the limit excludes nothing, and too large a number fails in the conversion
    // itself. For a dword, 4294967296 is the first one refused.
    if (!parseNumber(text, dword ? 0xFFFFFFFFull : ~0ull, &value)) {
        *error =
            QStringLiteral("\"%1\" is not a %2 (a number from 0 to %3, decimal or 0x...)")
                .arg(text, name,
                     dword ? QStringLiteral("4294967295") : QStringLiteral("18446744073709551615"));
        return false;
    }
    *type = dword ? REG_DWORD : REG_QWORD;
    *data = dword ? modRegFormat::PackDword(quint32(value)) : modRegFormat::PackQword(value);
    return true;
}

bool parseHexType(const QString &typeName, const QString &text, quint32 *type, QByteArray *data,
                  QString *error)
{
    const QString name = typeName.toLower();
    *type = REG_BINARY;
    if (name != u"binary") {
        bool ok = false;
        // Cuts out what stands between "hex(" and ")": "hex(7)" has six characters, so one is
        // taken from position 4. Parse has checked both ends. "hex()" gives no digits and is
        // refused, and eight digits are the most that fit 32 bits.
        const QString digits = name.mid(4, name.size() - 5);
        *type = digits.toUInt(&ok, 16);
        if (!ok || digits.isEmpty() || digits.size() > 8 || !digits[0].isLetterOrNumber()) {
            *error = QStringLiteral("%1: N must be 1 to 8 hexadecimal digits").arg(typeName);
            return false;
        }
    }
    if (!parseBytes(text, data)) {
        *error = QStringLiteral("\"%1\" is not a list of bytes (hexadecimal, separated by "
                                "commas: 01,ab,ff)")
                     .arg(text);
        return false;
    }
    // Text types are UTF-16LE bytes here, as in a .reg file, and the store keeps them as UTF-8:
    // the same bytes must mean the same value whether set here or imported.
    if (*type == REG_SZ || *type == REG_EXPAND_SZ || *type == REG_MULTI_SZ) {
        QString decoded;
        // For example, "41,00" with hex(1) is the letter A in UTF-16LE and is kept as the single
        // byte 41. Other types keep their bytes as given.
        if (!modRegFormat::FromUtf16Le(*data, &decoded)) {
            *error = data->size() % 2 != 0
                         ? QStringLiteral("%1: UTF-16 text data have an odd number of bytes")
                               .arg(typeName)
                         : QStringLiteral("%1: the data are not valid UTF-16 text").arg(typeName);
            return false;
        }
        *data = decoded.toUtf8();
    }
    return true;
}

} // namespace

namespace modValueArgs {

// Type names are taken in any case, but errors quote them as typed. Use type and data only after
// true: parseHexType may have set them before it fails.
bool Parse(const QString &typeName, const QString &text, quint32 *type, QByteArray *data,
           QString *error)
{
    const QString name = typeName.toLower();
    if (name == u"sz" || name == u"expand_sz" || name == u"multi_sz")
        return parseText(name, text, type, data);
    if (name == u"dword" || name == u"qword")
        return parseInteger(name, text, type, data, error);
    if (name == u"binary" || (name.startsWith(QLatin1String("hex(")) && name.endsWith(u')')))
        return parseHexType(typeName, text, type, data, error);
    *error = QStringLiteral("unknown type \"%1\" (sz, expand_sz, multi_sz, dword, qword, binary "
                            "or hex(N))")
                 .arg(typeName);
    return false;
}

} // namespace modValueArgs
