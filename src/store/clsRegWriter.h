#pragma once

#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "modRegFormat.h"

class QIODevice;

// Writes .reg text to a device in pieces, in either format, as a walk of the store hands out
// keys and values; holds one piece at a time. Each call returns a Win32 code: 0, 29 when the
// device refused the bytes, 87 for a name or text the format cannot hold, 1015 for a key more
// than one level below the last (a store row whose parent is missing).
class clsRegWriter
{
public:
    // The header; depth 0 of the walk is the key named displayPath ("HKEY_CLASSES_ROOT\x").
    clsRegWriter(QIODevice *out, modRegFormat::Format format, const QString &displayPath);

    qint32 Key(int depth, QByteArrayView storedName, QString *reason);
    qint32 Value(QByteArrayView storedName, quint32 type, QByteArrayView data, QString *reason);
    // Writes what is left; the text is complete only when this returns 0.
    qint32 Finish(QString *reason);

    // One value as .reg lines (each ending with "\n", hex wrapped as format wraps it).
    static bool FormatValue(const QString &name, quint32 type, const QByteArray &data,
                            modRegFormat::Format format, QString *out, QString *reason);

private:
    qint32 flush(bool always, QString *reason);
    QString currentPath() const;

    QIODevice *m_out;
    modRegFormat::Format m_eFormat;
    QByteArray m_buffer;           // UTF-8 text not yet written
    QByteArray m_path;             // UTF-8 path of the key being written
    std::vector<qsizetype> m_ends; // where each level of the path ends in m_path
    bool m_bOpen = false;
    bool m_bMarkWritten = false;
    QByteArray m_converted; // the piece in the Windows format
    QByteArray m_name;      // a stored name that was not UTF-8, as written
};
