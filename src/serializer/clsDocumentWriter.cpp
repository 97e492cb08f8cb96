/*
 * Turns an object tree into an XML document. Write puts out the declaration and hands the root to
 * SerializeObject, which opens an element, fills it from a chain of nodes or from the object's
 * members, and closes it; both ways lead back to SerializeObject for the objects inside. Two kinds
 * of trouble are kept apart: an object that throws is cut short and the export goes on, while Fail
 * records a reason that makes the whole export return false. The steps for the last member list
 * and the flags of each name are kept from one object to the next.
 */
#include "clsDocumentWriter.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <new>

#include "ISerializableNodes.h"
#include "VelError.h"
#include "clsNodesSerializer.h"
#include "modMemberAccess.h"

using modMemberAccess::CallForObject;
using modMemberAccess::CallKind;

namespace {

// ";" + name + ";" within ";" + list + ";", without regard to case.
bool isInList(const QString &strList, const QString &strName)
{
    // An empty name would make the needle ";;", which an empty list, wrapped to ";;" as well,
    // contains. The semicolons keep names whole: "count" is found in "Parent;Count", "Par" is not.
    if (strName.isEmpty())
        return false;
    const QString needle = u';' + strName + u';';
    const QString hay = u';' + strList + u';';
    return hay.contains(needle, Qt::CaseInsensitive);
}

bool isEnumeration(const MemberDescription &member)
{
    // Both the id and the name must fit; a member with only one of them is handled by StepsFor
    // like the others.
    return member.memberId == DISPID_NEWENUM &&
           (member.name.compare(QLatin1String("newenum"), Qt::CaseInsensitive) == 0 ||
            member.name.compare(QLatin1String("_newenum"), Qt::CaseInsensitive) == 0);
}

bool sameMembers(const QList<MemberDescription> &a, const QList<MemberDescription> &b)
{
    if (a.size() != b.size())
        return false;
    if (a.constData() == b.constData())
        return true; // one list shared (the kept copy keeps its memory from being reused)
    return std::equal(a.cbegin(), a.cend(), b.cbegin(),
                      [](const MemberDescription &x, const MemberDescription &y) {
                          return x.name == y.name && x.memberId == y.memberId && x.kind == y.kind &&
                                 x.paramCount == y.paramCount && x.declaredType == y.declaredType;
                      });
}

QString codePointText(char32_t c)
{
    // Pads to four hex digits and lets longer values grow: 0x1 gives U+0001, 0x1F600 gives
    // U+1F600.
    return QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
}

QString megabytes(qint64 bytes)
{
    // The division drops the remainder: 1,572,864 bytes read as 1 MB.
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MB");
}

} // namespace

clsDocumentWriter::clsDocumentWriter(const QString &strIgnoreList, const QString &strObjectList,
                                     const QList<ObjectRef> &colIgnoreObjects,
                                     ISerializerEvents &events)
    : m_strIgnoreList(strIgnoreList), m_strObjectList(strObjectList),
      m_colIgnoreObjects(colIgnoreObjects), m_events(events)
{
}

bool clsDocumentWriter::Write(const ObjectRef &SourceObject, const QString &strDeclaration,
                              QString &sXML, clsXmlWriter::Sink sink, qsizetype lExpected,
                              QString *error)
{
    if (!SourceObject)
        Fail(QStringLiteral("there is no object to write"));
    else {
        // With a sink the expected length is not used; it only sizes the buffer of a document kept
        // in memory.
        if (sink)
            m_writer.SetSink(std::move(sink));
        else
            m_writer.Reserve(lExpected);
        m_writer.Raw(strDeclaration);
        SerializeObject(SourceObject, 0, QString());
    }
    // A bad character or name is asked for after the walk. Since Fail keeps the first reason, a
    // failure met during the walk is the one reported.
    if (m_writer.InvalidCharacter() != 0)
        Fail(QStringLiteral("the character %1 cannot be written in an XML document")
                 .arg(codePointText(m_writer.InvalidCharacter())));
    if (m_writer.HasInvalidName())
        Fail(QStringLiteral("the name \"%1\" cannot be written as an XML element")
                 .arg(m_writer.InvalidName()));
    // Taken after a failure too, so sXML is replaced either way and only the return value tells
    // whether it holds a document.
    sXML = m_writer.TakeOutput();
    if (m_strError.isEmpty())
        return true;
    if (error)
        *error = m_strError;
    return false;
}

void clsDocumentWriter::Fail(const QString &strWhy)
{
    // The first reason stands, and nothing is stopped here: each caller decides for itself whether
    // to return.
    if (m_strError.isEmpty())
        m_strError = strWhy;
}

// An index of 0 and an empty strProperty leave out their attributes, as for the root.
void clsDocumentWriter::SerializeObject(const ObjectRef &object, qint32 index,
                                        const QString &strProperty)
{
    if (!object || IsIgnoredObject(object))
        return;
    // This bounds the recursion: objects that refer to each other in a circle end here and the
    // export fails. The reader applies the same constant.
    if (m_writer.Depth() >= clsNodesSerializer::kMaxDepth) {
        Fail(QStringLiteral("the objects are nested more than %1 levels deep")
                 .arg(clsNodesSerializer::kMaxDepth));
        return;
    }
    QString strType;
    try {
        strType = object->TypeName();
    } catch (const std::exception &) {
        return; // nothing written for an object that cannot say what it is
    }
    auto *node = dynamic_cast<ISerializableNode *>(object.get());
    auto *nodes = dynamic_cast<ISerializableNodes *>(object.get());
    // At most four, on the stack: the writer only reads them.
    clsXmlWriter::Attribute attributes[4] = {{QStringLiteral("Object"), QStringLiteral("True")}};
    // A node held by a property fills the most: Object, Type, Name and Property.
    qsizetype lAttributes = 1;
    // The attributes are gathered before StartElement, so an object that throws here leaves no
    // open element behind.
    try {
        if (node) {
            const Variant tag = node->Tag();
            const ObjectRef tagObject = tag.IsObject() ? tag.toObject() : ObjectRef();
            // The type of the tag, not of the node, whose own type is the element's name. The
            // reader takes a Type, like a numeric Index, as the sign to add an object instead of
            // reading a property.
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

    m_writer.StartElement(strType, attributes, lAttributes);
    // A std::exception must not leave this block, or the element would stay open. bad_alloc is
    // itself a std::exception, so it has to be caught first to make the export fail.
    try {
        if (nodes) {
            // Only the first item is asked for, and only when there is one; the others are reached
            // through Next.
            if (nodes->Count() > 0)
                SerializeNodeSiblings(nodes->Item(1), index + 1);
        } else {
            SerializeMembers(object);
            if (node)
                SerializeNodeSiblings(node->Child(), index + 1);
        }
    } catch (const std::bad_alloc &) {
        // The writer itself may have stopped halfway: the document is no document.
        Fail(QStringLiteral("there was not enough memory to write the document"));
    } catch (const std::exception &) {
        // The rest of this object is skipped; the document stays well formed.
    }
    m_writer.EndElement(strType);
}

// A node and its next siblings, one after another (a loop, so long sibling lists need no stack).
// An ignored node is left out with its children, but its later siblings are still written:
// stopping at it would lose them.
void clsDocumentWriter::SerializeNodeSiblings(const ObjectRef &firstNode, qint32 index)
{
    ObjectRef current = firstNode;
    while (auto *node = dynamic_cast<ISerializableNode *>(current.get())) {
        // The index never becomes an attribute here, since SerializeObject gives a node Type and
        // Name instead.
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

void clsDocumentWriter::SerializeMembers(const ObjectRef &object)
{
    const QList<MemberDescription> members = object->Members();
    // A copy: the objects written below may have member lists of their own.
    const QList<MemberStep> steps = StepsFor(members);
    for (const MemberStep &step : steps) {
        // The steps may stem from an earlier object, but its member list was equal in order and
        // content, so the index fits this list too.
        const MemberDescription &member = members.at(step.index);
        const QString &strName = member.name;
        ObjectRef result;
        switch (step.action) {
        case MemberStep::Action::Items: {
            QList<ObjectRef> items;
            // SerializeObject catches this, drops the members that follow and closes the element.
            if (!object->Items(items))
                throw VelError(QStringLiteral("Object doesn't support this property or method"));
            // Null and ignored items are counted too, so the others keep their positions: with the
            // second of three ignored, plain objects carry Index 1 and 3.
            qint32 count = 0;
            for (const ObjectRef &item : items)
                SerializeObject(item, ++count, QString());
            break;
        }
        case MemberStep::Action::Object:
            if (ReadObject(object, strName, result))
                SerializeObject(result, 0, strName);
            break;
        case MemberStep::Action::Value: {
            Variant value;
            if (modMemberAccess::ReadValue(object, member, value, m_events)) {
                // These get no element at all, whereas an Empty value passes and is written as an
                // empty one.
                if (value.IsArray() || value.IsObject() || value.IsNull())
                    break;
                if (!step.bValidName)
                    m_writer.CheckName(strName); // reported once it is written
                // The declared type decides, not the value held: a string property is marked as
                // such even when its text is 007.
                WriteValue(strName, member.declaredType == vbString, value);
            } else if (ReadObject(object, strName, result)) {
                SerializeObject(result, 0, strName);
            }
            break;
        }
        }
    }
}

QList<clsDocumentWriter::MemberStep>
clsDocumentWriter::StepsFor(const QList<MemberDescription> &members)
{
    // One list is remembered, so a run of objects with equal members is planned once. At first
    // both kept lists are empty, which is already right for an object without members.
    if (sameMembers(members, m_colStepsMembers))
        return m_colSteps;
    QList<MemberStep> steps;
    for (qsizetype i = 0; i < members.size(); ++i) {
        const MemberDescription &member = members.at(i);
        // Tested before the filters below, which could drop it; the ignore list does not apply to
        // it.
        if (isEnumeration(member)) {
            steps.append({i, MemberStep::Action::Items, true});
            continue;
        }
        if (member.kind != MemberKind::PropertyGet || member.paramCount != 0)
            continue;
        const NameFlags flags = FlagsOf(member.name);
        if (flags.bIgnored)
            continue;
        // A name on both lists has already been left out above. An object's element is named after
        // its type, so the property name needs no check as an element name.
        if (flags.bObject)
            steps.append({i, MemberStep::Action::Object, true});
        else // a value's element is named after it
            steps.append({i, MemberStep::Action::Value, clsXmlWriter::IsXmlName(member.name)});
    }
    m_colStepsMembers = members;
    m_colSteps = steps;
    return steps;
}

// A value a read would refuse would make a file that cannot be imported: such an export fails.
// A value that has no text is written as an empty element.
void clsDocumentWriter::WriteValue(const QString &strName, bool bString, const Variant &value)
{
    if (value.IsString()) {
        const QString &text = value.StringRef();
        // A UTF-16 unit takes at most 3 bytes in UTF-8, so a text of up to a third of the limit
        // cannot exceed it and is not converted. With a limit of 30 bytes, 10 units would always
        // fit and 11 would have to be measured.
        if (text.size() > clsNodesSerializer::kMaxElementText / 3 &&
            text.toUtf8().size() > clsNodesSerializer::kMaxElementText) {
            Fail(QStringLiteral(
                     "the value of %1 is longer than %2, more than a settings file may hold")
                     .arg(strName, megabytes(clsNodesSerializer::kMaxElementText)));
            return;
        }
        m_writer.ValueElement(strName, bString, text);
        return;
    }
    // Numbers, the most common values, need no string of their own on the way.
    char16_t digits[16];
    // May point into digits, which is declared outside the switch so that it still exists when
    // ValueElement reads it.
    QStringView number;
    QString text;
    try {
        switch (value.kind()) {
        case Variant::Kind::Empty:
            break;
        case Variant::Kind::Integer:
        case Variant::Kind::Long: {
            char narrow[16];
            // The longest 32-bit number, -2147483648, has 11 characters. to_chars adds no
            // terminator, so the length comes from the returned end.
            char *end = std::to_chars(narrow, narrow + sizeof narrow, value.toLong()).ptr;
            std::copy(narrow, end, digits);
            number = QStringView(digits, end - narrow);
            break;
        }
        default:
            text = modMemberAccess::ValueToText(value);
            break;
        }
    } catch (const std::exception &) {
        text.clear();
    }
    // A formatted integer has at least one digit, so an empty view means that text is to be used,
    // itself empty for an Empty value or a failed conversion.
    m_writer.ValueElement(strName, bString, number.isEmpty() ? QStringView(text) : number);
}

// An object held by a property; false when there is none.
bool clsDocumentWriter::ReadObject(const ObjectRef &object, const QString &strName,
                                   ObjectRef &result)
{
    // The call may succeed and still give an empty reference, so both are tested.
    return CallForObject(object, strName, result, CallKind::PropertyGet) && result;
}

bool clsDocumentWriter::IsIgnoredObject(const ObjectRef &object) const
{
    // Compares identity: another object with equal contents is not ignored.
    for (const ObjectRef &o : m_colIgnoreObjects)
        if (o.get() == object.get())
            return true;
    return false;
}

// IsIgnoredProperty and IsObjectProperty in one.
clsDocumentWriter::NameFlags clsDocumentWriter::FlagsOf(const QString &strName)
{
    // The key is case-sensitive though the lists are not, so "Count" and "count" get an entry
    // each, with the same flags.
    const auto it = m_mapNameFlags.constFind(strName);
    if (it != m_mapNameFlags.cend())
        return it.value();
    const NameFlags flags{isInList(m_strIgnoreList, strName), isInList(m_strObjectList, strName)};
    m_mapNameFlags.insert(strName, flags);
    return flags;
}
