#pragma once

#include <functional>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include "ISerializableObject.h"
#include "ISerializerEvents.h"
#include "Variant.h"
#include "clsDocumentReader.h"

// Turns an object graph that describes itself (ISerializableObject) into an XML document and
// back, and reads and writes such documents as files in Shift_JIS, UTF-16 or UTF-8.
// One serializer serves one call at a time; events are raised from inside that call.
class clsNodesSerializer
{
public:
    // Limits that keep hostile documents from costing unbounded time or memory; real settings
    // files stay far below them (a file with 10,000 providers has about 6.5 MB and depth 4).
    // An export refuses what a read would refuse.
    static constexpr qint64 kMaxDocumentBytes = 64 * 1024 * 1024; // file size, UTF-8 bytes
    static constexpr int kMaxDepth = 1000;                        // element nesting
    static constexpr qint64 kMaxElementText = 1024 * 1024;        // characters of one element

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

    // Every operation that can fail puts the reason, a few words for the user, in *error.
    bool Serialize(const ObjectRef &SourceObject, QString &sXML, QString *error = nullptr);
    // True when the document was read to its end; what was read before a failure stays assigned.
    bool Deserialize(ObjectRef &TargetObject, const QString &sXML,
                     const ObjectRef &TargetNodes = {}, QString *error = nullptr);
    // Atomic: a failed export leaves the earlier file as it was. A file replaced keeps its
    // owner, group and mode.
    bool SerializeFile(const ObjectRef &SourceObject, const QString &sXMLFile,
                       QString *error = nullptr);
    // Reads the file in pieces, never holding it whole, and never writes it.
    bool DeserializeFile(ObjectRef &TargetObject, const QString &sXMLFile,
                         const ObjectRef &TargetNodes = {}, QString *error = nullptr);

    // Objects kept out of every document, by identity, until cleared.
    void AddIgnoreObject(const ObjectRef &oObj);
    void ClearIgnoreObject();

private:
    bool SerializeText(const ObjectRef &SourceObject, QString &sXML, bool bUnicode, bool bUtf8,
                       const std::function<void(QStringView)> &sink, QString *error);
    bool ReadPieces(ObjectRef &TargetObject, const clsDocumentReader::PieceSource &source,
                    const ObjectRef &TargetNodes, QString *error);
    // The handlers, or handlers that leave everything as it is.
    ISerializerEvents &Events() const;
    bool Busy(QString *error) const; // an event handler may not start a second document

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
    bool m_bBusy = false;
    // The size of the last text made whole in memory: the next one starts with that much room.
    // Measured with bench_Serializer at 10,000 providers (best of 9, six runs side by side),
    // growing the 13 MB text from nothing makes its "text ms" about twice as long, mostly in
    // the kernel handing out fresh pages.
    qsizetype m_lLastTextSize = 0;
};
