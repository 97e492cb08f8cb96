#pragma once

#include <functional>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include "ISerializableObject.h"
#include "ISerializerEvents.h"

// The reading half of the serializer: expat's element and text callbacks walking a document
// into the objects they describe. One reader reads one document; what was read before a
// failure stays assigned.
class clsDocumentReader
{
public:
    // The method names are the serializer's; nothing is owned.
    clsDocumentReader(const QString &strItemMethod, const QString &strAddMethod,
                      const QString &strAddNewMethod, ISerializerEvents &events);
    ~clsDocumentReader();
    clsDocumentReader(const clsDocumentReader &) = delete;
    clsDocumentReader &operator=(const clsDocumentReader &) = delete;

    // Puts the document's next piece of UTF-8 into *piece (valid until the next call), an
    // empty one at its end; false, with the reason, when the rest cannot be had.
    using PieceSource = std::function<bool(QByteArrayView *piece, QString *error)>;

    // True when the document (UTF-8, whatever it declares) was read to its end.
    bool Read(ObjectRef &TargetObject, const QByteArray &utf8, const ObjectRef &TargetNodes,
              QString *error);
    // The same for a document given piece by piece, which is never held whole.
    bool Read(ObjectRef &TargetObject, const PieceSource &source, const ObjectRef &TargetNodes,
              QString *error);

private:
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
    void AssignText();
    void GiveUp(const QString &strWhy);
    // The bytes of the document that make the event being reported.
    QByteArrayView EventBytes() const;
    ObjectRef Top() const;
    ObjectRef FindElementObject(const QString &strName, const QString &strType,
                                const QString &strIndex, const QString &strProperty);
    ObjectRef RequestObject(const QString &strTypeName);
    bool AssignValue(const ObjectRef &object, const QString &strName, Variant &value);
    bool AssignObject(const ObjectRef &object, const QString &strName, ObjectRef &value);

    const QString &m_strItemMethod;
    const QString &m_strAddMethod;
    const QString &m_strAddNewMethod;
    ISerializerEvents &m_events;

    void *m_pParser = nullptr;
    QList<ObjectRef> m_colStack;
    QString m_strCurrentType;
    qint32 m_lLevel = 0;
    qint32 m_lObjectLevel = 0;
    QString m_strElement;
    qint32 m_lVT = 0;
    bool m_bAbort = false;
    qint64 m_lElementText = 0;
    QByteArrayView m_document; // the whole document, where the parser keeps no context
    QString m_strElementText;  // the pieces of the element's text so far
    bool m_bHasText = false;   // more than spaces: the text is assigned
    QString m_strError;
};
