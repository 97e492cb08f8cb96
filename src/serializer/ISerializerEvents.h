#pragma once

#include <QString>

#include "Variant.h"

// The owner's hooks into both directions of the serializer. Every handler may be left as it is;
// an argument passed by reference may be changed, and the serializer goes on with that value.
class ISerializerEvents
{
public:
    virtual ~ISerializerEvents() = default;
    // At the root element when the caller gave no target: put the object to fill in TargetNode.
    virtual void RequestTargetNode(const QString &NodeName, const QString &sType,
                                   const QString &sName, ObjectRef &TargetNode)
    {
        Q_UNUSED(NodeName)
        Q_UNUSED(sType)
        Q_UNUSED(sName)
        Q_UNUSED(TargetNode)
    }
    // Before a new object is assigned to a property; bCommit = false skips the assignment.
    virtual void SetProperty(const ObjectRef &oSourceObject, const QString &sName,
                             ObjectRef &vValue, bool &bCommit)
    {
        Q_UNUSED(oSourceObject)
        Q_UNUSED(sName)
        Q_UNUSED(vValue)
        Q_UNUSED(bCommit)
    }
    // Before the text of a value element is converted; bDone = true skips the numeric conversion.
    virtual void LetPropertyValue(const ObjectRef &oSourceObject, const QString &sName,
                                  Variant &vValue, bool &bDone)
    {
        Q_UNUSED(oSourceObject)
        Q_UNUSED(sName)
        Q_UNUSED(vValue)
        Q_UNUSED(bDone)
    }
    // Just before a plain value is assigned; bCommit = false skips the assignment.
    virtual void LetProperty(const ObjectRef &oSourceObject, const QString &sName, Variant &vValue,
                             bool &bCommit)
    {
        Q_UNUSED(oSourceObject)
        Q_UNUSED(sName)
        Q_UNUSED(vValue)
        Q_UNUSED(bCommit)
    }
    // After a plain value was read (for writing, and for joining pieces of text when reading).
    virtual void GetProperty(const ObjectRef &oSourceObject, const QString &sName, Variant &vValue)
    {
        Q_UNUSED(oSourceObject)
        Q_UNUSED(sName)
        Q_UNUSED(vValue)
    }
    // An object element asks for a new object of the type ObjectName; leave NewObject empty for
    // a type the owner does not make.
    virtual void CreateObjectByName(const QString &ObjectName, ObjectRef &NewObject)
    {
        Q_UNUSED(ObjectName)
        Q_UNUSED(NewObject)
    }
};
