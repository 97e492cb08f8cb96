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

QTreeWidgetItem *addItem(QTreeWidget &tree, QTreeWidgetItem *parent, const QString &text,
                         const QString &key = QString(), const Variant &tag = Variant())
{
    auto *item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(&tree);
    clsTreeViewNode node(&tree, item);
    node.SetText(text);
    if (!key.isEmpty())
        node.SetKey(key);
    node.SetTag(tag);
    return item;
}

// "text[key](children...)" for every top-level node, in order.
QString dump(QTreeWidgetItem *item)
{
    QString s = item->text(0);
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

QString dump(QTreeWidget &tree)
{
    QStringList top;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        top << dump(tree.topLevelItem(i));
    return top.join(u' ');
}

} // namespace

class tst_clsTreeViewNodes : public QObject
{
    Q_OBJECT

private slots:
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
                --depth;
            }
        }
        QVERIFY(!reader.hasError());
        QCOMPARE(names, (QStringList{"one", "two", "three"}));
        QCOMPARE(depths, (QStringList{"2", "2", "2"}));
    }

    void nameAttributeKeepsEveryCharacter()
    {
        QTreeWidget tree;
        const QString text = QStringLiteral("a\tb\r\nc \"d\" <e> & f");
        addItem(tree, nullptr, text);
        clsNodesSerializer s;
        QString xml;
        QVERIFY(s.Serialize(clsTreeViewNodes::Create(&tree), xml));
        QXmlStreamReader reader(xml);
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
        s.SetEventSink(&factory);
        QString xml;
        QVERIFY(s.Serialize(clsTreeViewNodes::Create(&tree), xml));
        QVERIFY(xml.contains(
            QLatin1String("\t<INode Object=\"True\" Type=\"clsVelProvider\" Name=\"P\">\r\n")));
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
        QCOMPARE(dump(copy), original + QStringLiteral(" a(a1(a1x),a2) b"));
    }

    void readingWithoutTarget()
    {
        QTreeWidget tree;
        addItem(tree, addItem(tree, nullptr, QStringLiteral("p")), QStringLiteral("c"));
        clsNodesSerializer s;
        QString xml;
        QVERIFY(s.Serialize(clsTreeViewNodes::Create(&tree), xml));

        QTreeWidget copy;
        auto nodes = clsTreeViewNodes::Create(&copy);
        clsRecordingEvents events;
        events.onRequestTargetNode = [&](const QString &, const QString &, const QString &,
                                         ObjectRef &node) { node = nodes; };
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
        const ObjectRef first = nodes->Add();
        const ObjectRef child = nodes->Add(first, tvwChild);
        nodes->Add(child, tvwPrevious);
        nodes->Add(first, tvwNext);
        nodes->Add(first, tvwFirst);
        int i = 0;
        for (QTreeWidgetItemIterator it(&tree); *it; ++it)
            (*it)->setText(0, QString::number(++i));
        QCOMPARE(dump(tree), QStringLiteral("1 2(3,4) 5"));
        QCOMPARE(nodes->Count(), 5);
        QCOMPARE(std::dynamic_pointer_cast<ISerializableNode>(nodes->Item(3))->Text(),
                 QStringLiteral("3"));
        QVERIFY_THROWS_EXCEPTION(VelError, nodes->Add(first, 9));
        Variant path;
        QVERIFY(clsTreeViewNode(&tree, tree.topLevelItem(1)->child(1))
                    .GetValue(QStringLiteral("FullPath"), path));
        QCOMPARE(path.toString(), QStringLiteral("2\\4"));
        clsTreeViewNode keyed(&tree, tree.topLevelItem(0));
        QVERIFY(keyed.SetKey(QStringLiteral("K")));
        QVERIFY(!clsTreeViewNode(&tree, tree.topLevelItem(2)).SetKey(QStringLiteral("k")));
    }
};

QTEST_MAIN(tst_clsTreeViewNodes)
#include "tst_clsTreeViewNodes.moc"
