#pragma once

#include <functional>

#include <QList>
#include <QString>
#include <QStringView>

// A streaming XML writer with the settings files' fixed layout: one tab per nesting level, CR LF
// after every line, an element's text between its tags, an empty element as "<name/>". It writes
// no declaration. Characters that XML cannot carry are not written; the first is remembered.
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
    // returns "".
    using Sink = std::function<void(QStringView)>;
    void SetSink(Sink sink) { m_fnSink = std::move(sink); }
    // Characters written so far, passed to the sink or not.
    qsizetype Length() const { return m_lPassed + m_strOut.size(); }

    // Text written as it is (the declaration line).
    void Raw(QStringView text);
    void StartElement(const QString &strName, const QList<Attribute> &attributes = {});
    // A whole value element, VT="8" in its start tag for a string; without text it is written as
    // "<name/>".
    void ValueElement(const QString &strName, bool bString, QStringView text);
    void EndElement(const QString &strName);

    int Depth() const { return m_lDepth; }
    // The first character that could not be written (0 when none), as a code point.
    char32_t InvalidCharacter() const { return m_cInvalid; }
    // Whether some element name was no XML name (the empty name included), and the first one.
    bool HasInvalidName() const { return m_bInvalidName; }
    const QString &InvalidName() const { return m_strInvalidName; }
    QString TakeOutput();

private:
    // ">" and the line end of a start tag still open, then the indent and "<name".
    void BeginTag(const QString &strName);
    void CheckName(const QString &strName);
    void AppendEscaped(QStringView text, bool bAttribute);
    void Indent(int depth);
    void Pass(bool bAll = false); // a full piece (or, with bAll, everything) goes to the sink

    static constexpr qsizetype kPieceSize = 16 * 1024;

    Sink m_fnSink;
    qsizetype m_lPassed = 0;
    QString m_strOut;
    int m_lDepth = 0;
    bool m_bStartOpen = false; // "<name ..." written, its ">" not yet
    char32_t m_cInvalid = 0;
    bool m_bInvalidName = false;
    QString m_strInvalidName;
};
