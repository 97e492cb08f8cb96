/*
 * Presents a QTreeWidget's items as serializable objects: a node list that counts, finds, adds and
 * clears, and nodes that read and change one item. Each tree has one registry, made at first use,
 * that hands out node objects and shares a small link with them. When an item leaves the tree the
 * registry empties its link, so a node still held finds no item instead of a dangling pointer.
 * Named access arrives through GetValue, GetObject, LetValue, SetObject and CallMethod, which
 * report failure as false, while the direct methods mostly throw VelError.
 */
#include "clsTreeViewNodes.h"

#include <QHash>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "VelError.h"

namespace {

// Member names match without regard to case: "text" and "TEXT" reach the same member.
bool is(const QString &name, const char *what)
{
    return name.compare(QLatin1String(what), Qt::CaseInsensitive) == 0;
}

[[noreturn]] void invalidArgument()
{
    throw VelError(QStringLiteral("Invalid procedure call or argument"));
}

// The siblings' container: the parent item, or the tree's invisible root for top-level items.
QTreeWidgetItem *container(QTreeWidget *tree, QTreeWidgetItem *item)
{
    return item->parent() ? item->parent() : tree->invisibleRootItem();
}

} // namespace

// Shared by the node objects of one item; pItem turns null when the item leaves the tree and is
// not set again. Nodes must go through it and not keep the item pointer themselves.
struct clsTreeItemLink
{
    QTreeWidgetItem *pItem = nullptr;
};

namespace {

// One per tree, a child of the tree: knows the node objects of its items, so that an item has
// one node object while anyone holds it, and clears their links before an item leaves the tree
// (deleted, taken, or the whole tree cleared). Every removal of an item from a QTreeWidget
// passes through its model's rowsAboutToBeRemoved or modelAboutToBeReset, with the items still
// in place; an item outside the tree is never tracked, so its deletion needs no signal.
class clsItemRegistry : public QObject
{
public:
    // Finds the tree's registry among its children or makes one, which the tree then owns.
    // dynamic_cast is needed because the class has no Q_OBJECT macro for qobject_cast to work
    // with.
    static clsItemRegistry *Of(QTreeWidget *tree)
    {
        for (QObject *child : tree->children())
            if (auto *registry = dynamic_cast<clsItemRegistry *>(child))
                return registry;
        return new clsItemRegistry(tree);
    }

    // Touches links only, never the items, which may already be gone when the tree deletes its
    // children.
    ~clsItemRegistry() override { ReleaseAll(); }

    // An empty link for an item that is not in the tree (the header item included).
    std::shared_ptr<clsTreeItemLink> LinkFor(QTreeWidgetItem *item)
    {
        if (!item || item->treeWidget() != m_pTree || item == m_pTree->headerItem())
            return {};
        // Creates the entry when there is none. An entry may outlive its link once no node holds
        // it; the expired link is then replaced by a new one.
        Entry &entry = m_entries[item];
        std::shared_ptr<clsTreeItemLink> link = entry.link.lock();
        if (!link) {
            link = std::make_shared<clsTreeItemLink>();
            link->pItem = item;
            entry.link = link;
        }
        return link;
    }

    // Returns the node object somebody still holds for the item, or makes one. A null item gives
    // an empty reference, which callers use for "no such neighbour".
    ObjectRef NodeFor(QTreeWidgetItem *item)
    {
        if (!item)
            return {};
        const auto found = m_entries.constFind(item);
        if (found != m_entries.constEnd())
            if (std::shared_ptr<clsTreeViewNode> node = found->node.lock())
                return node;
        // The constructor calls LinkFor on this same registry, which may insert into m_entries, so
        // the iterator found must not be used after this line.
        auto node = std::make_shared<clsTreeViewNode>(m_pTree, item);
        // A node without a tracked item gets no entry, since no removal signal would ever erase
        // it.
        if (node->TreeItem())
            m_entries[item].node = node;
        return node;
    }

private:
    // Both pointers are weak: the registry keeps no node alive, and an object lives as long as its
    // outside holders want it.
    struct Entry
    {
        std::weak_ptr<clsTreeItemLink> link;
        std::weak_ptr<clsTreeViewNode> node;
    };

    explicit clsItemRegistry(QTreeWidget *tree) : QObject(tree), m_pTree(tree)
    {
        QAbstractItemModel *model = tree->model();
        // Connected to the signals sent before the change, because Removing has to walk items that
        // are still in place.
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &parent, int first, int last) {
                    Removing(parent, first, last);
                });
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { ReleaseAll(); });
    }

    // The item behind a model index, found by its rows alone (the tree keeps its own lookup
    // protected).
    QTreeWidgetItem *ItemAt(const QModelIndex &index) const
    {
        // Rows are collected from the index upwards and prepended, so they read from the top down:
        // row 2 under top-level row 0 gives {0, 2}, followed as child(0), then child(2). An
        // invalid index gives no rows and so the invisible root, the parent of top-level items.
        QList<int> rows;
        for (QModelIndex i = index; i.isValid(); i = i.parent())
            rows.prepend(i.row());
        QTreeWidgetItem *item = m_pTree->invisibleRootItem();
        for (int row : rows) {
            item = item->child(row);
            if (!item)
                return nullptr;
        }
        return item;
    }

    void Removing(const QModelIndex &parent, int first, int last)
    {
        if (m_entries.isEmpty())
            return;
        QTreeWidgetItem *container = ItemAt(parent);
        if (!container)
            return;
        QList<QTreeWidgetItem *> pending;
        for (int row = first; row <= last; ++row)
            if (QTreeWidgetItem *item = container->child(row))
                pending.append(item);
        // The signal names only the topmost rows, but all their descendants leave with them, so
        // the walk goes down the whole subtree. It stops early once nothing tracked is left.
        while (!pending.isEmpty() && !m_entries.isEmpty()) {
            QTreeWidgetItem *item = pending.takeLast();
            const auto found = m_entries.find(item);
            if (found != m_entries.end()) {
                if (std::shared_ptr<clsTreeItemLink> link = found->link.lock())
                    link->pItem = nullptr;
                m_entries.erase(found);
            }
            // Children are queued even when the item itself is untracked, as a node object may
            // exist for a child alone.
            for (int i = 0; i < item->childCount(); ++i)
                pending.append(item->child(i));
        }
    }

    // Empties every link that is still held, then forgets all entries; nodes that outlive this
    // behave as nodes without an item.
    void ReleaseAll()
    {
        for (const Entry &entry : std::as_const(m_entries))
            if (std::shared_ptr<clsTreeItemLink> link = entry.link.lock())
                link->pItem = nullptr;
        m_entries.clear();
    }

    QTreeWidget *m_pTree;
    QHash<QTreeWidgetItem *, Entry> m_entries;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Node list

clsTreeViewNodes::clsTreeViewNodes(QTreeWidget *tree) : m_pTree(tree) {}

std::shared_ptr<clsTreeViewNodes> clsTreeViewNodes::Create(QTreeWidget *tree)
{
    return std::make_shared<clsTreeViewNodes>(tree);
}

QTreeWidget *clsTreeViewNodes::CheckedTree() const
{
    if (!m_pTree)
        throw VelError(QStringLiteral("Object required"));
    return m_pTree;
}

ObjectRef clsTreeViewNodes::NodeFor(QTreeWidgetItem *item) const
{
    return clsItemRegistry::Of(CheckedTree())->NodeFor(item);
}

// Counts the items of all levels, not just the top one, by walking the tree on each call.
qint32 clsTreeViewNodes::Count() const
{
    qint32 count = 0;
    for (QTreeWidgetItemIterator it(CheckedTree()); *it; ++it)
        ++count;
    return count;
}

// Positions start at 1 and run depth first, a parent before its children: with A holding A1,
// followed by B, Item(3) is B. Each call walks from the start, and an index below 1 or past the
// end throws.
ObjectRef clsTreeViewNodes::Item(qint32 index) const
{
    if (index >= 1) {
        qint32 position = 0;
        for (QTreeWidgetItemIterator it(CheckedTree()); *it; ++it)
            if (++position == index)
                return NodeFor(*it);
    }
    throw VelError(QStringLiteral("Index out of bounds"));
}

ObjectRef clsTreeViewNodes::Add()
{
    QTreeWidget *tree = CheckedTree();
    auto *item = new QTreeWidgetItem;
    tree->addTopLevelItem(item);
    // The item must be in the tree before this call; a node made for an item outside it would have
    // an empty link.
    return NodeFor(item);
}

ObjectRef clsTreeViewNodes::Add(const ObjectRef &relative, qint32 relationship)
{
    if (!relative)
        return Add();
    QTreeWidget *tree = CheckedTree();
    auto *node = dynamic_cast<clsTreeViewNode *>(relative.get());
    QTreeWidgetItem *rel = node ? node->TreeItem() : nullptr;
    // Refuses an object that is no node, a node whose item has left its tree, and a node of
    // another tree.
    if (!rel || rel->treeWidget() != tree)
        invalidArgument();
    // For siblings A, B, C and rel = B at index 1, tvwNext inserts at 2, between B and C;
    // tvwPrevious inserts at 1, which moves B to 2. tvwFirst and tvwLast use the ends of the same
    // sibling list, and only tvwChild goes below rel.
    QTreeWidgetItem *parent = container(tree, rel);
    auto *item = new QTreeWidgetItem;
    switch (relationship) {
    case tvwFirst:
        parent->insertChild(0, item);
        break;
    case tvwLast:
        parent->addChild(item);
        break;
    case tvwNext:
        parent->insertChild(parent->indexOfChild(rel) + 1, item);
        break;
    case tvwPrevious:
        parent->insertChild(parent->indexOfChild(rel), item);
        break;
    case tvwChild:
        rel->addChild(item);
        break;
    default:
        // Nothing owns the item yet, so it has to be deleted before the throw.
        delete item;
        invalidArgument();
    }
    return NodeFor(item);
}

QList<MemberDescription> clsTreeViewNodes::Members() const
{
    return {
        {QStringLiteral("Count"), 1, MemberKind::PropertyGet, 0, vbLong},
        {QStringLiteral("Item"), 0, MemberKind::Method, 1, vbObject},
        {QStringLiteral("Add"), 2, MemberKind::Method, 2, vbObject},
        {QStringLiteral("Clear"), 3, MemberKind::Method, 0, vbEmpty},
    };
}

bool clsTreeViewNodes::GetValue(const QString &name, Variant &value) const
{
    if (!is(name, "Count"))
        return false;
    value = Variant(Count());
    return true;
}

// Picks the method by name and number of arguments. A VelError from the call ends as false, like
// an unknown name, and result then keeps its old content.
bool clsTreeViewNodes::CallMethod(const QString &name, const QList<Variant> &args,
                                  ObjectRef &result)
{
    try {
        if (is(name, "Item") && args.size() == 1) {
            result = Item(args.at(0).toLong());
            return true;
        }
        if (is(name, "Add") && args.isEmpty()) {
            result = Add();
            return true;
        }
        if (is(name, "Add") && args.size() == 2 && args.at(0).IsObject()) {
            result = Add(args.at(0).toObject(), args.at(1).toLong());
            return true;
        }
        if (is(name, "Clear") && args.isEmpty()) {
            // Clearing resets the model, which makes the registry empty the links of all nodes
            // still held.
            CheckedTree()->clear();
            // Success with no object, as Clear gives nothing back.
            result.reset();
            return true;
        }
    } catch (const VelError &) {
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Node

clsTreeViewNode::clsTreeViewNode(QTreeWidget *tree, QTreeWidgetItem *item)
    : m_pTree(tree), m_pLink(tree ? clsItemRegistry::Of(tree)->LinkFor(item) : nullptr)
{
}

// Null when the tree is gone, the item has left it, or the node was made for an item outside it.
QTreeWidgetItem *clsTreeViewNode::TreeItem() const
{
    return m_pTree && m_pLink ? m_pLink->pItem : nullptr;
}

QTreeWidgetItem *clsTreeViewNode::CheckedItem() const
{
    QTreeWidgetItem *item = TreeItem();
    if (!item)
        throw VelError(QStringLiteral("Object required"));
    return item;
}

// Checks this node first, which also ensures that there is a tree to ask for the registry. It
// throws for a node without an item, but a null argument is fine and gives an empty reference.
ObjectRef clsTreeViewNode::Wrap(QTreeWidgetItem *item) const
{
    CheckedItem();
    return clsItemRegistry::Of(m_pTree)->NodeFor(item);
}

QString clsTreeViewNode::Text() const
{
    return CheckedItem()->text(0);
}

void clsTreeViewNode::SetText(const QString &strText)
{
    CheckedItem()->setText(0, strText);
}

QString clsTreeViewNode::Key() const
{
    return CheckedItem()->data(0, KeyRole).toString();
}

// Keeps keys unique in the tree without regard to case; a duplicate returns false and leaves the
// old key. The empty key is exempt, so many nodes may have none. The item itself is skipped, so
// "abc" can become "ABC".
bool clsTreeViewNode::SetKey(const QString &strKey)
{
    QTreeWidgetItem *item = CheckedItem();
    if (!strKey.isEmpty()) {
        for (QTreeWidgetItemIterator it(m_pTree); *it; ++it)
            if (*it != item &&
                (*it)->data(0, KeyRole).toString().compare(strKey, Qt::CaseInsensitive) == 0)
                return false;
    }
    item->setData(0, KeyRole, strKey);
    return true;
}

// An item whose tag was never set gives a default-constructed Variant.
Variant clsTreeViewNode::Tag() const
{
    return CheckedItem()->data(0, TagRole).value<Variant>();
}

void clsTreeViewNode::SetTag(const Variant &vTag)
{
    CheckedItem()->setData(0, TagRole, QVariant::fromValue(vTag));
}

// A node without an item gives an empty reference here, where Wrap alone would throw.
ObjectRef clsTreeViewNode::Child() const
{
    QTreeWidgetItem *item = TreeItem();
    if (!item)
        return {};
    return Wrap(item->childCount() > 0 ? item->child(0) : nullptr);
}

// Null beyond either end: for the last of three siblings, 2 + 1 = 3 is not below the count of 3.
QTreeWidgetItem *clsTreeViewNode::SiblingAt(int offsetFromThis) const
{
    QTreeWidgetItem *item = CheckedItem();
    QTreeWidgetItem *parent = container(m_pTree, item);
    const int i = parent->indexOfChild(item) + offsetFromThis;
    return (i >= 0 && i < parent->childCount()) ? parent->child(i) : nullptr;
}

ObjectRef clsTreeViewNode::Next() const
{
    if (!TreeItem())
        return {};
    return Wrap(SiblingAt(1));
}

// The read and write entries of one property share an id: "Text" gives two entries with id 1, the
// read-only "Index" a single one with id 4. The order of the calls below therefore fixes the ids.
QList<MemberDescription> clsTreeViewNode::Members() const
{
    QList<MemberDescription> members;
    qint32 id = 0;
    auto property = [&](const char *name, int type, bool writable) {
        ++id;
        members.append({QString::fromLatin1(name), id, MemberKind::PropertyGet, 0, type});
        if (writable)
            members.append({QString::fromLatin1(name), id,
                            type == vbObject ? MemberKind::PropertyPutRef : MemberKind::PropertyPut,
                            1, vbEmpty});
    };
    property("Text", vbString, true);
    property("Key", vbString, true);
    property("Tag", vbVariant, true);
    property("Index", vbLong, false);
    property("Root", vbObject, false);
    property("Parent", vbObject, false);
    property("Child", vbObject, false);
    property("Children", vbLong, false);
    property("Next", vbObject, false);
    property("FirstSibling", vbObject, false);
    property("LastSibling", vbObject, false);
    property("FullPath", vbString, false);
    return members;
}

bool clsTreeViewNode::GetValue(const QString &name, Variant &value) const
{
    QTreeWidgetItem *item = TreeItem();
    if (!item)
        return false;
    if (is(name, "Text")) {
        value = Variant(Text());
    } else if (is(name, "Key")) {
        value = Variant(Key());
    } else if (is(name, "Tag")) {
        const Variant tag = Tag();
        // A tag that holds an object is left to GetObject, which in turn refuses a plain one, so a
        // tag is served by exactly one of the two.
        if (tag.IsObject())
            return false;
        value = tag;
    } else if (is(name, "Index")) {
        // The same walk and count as the list's Item, so Item(Index) leads back to this node.
        qint32 position = 0;
        for (QTreeWidgetItemIterator it(m_pTree); *it; ++it) {
            ++position;
            if (*it == item)
                break;
        }
        value = Variant(position);
    } else if (is(name, "Children")) {
        value = Variant(static_cast<qint32>(item->childCount()));
    } else if (is(name, "FullPath")) {
        // Built from the item upwards: "C" under "B" under "A" grows from "C" to "B\C" to "A\B\C".
        QString path = item->text(0);
        for (QTreeWidgetItem *p = item->parent(); p; p = p->parent())
            path = p->text(0) + u'\\' + path;
        value = Variant(path);
    } else {
        return false;
    }
    return true;
}

// True with an empty object means that the property exists but has nothing to point to, as Child
// does for a leaf; false means an unknown name, a plain tag or a node without an item.
bool clsTreeViewNode::GetObject(const QString &name, ObjectRef &object) const
{
    QTreeWidgetItem *item = TreeItem();
    if (!item)
        return false;
    if (is(name, "Tag")) {
        const Variant tag = Tag();
        if (!tag.IsObject())
            return false;
        object = tag.toObject();
    } else if (is(name, "Child")) {
        object = Child();
    } else if (is(name, "Next")) {
        object = Next();
    } else if (is(name, "Parent")) {
        // parent() is null for a top-level item, so the invisible root is never wrapped.
        object = Wrap(item->parent());
    } else if (is(name, "Root")) {
        QTreeWidgetItem *root = item;
        while (root->parent())
            root = root->parent();
        object = Wrap(root);
    } else if (is(name, "FirstSibling")) {
        QTreeWidgetItem *parent = container(m_pTree, item);
        object = Wrap(parent->child(0));
    } else if (is(name, "LastSibling")) {
        QTreeWidgetItem *parent = container(m_pTree, item);
        // The container holds at least this item, so the count is 1 or more and the index is
        // valid.
        object = Wrap(parent->child(parent->childCount() - 1));
    } else {
        return false;
    }
    return true;
}

// Setting through a node without an item throws VelError inside and comes back as false, as does a
// duplicate key. A Tag that is an object is refused here and belongs to SetObject.
bool clsTreeViewNode::LetValue(const QString &name, const Variant &value)
{
    try {
        if (is(name, "Text")) {
            SetText(value.toString());
            return true;
        }
        if (is(name, "Key"))
            return SetKey(value.toString());
        if (is(name, "Tag") && !value.IsObject()) {
            SetTag(value);
            return true;
        }
    } catch (const VelError &) {
    }
    return false;
}

bool clsTreeViewNode::SetObject(const QString &name, const ObjectRef &object)
{
    if (!is(name, "Tag"))
        return false;
    try {
        SetTag(Variant(object));
    } catch (const VelError &) {
        return false;
    }
    return true;
}
