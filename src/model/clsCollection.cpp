/*
 * Keeps items in insertion order and finds them by position or by key. Two parallel lists hold the
 * items and their keys, and a hash maps each folded key to its place in them. Callers count
 * positions from 1 while the lists and the hash count from 0, so the public methods convert. Every
 * change has to keep all three in step.
 */
#include "clsCollection.h"

#include "VelError.h"

namespace {

// Keys compare without regard to case; folding (not lower-casing) treats every script alike.
QString foldKey(const QString &key)
{
    return key.toCaseFolded();
}

[[noreturn]] void subscriptOutOfRange()
{
    throw VelError(QStringLiteral("Subscript out of range"));
}

[[noreturn]] void invalidArgument()
{
    throw VelError(QStringLiteral("Invalid procedure call or argument"));
}

} // namespace

qint32 clsCollection::Count() const
{
    return static_cast<qint32>(m_items.size());
}

ObjectRef clsCollection::Item(qint32 position) const
{
    if (position < 1 || position > m_items.size())
        subscriptOutOfRange();
    return m_items.at(position - 1);
}

ObjectRef clsCollection::Item(const QString &key) const
{
    // An empty key is turned away before the lookup: items without a key are not in the index, so
    // it could match none.
    const auto it = key.isEmpty() ? m_index.cend() : m_index.constFind(foldKey(key));
    if (it == m_index.cend())
        invalidArgument();
    return m_items.at(it.value());
}

bool clsCollection::Contains(const QString &key) const
{
    return !key.isEmpty() && m_index.contains(foldKey(key));
}

bool clsCollection::Add(const ObjectRef &item, const QString &key)
{
    if (!key.isEmpty()) {
        const QString folded = foldKey(key);
        // Tested before anything is written, so a refused duplicate leaves all three containers as
        // they were.
        if (m_index.contains(folded))
            return false;
        // The size before the append is the new item's index: with two items present it stores 2,
        // which callers see as position 3.
        m_index.insert(folded, m_items.size());
    }
    m_items.append(item);
    m_keys.append(key.isEmpty() ? QString() : key);
    return true;
}

bool clsCollection::Remove(qint32 position)
{
    if (position < 1 || position > m_items.size())
        return false;
    m_items.removeAt(position - 1);
    m_keys.removeAt(position - 1);
    // Later items have moved down by one. After removing position 2 from keys a, b, c, the index
    // must give 1 for c instead of 2.
    RebuildIndex();
    return true;
}

bool clsCollection::Remove(const QString &key)
{
    if (!Contains(key))
        return false;
    // Turns the stored index into a position from 1, as the other overload expects.
    return Remove(static_cast<qint32>(m_index.value(foldKey(key))) + 1);
}

void clsCollection::Clear()
{
    m_items.clear();
    m_keys.clear();
    m_index.clear();
}

QString clsCollection::Key(qint32 position) const
{
    if (position < 1 || position > m_items.size())
        subscriptOutOfRange();
    return m_keys.at(position - 1);
}

// Runs over the whole list, so each removal costs time in proportion to the count. No insert
// overwrites another, because Add lets no two keys fold alike.
void clsCollection::RebuildIndex()
{
    m_index.clear();
    for (qsizetype i = 0; i < m_keys.size(); ++i)
        if (!m_keys.at(i).isEmpty())
            m_index.insert(foldKey(m_keys.at(i)), i);
}

QList<MemberDescription> clsCollection::Members() const
{
    // The enumeration member stands first: it is where a document lists the items.
    return {
        {QStringLiteral("_NewEnum"), DISPID_NEWENUM, MemberKind::Method, 0, vbObject},
        {QStringLiteral("Item"), 0, MemberKind::Method, 1, vbVariant},
        {QStringLiteral("Add"), 1, MemberKind::Method, 4, vbEmpty},
        {QStringLiteral("Count"), 2, MemberKind::Method, 0, vbLong},
        {QStringLiteral("Remove"), 3, MemberKind::Method, 1, vbEmpty},
    };
}

// Errors thrown by Item become a plain false, and result is left untouched whenever the call
// fails.
bool clsCollection::CallMethod(const QString &name, const QList<Variant> &args, ObjectRef &result)
{
    try {
        if (name.compare(QLatin1String("Add"), Qt::CaseInsensitive) == 0) {
            // Add(item [, key]): an empty reference is a valid item too.
            if (args.isEmpty() || args.size() > 2 || !args.at(0).IsObject())
                return false;
            const QString key = args.size() == 2 ? args.at(1).toString() : QString();
            if (!Add(args.at(0).toObject(), key))
                return false;
            result.reset();
            return true;
        }
        if (name.compare(QLatin1String("Item"), Qt::CaseInsensitive) == 0) {
            if (args.size() != 1)
                return false;
            const Variant &index = args.at(0);
            // The argument's type picks the lookup: the string "2" is searched as a key, the
            // number 2 as a position.
            result = index.IsString() ? Item(index.toString()) : Item(index.toLong());
            return true;
        }
    } catch (const VelError &) {
        return false;
    }
    // Count gives a number and Remove nothing: neither has an object to return.
    return false;
}

bool clsCollection::Items(QList<ObjectRef> &items) const
{
    // The caller gets its own list, which later changes to the collection do not alter, but the
    // objects in it are shared.
    items = m_items;
    return true;
}
