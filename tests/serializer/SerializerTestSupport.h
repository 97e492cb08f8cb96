/*
 * Gives the serializer tests an object whose members are put together at run time and an event
 * sink that records what it is asked. A test builds the object with chained calls, the serializer
 * lists its members and then reads or sets them by name, and the test looks at the outcome through
 * the getters, the counter and the recorded calls. The counter and the records grow as long as
 * their owner lives and are not reset here. Two small helpers read and write whole files as bytes.
 */
#pragma once

#include <functional>
#include <memory>

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include "ISerializableObject.h"
#include "ISerializerEvents.h"
#include "VelError.h"

// A small self-describing object for the serializer's generic rules: properties of plain value
// (with a declared type) or holding an object, methods, and optionally items. Names compare
// without regard to case, as the model's do.
class clsTestObject : public ISerializableObject
{
public:
    // Holds either a plain value or an object, told apart by holdsObject. The accessors refuse the
    // other kind, so a property that holds a null object is still an object property.
    struct Property
    {
        QString name;
        int declaredType = vbString;
        Variant value;
        bool holdsObject = false;
        ObjectRef object;
        int paramCount = 0;
        bool throws = false; // reading it throws VelError
    };

    explicit clsTestObject(QString strType = QStringLiteral("clsTest")) : m_strType(strType) {}

    // With a paramCount above zero the property is listed among the members, but GetValue refuses
    // to read it.
    clsTestObject &Value(const QString &name, int declaredType, const Variant &value,
                         int paramCount = 0)
    {
        m_props.append({name, declaredType, value, false, {}, paramCount, false});
        return *this;
    }
    clsTestObject &Object(const QString &name, const ObjectRef &object)
    {
        m_props.append({name, vbObject, {}, true, object, 0, false});
        return *this;
    }
    // Only GetValue throws for such a property. Members lists it like any other, so a test can let
    // the failure strike in the middle of a run.
    clsTestObject &Throwing(const QString &name)
    {
        m_props.append({name, vbString, {}, false, {}, 0, true});
        return *this;
    }
    clsTestObject &Method(const QString &name)
    {
        m_methods.append(name);
        return *this;
    }
    // Makes it a collection: "_NewEnum" stands at this point of the member list.
    clsTestObject &Enumeration()
    {
        // Stores how many properties exist so far: after Value, Enumeration, Value it is 1, and
        // Members puts "_NewEnum" between the two properties. A second call moves the place.
        m_bEnumAt = m_props.size();
        return *this;
    }

    // For the test's own checks: it ignores throws and paramCount, and an unknown name gives an
    // empty Variant.
    Variant Get(const QString &name) const
    {
        const Property *p = find(name);
        return p ? (p->holdsObject ? Variant(p->object) : p->value) : Variant();
    }
    ObjectRef GetObj(const QString &name) const
    {
        const Property *p = find(name);
        return p ? p->object : ObjectRef();
    }

    QString TypeName() const override { return m_strType; }
    // Each property gives two entries, a getter and a setter with the same id, and the setter
    // takes one parameter more for the new value. Methods follow after the properties. Properties
    // A and B with a method M get the ids 1, 1, 2, 2 and 3, while "_NewEnum" keeps its fixed id
    // and uses up none.
    QList<MemberDescription> Members() const override
    {
        if (m_bThrowMembers)
            throw VelError(QStringLiteral("Members failed"));
        QList<MemberDescription> members;
        qint32 id = 0;
        // Runs one step past the last property, so that an enumeration declared after all of them
        // is still put in. The break then ends the loop before the missing property is read.
        for (qsizetype i = 0; i <= m_props.size(); ++i) {
            if (i == m_bEnumAt)
                members.append(
                    {QStringLiteral("_NewEnum"), DISPID_NEWENUM, MemberKind::Method, 0, vbObject});
            if (i == m_props.size())
                break;
            const Property &p = m_props.at(i);
            members.append({p.name, ++id, MemberKind::PropertyGet, p.paramCount, p.declaredType});
            members.append({p.name, id,
                            p.holdsObject ? MemberKind::PropertyPutRef : MemberKind::PropertyPut,
                            p.paramCount + 1, vbEmpty});
        }
        for (const QString &m : m_methods)
            members.append({m, ++id, MemberKind::Method, 0, vbObject});
        return members;
    }
    // False tells the caller that there is no plain value to read: the name is unknown, holds an
    // object or needs parameters. The output is then left as it was.
    bool GetValue(const QString &name, Variant &value) const override
    {
        const Property *p = find(name);
        if (p && p->throws)
            throw VelError(QStringLiteral("Read failed"));
        if (!p || p->holdsObject || p->paramCount != 0)
            return false;
        value = p->value;
        return true;
    }
    bool GetObject(const QString &name, ObjectRef &object) const override
    {
        const Property *p = find(name);
        if (!p || !p->holdsObject)
            return false;
        object = p->object;
        return true;
    }
    // Converts the value to the declared type first. A failed conversion gives false and changes
    // neither the value nor the counter, so m_lLetCount counts successful writes.
    bool LetValue(const QString &name, const Variant &value) override
    {
        Property *p = find(name);
        if (!p || p->holdsObject)
            return false;
        try {
            // vbVariant means that the value is kept in the type it came with.
            p->value = p->declaredType == vbVariant ? value : value.ConvertTo(p->declaredType);
        } catch (const VelError &) {
            return false;
        }
        ++m_lLetCount;
        return true;
    }
    bool SetObject(const QString &name, const ObjectRef &object) override
    {
        Property *p = find(name);
        if (!p || !p->holdsObject)
            return false;
        p->object = object;
        return true;
    }
    // The call is recorded with its argument count, as in "Add(2)", before the handler runs, so a
    // call that the handler refuses is recorded too. Without a handler each call is refused.
    bool CallMethod(const QString &name, const QList<Variant> &args, ObjectRef &result) override
    {
        m_calls.append(name + u'(' + QString::number(args.size()) + u')');
        if (m_onCall)
            return m_onCall(name, args, result);
        return false;
    }
    // Fails when Enumeration was not called, even if m_items is filled. m_bFailItems makes a
    // declared collection fail as well.
    bool Items(QList<ObjectRef> &items) const override
    {
        if (m_bEnumAt < 0 || m_bFailItems)
            return false;
        items = m_items;
        return true;
    }

    QList<ObjectRef> m_items;
    bool m_bFailItems = false;
    bool m_bThrowMembers = false;
    int m_lLetCount = 0;
    QStringList m_calls;
    std::function<bool(const QString &, const QList<Variant> &, ObjectRef &)> m_onCall;

private:
    // Compares without case, and the first match wins when a name was added twice. The pointer is
    // good until another property is appended.
    const Property *find(const QString &name) const
    {
        for (const Property &p : m_props)
            if (p.name.compare(name, Qt::CaseInsensitive) == 0)
                return &p;
        return nullptr;
    }
    Property *find(const QString &name)
    {
        // Shares the search of the const version. Casting const away is allowed because this
        // object itself is not const.
        return const_cast<Property *>(std::as_const(*this).find(name));
    }

    QString m_strType;
    QList<Property> m_props;
    QStringList m_methods;
    // An index, not a flag: -1 means that the object is no collection.
    qsizetype m_bEnumAt = -1;
};

// Event sink whose handlers are set per test; every call is recorded as "Event:name".
class clsRecordingEvents : public ISerializerEvents
{
public:
    // An empty handler is skipped, and the reference arguments then keep what the caller put into
    // them.
    std::function<void(const QString &, const QString &, const QString &, ObjectRef &)>
        onRequestTargetNode;
    std::function<void(const QString &, ObjectRef &, bool &)> onSetProperty;
    std::function<void(const QString &, Variant &, bool &)> onLetPropertyValue;
    std::function<void(const QString &, Variant &, bool &)> onLetProperty;
    std::function<void(const QString &, Variant &)> onGetProperty;
    std::function<void(const QString &, ObjectRef &)> onCreateObjectByName;
    QStringList log;

    void RequestTargetNode(const QString &NodeName, const QString &sType, const QString &sName,
                           ObjectRef &TargetNode) override
    {
        // The entry is written before the handler runs, so it stands even if the handler throws.
        // All three strings are put in by one arg call, so a percent sign in a name is not taken
        // for a placeholder.
        log << QStringLiteral("RequestTargetNode:%1:%2:%3").arg(NodeName, sType, sName);
        if (onRequestTargetNode)
            onRequestTargetNode(NodeName, sType, sName, TargetNode);
    }
    void SetProperty(const ObjectRef &, const QString &sName, ObjectRef &vValue,
                     bool &bCommit) override
    {
        log << QStringLiteral("SetProperty:") + sName;
        if (onSetProperty)
            onSetProperty(sName, vValue, bCommit);
    }
    void LetPropertyValue(const ObjectRef &, const QString &sName, Variant &vValue,
                          bool &bDone) override
    {
        log << QStringLiteral("LetPropertyValue:") + sName;
        if (onLetPropertyValue)
            onLetPropertyValue(sName, vValue, bDone);
    }
    void LetProperty(const ObjectRef &, const QString &sName, Variant &vValue,
                     bool &bCommit) override
    {
        log << QStringLiteral("LetProperty:") + sName;
        if (onLetProperty)
            onLetProperty(sName, vValue, bCommit);
    }
    void GetProperty(const ObjectRef &, const QString &sName, Variant &vValue) override
    {
        log << QStringLiteral("GetProperty:") + sName;
        if (onGetProperty)
            onGetProperty(sName, vValue);
    }
    void CreateObjectByName(const QString &ObjectName, ObjectRef &NewObject) override
    {
        log << QStringLiteral("CreateObjectByName:") + ObjectName;
        if (onCreateObjectByName)
            onCreateObjectByName(ObjectName, NewObject);
    }
};

// A file that cannot be opened gives the same empty result as an empty file.
inline QByteArray ReadBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Also false when fewer bytes were accepted than given.
inline bool WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}
