// A QTreeWidget's hierarchy through the serializer: node list and node elements, and reading
// a document back into a tree.
#include <QTest>
#include <QTreeWidget>
#include <QXmlStreamReader>

#include "SerializerTestSupport.h"
#include "SettingsFactory.h"
#include "clsNodesSerializer.h"
#include "clsTreeViewNodes.h"

namespace {

// A null parent makes a top-level item, otherwise the item is appended under the parent; either
// way the tree owns it. Text, key and tag go through a short-lived clsTreeViewNode, so they are
// stored on the item the way the serializer's nodes read them, and the item outlives that node.
QTreeWidgetItem *addItem(QTreeWidget &tree, QTreeWidgetItem *parent, const QString &text,
                         const QString &key = QString(), const Variant &tag = Variant())
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&tree);
    clsTreeViewNode node(&tree, item);
    node.SetText(text);
    // An empty key means SetKey is not called and the item stays keyless. The result of SetKey is
    // ignored, so a key that is refused shows up later as missing brackets in dump().
    if (!key.isEmpty())
        node.SetKey(key);
    node.SetTag(tag);
    return item;
}

// "text[key](children...)" for every top-level node, in order.
QString dump(QTreeWidgetItem *item)
{
    QString s = item->text(0);
    // Read straight from the item's role data and not through a node, so the check does not depend
    // on the node getters.
    const QString key = item->data(0, clsTreeViewNode::KeyRole).toString();
    if (!key.isEmpty())
        s += u'[' + key + u']';
    if (item->childCount() > 0) {
        QStringList children;
        for (int i = 0; i < item->childCount(); ++i)
            children << dump(item->child(i));
        s += u'(' + children.join(u',') + u')';
    }
    return s;
}

// Top-level nodes are joined with a space and children with a comma, so texts in the tests that
// compare dumps must avoid spaces, commas and brackets. An empty tree gives an empty string.
QString dump(QTreeWidget &tree)
{
    QStringList top;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        top << dump(tree.topLevelItem(i));
    return top.join(u' ');
}

// The hierarchy a document gives when read into a new tree; "<failed>" when it cannot be read.
QString readBack(clsNodesSerializer &s, const QString &xml)
{
    // The tree is declared before the node list that works on it, so it is destroyed after the
    // list.
    QTreeWidget copy;
    auto nodes = clsTreeViewNodes::Create(&copy);
    ObjectRef target = nodes;
    // The caller's serializer is used as it stands: its ignore list and event sink stay in force
    // while reading. "<failed>" keeps a failed read apart from a document that gives an empty
    // tree.
    return s.Deserialize(target, xml, nodes) ? dump(copy) : QStringLiteral("<failed>");
}

} // namespace

// Tests build a tree with addItem(), write it through a clsTreeViewNodes list, then check the XML
// itself or read it into a second tree and compare dumps. A dump shows texts, keys and nesting but
// not tags, so tags are checked separately. No tree or serializer is shared between tests.
class tst_clsTreeViewNodes : public QObject
{
    Q_OBJECT

private slots:
    // Pins the whole document: CRLF line ends, tab indentation, and Text and Key before the child
    // nodes. Type comes from the tag: a string gives String, no tag gives Empty, and qint32(3)
    // gives Long while the 3 itself appears nowhere. A missing key is still written, as an empty
    // Key element.
    void oneNodeWithTwoChildren()
    {
        QTreeWidget tree;
        QTreeWidgetItem *root = addItem(tree, nullptr, QStringLiteral("Root"), QStringLiteral("r"),
                                        Variant(QStringLiteral("plain")));
        addItem(tree, root, QStringLiteral("A"));
        addItem(tree, root, QStringLiteral("B"), QStringLiteral("b"), Variant(qint32(3)));
        clsNodesSerializer s;
        QString xml;
        QVERIFY(s.Serialize(clsTreeViewNodes::Create(&tree), xml));
        // A plain Tag gives only its type's name; the default IgnoreList keeps the links out.
        QCOMPARE(xml, QStringLiteral("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
                                     "<INodes Object=\"True\">\r\n"
                                     "\t<INode Object=\"True\" Type=\"String\" Name=\"Root\">\r\n"
                                     "\t\t<Text VT=\"8\">Root</Text>\r\n"
                                     "\t\t<Key VT=\"8\">r</Key>\r\n"
                                     "\t\t<INode Object=\"True\" Type=\"Empty\" Name=\"A\">\r\n"
                                     "\t\t\t<Text VT=\"8\">A</Text>\r\n"
                                     "\t\t\t<Key VT=\"8\"/>\r\n"
                                     "\t\t</INode>\r\n"
                                     "\t\t<INode Object=\"True\" Type=\"Long\" Name=\"B\">\r\n"
                                     "\t\t\t<Text VT=\"8\">B</Text>\r\n"
                                     "\t\t\t<Key VT=\"8\">b</Key>\r\n"
                                     "\t\t</INode>\r\n"
                                     "\t</INode>\r\n"
                                     "</INodes>\r\n"));
    }

    void threeTopLevelNodes()
    {
        QTreeWidget tree;
        for (const char *text : {"one", "two", "three"})
            addItem(tree, nullptr, QString::fromLatin1(text));
        clsNodesSerializer s;
        QString xml;
        QVERIFY(s.Serialize(clsTreeViewNodes::Create(&tree), xml));
        QXmlStreamReader reader(xml);
        QStringList names;
        QStringList depths;
        // Number of elements open at this point. The INodes root is 1, so a top-level INode must
        // be at 2; a node wrongly nested inside its predecessor would show as 3.
        int depth = 0;
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement()) {
                ++depth;
                if (reader.name() == QLatin1String("INode")) {
                    names << reader.attributes().value(QLatin1String("Name")).toString();
                    depths << QString::number(depth);
                }
            } else if (reader.isEndElement()) {
                // The reader reports an end element for self-closing tags such as an empty Key
                // too, so the count stays balanced.
                --depth;
            }
        }
        // atEnd() is also true after a parse error, so without this check a broken document would
        // just look like a short one.
        QVERIFY(!reader.hasError());
        QCOMPARE(names, (QStringList{"one", "two", "three"}));
        QCOMPARE(depths, (QStringList{"2", "2", "2"}));
    }

    // An XML parser turns a raw tab or line break inside an attribute into a space, so these
    // characters survive only when written as character references. Quotes, angle brackets and the
    // ampersand need escaping as well.
    void nameAttributeKeepsEveryCharacter()
    {
        QTreeWidget tree;
        const QString text = QStringLiteral("a\tb\r\nc \"d\" <e> & f");
        addItem(tree, nullptr, text);
        clsNodesSerializer s;
        QString xml;
        QVERIFY(s.Serialize(clsTreeViewNodes::Create(&tree), xml));
        QXmlStreamReader reader(xml);
        // Stops at the first INode. If there is none, the loop ends at the end of the document,
        // the attribute comes back empty and the comparison fails.
        while (!reader.atEnd() &&
               !(reader.isStartElement() && reader.name() == QLatin1String("INode")))
            reader.readNext();
        QCOMPARE(reader.attributes().value(QLatin1String("Name")).toString(), text);
    }

    void tagHoldingAnObject()
    {
        QTreeWidget tree;
        auto provider = MakeProvider(7);
        addItem(tree, nullptr, QStringLiteral("P"), QStringLiteral("p"),
                Variant(ObjectRef(provider)));
        clsNodesSerializer s;
        clsSettingsFactory factory;
        // The sink stays attached for both writing and reading below.
        s.SetEventSink(&factory);
        QString xml;
        QVERIFY(s.Serialize(clsTreeViewNodes::Create(&tree), xml));
        QVERIFY(xml.contains(
            QLatin1String("\t<INode Object=\"True\" Type=\"clsVelProvider\" Name=\"P\">\r\n")));
        // An object tag, unlike a plain one, is written out in full as an element of its own
        // inside the node, and the Property attribute names the property it belongs to.
        QVERIFY(xml.contains(
            QLatin1String("\t\t<clsVelProvider Object=\"True\" Property=\"Tag\">\r\n"
                          "\t\t\t<m_strProgID VT=\"8\">Vendor.Provider7</m_strProgID>\r\n")));

        QTreeWidget copy;
        auto nodes = clsTreeViewNodes::Create(&copy);
        ObjectRef target = nodes;
        QVERIFY(s.Deserialize(target, xml, nodes));
        QCOMPARE(dump(copy), QStringLiteral("P[p]"));
        const Variant tag = clsTreeViewNode(&copy, copy.topLevelItem(0)).Tag();
        auto read = std::dynamic_pointer_cast<clsVelProvider>(tag.toObject());
        // The cast gives null when the tag is missing or of another class. The pointer must also
        // differ from the source: reading has to build a new object with equal fields, not hand
        // back the one that was written.
        QVERIFY(read && read != provider);
        QCOMPARE(read->m_strProgID, provider->m_strProgID);
        QCOMPARE(read->m_lLocaleID, provider->m_lLocaleID);
    }

    void readingBackTwice()
    {
        QTreeWidget tree;
        QTreeWidgetItem *a = addItem(tree, nullptr, QStringLiteral("a"), QStringLiteral("ka"));
        QTreeWidgetItem *a1 = addItem(tree, a, QStringLiteral("a1"), QStringLiteral("ka1"));
        addItem(tree, a1, QStringLiteral("a1x"));
        addItem(tree, a, QStringLiteral("a2"));
        addItem(tree, nullptr, QStringLiteral("b"), QStringLiteral("kb"));
        const QString original = dump(tree);
        // Fixes the starting shape, so the later comparison cannot pass merely because both dumps
        // are empty or equally wrong.
        QCOMPARE(original, QStringLiteral("a[ka](a1[ka1](a1x),a2) b[kb]"));
        clsNodesSerializer s;
        QString xml;
        QVERIFY(s.Serialize(clsTreeViewNodes::Create(&tree), xml));

        QTreeWidget copy;
        auto nodes = clsTreeViewNodes::Create(&copy);
        ObjectRef target = nodes;
        QVERIFY(s.Deserialize(target, xml, nodes));
        QCOMPARE(dump(copy), original);

        // A second copy of every node; keys already in use are not assigned again.
        QVERIFY(s.Deserialize(target, xml, nodes));
        // Reading appends to what the tree already holds instead of replacing it. The refused keys
        // ka, ka1 and kb leave their new nodes keyless, and the read still succeeds.
        QCOMPARE(dump(copy), original + QStringLiteral(" a(a1(a1x),a2) b"));
    }

    void readingWithoutTarget()
    {
        QTreeWidget tree;
        // The inner call creates p and returns it as the parent for c.
        addItem(tree, addItem(tree, nullptr, QStringLiteral("p")), QStringLiteral("c"));
        clsNodesSerializer s;
        QString xml;
        QVERIFY(s.Serialize(clsTreeViewNodes::Create(&tree), xml));

        QTreeWidget copy;
        auto nodes = clsTreeViewNodes::Create(&copy);
        clsRecordingEvents events;
        // Supplies the target through the reference parameter, which is how a read that starts
        // with an empty reference gets an object to fill.
        events.onRequestTargetNode = [&](const QString &, const QString &, const QString &,
                                         ObjectRef &node) { node = nodes; };
        // Attached after writing, so the log holds reading events alone and its first entry is the
        // request for the target.
        s.SetEventSink(&events);
        ObjectRef none;
        QVERIFY(s.Deserialize(none, xml, nodes));
        QCOMPARE(events.log.first(), QStringLiteral("RequestTargetNode:INodes::"));
        QCOMPARE(dump(copy), QStringLiteral("p(c)"));
    }

    void nodeListOperations()
    {
        QTreeWidget tree;
        auto nodes = clsTreeViewNodes::Create(&tree);
        // Traced by final number: this node becomes 2 and its child 4; tvwPrevious puts 3 before
        // 4, tvwNext puts 5 after 2, and tvwFirst puts 1 ahead of its top-level siblings. The
        // result is "1 2(3,4) 5".
        const ObjectRef first = nodes->Add();
        const ObjectRef child = nodes->Add(first, tvwChild);
        nodes->Add(child, tvwPrevious);
        nodes->Add(first, tvwNext);
        nodes->Add(first, tvwFirst);
        int i = 0;
        // The iterator visits a parent before its children, the same order Item() counts in from
        // 1, so Item(3) must carry the text 3.
        for (QTreeWidgetItemIterator it(&tree); *it; ++it)
            (*it)->setText(0, QString::number(++i));
        QCOMPARE(dump(tree), QStringLiteral("1 2(3,4) 5"));
        QCOMPARE(nodes->Count(), 5);
        QCOMPARE(std::dynamic_pointer_cast<ISerializableNode>(nodes->Item(3))->Text(),
                 QStringLiteral("3"));
        // 9 is not a valid relationship, and Add reports that by throwing.
        QVERIFY_THROWS_EXCEPTION(VelError, nodes->Add(first, 9));
        Variant path;
        QVERIFY(clsTreeViewNode(&tree, tree.topLevelItem(1)->child(1))
                    .GetValue(QStringLiteral("FullPath"), path));
        // FullPath joins the texts from the top-level node down with a backslash: node 4 under
        // node 2 gives 2\4.
        QCOMPARE(path.toString(), QStringLiteral("2\\4"));
        clsTreeViewNode keyed(&tree, tree.topLevelItem(0));
        QVERIFY(keyed.SetKey(QStringLiteral("K")));
        // Keys are compared without regard to case across the tree, so "k" is refused once another
        // node has "K".
        QVERIFY(!clsTreeViewNode(&tree, tree.topLevelItem(2)).SetKey(QStringLiteral("k")));
    }
    void ignoredNodeIsLeftOutWithItsChildren()
    {
        QTreeWidget tree;
        QTreeWidgetItem *a = addItem(tree, nullptr, QStringLiteral("a"));
        addItem(tree, a, QStringLiteral("a1"));
        QTreeWidgetItem *a2 = addItem(tree, a, QStringLiteral("a2"));
        addItem(tree, a2, QStringLiteral("a2x"));
        addItem(tree, nullptr, QStringLiteral("b"));
        auto nodes = clsTreeViewNodes::Create(&tree);
        const ObjectRef ignored = nodes->NodeFor(a2);

        // However the node is reached, and through whichever node list of the tree, it is the
        // very same object.
        auto first = std::dynamic_pointer_cast<ISerializableNode>(nodes->Item(1));
        // In counting order a is 1, a1 is 2 and a2 is 3, so a2 is reached here as the sibling
        // after a1 and below as Item(3).
        auto a1 = std::dynamic_pointer_cast<ISerializableNode>(first->Child());
        QCOMPARE(a1->Next().get(), ignored.get());
        QCOMPARE(nodes->Item(3).get(), ignored.get());
        QCOMPARE(clsTreeViewNodes::Create(&tree)->NodeFor(a2).get(), ignored.get());
        ObjectRef parent;
        QVERIFY(std::dynamic_pointer_cast<clsTreeViewNode>(ignored)->GetObject(
            QStringLiteral("Parent"), parent));
        QCOMPARE(parent.get(), first.get());

        clsNodesSerializer s;
        s.AddIgnoreObject(ignored);
        QString xml;
        // Written through a newly created list, while the ignored object came from an earlier one;
        // the match works because both lists give the same node for a2.
        QVERIFY(s.Serialize(clsTreeViewNodes::Create(&tree), xml));
        QCOMPARE(readBack(s, xml), QStringLiteral("a(a1) b"));
    }

    // An ignored node is left out with its children, but the siblings after it are still
    // written: a walk that returned at the ignored node would drop them, and they would be lost.
    void ignoredNodeKeepsLaterSiblings_data()
    {
        QTest::addColumn<QString>("ignored");
        QTest::addColumn<QString>("written");
        QTest::newRow("middle top-level node") << "b"
                                               << "a(a1,a2) c";
        QTest::newRow("first top-level node") << "a"
                                              << "b c";
        QTest::newRow("first child") << "a1"
                                     << "a(a2) b c";
    }
    void ignoredNodeKeepsLaterSiblings()
    {
        QFETCH(QString, ignored);
        QFETCH(QString, written);
        QTreeWidget tree;
        QTreeWidgetItem *a = addItem(tree, nullptr, QStringLiteral("a"));
        // The tree is a(a1,a2) b c. Texts are unique, so the search below finds a single node for
        // the row's name.
        QList<QTreeWidgetItem *> items{a, addItem(tree, a, QStringLiteral("a1")),
                                       addItem(tree, a, QStringLiteral("a2")),
                                       addItem(tree, nullptr, QStringLiteral("b")),
                                       addItem(tree, nullptr, QStringLiteral("c"))};
        auto nodes = clsTreeViewNodes::Create(&tree);
        ObjectRef node;
        for (QTreeWidgetItem *item : items)
            if (item->text(0) == ignored)
                node = nodes->NodeFor(item);
        // Catches a row whose name matches no item, which would otherwise ignore nothing.
        QVERIFY(node);
        clsNodesSerializer s;
        s.AddIgnoreObject(node);
        QString xml;
        QVERIFY(s.Serialize(nodes, xml));
        QCOMPARE(readBack(s, xml), written);
    }

    // The "how" values are compared as strings in the test, and one that matches no branch clears
    // the tree. Deleting the parent also removes x and y, leaving b; taking the children leaves a
    // without parentheses.
    void nodeOfRemovedItem_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("left");
        QTest::newRow("item deleted") << "delete"
                                      << "a[ka](y) b";
        QTest::newRow("parent deleted") << "delete parent"
                                        << "b";
        QTest::newRow("item taken out of the tree") << "take"
                                                    << "a[ka](y) b";
        QTest::newRow("parent's children taken") << "take children"
                                                 << "a[ka] b";
        QTest::newRow("tree cleared") << "clear"
                                      << "";
    }

    void nodeOfRemovedItem()
    {
        QFETCH(QString, how);
        QFETCH(QString, left);
        QTreeWidget tree;
        QTreeWidgetItem *a = addItem(tree, nullptr, QStringLiteral("a"), QStringLiteral("ka"));
        QTreeWidgetItem *x = addItem(tree, a, QStringLiteral("x"), QStringLiteral("kx"));
        addItem(tree, x, QStringLiteral("x1"));
        addItem(tree, a, QStringLiteral("y"));
        addItem(tree, nullptr, QStringLiteral("b"));
        auto nodes = clsTreeViewNodes::Create(&tree);
        // Nodes are obtained before the removal: two through the list, and one built directly on
        // the item. All three must notice that the item has gone.
        const ObjectRef held = nodes->NodeFor(x);
        const ObjectRef heldChild = nodes->Item(3); // x1
        clsTreeViewNode plain(&tree, x);

        // Owns the item in the "take" case, since takeChild() hands ownership to the caller. The
        // item is then still alive but outside the tree, and its nodes must count as dead all the
        // same.
        std::unique_ptr<QTreeWidgetItem> taken;
        if (how == QLatin1String("delete"))
            delete x;
        else if (how == QLatin1String("delete parent"))
            delete a;
        else if (how == QLatin1String("take"))
            taken.reset(a->takeChild(0));
        else if (how == QLatin1String("take children"))
            qDeleteAll(a->takeChildren());
        else
            tree.clear();
        QCOMPARE(dump(tree), left);

        auto *node = dynamic_cast<clsTreeViewNode *>(held.get());
        auto *child = dynamic_cast<clsTreeViewNode *>(heldChild.get());
        // What a dead node does: no tree item, getters and setters return false, navigation gives
        // nothing, and output references stay empty. Text() returns the text itself and has no
        // failure value, so it throws.
        for (clsTreeViewNode *n : {node, child, &plain}) {
            QCOMPARE(n->TreeItem(), nullptr);
            Variant value;
            QVERIFY(!n->GetValue(QStringLiteral("Text"), value));
            ObjectRef object;
            QVERIFY(!n->GetObject(QStringLiteral("Parent"), object));
            QVERIFY(!object);
            QVERIFY(!n->LetValue(QStringLiteral("Text"), Variant(QStringLiteral("z"))));
            QVERIFY(!n->SetObject(QStringLiteral("Tag"), heldChild));
            QVERIFY(!n->Child());
            QVERIFY(!n->Next());
            QVERIFY_THROWS_EXCEPTION(VelError, n->Text());
        }
        ObjectRef added;
        // Adding relative to a dead node through CallMethod gives false and not an exception, and
        // the tree must stay unchanged.
        QVERIFY(
            !nodes->CallMethod(QStringLiteral("Add"), {Variant(held), Variant(tvwChild)}, added));
        QCOMPARE(dump(tree), left);

        // The tree still serializes, with the dead node in the ignore list too.
        clsNodesSerializer s;
        s.AddIgnoreObject(held);
        QString xml;
        QVERIFY(s.Serialize(nodes, xml));
        QCOMPARE(readBack(s, xml), left);
        // A new item gets a live node of its own, even where a dead item's memory is reused.
        auto *fresh = new QTreeWidgetItem(&tree);
        const ObjectRef freshNode = nodes->NodeFor(fresh);
        // held still keeps the old node alive, so its address cannot have been reused and
        // comparing pointers is reliable.
        QVERIFY(freshNode.get() != held.get());
        QCOMPARE(dynamic_cast<clsTreeViewNode *>(freshNode.get())->TreeItem(), fresh);
    }

    void itemDeletedWhileBeingWritten()
    {
        QTreeWidget tree;
        QTreeWidgetItem *a = addItem(tree, nullptr, QStringLiteral("a"));
        QTreeWidgetItem *a1 = addItem(tree, a, QStringLiteral("a1"), QStringLiteral("k1"));
        addItem(tree, a1, QStringLiteral("a1x"));
        addItem(tree, a, QStringLiteral("a2"));
        addItem(tree, nullptr, QStringLiteral("b"));
        clsNodesSerializer s;
        clsRecordingEvents events;
        events.onGetProperty = [&](const QString &name, Variant &value) {
            // Runs once the text has been read but before the key. Setting a1 to null keeps a
            // later matching event from deleting the item twice.
            if (a1 && name == QLatin1String("Text") && value.toString() == QLatin1String("a1")) {
                delete a1;
                a1 = nullptr;
            }
        };
        s.SetEventSink(&events);
        QString xml;
        QVERIFY(s.Serialize(clsTreeViewNodes::Create(&tree), xml));
        QCOMPARE(dump(tree), QStringLiteral("a(a2) b"));

        // The deleted node keeps the text already read and nothing after it; its siblings can
        // no longer be found from it, the rest of the tree is written.
        s.SetEventSink(nullptr);
        // The key k1 is missing because the item was gone before it was read. a2 is still in the
        // tree, but it is reached from a1, so it is absent from the document.
        QCOMPARE(readBack(s, xml), QStringLiteral("a(a1) b"));
    }
};

// QTreeWidget needs a QApplication, so the guiless variant of this macro would not do here.
QTEST_MAIN(tst_clsTreeViewNodes)
#include "tst_clsTreeViewNodes.moc"
