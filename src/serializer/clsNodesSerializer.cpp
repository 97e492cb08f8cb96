#include "clsNodesSerializer.h"

#include <exception>
#include <new>
#include <type_traits>
#include <typeinfo>

#include <QFile>
#include <QtEndian>

#include <expat.h>

#include "ISerializableNodes.h"
#include "VelError.h"
#include "clsExportStream.h"
#include "clsXmlWriter.h"
#include "modTextEncoding.h"

static_assert(std::is_same_v<XML_Char, char>, "expat must deliver UTF-8");

namespace {

const QString kTrue = QStringLiteral("True");

QString withoutSpaces(const QString &s)
{
    QString r = s;
    r.remove(u' ');
    return r;
}

// ";" + name + ";" within ";" + list + ";", without regard to case.
bool isInList(const QString &strList, const QString &strName)
{
    if (strName.isEmpty())
        return false;
    const QString needle = u';' + strName + u';';
    const QString hay = u';' + strList + u';';
    return hay.contains(needle, Qt::CaseInsensitive);
}

QString declarationLine(bool bUnicode, bool bUtf8)
{
    const char *encoding = !bUnicode ? "Shift_JIS" : (bUtf8 ? "UTF-8" : "UTF-16");
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"") + QLatin1String(encoding) +
           QStringLiteral("\"?>\r\n");
}

QString codePointText(char32_t c)
{
    return QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
}

// A plain integer of up to 15 digits with an optional sign: most numbers of a settings file,
// converted exactly without the general parser.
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
    if (qstrcmp(utf8, "8") == 0)
        return 8;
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

// A further piece of an element's text: every line end becomes CR LF.
QString normalizeLineEnds(QString s)
{
    if (!s.contains(u'\r') && !s.contains(u'\n'))
        return s;
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(u'\r', u'\n');
    s.replace(QLatin1String("\n"), QLatin1String("\r\n"));
    return s;
}

bool onlySpaces(const char *s, int len)
{
    for (int i = 0; i < len; ++i)
        if (s[i] != ' ')
            return false;
    return true;
}

// "INode" anywhere in the name, ASCII letters compared without regard to case.
bool containsINode(const char *name)
{
    static constexpr char kNeedle[] = "inode";
    for (const char *p = name; *p; ++p) {
        int i = 0;
        while (i < 5 && p[i] && (p[i] | 0x20) == kNeedle[i])
            ++i;
        if (i == 5)
            return true;
    }
    return false;
}

// The decimal digits of n, with "-" before a negative number, at the end of buffer.
QLatin1StringView decimalText(qint64 n, char (&buffer)[24])
{
    char *end = buffer + sizeof buffer;
    char *p = end;
    // Counted as unsigned so that the most negative number needs no special case.
    quint64 u = n < 0 ? 0 - static_cast<quint64>(n) : static_cast<quint64>(n);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (n < 0)
        *--p = '-';
    return QLatin1StringView(p, end);
}

// What a read re-joins for this text, as the reader counts it or more. The reader gets an
// element's text in pieces, split at every line end and every escaped character, and joins each
// further piece to the text so far (whose line ends are then CR LF). A piece joined to text the
// reader did not join itself counts kSlowJoinWeight times: for a string (bString, VT="8") that is
// at most the first two further pieces; for any other value every piece, whose text so far may
// also have come back as a number's, up to kLongestNumber characters longer.
qint64 rejoinedCharacters(const QString &text, bool bString)
{
    constexpr qint64 kLongestNumber = 24;
    const auto splits = [](char16_t c) {
        return c == u'\r' || c == u'\n' || c == u'&' || c == u'<' || c == u'>';
    };
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    qint64 total = 0;
    qint64 joined = 0; // the length of the text so far, as joined
    qsizetype pieces = 0;
    for (qsizetype i = 0; i < n;) {
        qsizetype raw = 1;      // the piece as the reader gets it
        qsizetype asJoined = 1; // and as it stands in the joined text
        if (p[i] == u'\r' || p[i] == u'\n') {
            asJoined = 2; // any line end is one "\n" piece, joined as CR LF
            i += (p[i] == u'\r' && i + 1 < n && p[i + 1] == u'\n') ? 2 : 1;
        } else if (splits(p[i])) {
            ++i; // an escaped character is a piece of its own
        } else {
            const qsizetype start = i;
            while (i < n && !splits(p[i]))
                ++i;
            raw = asJoined = i - start;
        }
        ++pieces;
        if (pieces > 1 && bString)
            total += (joined + raw) * (pieces <= 3 ? clsNodesSerializer::kSlowJoinWeight : 1);
        else if (pieces > 1)
            total += (joined + raw + kLongestNumber) * clsNodesSerializer::kSlowJoinWeight;
        joined += asJoined;
    }
    return total;
}

QString megabytes(qint64 bytes)
{
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
}

} // namespace

clsNodesSerializer::clsNodesSerializer() = default;
clsNodesSerializer::~clsNodesSerializer() = default;

void clsNodesSerializer::SetIgnoreList(const QString &s)
{
    m_strIgnoreList = withoutSpaces(s);
}

void clsNodesSerializer::SetObjectList(const QString &s)
{
    m_strObjectList = withoutSpaces(s);
}

void clsNodesSerializer::SetEventSink(ISerializerEvents *sink)
{
    m_pEvents = sink;
}

ISerializerEvents clsNodesSerializer::s_noEvents;

void clsNodesSerializer::AddIgnoreObject(const ObjectRef &oObj)
{
    m_colIgnoreObjects.append(oObj);
}

void clsNodesSerializer::ClearIgnoreObject()
{
    m_colIgnoreObjects.clear();
}

// ---------------------------------------------------------------------------------------------
// Writing

bool clsNodesSerializer::Serialize(const ObjectRef &SourceObject, QString &sXML)
{
    return SerializeText(SourceObject, sXML, declarationLine(m_bUnicode, m_bUTF8));
}

bool clsNodesSerializer::SerializeText(const ObjectRef &SourceObject, QString &sXML,
                                       const QString &strDeclaration,
                                       const std::function<void(QStringView)> &sink)
{
    if (m_pWriter || m_pParser) {
        m_strLastError = QStringLiteral("the serializer is busy with another document");
        return false;
    }
    if (!SourceObject) {
        m_strLastError = QStringLiteral("there is no object to write");
        return false;
    }
    clsXmlWriter writer;
    if (sink)
        writer.SetSink(sink);
    else
        writer.Reserve(m_lLastDocumentSize);
    writer.Raw(strDeclaration);
    m_pWriter = &writer;
    m_pPlainType = nullptr;
    m_lRejoinedText = 0;
    m_mapNameFlags.clear();
    m_colStepsMembers.clear();
    m_colMemberSteps.clear();
    m_strWriteError.clear();
    SerializeObject(SourceObject, 0, QString());
    m_pWriter = nullptr;
    m_colStepsMembers.clear();
    m_colMemberSteps.clear();
    if (m_strWriteError.isEmpty() && writer.InvalidCharacter() != 0)
        m_strWriteError = QStringLiteral("the character %1 cannot be written in an XML document")
                              .arg(codePointText(writer.InvalidCharacter()));
    if (m_strWriteError.isEmpty() && writer.HasInvalidName())
        m_strWriteError = QStringLiteral("the name \"%1\" cannot be written as an XML element")
                              .arg(writer.InvalidName());
    m_lLastDocumentSize = writer.Length();
    sXML = writer.TakeOutput();
    m_strLastError = m_strWriteError;
    // A document that could not be read back is no document.
    return m_strWriteError.isEmpty();
}

void clsNodesSerializer::SerializeObject(const ObjectRef &object, qint32 index,
                                         const QString &strProperty)
{
    if (!object || IsIgnoredObject(object))
        return;
    if (m_pWriter->Depth() >= kMaxDepth) {
        if (m_strWriteError.isEmpty())
            m_strWriteError =
                QStringLiteral("the objects are nested more than %1 levels deep").arg(kMaxDepth);
        return;
    }
    QString strType;
    try {
        strType = object->TypeName();
    } catch (const std::exception &) {
        return; // nothing written for an object that cannot say what it is
    }
    // Whether it is a node tree or a node: asked once per type, as long as the types are plain
    // settings objects (a collection's items are all of one type).
    const std::type_info &type = typeid(*object);
    const bool bPlain = m_pPlainType && type == *m_pPlainType;
    auto *node = bPlain ? nullptr : dynamic_cast<ISerializableNode *>(object.get());
    auto *nodes = bPlain ? nullptr : dynamic_cast<ISerializableNodes *>(object.get());
    if (!node && !nodes)
        m_pPlainType = &type;
    // At most four attributes: kept on the stack, as the writer only reads them.
    clsXmlWriter::Attribute attributes[4] = {{QStringLiteral("Object"), kTrue}};
    qsizetype lAttributes = 1;
    try {
        if (node) {
            const Variant tag = node->Tag();
            const ObjectRef tagObject = tag.IsObject() ? tag.toObject() : ObjectRef();
            attributes[lAttributes++] = {QStringLiteral("Type"),
                                         tagObject ? tagObject->TypeName() : tag.TypeName()};
            attributes[lAttributes++] = {QStringLiteral("Name"), node->Text()};
        } else if (index > 0) {
            attributes[lAttributes++] = {QStringLiteral("Index"), QString::number(index)};
        }
    } catch (const std::exception &) {
        return;
    }
    if (!strProperty.isEmpty())
        attributes[lAttributes++] = {QStringLiteral("Property"), strProperty};

    m_pWriter->StartElement(strType, attributes, lAttributes);
    try {
        if (nodes) {
            if (nodes->Count() > 0)
                SerializeNodeSiblings(nodes->Item(1), index + 1);
        } else {
            SerializeMembers(object);
            if (node)
                SerializeNodeSiblings(node->Child(), index + 1);
        }
    } catch (const std::bad_alloc &) {
        // The writer itself may have stopped halfway: the document is no document.
        if (m_strWriteError.isEmpty())
            m_strWriteError = QStringLiteral("there was not enough memory to write the document");
    } catch (const std::exception &) {
        // The rest of this object is skipped; the document stays well formed.
    }
    m_pWriter->EndElement(strType);
}

// A node and its next siblings, one after another (a loop, so long sibling lists need no stack).
void clsNodesSerializer::SerializeNodeSiblings(const ObjectRef &firstNode, qint32 index)
{
    ObjectRef current = firstNode;
    while (auto *node = dynamic_cast<ISerializableNode *>(current.get())) {
        SerializeObject(current, index, QString());
        ObjectRef next;
        try {
            next = node->Next();
        } catch (const std::exception &) {
            return;
        }
        current = next;
    }
}

void clsNodesSerializer::SerializeMembers(const ObjectRef &object)
{
    const QList<MemberDescription> members = object->Members();
    // A copy: the objects written below may have member lists of their own.
    const QList<MemberStep> steps = MemberSteps(members);
    for (const MemberStep &step : steps) {
        const MemberDescription &member = members.at(step.index);
        const QString &strName = member.name;
        ObjectRef result;
        switch (step.action) {
        case MemberStep::Action::Items: {
            QList<ObjectRef> items;
            if (!object->Items(items))
                throw VelError(QStringLiteral("Object doesn't support this property or method"));
            qint32 count = 0;
            for (const ObjectRef &item : items)
                SerializeObject(item, ++count, QString());
            break;
        }
        case MemberStep::Action::Object:
            if (CallForObject(object, strName, result, CallKind::PropertyGet) && result)
                SerializeObject(result, 0, strName);
            break;
        case MemberStep::Action::Value: {
            Variant value;
            if (ReadValue(object, member, value)) {
                if (value.IsArray() || value.IsObject() || value.IsNull())
                    break;
                if (!CanBeReadBack(strName, value))
                    break;
                const bool bString = member.declaredType == vbString;
                WriteValueElement(strName, bString, value);
                // Text in pieces is joined piece by piece on reading: that must stay possible.
                if (m_pWriter->SplitsInLastText() > 0)
                    CountRejoinedText(strName, bString, value);
            } else if (CallForObject(object, strName, result, CallKind::PropertyGet) && result) {
                SerializeObject(result, 0, strName);
            }
            break;
        }
        }
    }
}

// A value a read would refuse would make a file that cannot be imported: such an export fails.
bool clsNodesSerializer::CanBeReadBack(const QString &strName, const Variant &value)
{
    if (!value.IsString() || value.StringRef().size() <= kMaxElementText / 3 ||
        value.StringRef().toUtf8().size() <= kMaxElementText)
        return true;
    if (m_strWriteError.isEmpty())
        m_strWriteError =
            QStringLiteral("the value of %1 is longer than %2, more than a settings file may hold")
                .arg(strName, megabytes(kMaxElementText));
    return false;
}

// The same for text a read gets in many pieces: what joining them costs is bounded per read.
void clsNodesSerializer::CountRejoinedText(const QString &strName, bool bString,
                                           const Variant &value)
{
    if (!value.IsString())
        return;
    m_lRejoinedText += rejoinedCharacters(value.StringRef(), bString);
    if (m_lRejoinedText > kMaxJoinedText && m_strWriteError.isEmpty())
        m_strWriteError = QStringLiteral("the settings file could not be read back: its values "
                                         "have too many lines and escaped characters (the limit "
                                         "is passed at %1)")
                              .arg(strName);
}

bool clsNodesSerializer::ReadValue(const ObjectRef &object, const QString &strName, Variant &value)
{
    // An entry that is no member's own (id 0) is read by its name.
    return ReadValue(object, MemberDescription{strName}, value);
}

bool clsNodesSerializer::ReadValue(const ObjectRef &object, const MemberDescription &member,
                                   Variant &value)
{
    try {
        if (!object || !object->GetMemberValue(member, value))
            return false;
        Events()->GetProperty(object, member.name, value);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool clsNodesSerializer::CallForObject(const ObjectRef &object, const QString &strName,
                                       ObjectRef &result, CallKind kind, const Variant *argument)
{
    if (!object)
        return false;
    try {
        ObjectRef r;
        bool ok = false;
        if (kind == CallKind::PropertyGet)
            ok = object->GetObject(strName, r);
        else
            ok = object->CallMethod(strName,
                                    argument ? QList<Variant>{*argument} : QList<Variant>{}, r);
        if (ok)
            result = std::move(r);
        return ok;
    } catch (const std::exception &) {
        return false;
    }
}

// IsIgnoredProperty and IsObjectProperty in one: objects of one type repeat the same names, so
// each is looked up in the lists once per call.
clsNodesSerializer::NameFlagsEntry clsNodesSerializer::NameFlags(const QString &strName) const
{
    const auto it = m_mapNameFlags.constFind(strName);
    if (it != m_mapNameFlags.cend())
        return it.value();
    const NameFlagsEntry flags{isInList(m_strIgnoreList, strName),
                               isInList(m_strObjectList, strName)};
    m_mapNameFlags.insert(strName, flags);
    return flags;
}

QList<clsNodesSerializer::MemberStep>
clsNodesSerializer::MemberSteps(const QList<MemberDescription> &members)
{
    // Same place and length as the kept list means the very same elements: the kept copy holds
    // them, so no other list can have been built in their memory.
    if (members.constData() == m_colStepsMembers.constData() &&
        members.size() == m_colStepsMembers.size())
        return m_colMemberSteps;
    QList<MemberStep> steps;
    for (qsizetype i = 0; i < members.size(); ++i) {
        const MemberDescription &member = members.at(i);
        if (member.memberId == DISPID_NEWENUM &&
            (member.name.compare(QLatin1String("newenum"), Qt::CaseInsensitive) == 0 ||
             member.name.compare(QLatin1String("_newenum"), Qt::CaseInsensitive) == 0)) {
            steps.append({i, MemberStep::Action::Items});
            continue;
        }
        if (member.kind != MemberKind::PropertyGet || member.paramCount != 0)
            continue;
        const NameFlagsEntry flags = NameFlags(member.name);
        if (!flags.bIgnored)
            steps.append(
                {i, flags.bObject ? MemberStep::Action::Object : MemberStep::Action::Value});
    }
    m_colStepsMembers = members;
    m_colMemberSteps = steps;
    return steps;
}

bool clsNodesSerializer::IsIgnoredObject(const ObjectRef &object) const
{
    for (const ObjectRef &o : m_colIgnoreObjects)
        if (o.get() == object.get())
            return true;
    return false;
}

// ValueToText written straight into the document: the values of a settings file are mostly
// numbers and Booleans, which need no text of their own on the way. A value whose text cannot
// be made is written as an empty element.
void clsNodesSerializer::WriteValueElement(const QString &strName, bool bString,
                                           const Variant &value)
{
    QLatin1StringView plain;
    char digits[24];
    QString text;
    const QString *pText = &text;
    try {
        switch (value.kind()) {
        case Variant::Kind::Empty:
            break;
        case Variant::Kind::Boolean:
            plain = value.toBool() ? QLatin1StringView("True") : QLatin1StringView("False");
            break;
        case Variant::Kind::Integer:
        case Variant::Kind::Long:
            plain = decimalText(value.toLong(), digits);
            break;
        case Variant::Kind::String:
            pText = &value.StringRef(); // the text as it is, not a copy
            break;
        default:
            text = ValueToText(value);
            break;
        }
    } catch (const std::exception &) {
        plain = QLatin1StringView();
        pText = &text;
        text.clear();
    }
    if (!pText->isEmpty())
        m_pWriter->ValueElement(strName, bString, *pText);
    else
        m_pWriter->ValueElement(strName, bString, plain);
}

QString clsNodesSerializer::ValueToText(const Variant &value)
{
    if (value.kind() == Variant::Kind::Boolean)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.IsString())
        return value.toString();
    QString text = value.toString();
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    return text.mid(i);
}

// ---------------------------------------------------------------------------------------------
// Reading

bool clsNodesSerializer::Deserialize(ObjectRef &TargetObject, const QString &sXML,
                                     const ObjectRef &TargetNodes)
{
    if (sXML.size() > kMaxDocumentBytes) {
        m_strLastError =
            QStringLiteral("the document is larger than %1").arg(megabytes(kMaxDocumentBytes));
        return false;
    }
    return DeserializeUtf8(TargetObject, sXML.toUtf8(), TargetNodes);
}

bool clsNodesSerializer::DeserializeUtf8(ObjectRef &TargetObject, const QByteArray &utf8,
                                         const ObjectRef &TargetNodes)
{
    if (m_pWriter || m_pParser) {
        m_strLastError = QStringLiteral("the serializer is busy with another document");
        return false;
    }
    m_strLastError.clear();
    if (utf8.size() > kMaxDocumentBytes) {
        m_strLastError =
            QStringLiteral("the document is larger than %1").arg(megabytes(kMaxDocumentBytes));
        return false;
    }
    m_colStack.clear();
    m_lLevel = 0;
    m_lObjectLevel = 0;
    m_bAbort = false;
    m_strElement.clear();
    m_strLastJoined.clear();
    m_lTextCount = 0;
    m_lVT = 0;
    m_lElementText = 0;
    m_lJoinedText = 0;
    m_strReadError.clear();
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
    if (!parser) {
        m_strLastError = QStringLiteral("out of memory");
        return false;
    }
    m_pParser = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &ElementStartHandler, &ElementEndHandler);
    XML_SetCharacterDataHandler(parser, &TextHandler);
    // No external entity is ever loaded, and a document that declares entities is refused
    // before any of them can be expanded.
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetEntityDeclHandler(parser, &EntityDeclHandler);
    const XML_Status status = XML_Parse(parser, utf8.constData(), static_cast<int>(utf8.size()), 1);
    QString strParseError;
    if (status != XML_STATUS_OK && m_strReadError.isEmpty())
        strParseError = QStringLiteral("the document is not well-formed XML: %1 (line %2)")
                            .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser))))
                            .arg(XML_GetCurrentLineNumber(parser));
    XML_ParserFree(parser);
    m_pParser = nullptr;
    m_mapNames.clear();
    m_colStack.clear();
    m_strElement.clear();
    m_strElementText.clear();
    m_strLastJoined.clear();

    if (!m_strReadError.isEmpty())
        m_strLastError = m_strReadError;
    else if (!strParseError.isEmpty())
        m_strLastError = strParseError;
    return status == XML_STATUS_OK && !m_bAbort;
}

void clsNodesSerializer::ElementStartHandler(void *userData, const char *name, const char **atts)
{
    static_cast<clsNodesSerializer *>(userData)->OnElementStart(name, atts);
}

void clsNodesSerializer::ElementEndHandler(void *userData, const char *name)
{
    static_cast<clsNodesSerializer *>(userData)->OnElementEnd(name);
}

void clsNodesSerializer::TextHandler(void *userData, const char *s, int len)
{
    static_cast<clsNodesSerializer *>(userData)->OnText(s, len);
}

void clsNodesSerializer::EntityDeclHandler(void *userData, const char *, int, const char *, int,
                                           const char *, const char *, const char *, const char *)
{
    static_cast<clsNodesSerializer *>(userData)->GiveUp(
        QStringLiteral("the document declares entities, which a settings file never does"));
}

void clsNodesSerializer::GiveUp(const QString &strWhy)
{
    m_bAbort = true;
    if (m_strReadError.isEmpty())
        m_strReadError = strWhy;
    if (m_pParser)
        XML_StopParser(static_cast<XML_Parser>(m_pParser), XML_FALSE);
}

// Element names repeat throughout a document: each is converted once per read.
const QString &clsNodesSerializer::InternName(const char *name)
{
    std::string key(name);
    auto it = m_mapNames.find(key);
    if (it == m_mapNames.end()) {
        if (m_mapNames.size() > 10000)
            m_mapNames.clear(); // a hostile document with ever new names costs no memory
        it = m_mapNames.emplace(std::move(key), QString::fromUtf8(name)).first;
    }
    return it->second;
}

ObjectRef clsNodesSerializer::Top() const
{
    return m_colStack.isEmpty() ? ObjectRef() : m_colStack.constLast();
}

void clsNodesSerializer::OnElementStart(const char *name, const char **atts)
{
    if (m_bAbort)
        return;
    if (m_lLevel >= kMaxDepth) {
        GiveUp(QStringLiteral("the document is nested more than %1 levels deep").arg(kMaxDepth));
        return;
    }
    ++m_lLevel;
    m_lTextCount = 0;
    m_lVT = 0;
    m_lElementText = 0;
    m_strElementText.clear();
    m_strLastJoined.clear();
    m_bTextStarted = false;
    m_bTextAssigned = false;
    const QString strName = InternName(name);
    m_strElement = strName;
    try {
        if (containsINode(name))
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
                Events()->RequestTargetNode(strName, strType, strNodeName, node);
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

ObjectRef clsNodesSerializer::FindElementObject(const QString &strName, const QString &strType,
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

void clsNodesSerializer::OnElementEnd(const char *name)
{
    if (m_bAbort)
        return;
    m_strElement.clear();
    try {
        if (m_lLevel == m_lObjectLevel && m_strCurrentType == InternName(name)) {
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

void clsNodesSerializer::OnText(const char *s, int len)
{
    if (m_bAbort)
        return;
    if (!m_strElement.isEmpty() && m_strElement != m_strCurrentType) {
        m_lElementText += len;
        if (m_lElementText > kMaxElementText) {
            GiveUp(QStringLiteral("an element of the document holds more than %1 of text")
                       .arg(megabytes(kMaxElementText)));
            return;
        }
        const QString piece = QString::fromUtf8(s, len);
        const QString strEarlier = m_strElementText;
        if (m_strElementText.isEmpty())
            m_strElementText = piece; // shared, not copied
        else
            m_strElementText += piece;
        // Text of spaces only assigns nothing, but once an element's text has begun, a piece of
        // spaces belongs to it ("a &amp; b" arrives as "a ", "&", " ", "b").
        if (m_bTextStarted || !onlySpaces(s, len)) {
            try {
                const ObjectRef top = Top();
                Variant value;
                if (!m_bTextStarted) {
                    value = m_strElementText; // leading spaces of earlier pieces included
                    // Without line breaks it is in order already, as joined text is.
                    if (!m_strElementText.contains(u'\r') && !m_strElementText.contains(u'\n'))
                        m_strLastJoined = m_strElementText;
                } else {
                    // A further piece is joined to the value assigned so far; when that
                    // assignment failed, to the text read so far (never to an older value).
                    Variant previous;
                    const QString base = (m_bTextAssigned && ReadValue(top, m_strElement, previous))
                                             ? ValueToText(previous)
                                             : strEarlier;
                    // The text joined last time, as the object gave it back (the very same
                    // characters, which nobody can change while they are shared), has its line
                    // ends in order already: only the new piece needs a look. That keeps a text
                    // of many lines from being gone through again for every line.
                    const bool bOwnText = !base.isEmpty() &&
                                          base.constData() == m_strLastJoined.constData() &&
                                          base.size() == m_strLastJoined.size();
                    // Joining re-reads the value each time: bound that work for hostile input.
                    // Any other text is gone through several times, so it counts for more.
                    m_lJoinedText +=
                        (base.size() + piece.size()) * (bOwnText ? 1 : kSlowJoinWeight);
                    if (m_lJoinedText > kMaxJoinedText) {
                        GiveUp(QStringLiteral("the document's text comes in too many pieces"));
                        return;
                    }
                    QString joined = bOwnText ? base + normalizeLineEnds(piece)
                                              : normalizeLineEnds(base + piece);
                    m_strLastJoined = joined;
                    value = std::move(joined);
                }
                m_bTextStarted = true;
                m_bTextAssigned = AssignValue(top, m_strElement, value);
            } catch (const std::exception &) {
                // the piece still counts
            }
        }
    }
    ++m_lTextCount;
}

ObjectRef clsNodesSerializer::RequestObject(const QString &strTypeName)
{
    ObjectRef newObject;
    try {
        Events()->CreateObjectByName(strTypeName, newObject);
    } catch (const std::exception &) {
        return {};
    }
    return newObject;
}

bool clsNodesSerializer::AssignValue(const ObjectRef &object, const QString &strName,
                                     Variant &value)
{
    if (!object)
        return false;
    try {
        bool bDone = false;
        Events()->LetPropertyValue(object, strName, value, bDone);
        double d = 0;
        if (!bDone && value.IsString() && m_lVT != vbString && parseNumber(value.toString(), &d))
            value = Variant(d);
        bool bCommit = true;
        Events()->LetProperty(object, strName, value, bCommit);
        if (bCommit)
            return object->LetValue(strName, value);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool clsNodesSerializer::AssignObject(const ObjectRef &object, const QString &strName,
                                      ObjectRef &value)
{
    if (!object)
        return false;
    try {
        bool bCommit = true;
        Events()->SetProperty(object, strName, value, bCommit);
        if (bCommit)
            return object->SetObject(strName, value);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Files

bool clsNodesSerializer::SerializeFile(const ObjectRef &SourceObject, const QString &sXMLFile)
{
    const bool bUtf16 = m_bUnicode && !m_bUTF8;
    clsExportStream file(sXMLFile);
    QByteArray &bytes = file.Bytes();
    if (bUtf16)
        bytes.append("\xFF\xFE", 2);
    bool bUnencodable = false;
    QString strBad;
    // The text is encoded piece by piece as it is written: only bytes reach the file.
    const auto encode = [&](QStringView piece) {
        if (bUtf16) {
            const qsizetype at = bytes.size();
            bytes.resize(at + piece.size() * 2);
            qToLittleEndian<char16_t>(piece.utf16(), piece.size(), bytes.data() + at);
        } else if (m_bUTF8) {
            bytes.append(piece.toUtf8()); // no byte-order mark
        } else if (!bUnencodable) {
            bUnencodable = !modTextEncoding::AppendShiftJis(piece, bytes, &strBad);
        }
        if (!bUnencodable)
            file.Drain();
    };
    // A UTF-8 file always declares UTF-8, so that it is read back as what it is.
    QString text;
    if (!SerializeText(SourceObject, text, declarationLine(m_bUnicode || m_bUTF8, m_bUTF8), encode))
        return false; // LastError says why; the file is not touched
    if (bUnencodable) {
        m_strLastError =
            QStringLiteral("the character \"%1\" cannot be written in Shift_JIS").arg(strBad);
        return false;
    }
    if (!file.Commit(m_strLastError))
        return false;
    m_strLastError.clear();
    return true;
}

bool clsNodesSerializer::ReadWholeFile(const QString &strPath, QByteArray &bytes)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        m_strLastError = QStringLiteral("the file could not be read: %1").arg(file.errorString());
        return false;
    }
    if (file.size() > kMaxDocumentBytes) {
        m_strLastError = QStringLiteral("the file is larger than %1, too large for a settings file")
                             .arg(megabytes(kMaxDocumentBytes));
        return false;
    }
    bytes = file.read(kMaxDocumentBytes + 1);
    if (file.error() != QFileDevice::NoError || bytes.size() > kMaxDocumentBytes) {
        m_strLastError = QStringLiteral("the file could not be read: %1").arg(file.errorString());
        return false;
    }
    return true;
}

bool clsNodesSerializer::ReadShiftJisText(const QByteArray &bytes, QString &strText)
{
    if (modTextEncoding::DecodeShiftJis(bytes, strText))
        return true;
    m_strLastError = QStringLiteral("the file is not valid Shift_JIS text");
    return false;
}

QString clsNodesSerializer::DetectEncoding(const QByteArray &bytes)
{
    if (bytes.size() < 102)
        return QString();
    if (bytes.at(1) != '?' && bytes.at(0) != '<')
        return QString();
    QString head;
    modTextEncoding::DecodeShiftJis(bytes.mid(2, 100), head, false);
    const qsizetype at = head.indexOf(QLatin1String("encoding="), 0, Qt::CaseInsensitive);
    if (at < 0)
        return QString();
    const qsizetype start = at + 9 + 1; // skip the opening quote
    const qsizetype close = head.indexOf(QLatin1String("?>"), start);
    if (close < 0 || close - 1 < start)
        return QString();
    return head.mid(start, close - 1 - start); // without the closing quote
}

bool clsNodesSerializer::DeserializeFile(ObjectRef &TargetObject, const QString &sXMLFile,
                                         const ObjectRef &TargetNodes)
{
    QByteArray bytes;
    if (!ReadWholeFile(sXMLFile, bytes))
        return false;
    QString text;
    if (m_bUnicode && !m_bUTF8) {
        if (bytes.size() < 2 || static_cast<uchar>(bytes.at(0)) != 0xFF ||
            static_cast<uchar>(bytes.at(1)) != 0xFE) {
            m_strLastError = QStringLiteral(
                "the file does not start with the UTF-16 (little-endian) byte-order mark");
            return false;
        }
        const qsizetype units = (bytes.size() - 2) / 2;
        text.resize(units);
        qFromLittleEndian<char16_t>(bytes.constData() + 2, units, text.data());
    } else if (m_bUTF8) {
        const QString strName = DetectEncoding(bytes).toLower();
        if (strName == QLatin1String("utf-8")) {
            // expat checks the UTF-8 itself; the bytes need no round trip through a QString.
            return DeserializeUtf8(TargetObject, bytes, TargetNodes);
        }
        if (strName != QLatin1String("shift_jis")) {
            m_strLastError =
                strName.isEmpty()
                    ? QStringLiteral("the file does not begin with an XML declaration that names "
                                     "its encoding")
                    : QStringLiteral("the file's encoding \"%1\" cannot be read in UTF-8 mode")
                          .arg(DetectEncoding(bytes));
            return false;
        }
        if (!ReadShiftJisText(bytes, text))
            return false;
    } else {
        if (modTextEncoding::IsAscii(bytes))
            return DeserializeUtf8(TargetObject, bytes, TargetNodes); // ASCII is UTF-8 too
        if (!ReadShiftJisText(bytes, text))
            return false;
    }
    return Deserialize(TargetObject, text, TargetNodes);
}
