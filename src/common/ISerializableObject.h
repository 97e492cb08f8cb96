#pragma once

#include <QList>
#include <QString>

#include "Variant.h"

// How an object describes itself to the XML serializer: its type name, its ordered members,
// and access to them by name. Names are matched without regard to case, as the classic
// dispatch interfaces do. Every operation returns false where it "fails"; an operation may
// also throw VelError, which the serializer treats as a failure too.
enum class MemberKind { Method, PropertyGet, PropertyPut, PropertyPutRef };

struct MemberDescription
{
    QString name;
    qint32 memberId = 0; // -4 marks a collection's enumeration member ("_NewEnum")
    MemberKind kind = MemberKind::PropertyGet;
    int paramCount = 0;
    int declaredType = vbEmpty; // VarType of a read entry's declared result; vbString = 8
};

inline constexpr qint32 DISPID_NEWENUM = -4;

class ISerializableObject
{
public:
    virtual ~ISerializableObject() = default;

    virtual QString TypeName() const = 0;
    virtual QList<MemberDescription> Members() const = 0;

    // A plain value of a readable property without arguments; false when there is none or it
    // holds an object reference.
    virtual bool GetValue(const QString &name, Variant &value) const
    {
        Q_UNUSED(name)
        Q_UNUSED(value)
        return false;
    }
    // GetValue for an entry of Members(): an object may find the property by the entry's
    // member id, which names one member as well as its name does.
    virtual bool GetMemberValue(const MemberDescription &member, Variant &value) const
    {
        return GetValue(member.name, value);
    }
    // An object reference (possibly empty) of a readable member; false for a plain value.
    virtual bool GetObject(const QString &name, ObjectRef &object) const
    {
        Q_UNUSED(name)
        Q_UNUSED(object)
        return false;
    }
    // Converts the value to the property's declared type; false (property unchanged) when it
    // cannot.
    virtual bool LetValue(const QString &name, const Variant &value)
    {
        Q_UNUSED(name)
        Q_UNUSED(value)
        return false;
    }
    virtual bool SetObject(const QString &name, const ObjectRef &object)
    {
        Q_UNUSED(name)
        Q_UNUSED(object)
        return false;
    }
    virtual bool CallMethod(const QString &name, const QList<Variant> &args, ObjectRef &result)
    {
        Q_UNUSED(name)
        Q_UNUSED(args)
        Q_UNUSED(result)
        return false;
    }
    // The items of a collection in order; false when the object is no collection.
    virtual bool Items(QList<ObjectRef> &items) const
    {
        Q_UNUSED(items)
        return false;
    }
};
