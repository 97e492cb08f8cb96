#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "ISerializableObject.h"
#include "ISerializerEvents.h"
#include "clsXmlWriter.h"

// The writing half of the serializer: walks an object graph that describes itself into one XML
// document. One writer makes one document; a document that could not be read back is no document.
class clsDocumentWriter
{
public:
    // The lists are the serializer's (semicolon delimited, spaces dropped); nothing is owned.
    clsDocumentWriter(const QString &strIgnoreList, const QString &strObjectList,
                      const QList<ObjectRef> &colIgnoreObjects, ISerializerEvents &events);

    // The declaration, then SourceObject's element. With a sink the text goes there in pieces
    // and sXML stays empty; without one, room for lExpected characters is made first.
    bool Write(const ObjectRef &SourceObject, const QString &strDeclaration, QString &sXML,
               clsXmlWriter::Sink sink, qsizetype lExpected, QString *error);

private:
    void SerializeObject(const ObjectRef &object, qint32 index, const QString &strProperty);
    void SerializeMembers(const ObjectRef &object);
    void SerializeNodeSiblings(const ObjectRef &firstNode, qint32 index);
    void WriteValue(const QString &strName, bool bString, const Variant &value);
    bool ReadObject(const ObjectRef &object, const QString &strName, ObjectRef &result);
    bool IsIgnoredObject(const ObjectRef &object) const;
    void Fail(const QString &strWhy); // the first reason is the one reported

    // Whether a property name is in IgnoreList and in ObjectList; objects of one type repeat
    // the same names, so each is looked up in the lists once per document.
    struct NameFlags
    {
        bool bIgnored;
        bool bObject;
    };
    NameFlags FlagsOf(const QString &strName);
    // What a member list asks of the writer, in member order: the entries that are written and
    // how. Kept for the last list seen, which is compared by value: the objects of one type
    // share one list, and a collection's items come one after another. Working the steps out
    // for every object makes an export of 10,000 providers 42% slower (bench_Serializer).
    struct MemberStep
    {
        enum class Action : quint8 { Items, Object, Value };
        qsizetype index; // into the member list
        Action action;
        bool bValidName; // checked once per list: a document repeats a few names throughout
    };
    QList<MemberStep> StepsFor(const QList<MemberDescription> &members);

    const QString &m_strIgnoreList;
    const QString &m_strObjectList;
    const QList<ObjectRef> &m_colIgnoreObjects;
    ISerializerEvents &m_events;

    clsXmlWriter m_writer;
    QString m_strError;
    QHash<QString, NameFlags> m_mapNameFlags;
    QList<MemberDescription> m_colStepsMembers;
    QList<MemberStep> m_colSteps;
};
