#pragma once

#include <QByteArray>
#include <QString>

#include "modRegFormat.h"

class QIODevice;

// Reads and writes the text format of regedit and `reg export` ("Windows Registry Editor
// Version 5.00" in UTF-16LE or UTF-8, and "REGEDIT4") against the settings store: the parser
// turns the text into operations, this class applies them in one transaction.
class clsRegFile
{
public:
    // Merges .reg text into the store, all of it in one transaction or nothing. On failure
    // *error says why, with the line number for a malformed line. With headerOptional the first
    // line may be a key instead of the header; the text is then read as Version 5.00.
    static bool Import(const QByteArray &bytes, QString *error, bool headerOptional = false);
    // The same read from in as it is applied, a line at a time. A REGEDIT4 file that is not
    // UTF-8 is read again from the start, so in must be able to seek back (a file, a buffer).
    static bool Import(QIODevice *in, QString *error, bool headerOptional = false);
    // .reg text of the key and everything below it, one block per key. keyPath is
    // "HKEY_CLASSES_ROOT", "HKEY_CLASSES_ROOT\CLSID", "HKCR\CLSID", ...
    static bool Export(const QString &keyPath, QByteArray *text, QString *error,
                       modRegFormat::Format format = modRegFormat::Format::Utf8);
    // The same text written to out as it is read from the store, in pieces; on failure some
    // of it may have been written.
    static bool Export(const QString &keyPath, QIODevice *out, QString *error,
                       modRegFormat::Format format = modRegFormat::Format::Utf8);
    // Removes the key with its whole subtree.
    static bool Delete(const QString &keyPath, QString *error);
    // "HKEY_CLASSES_ROOT\a\b" or "HKCR\a\b" -> "a\b" (the root itself -> ""); other roots fail.
    static bool ParseKeyPath(const QString &keyPath, QString *subPath, QString *error);

    // The values of the key as .reg text: its [KEY] line and a line per value; with name, that
    // value's line alone; with bSubkeys, the full path of each direct subkey, one a line.
    static bool Query(const QString &keyPath, const QString *name, bool bSubkeys, QString *text,
                      QString *error);
    // One value, creating the key (and the keys above it) when missing.
    static bool SetValue(const QString &keyPath, const QString &name, quint32 type,
                         const QByteArray &data, QString *error);
    static bool DeleteValue(const QString &keyPath, const QString &name, QString *error);
};
