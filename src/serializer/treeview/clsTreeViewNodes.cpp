#include "clsTreeViewNodes.h"

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "VelError.h"

namespace {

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

ObjectRef wrapItem(QTreeWidget *tree, QTreeWidgetItem *item)
{
    if (!item)
        return {};
    return std::make_shared<clsTreeViewNode>(tree, item);
}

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
    return wrapItem(CheckedTree(), item);
}

qint32 clsTreeViewNodes::Count() const
{
    qint32 count = 0;
    for (QTreeWidgetItemIterator it(CheckedTree()); *it; ++it)
        ++count;
    return count;
}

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
    return NodeFor(item);
}

ObjectRef clsTreeViewNodes::Add(const ObjectRef &relative, qint32 relationship)
{
    if (!relative)
        return Add();
    QTreeWidget *tree = CheckedTree();
    auto *node = dynamic_cast<clsTreeViewNode *>(relative.get());
    if (!node || node->TreeItem()->treeWidget() != tree)
        invalidArgument();
    QTreeWidgetItem *rel = node->TreeItem();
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
            CheckedTree()->clear();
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
    : m_pTree(tree), m_pItem(item)
{
}

QTreeWidget *clsTreeViewNode::CheckedTree() const
{
    if (!m_pTree || !m_pItem)
        throw VelError(QStringLiteral("Object required"));
    return m_pTree;
}

ObjectRef clsTreeViewNode::Wrap(QTreeWidgetItem *item) const
{
    return wrapItem(CheckedTree(), item);
}

QString clsTreeViewNode::Text() const
{
    CheckedTree();
    return m_pItem->text(0);
}

void clsTreeViewNode::SetText(const QString &strText)
{
    CheckedTree();
    m_pItem->setText(0, strText);
}

QString clsTreeViewNode::Key() const
{
    CheckedTree();
    return m_pItem->data(0, KeyRole).toString();
}

bool clsTreeViewNode::SetKey(const QString &strKey)
{
    QTreeWidget *tree = CheckedTree();
    if (!strKey.isEmpty()) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if (*it != m_pItem &&
                (*it)->data(0, KeyRole).toString().compare(strKey, Qt::CaseInsensitive) == 0)
                return false;
    }
    m_pItem->setData(0, KeyRole, strKey);
    return true;
}

Variant clsTreeViewNode::Tag() const
{
    CheckedTree();
    return m_pItem->data(0, TagRole).value<Variant>();
}

void clsTreeViewNode::SetTag(const Variant &vTag)
{
    CheckedTree();
    m_pItem->setData(0, TagRole, QVariant::fromValue(vTag));
}

ObjectRef clsTreeViewNode::Child() const
{
    CheckedTree();
    return Wrap(m_pItem->childCount() > 0 ? m_pItem->child(0) : nullptr);
}

QTreeWidgetItem *clsTreeViewNode::SiblingAt(int offsetFromThis) const
{
    QTreeWidgetItem *parent = container(CheckedTree(), m_pItem);
    const int i = parent->indexOfChild(m_pItem) + offsetFromThis;
    return (i >= 0 && i < parent->childCount()) ? parent->child(i) : nullptr;
}

ObjectRef clsTreeViewNode::Next() const
{
    return Wrap(SiblingAt(1));
}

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
    QTreeWidget *tree = CheckedTree();
    if (is(name, "Text")) {
        value = Variant(Text());
    } else if (is(name, "Key")) {
        value = Variant(Key());
    } else if (is(name, "Tag")) {
        const Variant tag = Tag();
        if (tag.IsObject())
            return false;
        value = tag;
    } else if (is(name, "Index")) {
        qint32 position = 0;
        for (QTreeWidgetItemIterator it(tree); *it; ++it) {
            ++position;
            if (*it == m_pItem)
                break;
        }
        value = Variant(position);
    } else if (is(name, "Children")) {
        value = Variant(static_cast<qint32>(m_pItem->childCount()));
    } else if (is(name, "FullPath")) {
        QString path = m_pItem->text(0);
        for (QTreeWidgetItem *p = m_pItem->parent(); p; p = p->parent())
            path = p->text(0) + u'\\' + path;
        value = Variant(path);
    } else {
        return false;
    }
    return true;
}

bool clsTreeViewNode::GetObject(const QString &name, ObjectRef &object) const
{
    CheckedTree();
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
        object = Wrap(m_pItem->parent());
    } else if (is(name, "Root")) {
        QTreeWidgetItem *root = m_pItem;
        while (root->parent())
            root = root->parent();
        object = Wrap(root);
    } else if (is(name, "FirstSibling")) {
        QTreeWidgetItem *parent = container(m_pTree, m_pItem);
        object = Wrap(parent->child(0));
    } else if (is(name, "LastSibling")) {
        QTreeWidgetItem *parent = container(m_pTree, m_pItem);
        object = Wrap(parent->child(parent->childCount() - 1));
    } else {
        return false;
    }
    return true;
}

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
