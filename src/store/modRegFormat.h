#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The constants of the .reg text format and the few rules the reader, the writer and velreg
// share: headers, the root's names, key paths, limits and the packing of numbers and UTF-16.
namespace modRegFormat {

inline const QString kHeader5 = QStringLiteral("Windows Registry Editor Version 5.00");
inline const QString kHeader4 = QStringLiteral("REGEDIT4");
inline const QString kRootName = QStringLiteral("HKEY_CLASSES_ROOT");
inline const QString kRootShort = QStringLiteral("HKCR");

// Far above any real file, so that a device, a runaway script or a hostile file is refused
// before it can exhaust memory (velconfig caps its documents at the same size).
inline constexpr qsizetype kMaxLineBytes = 64 * 1024 * 1024;
inline constexpr qsizetype kMaxValueBytes = 64 * 1024 * 1024;

// Text of a .reg file as it is written: UTF-8 without BOM, LF (velreg's own) or what Windows'
// regedit writes (UTF-16LE with BOM, CRLF, hex wrapped at its column).
enum class Format { Utf8, Windows };

// "HKEY_CLASSES_ROOT\a\b" -> "a\b" (the root -> ""), trailing backslashes dropped as the
// registry drops them. bAllowShort also takes "HKCR\..." (command lines; a file's key lines
// name the root in full). False with *error for any other root or no key path at all.
bool SplitKeyPath(const QString &path, bool bAllowShort, QString *subPath, QString *error);
// The path as a file names it: "HKEY_CLASSES_ROOT" or "HKEY_CLASSES_ROOT\sub".
QString DisplayPath(const QString &subPath);

// Value data packed as the store keeps them (little-endian).
QByteArray PackDword(quint32 value);
QByteArray PackQword(quint64 value);
quint32 UnpackDword(QByteArrayView data); // data holds 4 bytes
// UTF-16LE bytes of text, and back (false for an odd count or a lone surrogate).
QByteArray ToUtf16Le(QStringView text);
bool FromUtf16Le(QByteArrayView bytes, QString *text);

} // namespace modRegFormat
