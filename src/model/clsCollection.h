#pragma once

#include <memory>

#include <QHash>
#include <QList>

#include "ISerializableObject.h"

// The ordered keyed collection ("Collection"): items keep insertion order, positions count
// from 1, an item may carry a text key compared without regard to case, and adding a key that
// is already present fails and changes nothing. An entry may hold no object.
class clsCollection : public ISerializableObject
{
public:
    qint32 Count() const;
    // Position from 1; throws VelError ("Subscript out of range") outside 1..Count.
    ObjectRef Item(qint32 position) const;
    // Throws VelError ("Invalid procedure call or argument") when no item has that key.
    ObjectRef Item(const QString &key) const;
    bool Contains(const QString &key) const;
    // Appends; false (nothing added) when the key is already present. "" adds without a key.
    bool Add(const ObjectRef &item, const QString &key = QString());
    // False (nothing removed) for a position outside 1..Count or a key no item has.
    bool Remove(qint32 position);
    bool Remove(const QString &key);
    void Clear();
    // The key an item was added under ("" for none), in the case it was given.
    QString Key(qint32 position) const;

    template <class T> std::shared_ptr<T> ItemAs(qint32 position) const
    {
        return std::dynamic_pointer_cast<T>(Item(position));
    }
    template <class T> std::shared_ptr<T> ItemAs(const QString &key) const
    {
        return std::dynamic_pointer_cast<T>(Item(key));
    }

    // Object description: no readable properties; "_NewEnum" (id -4), "Item", "Add", "Count",
    // "Remove"; CallMethod("Add", {item}) appends, CallMethod("Item", {position}) fetches.
    QString TypeName() const override { return QStringLiteral("Collection"); }
    QList<MemberDescription> Members() const override;
    bool CallMethod(const QString &name, const QList<Variant> &args, ObjectRef &result) override;
    bool Items(QList<ObjectRef> &items) const override;

private:
    void RebuildIndex();

    QList<ObjectRef> m_items;
    QList<QString> m_keys;             // "" where an item has no key
    QHash<QString, qsizetype> m_index; // folded key -> position from 0
};
