#pragma once

#include <QList>
#include <QString>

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

    // Text written as it is (the declaration line).
    void Raw(const QString &strText) { m_strOut += strText; }
    void Reserve(qsizetype size) { m_strOut.reserve(size); }
    void StartElement(const QString &strName, const QList<Attribute> &attributes = {});
    // A value element's start: no attributes, or VT="8" for a string.
    void StartValueElement(const QString &strName, bool bString);
    void Text(const QString &strText);
    void EndElement(const QString &strName);

    int Depth() const { return m_lDepth; }
    // The first character that could not be written (0 when none), as a code point.
    char32_t InvalidCharacter() const { return m_cInvalid; }
    // The first element name that is no XML name ("" when none).
    const QString &InvalidName() const { return m_strInvalidName; }
    QString TakeOutput() { return std::move(m_strOut); }

private:
    void OpenStartTag(const QString &strName);
    void AppendEscaped(const QString &strText, bool bAttribute);

    QString m_strOut;
    int m_lDepth = 0;
    bool m_bStartOpen = false; // "<name ..." written, its ">" not yet
    bool m_bAfterText = false;
    char32_t m_cInvalid = 0;
    QString m_strInvalidName;
};
