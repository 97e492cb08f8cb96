/*
 * Funnels the serializer's member access through one place where a std::exception becomes a false
 * return. CallForObject fetches an object through a property or a method, ReadValue fetches a
 * plain value and then lets the event handler change it, and ValueToText turns such a value into
 * document text.
 */
#include "modMemberAccess.h"

#include <exception>

namespace modMemberAccess {

bool CallForObject(const ObjectRef &object, const QString &strName, ObjectRef &result,
                   CallKind kind, const Variant *argument)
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
        // Assigned on success only, so a failed call leaves the caller's reference as it was.
        if (ok)
            result = std::move(r);
        return ok;
    } catch (const std::exception &) {
        return false;
    }
}

bool ReadValue(const ObjectRef &object, const QString &strName, Variant &value,
               ISerializerEvents &events)
{
    try {
        if (!object || !object->GetValue(strName, value))
            return false;
        // Inside the try as well: a handler that throws makes the read fail, though value may
        // already be overwritten.
        events.GetProperty(object, strName, value);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool ReadValue(const ObjectRef &object, const MemberDescription &member, Variant &value,
               ISerializerEvents &events)
{
    try {
        if (!object || !object->GetMemberValue(member, value))
            return false;
        events.GetProperty(object, member.name, value);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

QString ValueToText(const Variant &value)
{
    if (value.kind() == Variant::Kind::Boolean)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (value.IsString())
        return value.toString();
    // Trailing spaces stay: " 12 " becomes "12 ".
    QString text = value.toString();
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    return text.mid(i);
}

} // namespace modMemberAccess
