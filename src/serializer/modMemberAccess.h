#pragma once

#include <QList>
#include <QString>

#include "ISerializableObject.h"
#include "ISerializerEvents.h"

// What both directions of the serializer ask of an object's members. A member that throws
// counts as one that failed.
namespace modMemberAccess {

enum class CallKind { PropertyGet, Method };

// True when the call succeeded; result then holds what it gave (possibly no object).
bool CallForObject(const ObjectRef &object, const QString &strName, ObjectRef &result,
                   CallKind kind, const Variant *argument = nullptr);
// A plain value of a readable property, with the owner's GetProperty handler applied.
bool ReadValue(const ObjectRef &object, const QString &strName, Variant &value,
               ISerializerEvents &events);
// The same for an entry of the object's member list.
bool ReadValue(const ObjectRef &object, const MemberDescription &member, Variant &value,
               ISerializerEvents &events);
// A value as the document writes it: "True"/"False", a string as it is, anything else in its
// text form without leading spaces.
QString ValueToText(const Variant &value);

} // namespace modMemberAccess
