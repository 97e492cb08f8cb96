#pragma once

#include <functional>

#include <QList>
#include <QString>

// A streaming XML writer with the settings files' fixed layout: one tab per nesting level, CR LF
// after every line, an element's text between its tags, an empty element as "<name/>". It writes
// no declaration. Characters that XML cannot carry are not written; the first is remembered.
// A settings file has hundreds of thousands of elements: the writer fills one buffer that it
// grows itself, checking room once per piece rather than once per character. Measured with
// bench_Serializer at 10,000 providers, appending each piece to a QString instead makes the
// export 24% slower.
class clsXmlWriter
{
public:
    struct Attribute
    {
        QString name;
        QString value;
    };

    // From now on the output goes to sink in pieces of some ten thousand characters (never
    // ending inside a surrogate pair) instead of piling up; TakeOutput then passes the rest and
    // returns "". A file export needs the bytes only, not the whole text.
    using Sink = std::function<void(QStringView)>;
    void SetSink(Sink sink) { m_fnSink = std::move(sink); }
    // Room for about this many characters made at once, for text that is not passed to a sink.
    void Reserve(qsizetype size);

    // Text written as it is (the declaration line).
    void Raw(QStringView text);
    void StartElement(const QString &strName, const QList<Attribute> &attributes = {})
    {
        StartElement(strName, attributes.constData(), attributes.size());
    }
    void StartElement(const QString &strName, const Attribute *attributes, qsizetype count);
    // A whole value element, VT="8" in its start tag for a string; without text it is written as
    // "<name/>". A settings file is mostly these, with a few names over and over: the caller
    // checks each name once with IsXmlName, and a name that is none with CheckName.
    void ValueElement(const QString &strName, bool bString, QStringView text);
    // Whether the name may stand as an element name (as the reader takes names).
    static bool IsXmlName(const QString &strName);
    // IsXmlName; the first name that is none is remembered.
    bool CheckName(const QString &strName);
    void EndElement(const QString &strName);

    int Depth() const { return m_lDepth; }
    // The first character that could not be written (0 when none), as a code point.
    char32_t InvalidCharacter() const { return m_cInvalid; }
    // Whether some element name was no XML name (the empty name included), and the first one.
    bool HasInvalidName() const { return m_bInvalidName; }
    const QString &InvalidName() const { return m_strInvalidName; }
    QString TakeOutput();

private:
    // Room for count more characters; the returned cursor is handed back to Commit.
    char16_t *Room(qsizetype count)
    {
        if (m_pBuffer && m_strOut.size() - m_lUsed >= count)
            return m_pBuffer + m_lUsed;
        return Grow(count);
    }
    char16_t *Grow(qsizetype count);
    void Commit(const char16_t *cursor) { m_lUsed = cursor - m_pBuffer; }
    // At the end of every public write: a full buffer goes to the sink.
    void Pass()
    {
        if (m_fnSink && m_lUsed >= kPieceSize)
            PassToSink(false);
    }
    void PassToSink(bool bAll);
    void OpenStartTag(const QString &strName);
    // "<name" (and VT="8" for a string) after whatever the line before still needs, with room
    // for extra more characters; the cursor is not yet committed.
    char16_t *BeginTag(const QString &strName, bool bString, qsizetype extra);
    void AppendEscaped(QStringView text, bool bAttribute);

    static constexpr qsizetype kPieceSize = 16 * 1024; // fits the processor's nearest caches

    Sink m_fnSink;
    QString m_strOut;              // its size is the buffer's; m_lUsed characters are written
    char16_t *m_pBuffer = nullptr; // m_strOut's characters, valid until it grows
    qsizetype m_lUsed = 0;
    int m_lDepth = 0;
    bool m_bStartOpen = false; // "<name ..." written, its ">" not yet
    char32_t m_cInvalid = 0;
    bool m_bInvalidName = false;
    QString m_strInvalidName;
};
