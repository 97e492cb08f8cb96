#pragma once

#include <functional>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include "ISerializableObject.h"
#include "ISerializerEvents.h"
#include "Variant.h"

class clsXmlWriter;

// Turns an object graph that describes itself (ISerializableObject) into an XML document and
// back, and reads and writes such documents as files in Shift_JIS, UTF-16 or UTF-8.
// One serializer serves one call at a time; events are raised from inside that call.
class clsNodesSerializer
{
public:
    // Limits that keep hostile documents from costing unbounded time or memory; real settings
    // files stay far below them (a file with 10,000 providers has about 6.5 MB and depth 4).
    // Re-joining text pieces is what a read of many lines costs: its bound is reached in well
    // under a second. An export refuses what a read would refuse.
    static constexpr qint64 kMaxDocumentBytes = 64 * 1024 * 1024; // file size, UTF-8 bytes
    static constexpr int kMaxDepth = 1000;                        // element nesting
    static constexpr qint64 kMaxElementText = 1024 * 1024;        // characters of one element
    static constexpr qint64 kMaxJoinedText = 1024 * 1024 * 1024;  // characters re-joined per read
    // Re-joining text the read did not join itself goes over it several times (line ends,
    // numbers); it counts for so many characters each, which bounds it at 16 M.
    static constexpr qint64 kSlowJoinWeight = 64;

    clsNodesSerializer();
    ~clsNodesSerializer();
    clsNodesSerializer(const clsNodesSerializer &) = delete;
    clsNodesSerializer &operator=(const clsNodesSerializer &) = delete;

    Variant Tag() const { return m_vTag; }
    void SetTag(const Variant &vTag) { m_vTag = vTag; }
    // The collection method that returns an existing item by its 1-based index.
    QString CollectionItemMethod() const { return m_strItemMethod; }
    void SetCollectionItemMethod(const QString &s) { m_strItemMethod = s; }
    // Methods called without arguments to add a new item; the second is tried when the first fails.
    QString CollectionAddMethod() const { return m_strAddMethod; }
    void SetCollectionAddMethod(const QString &s) { m_strAddMethod = s; }
    QString CollectionAddNewMethod() const { return m_strAddNewMethod; }
    void SetCollectionAddNewMethod(const QString &s) { m_strAddNewMethod = s; }
    // Semicolon delimited list of properties to ignore when serializing; spaces are dropped.
    QString IgnoreList() const { return m_strIgnoreList; }
    void SetIgnoreList(const QString &s);
    // Properties always read as object references; spaces are dropped.
    QString ObjectList() const { return m_strObjectList; }
    void SetObjectList(const QString &s);
    bool Unicode() const { return m_bUnicode; }
    void SetUnicode(bool b) { m_bUnicode = b; }
    bool UTF8() const { return m_bUTF8; }
    void SetUTF8(bool b) { m_bUTF8 = b; }

    void SetEventSink(ISerializerEvents *sink); // not owned; nullptr = no handlers

    bool Serialize(const ObjectRef &SourceObject, QString &sXML);
    // True when the document was read to its end; what was read before a failure stays assigned.
    bool Deserialize(ObjectRef &TargetObject, const QString &sXML,
                     const ObjectRef &TargetNodes = {});
    // Atomic: a failed export leaves the earlier file as it was.
    bool SerializeFile(const ObjectRef &SourceObject, const QString &sXMLFile);
    // Reads the whole file, never writes it.
    bool DeserializeFile(ObjectRef &TargetObject, const QString &sXMLFile,
                         const ObjectRef &TargetNodes = {});

    // Objects kept out of every document, by identity, until cleared.
    void AddIgnoreObject(const ObjectRef &oObj);
    void ClearIgnoreObject();

    // Why the last operation failed, a few words for the user; "" after success.
    QString LastError() const { return m_strLastError; }

private:
    enum class CallKind { PropertyGet, Method };

    // Writing
    // With a sink, the text goes there in pieces and sXML stays empty.
    bool SerializeText(const ObjectRef &SourceObject, QString &sXML, const QString &strDeclaration,
                       const std::function<void(QStringView)> &sink = {});
    void SerializeObject(const ObjectRef &object, qint32 index, const QString &strProperty);
    void SerializeMembers(const ObjectRef &object);
    void SerializeNodeSiblings(const ObjectRef &firstNode, qint32 index);
    // value holds what was read only when true is returned.
    bool CanBeReadBack(const QString &strName, const Variant &value);
    void CountRejoinedText(const QString &strName, bool bString, const Variant &value);
    bool ReadValue(const ObjectRef &object, const QString &strName, Variant &value);
    bool ReadValue(const ObjectRef &object, const MemberDescription &member, Variant &value);
    bool CallForObject(const ObjectRef &object, const QString &strName, ObjectRef &result,
                       CallKind kind, const Variant *argument = nullptr);
    bool IsIgnoredObject(const ObjectRef &object) const;
    static QString ValueToText(const Variant &value);
    void WriteValueElement(const QString &strName, bool bString, const Variant &value);
    // Whether a property name is in IgnoreList and in ObjectList.
    struct NameFlagsEntry
    {
        bool bIgnored;
        bool bObject;
    };
    NameFlagsEntry NameFlags(const QString &strName) const;
    // What a member list asks of the writer, in member order: the entries that are written and
    // how. Kept for the last list seen: the objects of one type share one list, and a
    // collection's items come one after another.
    struct MemberStep
    {
        enum class Action : quint8 { Items, Object, Value };
        qsizetype index; // into the member list
        Action action;
    };
    QList<MemberStep> MemberSteps(const QList<MemberDescription> &members);

    // Reading
    bool DeserializeUtf8(ObjectRef &TargetObject, const QByteArray &utf8,
                         const ObjectRef &TargetNodes);
    static void ElementStartHandler(void *userData, const char *name, const char **atts);
    static void ElementEndHandler(void *userData, const char *name);
    static void TextHandler(void *userData, const char *s, int len);
    static void EntityDeclHandler(void *userData, const char *entityName, int isParameterEntity,
                                  const char *value, int valueLength, const char *base,
                                  const char *systemId, const char *publicId,
                                  const char *notationName);
    void OnElementStart(const char *name, const char **atts);
    void OnElementEnd(const char *name);
    void OnText(const char *s, int len);
    void GiveUp(const QString &strWhy);
    ObjectRef Top() const;
    const QString &InternName(const char *name);
    ObjectRef FindElementObject(const QString &strName, const QString &strType,
                                const QString &strIndex, const QString &strProperty);
    ObjectRef RequestObject(const QString &strTypeName);
    bool AssignValue(const ObjectRef &object, const QString &strName, Variant &value);
    bool AssignObject(const ObjectRef &object, const QString &strName, ObjectRef &value);

    // Files
    bool ReadWholeFile(const QString &strPath, QByteArray &bytes);
    bool ReadShiftJisText(const QByteArray &bytes, QString &strText);
    static QString DetectEncoding(const QByteArray &bytes);

    // The handlers, or handlers that leave everything as it is.
    ISerializerEvents *Events() const { return m_pEvents ? m_pEvents : &s_noEvents; }
    static ISerializerEvents s_noEvents;

    Variant m_vTag;
    QString m_strItemMethod = QStringLiteral("Item");
    QString m_strAddMethod = QStringLiteral("Add");
    QString m_strAddNewMethod = QStringLiteral("AddNew");
    QString m_strIgnoreList = QStringLiteral(
        "_ObjectDefault;Index;Root;Parent;Child;Children;Next;FirstSibling;LastSibling;FullPath;");
    QString m_strObjectList = QStringLiteral("Tag");
    bool m_bUnicode = false;
    bool m_bUTF8 = false;
    QList<ObjectRef> m_colIgnoreObjects;
    ISerializerEvents *m_pEvents = nullptr;
    QString m_strLastError;

    // State of one Serialize call
    clsXmlWriter *m_pWriter = nullptr;
    const std::type_info *m_pPlainType = nullptr; // the last type found to be no node (tree)
    qint64 m_lRejoinedText = 0; // what reading the document back would re-join so far
    QString m_strWriteError;
    mutable QHash<QString, NameFlagsEntry> m_mapNameFlags;
    QList<MemberDescription> m_colStepsMembers;
    QList<MemberStep> m_colMemberSteps;
    qsizetype m_lLastDocumentSize = 0;

    // State of one Deserialize call
    void *m_pParser = nullptr;
    QList<ObjectRef> m_colStack;
    QString m_strCurrentType;
    qint32 m_lLevel = 0;
    qint32 m_lObjectLevel = 0;
    QString m_strElement;
    qint32 m_lTextCount = 0;
    qint32 m_lVT = 0;
    bool m_bAbort = false;
    qint64 m_lElementText = 0;
    QString m_strElementText; // the pieces of the element's text so far
    QString m_strLastJoined;  // the element's text as last joined, line ends made CR LF
    bool m_bTextStarted = false;
    bool m_bTextAssigned = false;
    qint64 m_lJoinedText = 0;
    QString m_strReadError;
    std::unordered_map<std::string, QString> m_mapNames;
};
