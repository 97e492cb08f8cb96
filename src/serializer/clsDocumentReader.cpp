#include "clsDocumentReader.h"

#include <algorithm>
#include <exception>
#include <type_traits>

#include <expat.h>

#include "ISerializableNodes.h"
#include "VelError.h"
#include "clsNodesSerializer.h"
#include "modMemberAccess.h"

static_assert(std::is_same_v<XML_Char, char>, "expat must deliver UTF-8");

using modMemberAccess::CallForObject;
using modMemberAccess::CallKind;

namespace {

// A plain integer of up to 15 digits with an optional sign: most numbers of a settings file,
// converted exactly without the general parser. Measured with bench_Serializer at 10,000
// providers, the general parser alone makes the import 29% slower.
bool parseSimpleInteger(QStringView text, double *value)
{
    qsizetype i = 0;
    const bool negative = !text.isEmpty() && text[0] == u'-';
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+'))
        ++i;
    if (i == text.size() || text.size() - i > 15)
        return false;
    qint64 n = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        n = n * 10 + (c - u'0');
    }
    *value = negative ? -static_cast<double>(n) : static_cast<double>(n);
    return true;
}

bool parseNumber(const QString &text, double *value)
{
    return parseSimpleInteger(text, value) || Variant::ParseNumber(text, value);
}

// The number the text begins with, rounded to a 32-bit integer; 0 when it begins with none.
qint32 leadingNumber(const char *utf8)
{
    const QString text = QString::fromUtf8(utf8);
    qsizetype i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t'))
        ++i;
    qsizetype end = i;
    if (end < text.size() && (text[end] == u'+' || text[end] == u'-'))
        ++end;
    bool digits = false;
    while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') {
        ++end;
        digits = true;
    }
    if (end < text.size() && text[end] == u'.') {
        ++end;
        while (end < text.size() && text[end] >= u'0' && text[end] <= u'9') {
            ++end;
            digits = true;
        }
    }
    double d = 0;
    if (!digits || !parseNumber(text.mid(i, end - i), &d))
        return 0;
    return Variant::RoundToLong(d);
}

bool onlySpaces(const char *s, int len)
{
    for (int i = 0; i < len; ++i)
        if (s[i] != ' ')
            return false;
    return true;
}

QString megabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
}

constexpr qsizetype kPiece = 64 * 1024;

// Whether the parser keeps the bytes of the event it reports (XML_CONTEXT_BYTES), which a
// document given in pieces needs; without, the document is given whole.
bool contextKept()
{
    static const bool kept = [] {
        for (const XML_Feature *f = XML_GetFeatureList(); f->feature != XML_FEATURE_END; ++f)
            if (f->feature == XML_FEATURE_CONTEXT_BYTES)
                return true;
        return false;
    }();
    return kept;
}

} // namespace

clsDocumentReader::clsDocumentReader(const QString &strItemMethod, const QString &strAddMethod,
                                     const QString &strAddNewMethod, ISerializerEvents &events)
    : m_strItemMethod(strItemMethod), m_strAddMethod(strAddMethod),
      m_strAddNewMethod(strAddNewMethod), m_events(events)
{
}

clsDocumentReader::~clsDocumentReader()
{
    if (m_pParser)
        XML_ParserFree(static_cast<XML_Parser>(m_pParser));
}

bool clsDocumentReader::Read(ObjectRef &TargetObject, const QByteArray &utf8,
                             const ObjectRef &TargetNodes, QString *error)
{
    if (utf8.size() > clsNodesSerializer::kMaxDocumentBytes) {
        if (error)
            *error = QStringLiteral("the document is larger than %1")
                         .arg(megabytes(clsNodesSerializer::kMaxDocumentBytes));
        return false;
    }
    // The parser copies what it is given into a buffer of its own: given in pieces, it holds
    // one piece instead of a second copy of the document.
    const bool bWhole = !contextKept();
    if (bWhole)
        m_document = utf8;
    qsizetype lAt = 0;
    return Read(
        TargetObject,
        [&](QByteArrayView *piece, QString *) {
            const qsizetype lSize = bWhole ? utf8.size() : std::min(kPiece, utf8.size() - lAt);
            *piece = QByteArrayView(utf8).sliced(lAt, lSize);
            lAt += lSize;
            return true;
        },
        TargetNodes, error);
}

bool clsDocumentReader::Read(ObjectRef &TargetObject, const PieceSource &source,
                             const ObjectRef &TargetNodes, QString *error)
{
    const auto fail = [error](const QString &strWhy) {
        if (error)
            *error = strWhy;
        return false;
    };
    if (TargetNodes)
        m_colStack.append(TargetNodes);
    m_strCurrentType.clear(); // no element is named ""
    if (TargetObject) {
        try {
            m_strCurrentType = TargetObject->TypeName();
        } catch (const std::exception &) {
        }
    }
    m_colStack.append(TargetObject);

    // The text is already decoded: whatever the declaration names, the bytes are UTF-8.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    if (!parser)
        return fail(QStringLiteral("out of memory"));
    m_pParser = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &ElementStartHandler, &ElementEndHandler);
    XML_SetCharacterDataHandler(parser, &TextHandler);
    // No external entity is ever loaded, and a document that declares entities is refused
    // before any of them can be expanded.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetEntityDeclHandler(parser, &EntityDeclHandler);
    // Without the parser's context the event's bytes are found in the whole document.
    QByteArray joined;
    bool bJoined = false;
    const auto next = [&](QByteArrayView *piece, QString *why) {
        if (contextKept() || !m_document.isEmpty() || bJoined)
            return bJoined ? (*piece = {}, true) : source(piece, why);
        for (QByteArrayView part; source(&part, why);) {
            if (part.isEmpty()) {
                bJoined = true;
                m_document = joined;
                *piece = joined;
                return true;
            }
            joined.append(part);
        }
        return false;
    };
    XML_Status status = XML_STATUS_OK;
    bool bSourceFailed = false;
    qint64 lTotal = 0;
    for (;;) {
        QByteArrayView piece;
        QString strWhy;
        if (!next(&piece, &strWhy)) {
            bSourceFailed = true;
            if (m_strError.isEmpty())
                m_strError = strWhy;
            break;
        }
        lTotal += piece.size();
        if (lTotal > clsNodesSerializer::kMaxDocumentBytes) {
            bSourceFailed = true;
            m_strError = QStringLiteral("the document is larger than %1")
                             .arg(megabytes(clsNodesSerializer::kMaxDocumentBytes));
            break;
        }
        const bool bLast = piece.isEmpty();
        status = XML_Parse(parser, piece.data(), static_cast<int>(piece.size()), bLast);
        if (bLast || status != XML_STATUS_OK)
            break;
    }
    AssignText(); // a document cut off in its text keeps what it held
    if (status != XML_STATUS_OK && m_strError.isEmpty())
        m_strError = QStringLiteral("the document is not well-formed XML: %1 (line %2)")
                         .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser))))
                         .arg(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    m_pParser = nullptr;
    m_document = {};
    m_colStack.clear();
    if (status == XML_STATUS_OK && !bSourceFailed && !m_bAbort)
        return true;
    return fail(m_strError);
}

void clsDocumentReader::ElementStartHandler(void *userData, const char *name, const char **atts)
{
    static_cast<clsDocumentReader *>(userData)->OnElementStart(name, atts);
}

void clsDocumentReader::ElementEndHandler(void *userData, const char *name)
{
    static_cast<clsDocumentReader *>(userData)->OnElementEnd(name);
}

void clsDocumentReader::TextHandler(void *userData, const char *s, int len)
{
    static_cast<clsDocumentReader *>(userData)->OnText(s, len);
}

void clsDocumentReader::EntityDeclHandler(void *userData, const char *, int, const char *, int,
                                          const char *, const char *, const char *, const char *)
{
    static_cast<clsDocumentReader *>(userData)->GiveUp(
        QStringLiteral("the document declares entities, which a settings file never does"));
}

void clsDocumentReader::GiveUp(const QString &strWhy)
{
    m_bAbort = true;
    if (m_strError.isEmpty())
        m_strError = strWhy;
    if (m_pParser)
        XML_StopParser(static_cast<XML_Parser>(m_pParser), XML_FALSE);
}

QByteArrayView clsDocumentReader::EventBytes() const
{
    auto parser = static_cast<XML_Parser>(m_pParser);
    const int count = XML_GetCurrentByteCount(parser);
    if (count <= 0)
        return {};
    int offset = 0;
    int size = 0;
    if (const char *buffer = XML_GetInputContext(parser, &offset, &size))
        return offset >= 0 && offset + count <= size ? QByteArrayView(buffer + offset, count)
                                                     : QByteArrayView();
    const XML_Index at = XML_GetCurrentByteIndex(parser);
    return at >= 0 && at + count <= m_document.size() ? m_document.sliced(at, count)
                                                      : QByteArrayView();
}

ObjectRef clsDocumentReader::Top() const
{
    return m_colStack.isEmpty() ? ObjectRef() : m_colStack.constLast();
}

void clsDocumentReader::OnElementStart(const char *name, const char **atts)
{
    if (m_bAbort)
        return;
    AssignText();
    if (m_lLevel >= clsNodesSerializer::kMaxDepth) {
        GiveUp(QStringLiteral("the document is nested more than %1 levels deep")
                   .arg(clsNodesSerializer::kMaxDepth));
        return;
    }
    ++m_lLevel;
    m_lVT = 0;
    m_lElementText = 0;
    const QString strName = QString::fromUtf8(name);
    m_strElement = strName;
    try {
        // A node element inside a node element is never the current object's own element.
        if (strName.contains(QLatin1StringView("INode"), Qt::CaseInsensitive))
            m_strCurrentType.clear();

        bool bObject = false;
        QString strType, strNodeName, strIndex, strProperty;
        for (const char **a = atts; a[0]; a += 2) {
            const char *attr = a[0];
            if (qstrcmp(attr, "Object") == 0)
                bObject = qstrcmp(a[1], "True") == 0;
            else if (qstrcmp(attr, "Type") == 0)
                strType = QString::fromUtf8(a[1]);
            else if (qstrcmp(attr, "Name") == 0)
                strNodeName = QString::fromUtf8(a[1]);
            else if (qstrcmp(attr, "Index") == 0)
                strIndex = QString::fromUtf8(a[1]);
            else if (qstrcmp(attr, "Property") == 0)
                strProperty = QString::fromUtf8(a[1]);
            else if (qstrcmp(attr, "VT") == 0)
                m_lVT = leadingNumber(a[1]);
        }

        if (m_lLevel == 1 && !Top()) {
            ObjectRef node;
            try {
                m_events.RequestTargetNode(strName, strType, strNodeName, node);
            } catch (const std::exception &) {
                node.reset(); // a failed request gives no target either
            }
            if (!node) {
                GiveUp(QStringLiteral("no object was given for the document's root element"));
                return;
            }
            m_colStack.last() = node;
        }

        if (!bObject || strName == m_strCurrentType)
            return;

        const ObjectRef newObject = FindElementObject(strName, strType, strIndex, strProperty);
        if (newObject) {
            m_lObjectLevel = m_lLevel;
            m_strCurrentType = newObject->TypeName();
            m_colStack.append(newObject);
        }
    } catch (const std::exception &) {
        // The work on this element ends; its depth still counts.
    }
}

ObjectRef clsDocumentReader::FindElementObject(const QString &strName, const QString &strType,
                                               const QString &strIndex, const QString &strProperty)
{
    const ObjectRef top = Top();
    ObjectRef newObject;
    double dIndex = 0;
    const bool bIndex = parseNumber(strIndex, &dIndex);
    if ((bIndex || !strType.isEmpty()) && m_lLevel > 1) {
        if (!top)
            return {};
        if (auto *nodes = dynamic_cast<ISerializableNodes *>(top.get()))
            return nodes->Add();
        if (dynamic_cast<ISerializableNode *>(top.get())) {
            auto *bottom = dynamic_cast<ISerializableNodes *>(m_colStack.constFirst().get());
            if (!bottom)
                return {};
            return bottom->Add(top, tvwChild);
        }
        if (top->TypeName() == QLatin1String("Collection")) {
            newObject = RequestObject(strName);
            ObjectRef ignored;
            top->CallMethod(QStringLiteral("Add"), {Variant(newObject)}, ignored);
            return newObject;
        }
        bool bFound = false;
        if (bIndex) {
            try {
                const Variant argument(Variant::RoundToLong(dIndex));
                bFound =
                    CallForObject(top, m_strItemMethod, newObject, CallKind::Method, &argument);
            } catch (const VelError &) {
                // an index out of the 32-bit range finds no item
            }
        }
        if (!bFound && !CallForObject(top, m_strAddMethod, newObject, CallKind::Method))
            CallForObject(top, m_strAddNewMethod, newObject, CallKind::Method);
        return newObject;
    }
    if (!strProperty.isEmpty()) {
        newObject = RequestObject(strName);
        if (!newObject)
            CallForObject(top, strProperty, newObject, CallKind::PropertyGet);
        else
            AssignObject(top, strProperty, newObject);
        return newObject;
    }
    CallForObject(top, strName, newObject, CallKind::PropertyGet);
    return newObject;
}

void clsDocumentReader::OnElementEnd(const char *name)
{
    if (m_bAbort)
        return;
    AssignText();
    m_strElement.clear();
    try {
        // An inner element named like the target can end the target early; nothing is left
        // to end after that.
        if (m_lLevel == m_lObjectLevel && !m_colStack.isEmpty() &&
            m_strCurrentType == QString::fromUtf8(name)) {
            m_colStack.removeLast();
            if (!m_colStack.isEmpty()) {
                const ObjectRef top = m_colStack.constLast();
                m_strCurrentType = top ? top->TypeName() : QString();
                m_lObjectLevel = m_lLevel - 1;
            }
        }
    } catch (const std::exception &) {
    }
    --m_lLevel;
}

void clsDocumentReader::OnText(const char *s, int len)
{
    if (m_bAbort || m_strElement.isEmpty() || m_strElement == m_strCurrentType)
        return;
    // The piece as the document holds it, unless a reference stands for it.
    const QByteArrayView raw = EventBytes();
    const bool bReference = raw.startsWith('&');
    // The parser makes every line end LF; one in the document reads as the document holds it
    // (CR LF, LF or CR), since exports before CR was written as &#13; held stored ones raw.
    const bool bLineEnd = len == 1 && s[0] == '\n' && (raw == "\r\n" || raw == "\r");
    // Counted as the text's UTF-8, the form an export limits.
    m_lElementText += bLineEnd ? raw.size() : len;
    if (m_lElementText > clsNodesSerializer::kMaxElementText) {
        GiveUp(QStringLiteral("an element of the document holds more than %1 of text")
                   .arg(megabytes(clsNodesSerializer::kMaxElementText)));
        return;
    }
    if (bLineEnd)
        m_strElementText += QLatin1StringView(raw);
    else
        m_strElementText += QString::fromUtf8(s, len);
    // Text of spaces only assigns nothing; a space written as a reference is a value.
    if (bReference || !onlySpaces(s, len))
        m_bHasText = true;
}

// The element's text, whole, once it has ended (or a child element starts): a value means the
// same however its characters are written, and joining costs no more than the text is long.
void clsDocumentReader::AssignText()
{
    if (m_bHasText && !m_bAbort) {
        try {
            Variant value(std::move(m_strElementText));
            AssignValue(Top(), m_strElement, value);
        } catch (const std::exception &) {
            // a failed assignment leaves the property as it was
        }
    }
    m_strElementText.clear();
    m_bHasText = false;
}

ObjectRef clsDocumentReader::RequestObject(const QString &strTypeName)
{
    ObjectRef newObject;
    try {
        m_events.CreateObjectByName(strTypeName, newObject);
    } catch (const std::exception &) {
        return {};
    }
    return newObject;
}

bool clsDocumentReader::AssignValue(const ObjectRef &object, const QString &strName, Variant &value)
{
    if (!object)
        return false;
    try {
        bool bDone = false;
        m_events.LetPropertyValue(object, strName, value, bDone);
        double d = 0;
        if (!bDone && value.IsString() && m_lVT != vbString && parseNumber(value.toString(), &d))
            value = Variant(d);
        bool bCommit = true;
        m_events.LetProperty(object, strName, value, bCommit);
        if (bCommit)
            return object->LetValue(strName, value);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool clsDocumentReader::AssignObject(const ObjectRef &object, const QString &strName,
                                     ObjectRef &value)
{
    if (!object)
        return false;
    try {
        bool bSetCommit = true;
        m_events.SetProperty(object, strName, value, bSetCommit);
        if (bSetCommit)
            return object->SetObject(strName, value);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}
