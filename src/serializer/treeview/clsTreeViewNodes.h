#pragma once

#include <memory>

#include <QMetaType>
#include <QPointer>
#include <QString>

#include "ISerializableNodes.h"

class QTreeWidget;
class QTreeWidgetItem;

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
    // The node object of an item of this tree (an empty reference for nullptr).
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

// One item of a QTreeWidget as a serializer node ("INode"). Valid while its item lives.
// Properties: Text, Key (unique in the tree, without regard to case; "" for none), Tag (a value
// or an object), and the navigation properties Index, Root, Parent, Child, Children, Next,
// FirstSibling, LastSibling, FullPath that the serializer's default IgnoreList leaves out.
class clsTreeViewNode : public ISerializableNode
{
public:
    static constexpr int KeyRole = Qt::UserRole + 1;
    static constexpr int TagRole = Qt::UserRole + 2;

    clsTreeViewNode(QTreeWidget *tree, QTreeWidgetItem *item);

    QTreeWidgetItem *TreeItem() const { return m_pItem; }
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
    QTreeWidget *CheckedTree() const;
    ObjectRef Wrap(QTreeWidgetItem *item) const;
    QTreeWidgetItem *SiblingAt(int offsetFromThis) const;

    QPointer<QTreeWidget> m_pTree;
    QTreeWidgetItem *m_pItem;
};
