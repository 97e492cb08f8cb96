#pragma once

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

    // True when the document (UTF-8, whatever it declares) was read to its end.
    bool Read(ObjectRef &TargetObject, const QByteArray &utf8, const ObjectRef &TargetNodes,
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
    QByteArrayView m_document; // during the parse: what the parser is given
    QString m_strElementText;  // the pieces of the element's text so far
    bool m_bHasText = false;   // more than spaces: the text is assigned
    QString m_strError;
};
