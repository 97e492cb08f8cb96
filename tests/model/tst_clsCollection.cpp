/*
 * Pins down the rules of clsCollection: items stay in the order they were added, positions count
 * from 1, and an optional key finds an item whatever its letter case. Small numbered items take
 * the place of real objects, so a test can tell by the number which one came back. Direct calls to
 * Item() raise VelError for a bad position or key, while the same requests through CallMethod,
 * tested towards the end, come back as false.
 */
#include <QTest>

#include "VelError.h"
#include "clsCollection.h"

namespace {

// A bare item: the collection only keeps references.
class clsItem : public ISerializableObject
{
public:
    explicit clsItem(int n) : m_n(n) {}
    QString TypeName() const override { return QStringLiteral("clsItem"); }
    QList<MemberDescription> Members() const override { return {}; }
    int m_n;
};

ObjectRef item(int n)
{
    return std::make_shared<clsItem>(n);
}

// The cast is unchecked, so obj must be a non-null clsItem; entries without an object are tested
// through the pointer itself.
int number(const ObjectRef &obj)
{
    return static_cast<clsItem *>(obj.get())->m_n;
}

} // namespace

class tst_clsCollection : public QObject
{
    Q_OBJECT

private slots:
    void keepsInsertionOrderFromPositionOne()
    {
        clsCollection col;
        QCOMPARE(col.Count(), 0);
        QVERIFY(col.Add(item(1), QStringLiteral("b")));
        // An item without a key still takes up a position, and Key() answers with an empty string
        // for it.
        QVERIFY(col.Add(item(2)));
        QVERIFY(col.Add(item(3), QStringLiteral("a")));
        QCOMPARE(col.Count(), 3);
        QCOMPARE(number(col.Item(1)), 1);
        QCOMPARE(number(col.Item(2)), 2);
        QCOMPARE(number(col.Item(3)), 3);
        QList<ObjectRef> items;
        QVERIFY(col.Items(items));
        QCOMPARE(items.size(), 3);
        QCOMPARE(number(items.at(0)), 1);
        QCOMPARE(number(items.at(2)), 3);
        QCOMPARE(col.Key(1), QStringLiteral("b"));
        QCOMPARE(col.Key(2), QString());
    }

    void positionOutsideRangeRaises_data()
    {
        QTest::addColumn<int>("position");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -1;
        // The test adds two items, so 1 and 2 are valid and 0 and 3 are the nearest misses on
        // either side.
        QTest::newRow("past the end") << 3;
    }
    void positionOutsideRangeRaises()
    {
        QFETCH(int, position);
        clsCollection col;
        col.Add(item(1));
        col.Add(item(2));
        QVERIFY_THROWS_EXCEPTION(VelError, col.Item(position));
    }

    void keysCompareWithoutRegardToCase_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("asked");
        QTest::newRow("ascii upper/lower") << "{ABC-def}"
                                           << "{abc-DEF}";
        // Folding ASCII letters alone would keep the two spellings of the first letter apart, so
        // this row calls for Unicode case rules.
        QTest::newRow("non-ascii letters")
            << QString::fromUtf8("Äpfel") << QString::fromUtf8("äPFEL");
        QTest::newRow("same spelling") << "Sample"
                                       << "Sample";
    }
    void keysCompareWithoutRegardToCase()
    {
        QFETCH(QString, stored);
        QFETCH(QString, asked);
        clsCollection col;
        QVERIFY(col.Add(item(7), stored));
        QVERIFY(col.Contains(asked));
        QCOMPARE(number(col.Item(asked)), 7);
        // The key keeps the case it was added with.
        QCOMPARE(col.Key(1), stored);
    }

    void duplicateKeyFailsAndChangesNothing()
    {
        clsCollection col;
        QVERIFY(col.Add(item(1), QStringLiteral("Key")));
        // KEY and Key count as the same key. The refused item must neither be appended nor take
        // the place of the first one.
        QVERIFY(!col.Add(item(2), QStringLiteral("KEY")));
        QCOMPARE(col.Count(), 1);
        QCOMPARE(number(col.Item(QStringLiteral("key"))), 1);
        // Items without a key never collide.
        QVERIFY(col.Add(item(3)));
        QVERIFY(col.Add(item(4), QString()));
        QCOMPARE(col.Count(), 3);
    }

    void unknownKeyRaises()
    {
        clsCollection col;
        col.Add(item(1), QStringLiteral("a"));
        QVERIFY(!col.Contains(QStringLiteral("b")));
        // An empty key means no key when adding, so asking for one finds nothing.
        QVERIFY(!col.Contains(QString()));
        QVERIFY_THROWS_EXCEPTION(VelError, col.Item(QStringLiteral("b")));
        QVERIFY_THROWS_EXCEPTION(VelError, col.Item(QString()));
    }

    void entryMayHoldNoObject()
    {
        clsCollection col;
        QVERIFY(col.Add(ObjectRef(), QStringLiteral("empty")));
        QCOMPARE(col.Count(), 1);
        // A null result means that the entry holds no object, not that it is missing, since a
        // missing position raises.
        QVERIFY(!col.Item(1));
        QVERIFY(col.Contains(QStringLiteral("EMPTY")));
    }

    void removeKeepsOrderAndKeys()
    {
        clsCollection col;
        col.Add(item(1), QStringLiteral("a"));
        col.Add(item(2), QStringLiteral("b"));
        col.Add(item(3), QStringLiteral("c"));
        QVERIFY(col.Remove(QStringLiteral("A")));
        QVERIFY(!col.Remove(QStringLiteral("a")));
        // Remove() reports an unknown key or position by returning false, where Item() would
        // raise.
        QVERIFY(!col.Remove(5));
        QCOMPARE(col.Count(), 2);
        // Removing the first item moved c from position 3 to 2. Its key has to follow, or the
        // lookup would point past the end of the two items left.
        QCOMPARE(number(col.Item(QStringLiteral("c"))), 3);
        QCOMPARE(number(col.Item(1)), 2);
        QVERIFY(col.Remove(1));
        QCOMPARE(number(col.Item(QStringLiteral("c"))), 3);
        // A removed key may be used again.
        QVERIFY(col.Add(item(4), QStringLiteral("a")));
        // The new item goes to the end and not to the place its key once had: c is at 1, so this
        // one is at 2.
        QCOMPARE(number(col.Item(2)), 4);
    }

    void clearRemovesEveryItemAndKey()
    {
        clsCollection col;
        col.Add(item(1), QStringLiteral("a"));
        col.Add(item(2));
        col.Clear();
        QCOMPARE(col.Count(), 0);
        QVERIFY(!col.Contains(QStringLiteral("a")));
        // Clear() has to forget the keys along with the items, or this would be refused as a
        // duplicate.
        QVERIFY(col.Add(item(3), QStringLiteral("a")));
        QCOMPARE(col.Count(), 1);
    }

    void describesOnlyMethodsWithEnumerationFirst()
    {
        clsCollection col;
        QCOMPARE(col.TypeName(), QStringLiteral("Collection"));
        const QList<MemberDescription> members = col.Members();
        QStringList names;
        for (const MemberDescription &m : members) {
            names << m.name;
            QCOMPARE(m.kind, MemberKind::Method);
        }
        QCOMPARE(names, (QStringList{"_NewEnum", "Item", "Add", "Count", "Remove"}));
        QCOMPARE(members.at(0).memberId, DISPID_NEWENUM);
        Variant value;
        // Count is listed as a method, so it cannot be read as a property, and Item is no object
        // property either.
        QVERIFY(!col.GetValue(QStringLiteral("Count"), value));
        ObjectRef obj;
        QVERIFY(!col.GetObject(QStringLiteral("Item"), obj));
    }

    void addMethodAppendsEvenNoObject()
    {
        clsCollection col;
        // Starts with an object so that the null afterwards shows Add clearing it: the call
        // succeeds but has no object to give back.
        ObjectRef result = item(99);
        QVERIFY(col.CallMethod(QStringLiteral("add"), {Variant(item(1))}, result));
        QVERIFY(!result);
        // A Variant holding a null object is a valid argument and adds an empty entry, whereas the
        // number further down is no object and is refused.
        QVERIFY(col.CallMethod(QStringLiteral("Add"), {Variant(ObjectRef())}, result));
        QCOMPARE(col.Count(), 2);
        QVERIFY(!col.Item(2));
        // With a key; a duplicate fails and adds nothing.
        QVERIFY(col.CallMethod(QStringLiteral("Add"), {Variant(item(3)), Variant("k")}, result));
        QVERIFY(!col.CallMethod(QStringLiteral("Add"), {Variant(item(4)), Variant("K")}, result));
        QCOMPARE(col.Count(), 3);
        // Arguments that do not fit.
        QVERIFY(!col.CallMethod(QStringLiteral("Add"), {}, result));
        QVERIFY(!col.CallMethod(QStringLiteral("Add"), {Variant(qint32(5))}, result));
        QCOMPARE(col.Count(), 3);
    }

    void itemMethodByPositionAndKey()
    {
        clsCollection col;
        col.Add(item(1), QStringLiteral("one"));
        col.Add(item(2));
        ObjectRef result;
        QVERIFY(col.CallMethod(QStringLiteral("ITEM"), {Variant(qint32(2))}, result));
        QCOMPARE(number(result), 2);
        QVERIFY(col.CallMethod(QStringLiteral("Item"), {Variant("ONE")}, result));
        QCOMPARE(number(result), 1);
        // Cleared after the successful lookups, so the last check shows that none of the failed
        // calls put an object there.
        result.reset();
        QVERIFY(!col.CallMethod(QStringLiteral("Item"), {Variant(qint32(3))}, result));
        QVERIFY(!col.CallMethod(QStringLiteral("Item"), {Variant("two")}, result));
        QVERIFY(!col.CallMethod(QStringLiteral("Item"), {}, result));
        QVERIFY(!result);
    }

    void methodsWithoutObjectResultFail()
    {
        clsCollection col;
        col.Add(item(1));
        ObjectRef result;
        // Count and Remove exist but return no object, so CallMethod refuses them like an unknown
        // name. The unchanged count at the end shows that Remove did not run.
        QVERIFY(!col.CallMethod(QStringLiteral("Count"), {}, result));
        QVERIFY(!col.CallMethod(QStringLiteral("Remove"), {Variant(qint32(1))}, result));
        QVERIFY(!col.CallMethod(QStringLiteral("NoSuchMethod"), {}, result));
        QCOMPARE(col.Count(), 1);
    }
};

QTEST_GUILESS_MAIN(tst_clsCollection)
#include "tst_clsCollection.moc"
