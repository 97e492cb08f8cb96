#pragma once

#include <memory>

#include <QMetaType>
#include <QPointer>
#include <QString>

#include "ISerializableNodes.h"

class QTreeWidget;
class QTreeWidgetItem;
struct clsTreeItemLink;

Q_DECLARE_METATYPE(Variant)

// A QTreeWidget's nodes as the serializer's node list ("INodes"): the nodes of the whole tree
// in tree order (Item(1) is the first top-level node). Add() appends a top-level node;
// Add(node, tvwChild) a last child. Each node's Text is column 0; Key and Tag live in its data.
class clsTreeViewNodes : public ISerializableNodes
{
public:
    explicit clsTreeViewNodes(QTreeWidget *tree);
    static std::shared_ptr<clsTreeViewNodes> Create(QTreeWidget *tree);

    QTreeWidget *Tree() const { return m_pTree; }
    // The node object of an item of this tree (an empty reference for nullptr). While anyone
    // holds it, every way of reaching the item gives this very object, so the serializer's
    // ignore-object list can name a node.
    ObjectRef NodeFor(QTreeWidgetItem *item) const;

    qint32 Count() const override;
    ObjectRef Item(qint32 index) const override;
    ObjectRef Add() override;
    ObjectRef Add(const ObjectRef &relative, qint32 relationship) override;

    QList<MemberDescription> Members() const override;
    bool GetValue(const QString &name, Variant &value) const override;
    // "Item"(index), "Add"() and "Add"(relative, relationship), "Clear"().
    bool CallMethod(const QString &name, const QList<Variant> &args, ObjectRef &result) override;

private:
    QTreeWidget *CheckedTree() const; // throws VelError when the tree is gone

    QPointer<QTreeWidget> m_pTree;
};

// One item of a QTreeWidget as a serializer node ("INode"). Valid while its item is in its tree:
// once the item is deleted or taken out of the tree (by anyone, an event handler included),
// GetValue, GetObject, LetValue and SetObject fail, Child and Next give no node, and the other
// operations throw VelError.
// Properties: Text, Key (unique in the tree, without regard to case; "" for none), Tag (a value
// or an object), and the navigation properties Index, Root, Parent, Child, Children, Next,
// FirstSibling, LastSibling, FullPath that the serializer's default IgnoreList leaves out.
class clsTreeViewNode : public ISerializableNode
{
public:
    static constexpr int KeyRole = Qt::UserRole + 1;
    static constexpr int TagRole = Qt::UserRole + 2;

    // A node object of its own (the shared one comes from clsTreeViewNodes::NodeFor); it is
    // tracked all the same. An item that is not in the tree gives a node that is gone already.
    clsTreeViewNode(QTreeWidget *tree, QTreeWidgetItem *item);

    // The item, or nullptr once it has left the tree.
    QTreeWidgetItem *TreeItem() const;
    QString Text() const override;
    void SetText(const QString &strText);
    QString Key() const;
    // False (key unchanged) when another node of the tree already has this key.
    bool SetKey(const QString &strKey);
    Variant Tag() const override;
    void SetTag(const Variant &vTag);
    ObjectRef Child() const override;
    ObjectRef Next() const override;

    QList<MemberDescription> Members() const override;
    bool GetValue(const QString &name, Variant &value) const override;
    bool GetObject(const QString &name, ObjectRef &object) const override;
    bool LetValue(const QString &name, const Variant &value) override;
    bool SetObject(const QString &name, const ObjectRef &object) override;

private:
    QTreeWidgetItem *CheckedItem() const; // throws VelError when the tree or the item is gone
    ObjectRef Wrap(QTreeWidgetItem *item) const;
    QTreeWidgetItem *SiblingAt(int offsetFromThis) const;

    QPointer<QTreeWidget> m_pTree;
    // Shared by every node object of the item; the tree's registry clears it when the item
    // leaves the tree, so no node object is left holding a dangling item.
    std::shared_ptr<clsTreeItemLink> m_pLink;
};
