/*
 * Checks and strips the root of registry key paths, puts it back for display, and converts numbers
 * and text to and from little-endian bytes. The functions share no state, and byte order is fixed
 * whatever the host's.
 */
#include "modRegFormat.h"

#include <QtEndian>

namespace modRegFormat {

bool SplitKeyPath(const QString &path, bool bAllowShort, QString *subPath, QString *error)
{
    const qsizetype slash = path.indexOf(QLatin1Char('\\'));
    // Without a backslash the whole path is the root, so a bare "HKEY_CLASSES_ROOT" passes and
    // yields an empty subPath.
    const QStringView root = QStringView(path).left(slash < 0 ? path.size() : slash);
    const bool known = root.compare(kRootName, Qt::CaseInsensitive) == 0 ||
                       (bAllowShort && root.compare(kRootShort, Qt::CaseInsensitive) == 0);
    if (!known) {
        // HKCR can only get here when bAllowShort is false, so its message asks for the full name;
        // other HK roots are told they are not kept.
        if (root.startsWith(QLatin1String("HK"), Qt::CaseInsensitive))
            *error = root.compare(kRootShort, Qt::CaseInsensitive) == 0
                         ? QStringLiteral("HKCR: a .reg file names the root in full "
                                          "(HKEY_CLASSES_ROOT)")
                         : QStringLiteral("%1: only keys below HKEY_CLASSES_ROOT are kept in "
                                          "this store")
                               .arg(root);
        else
            *error = QStringLiteral("\"%1\" is not a key path (it must start with "
                                    "HKEY_CLASSES_ROOT\\)")
                         .arg(path);
        return false;
    }
    QString sub = slash < 0 ? QString() : path.mid(slash + 1);
    // A loop, because several may trail: "a\b\\" becomes "a\b".
    while (sub.endsWith(QLatin1Char('\\')))
        sub.chop(1);
    *subPath = sub;
    return true;
}

QString DisplayPath(const QString &subPath)
{
    return subPath.isEmpty() ? kRootName : kRootName + QLatin1Char('\\') + subPath;
}

QByteArray PackDword(quint32 value)
{
    QByteArray out(4, Qt::Uninitialized);
    // Fills all four uninitialized bytes, lowest first: 0x12345678 is stored as 78 56 34 12.
    qToLittleEndian(value, out.data());
    return out;
}

QByteArray PackQword(quint64 value)
{
    QByteArray out(8, Qt::Uninitialized);
    qToLittleEndian(value, out.data());
    return out;
}

quint32 UnpackDword(QByteArrayView data)
{
    return qFromLittleEndian<quint32>(data.data());
}

QByteArray ToUtf16Le(QStringView text)
{
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    // The count is in UTF-16 units, not bytes; no BOM or terminator is added, so "A" gives 41 00.
    qToLittleEndian<char16_t>(text.utf16(), text.size(), out.data());
    return out;
}

bool FromUtf16Le(QByteArrayView bytes, QString *text)
{
    if (bytes.size() % 2 != 0)
        return false;
    QString out(bytes.size() / 2, Qt::Uninitialized);
    qFromLittleEndian<char16_t>(bytes.data(), out.size(), out.data());
    // Checked on a local copy, so *text keeps its old value on failure.
    if (!QStringView(out).isValidUtf16())
        return false;
    *text = out;
    return true;
}

} // namespace modRegFormat
