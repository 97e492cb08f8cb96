#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QString>

class clsRegLineSource;

// One change a .reg file asks for; key paths are below the root, as the file writes them.
struct clsRegOperation
{
    enum Kind { OpenKey, DeleteKey, SetValue, DeleteValue };
    Kind kind = OpenKey;
    int line = 0;
    QString key; // OpenKey, DeleteKey
    QString name;
    quint32 type = 0;
    QByteArray data; // as the store keeps it: text types in UTF-8
};

// Why a text was refused: the line, the reason; NotUtf8 when a REGEDIT4 text turned out not to
// be UTF-8 and should be read again in its code page; line 0 when the sink stopped the parse.
struct clsRegParseError
{
    int line = 0;
    QString reason;
    bool notUtf8 = false;
};

// Turns .reg text into operations, line by line, by the grammar Windows' regedit reads, and
// touches no store. A line regedit would skip as invalid refuses the whole text (with its
// number); lines regedit ignores (comments, blank lines) are ignored.
class clsRegParser
{
public:
    using Sink = std::function<bool(const clsRegOperation &)>;

    // Hands each operation to sink as soon as it is complete, so no more than a line and a value
    // are held. With bHeaderOptional the header may be left out (the text is then Version 5.00).
    static bool Parse(clsRegLineSource &source, bool bHeaderOptional, const Sink &sink,
                      clsRegParseError *error);
    // The same for a whole text in memory, in any encoding a file may have.
    static bool ParseText(const QByteArray &bytes, bool bHeaderOptional,
                          QList<clsRegOperation> *operations, clsRegParseError *error);
};
