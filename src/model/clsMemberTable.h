#pragma once

#include <functional>

#include <QHash>
#include <QList>
#include <QString>

#include "ISerializableObject.h"
#include "VelError.h"

// The object description of a settings class as one table: its properties in declared order,
// each bound to a field or to a pair of accessors, then its methods. Both settings classes
// answer every ISerializableObject call through their table, so the rules live in one place.
// The table is built once per class; its member list and name lookups are built with it, so
// a call costs one hash lookup however many members the class has.
template <class T> class clsMemberTable
{
public:
    using Getter = std::function<Variant(const T &)>;
    using Letter = std::function<void(T &, const Variant &)>; // receives the converted value
    using ObjectGetter = std::function<ObjectRef(const T &)>;
    using ObjectSetter = std::function<bool(T &, const ObjectRef &)>;
    using Invoker = std::function<bool(T &, const QList<Variant> &, ObjectRef &)>;

    clsMemberTable &Field(const char *name, qint32 T::*field)
    {
        return addValue(
            name, vbLong, [field](const T &o, Variant &v) { v.SetLong(o.*field); },
            [field](T &o, const Variant &v) { o.*field = v.toLong(); });
    }
    clsMemberTable &Field(const char *name, QString T::*field)
    {
        return addValue(
            name, vbString, [field](const T &o, Variant &v) { v.SetString(o.*field); },
            [field](T &o, const Variant &v) { o.*field = v.toString(); });
    }
    clsMemberTable &Field(const char *name, bool T::*field)
    {
        return addValue(
            name, vbBoolean, [field](const T &o, Variant &v) { v.SetBoolean(o.*field); },
            [field](T &o, const Variant &v) { o.*field = v.toBool(); });
    }
    // A field that is one of the object's settings: what CopySettings copies.
    template <class V> clsMemberTable &Setting(const char *name, V T::*field)
    {
        Field(name, field);
        m_properties.last().copy = [field](T &o, const T &from) { o.*field = from.*field; };
        return *this;
    }
    // A property of plain value with its own accessors; LetValue converts to declaredType first.
    clsMemberTable &Value(const char *name, int declaredType, Getter get, Letter let)
    {
        return addValue(
            name, declaredType, [get = std::move(get)](const T &o, Variant &v) { v = get(o); },
            std::move(let));
    }
    // A property that holds an object reference (read, and set by reference).
    clsMemberTable &Object(const char *name, ObjectGetter get, ObjectSetter set)
    {
        return addProperty(
            {QString::fromLatin1(name), vbObject, {}, {}, std::move(get), std::move(set)});
    }
    // A method; without an invoker it is listed only (its result is no object, so a call fails).
    clsMemberTable &Method(const char *name, int paramCount, int resultType, Invoker invoke = {})
    {
        m_methods.append({QString::fromLatin1(name), paramCount, resultType, std::move(invoke)});
        return added(m_methodIndex, m_methods.constLast().name, m_methods.size() - 1);
    }

    // Properties first, each as a read entry followed by a write entry, then the methods. A
    // property's two entries share one member id, as dispatch ids do. Built with the table: the
    // caller gets a shared copy.
    QList<MemberDescription> Members() const { return m_members; }

    bool GetValue(const T &o, const QString &name, Variant &value) const
    {
        const Property *p = find(name);
        if (!p || !p->get)
            return false;
        p->get(o, value);
        return true;
    }

    bool GetMemberValue(const T &o, const MemberDescription &member, Variant &value) const
    {
        const Property *p = find(member);
        if (!p || !p->get)
            return false;
        p->get(o, value);
        return true;
    }

    bool GetObject(const T &o, const QString &name, ObjectRef &object) const
    {
        const Property *p = find(name);
        if (!p || !p->getObject)
            return false;
        object = p->getObject(o);
        return true;
    }

    // The property keeps its value unless the conversion succeeded.
    bool LetValue(T &o, const QString &name, const Variant &value) const
    {
        const Property *p = find(name);
        if (!p || !p->let)
            return false;
        try {
            p->let(o, value.ConvertTo(p->declaredType));
        } catch (const VelError &) {
            return false;
        }
        return true;
    }

    bool SetObject(T &o, const QString &name, const ObjectRef &object) const
    {
        const Property *p = find(name);
        return p && p->setObject && p->setObject(o, object);
    }

    // Every setting of from into o, in declared order.
    void CopySettings(T &o, const T &from) const
    {
        for (const Property &p : m_properties)
            if (p.copy)
                p.copy(o, from);
    }

    bool CallMethod(T &o, const QString &name, const QList<Variant> &args, ObjectRef &result) const
    {
        const qsizetype at = m_methodIndex.Find(name);
        if (at < 0 || !m_methods.at(at).invoke)
            return false;
        try {
            return m_methods.at(at).invoke(o, args, result);
        } catch (const VelError &) {
            return false;
        }
    }

private:
    // Reads straight into the caller's Variant: no temporary value per read.
    using Reader = std::function<void(const T &, Variant &)>;

    struct Property
    {
        QString name;
        int declaredType;
        Reader get;
        Letter let;
        ObjectGetter getObject;
        ObjectSetter setObject;
        bool foundByName = false; // its name finds it, not an earlier entry of that name
        std::function<void(T &, const T &)> copy = {}; // a setting's copy
    };
    struct MethodEntry
    {
        QString name;
        int paramCount;
        int resultType;
        Invoker invoke;
    };

    // Names compare without regard to case, and the first entry of a name wins. Callers mostly
    // pass a name exactly as the member list spells it: that is found without folding it.
    class NameIndex
    {
    public:
        void Add(const QString &name, qsizetype position)
        {
            const QString folded = name.toCaseFolded();
            if (!m_folded.contains(folded))
                m_folded.insert(folded, position);
            if (!m_exact.contains(name))
                m_exact.insert(name, m_folded.value(folded));
        }
        // The position of the entry, -1 when there is none.
        qsizetype Find(const QString &name) const
        {
            if (const auto it = m_exact.constFind(name); it != m_exact.cend())
                return it.value();
            return m_folded.value(name.toCaseFolded(), -1);
        }

    private:
        QHash<QString, qsizetype> m_exact;
        QHash<QString, qsizetype> m_folded;
    };

    clsMemberTable &addValue(const char *name, int declaredType, Reader get, Letter let)
    {
        return addProperty(
            {QString::fromLatin1(name), declaredType, std::move(get), std::move(let), {}, {}});
    }

    clsMemberTable &addProperty(Property property)
    {
        m_properties.append(std::move(property));
        Property &p = m_properties.last();
        added(m_propertyIndex, p.name, m_properties.size() - 1);
        p.foundByName = m_propertyIndex.Find(p.name) == m_properties.size() - 1;
        return *this;
    }

    clsMemberTable &added(NameIndex &index, const QString &name, qsizetype position)
    {
        index.Add(name, position);
        rebuildMembers();
        return *this;
    }

    void rebuildMembers()
    {
        m_members.clear();
        qint32 id = 0;
        for (const Property &p : m_properties) {
            ++id;
            m_members.append({p.name, id, MemberKind::PropertyGet, 0, p.declaredType});
            m_members.append(
                {p.name, id,
                 p.declaredType == vbObject ? MemberKind::PropertyPutRef : MemberKind::PropertyPut,
                 1, vbEmpty});
        }
        for (const MethodEntry &m : m_methods)
            m_members.append({m.name, ++id, MemberKind::Method, m.paramCount, m.resultType});
    }

    const Property *find(const QString &name) const
    {
        const qsizetype at = m_propertyIndex.Find(name);
        return at < 0 ? nullptr : &m_properties.at(at);
    }

    // A property's entries carry its position + 1 as their id, as a dispatch id does: an entry
    // of Members() is found by it and its name only compared. Looking every read up by name
    // instead costs an export 12% more instructions (callgrind, bench_Serializer at 1,000
    // providers).
    const Property *find(const MemberDescription &member) const
    {
        const qsizetype at = qsizetype(member.memberId) - 1;
        if (at >= 0 && at < m_properties.size()) {
            const Property &p = m_properties.at(at);
            if (p.foundByName && p.name == member.name)
                return &p;
        }
        return find(member.name);
    }

    QList<Property> m_properties;
    QList<MethodEntry> m_methods;
    NameIndex m_propertyIndex;
    NameIndex m_methodIndex;
    QList<MemberDescription> m_members;
};

// The object description of a class T answered from its table, T::MemberTable(); T derives
// from clsTableDescribed<T> and adds its TypeName.
template <class T> class clsTableDescribed : public ISerializableObject
{
public:
    QList<MemberDescription> Members() const override { return T::MemberTable().Members(); }
    bool GetValue(const QString &name, Variant &value) const override
    {
        return T::MemberTable().GetValue(self(), name, value);
    }
    bool GetMemberValue(const MemberDescription &member, Variant &value) const override
    {
        return T::MemberTable().GetMemberValue(self(), member, value);
    }
    bool GetObject(const QString &name, ObjectRef &object) const override
    {
        return T::MemberTable().GetObject(self(), name, object);
    }
    bool LetValue(const QString &name, const Variant &value) override
    {
        return T::MemberTable().LetValue(self(), name, value);
    }
    bool SetObject(const QString &name, const ObjectRef &object) override
    {
        return T::MemberTable().SetObject(self(), name, object);
    }
    bool CallMethod(const QString &name, const QList<Variant> &args, ObjectRef &result) override
    {
        return T::MemberTable().CallMethod(self(), name, args, result);
    }
    // Takes every setting of another object of the class (not what identifies it or what
    // the store alone knows), as an import applies a file.
    void CopySettingsFrom(const T &source) { T::MemberTable().CopySettings(self(), source); }

private:
    const T &self() const { return static_cast<const T &>(*this); }
    T &self() { return static_cast<T &>(*this); }
};
