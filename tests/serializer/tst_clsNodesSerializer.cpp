// The serializer's generic rules on small self-describing objects: properties, the walk,
// events of both directions, failures, and hostile documents.
#include <new>

#include <QElapsedTimer>
#include <QTest>

#include "SerializerTestSupport.h"
#include "clsNodesSerializer.h"

namespace {

// Checks clsNodesSerializer from outside: graphs of clsTestObject go through Serialize and are
// compared as text, and literal documents go through Deserialize and are judged by what reached
// the target. Where a test sets a clsRecordingEvents sink, its callbacks change, refuse or break
// single steps of the walk. The failure tests separate the loss of one element, after which the
// call still succeeds, from the failure of the whole document, which returns false with an error
// text. Each test builds its own serializer and objects, so no state passes from one to the next.
// kDecl is the declaration expected while both encoding flags are off.
const QString kDecl = QStringLiteral("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n");

// The type name given here becomes the element name in the written document, so tests choose it to
// match the XML they expect.
std::shared_ptr<clsTestObject> makeObject(const QString &type = QStringLiteral("clsTest"))
{
    return std::make_shared<clsTestObject>(type);
}

// The target of the documents read as text: a string and a number, each with a value to keep.
std::shared_ptr<clsTestObject> textTarget()
{
    // The values set here are markers. A test that still finds "before" or 0 after a read knows
    // that nothing was assigned, which an empty start value could not show for a document with
    // empty text.
    auto target = makeObject(QStringLiteral("clsRoot"));
    target->Value("m_strA", vbString, Variant(QStringLiteral("before")))
        .Value("m_lN", vbLong, Variant(qint32(0)));
    return target;
}

} // namespace

// Qt Test runs the private slots as tests, in the order they are declared. A slot whose name ends
// in _data fills a table first, and the slot of the same name without the ending then runs once
// per row. The two are joined by name alone, so they must be renamed together. The class has no
// fields.
class tst_clsNodesSerializer : public QObject
{
    Q_OBJECT

private slots:
    // Other tests lean on these defaults: the expected XML in valueElements needs Tag in the
    // object list, and itemsOfOtherCollections needs the three method names.
    void defaults()
    {
        clsNodesSerializer s;
        QVERIFY(s.Tag().IsEmpty());
        QCOMPARE(s.CollectionItemMethod(), QStringLiteral("Item"));
        QCOMPARE(s.CollectionAddMethod(), QStringLiteral("Add"));
        QCOMPARE(s.CollectionAddNewMethod(), QStringLiteral("AddNew"));
        // The default ends in a semicolon and the comparison is exact, so the getter has to return
        // the closing separator too.
        QCOMPARE(s.IgnoreList(), QStringLiteral("_ObjectDefault;Index;Root;Parent;Child;Children;"
                                                "Next;FirstSibling;LastSibling;FullPath;"));
        QCOMPARE(s.ObjectList(), QStringLiteral("Tag"));
        QCOMPARE(s.Unicode(), false);
        QCOMPARE(s.UTF8(), false);
    }

    // The getters return the lists without the spaces around the names, so " m_a; m_b ;m_c" comes
    // back as "m_a;m_b;m_c". What is set replaces the former list; the default names are gone.
    void listsDropSpaces()
    {
        clsNodesSerializer s;
        s.SetIgnoreList(QStringLiteral(" m_a; m_b ;m_c"));
        s.SetObjectList(QStringLiteral("Tag; m_o"));
        QCOMPARE(s.IgnoreList(), QStringLiteral("m_a;m_b;m_c"));
        QCOMPARE(s.ObjectList(), QStringLiteral("Tag;m_o"));
        // The comparison is with a Variant holding a qint32, so the tag is expected back as a
        // value and not as text.
        s.SetTag(Variant(qint32(5)));
        QCOMPARE(s.Tag(), Variant(qint32(5)));
    }

    // The UTF8 flag counts only together with Unicode. With Unicode off, the declaration names
    // Shift_JIS whatever UTF8 says.
    void declarationByFlags_data()
    {
        QTest::addColumn<bool>("bUnicode");
        QTest::addColumn<bool>("bUtf8");
        QTest::addColumn<QString>("encoding");
        QTest::newRow("both off: Shift_JIS") << false << false << "Shift_JIS";
        QTest::newRow("UTF8 alone: still Shift_JIS") << false << true << "Shift_JIS";
        QTest::newRow("Unicode: UTF-16") << true << false << "UTF-16";
        QTest::newRow("Unicode and UTF8: UTF-8") << true << true << "UTF-8";
    }
    void declarationByFlags()
    {
        QFETCH(bool, bUnicode);
        QFETCH(bool, bUtf8);
        QFETCH(QString, encoding);
        clsNodesSerializer s;
        s.SetUnicode(bUnicode);
        s.SetUTF8(bUtf8);
        QString xml;
        QVERIFY(s.Serialize(makeObject(), xml));
        // The result is a QString in each row; the flags are seen here only in the encoding the
        // declaration names. An object without members becomes a single self-closing element.
        QCOMPARE(xml, QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\r\n"
                                     "<clsTest Object=\"True\"/>\r\n")
                          .arg(encoding));
    }

    // Compares the whole document, so it checks what is left out as strictly as what is written,
    // along with order, tabs and line ends.
    void valueElements()
    {
        auto o = makeObject();
        // Seven of these members must not appear: the null variant, both arrays, the plain value
        // under Tag, the empty object reference, the property added with a trailing 1, and the
        // method. Tag is missing because it stands in the default object list and holds no object
        // here; objectsAndItems shows it written when it does.
        o->Value("m_strEmpty", vbString, Variant(QString()))
            .Value("m_strSpaces", vbString, Variant(QStringLiteral("  ")))
            .Value("m_bOff", vbBoolean, Variant(false))
            .Value("m_bOn", vbBoolean, Variant(true))
            .Value("m_lZero", vbLong, Variant(qint32(0)))
            .Value("m_lNegative", vbLong, Variant(qint32(-42)))
            .Value("m_dHalf", vbDouble, Variant(0.5))
            .Value("m_vEmpty", vbVariant, Variant())
            .Value("m_vNull", vbVariant, Variant::Null())
            .Value("m_aBytes", vbArray | vbByte, Variant(QByteArray("ab")))
            .Value("m_aStrings", vbArray | vbString, Variant(QStringList{QStringLiteral("x")}))
            .Value("Tag", vbVariant, Variant(QStringLiteral("plain tag")))
            .Object("m_oNothing", ObjectRef())
            .Value("m_strWithParam", vbString, Variant(QStringLiteral("p")), 1)
            .Value("m_strMarkup", vbString, Variant(QStringLiteral("a<b>&\"c\"")))
            .Method("DoIt");
        clsNodesSerializer s;
        QString xml;
        QVERIFY(s.Serialize(o, xml));
        // Strings carry VT="8", which is vbString; Booleans and numbers have no such attribute. An
        // empty string keeps its VT while an empty variant has none, so the two stay distinct. Of
        // two spaces, the first is written as a character reference and the second as it is.
        // Quotes in element text are left unescaped.
        QCOMPARE(xml, kDecl + QStringLiteral("<clsTest Object=\"True\">\r\n"
                                             "\t<m_strEmpty VT=\"8\"/>\r\n"
                                             "\t<m_strSpaces VT=\"8\">&#32; </m_strSpaces>\r\n"
                                             "\t<m_bOff>False</m_bOff>\r\n"
                                             "\t<m_bOn>True</m_bOn>\r\n"
                                             "\t<m_lZero>0</m_lZero>\r\n"
                                             "\t<m_lNegative>-42</m_lNegative>\r\n"
                                             "\t<m_dHalf>0.5</m_dHalf>\r\n"
                                             "\t<m_vEmpty/>\r\n"
                                             "\t<m_strMarkup VT=\"8\">a&lt;b&gt;&amp;\"c\""
                                             "</m_strMarkup>\r\n"
                                             "</clsTest>\r\n"));
    }

    // Names and values of every length up to well past the writer's short copies, each with one
    // character to escape at every place in it: written exactly as they are, escapes included.
    void textOfEveryLength()
    {
        auto o = makeObject();
        QString expected = kDecl + QStringLiteral("<clsTest Object=\"True\">\r\n");
        for (int n = 1; n <= 80; ++n) {
            // The name grows with n, so names are tested at 3 to 82 characters, and no two
            // properties share one.
            const QString name = QStringLiteral("m_") + QString(n, u'n');
            QString value;
            // Starting the alphabet at a place that depends on n makes neighbouring values differ,
            // so text left over from the previous element would show. For n = 3 the letters are
            // "def".
            for (int i = 0; i < n; ++i)
                value += QChar(u'a' + (i + n) % 26);
            QString written = value;
            if (n % 3 == 0) { // one character to escape, somewhere else for every length
                const int at = (n * 5 + 3) % n;
                // The value gets the bare ampersand while the expected text gets its escape. For n
                // = 3, "def" becomes "&ef" in the object, and the document must hold the escaped
                // ampersand followed by "ef".
                value[at] = u'&';
                written = value.left(at) + QStringLiteral("&amp;") + value.mid(at + 1);
            } else if (n % 3 == 1) {
                // For n = 1 this character is the whole value. It is expected as itself and not as
                // a character reference, although the declaration names Shift_JIS. Lengths that
                // leave a remainder of 2 stay plain letters.
                value[n - 1] = QChar(0x65E5); // beyond ASCII at the very end
                written = value;
            }
            o->Value(name, vbString, Variant(value));
            // Built in step with the properties, so the final comparison also requires that
            // elements come in the order in which the properties were added.
            expected += QStringLiteral("\t<") + name + QStringLiteral(" VT=\"8\">") + written +
                        QStringLiteral("</") + name + QStringLiteral(">\r\n");
        }
        expected += QStringLiteral("</clsTest>\r\n");
        clsNodesSerializer s;
        QString xml;
        QVERIFY(s.Serialize(o, xml));
        QCOMPARE(xml, expected);
    }

    // The four names differ just enough to tell the matching rules apart: m_lPriorityX begins with
    // an ignored name but must still be written.
    void nameLists()
    {
        auto o = makeObject();
        o->Value("m_lPriority", vbLong, Variant(qint32(1)))
            .Value("m_lKeep", vbLong, Variant(qint32(2)))
            .Value("m_lBoth", vbLong, Variant(qint32(3)))
            .Value("m_lPriorityX", vbLong, Variant(qint32(4)));
        clsNodesSerializer s;
        // Case does not matter, a whole name must match, a name in both lists is ignored.
        s.SetIgnoreList(QStringLiteral("m_lpriority; M_LBOTH;"));
        s.SetObjectList(QStringLiteral("m_lBoth"));
        QString xml;
        QVERIFY(s.Serialize(o, xml));
        // The closing bracket in the search text matters. Without it, the element m_lPriorityX,
        // which has to be present, would match as well.
        QVERIFY(!xml.contains(QLatin1String("<m_lPriority>")));
        QVERIFY(!xml.contains(QLatin1String("m_lBoth")));
        QVERIFY(xml.contains(QLatin1String("<m_lKeep>2</m_lKeep>")));
        QVERIFY(xml.contains(QLatin1String("<m_lPriorityX>4</m_lPriorityX>")));
    }

    // An object is written under its type name. What it belongs to stands in an attribute:
    // Property for an object held by a property, Index for an item of a collection.
    void objectsAndItems()
    {
        auto child = makeObject(QStringLiteral("clsChild"));
        child->Value("m_strName", vbString, Variant(QStringLiteral("c")));
        auto tagged = makeObject(QStringLiteral("clsTagged"));
        auto list = makeObject(QStringLiteral("Collection"));
        list->Enumeration();
        auto item1 = makeObject(QStringLiteral("clsItem"));
        auto item2 = makeObject(QStringLiteral("clsItem"));
        // The empty reference in the middle is not written but still counts as a place, so the
        // items get Index 1 and 3. Numbering them 1 and 2 would lose their positions on the way
        // back.
        list->m_items = {item1, ObjectRef(), item2};
        auto empty = makeObject(QStringLiteral("Collection"));
        empty->Enumeration();
        auto root = makeObject(QStringLiteral("clsRoot"));
        // Tag holds an object here, so it is written like the other object properties. The empty
        // collection must also leave its element, so that it differs from a property without an
        // object.
        root->Object("m_cChild", child)
            .Object("m_mapItems", list)
            .Object("Tag", tagged)
            .Object("m_mapEmpty", empty);
        clsNodesSerializer s;
        QString xml;
        QVERIFY(s.Serialize(root, xml));
        QCOMPARE(xml, kDecl + QStringLiteral(
                                  "<clsRoot Object=\"True\">\r\n"
                                  "\t<clsChild Object=\"True\" Property=\"m_cChild\">\r\n"
                                  "\t\t<m_strName VT=\"8\">c</m_strName>\r\n"
                                  "\t</clsChild>\r\n"
                                  "\t<Collection Object=\"True\" Property=\"m_mapItems\">\r\n"
                                  "\t\t<clsItem Object=\"True\" Index=\"1\"/>\r\n"
                                  "\t\t<clsItem Object=\"True\" Index=\"3\"/>\r\n"
                                  "\t</Collection>\r\n"
                                  "\t<clsTagged Object=\"True\" Property=\"Tag\"/>\r\n"
                                  "\t<Collection Object=\"True\" Property=\"m_mapEmpty\"/>\r\n"
                                  "</clsRoot>\r\n"));
    }

    // Ignoring goes by identity, not by type or content: the twin is equal to the ignored child in
    // type and values and is still written.
    void ignoreObjects()
    {
        auto child = makeObject(QStringLiteral("clsChild"));
        auto twin = makeObject(QStringLiteral("clsChild")); // same type and values, other object
        auto root = makeObject(QStringLiteral("clsRoot"));
        root->Object("m_a", child).Object("m_b", twin).Object("m_c", child);
        clsNodesSerializer s;
        s.AddIgnoreObject(child);
        // Adding the same object twice must do no harm: the single ClearIgnoreObject below has to
        // bring it back.
        s.AddIgnoreObject(child);
        QString xml;
        QVERIFY(s.Serialize(root, xml));
        QCOMPARE(xml.count(QLatin1String("<clsChild")), 1);
        QVERIFY(xml.contains(QLatin1String("Property=\"m_b\"")));
        // The list stays until cleared, across calls.
        QVERIFY(s.Serialize(root, xml));
        QCOMPARE(xml.count(QLatin1String("<clsChild")), 1);
        // The source itself ignored: the declaration alone, and still success.
        s.AddIgnoreObject(root);
        // The same string is used for each call. The exact comparison that follows shows that
        // Serialize replaces its content and does not append to it.
        QVERIFY(s.Serialize(root, xml));
        QCOMPARE(xml, kDecl);
        s.ClearIgnoreObject();
        QVERIFY(s.Serialize(root, xml));
        // All three properties count now, m_a and m_c with the same child. An object reached by
        // two paths is written twice, not once with a reference.
        QCOMPARE(xml.count(QLatin1String("<clsChild")), 3);
    }

    // GetProperty is raised before a value is written, and what the handler leaves in the Variant
    // is what goes into the document.
    void getPropertyEventChangesWrittenValue()
    {
        auto o = makeObject();
        o->Value("m_strA", vbString, Variant(QStringLiteral("a")))
            .Value("m_strB", vbString, Variant(QStringLiteral("b")));
        clsRecordingEvents events;
        events.onGetProperty = [](const QString &name, Variant &v) {
            if (name == QLatin1String("m_strA"))
                v = Variant(QStringLiteral("changed"));
            else
                v = Variant::Null(); // a null is not written
        };
        clsNodesSerializer s;
        // The serializer is handed an address. Here events is declared before the serializer and
        // so is destroyed after it; keep that order.
        s.SetEventSink(&events);
        QString xml;
        QVERIFY(s.Serialize(o, xml));
        QVERIFY(xml.contains(QLatin1String("<m_strA VT=\"8\">changed</m_strA>")));
        QVERIFY(!xml.contains(QLatin1String("m_strB")));
        // The log holds m_strB too, so the event was raised for it and its absence from the XML
        // comes from the null the handler left.
        QCOMPARE(events.log, (QStringList{"GetProperty:m_strA", "GetProperty:m_strB"}));
    }

    // Three kinds of trouble that cost only the element concerned: a property that throws, an
    // object whose members throw, and a collection whose items fail. Serialize still returns true.
    void failuresAreAbsorbed()
    {
        auto broken = makeObject(QStringLiteral("clsBroken"));
        broken->m_bThrowMembers = true;
        auto failingList = makeObject(QStringLiteral("Collection"));
        // m_strAfter is added behind the enumeration. The expected document leaves it out, so once
        // the items fail, the rest of that object is given up as well.
        failingList->Enumeration().Value("m_strAfter", vbString, Variant(QStringLiteral("x")));
        failingList->m_bFailItems = true;
        auto root = makeObject(QStringLiteral("clsRoot"));
        root->Throwing("m_strThrows")
            .Object("m_cBroken", broken)
            .Object("m_mapFailing", failingList)
            .Value("m_lLast", vbLong, Variant(qint32(7)));
        clsNodesSerializer s;
        QString xml;
        QVERIFY(s.Serialize(root, xml));
        // The throwing property leaves no trace, whereas the two objects keep their start elements
        // because those come from the parent's walk. m_lLast proves that the parent goes on after
        // all three failures.
        QCOMPARE(xml, kDecl + QStringLiteral(
                                  "<clsRoot Object=\"True\">\r\n"
                                  "\t<clsBroken Object=\"True\" Property=\"m_cBroken\"/>\r\n"
                                  "\t<Collection Object=\"True\" Property=\"m_mapFailing\"/>\r\n"
                                  "\t<m_lLast>7</m_lLast>\r\n"
                                  "</clsRoot>\r\n"));
    }

    // Running out of memory is no failure of one element that the walk could go past: the
    // document may have been cut off anywhere, so there is none.
    void outOfMemoryFailsTheDocument()
    {
        QString error;
        // Inherits the constructors so that make_shared can pass the type name on, and changes
        // nothing but Items.
        struct clsGreedy : clsTestObject
        {
            using clsTestObject::clsTestObject;
            // Throws the exception of a failed allocation without using up any memory. In
            // failuresAreAbsorbed failing items are passed over; this exception must get through
            // that handling and end the call.
            bool Items(QList<ObjectRef> &) const override { throw std::bad_alloc(); }
        };
        auto greedy = std::make_shared<clsGreedy>(QStringLiteral("Collection"));
        greedy->Enumeration();
        auto root = makeObject(QStringLiteral("clsRoot"));
        root->Object("m_mapGreedy", greedy).Value("m_lLast", vbLong, Variant(qint32(7)));
        clsNodesSerializer s;
        QString xml;
        QVERIFY(!s.Serialize(root, xml, &error));
        QCOMPARE(error, QStringLiteral("there was not enough memory to write the document"));
    }

    // Content that XML cannot hold fails the whole document, unlike a property that throws, which
    // is only left out.
    void unwritableCharacterFails()
    {
        QString error;
        auto o = makeObject();
        // The letter after the escape must not be a hexadecimal digit: a "b" there would be taken
        // into the escape and give the character U+001B. The "z" ends it.
        o->Value("m_strBell", vbString, Variant(QStringLiteral("a\x01z")));
        clsNodesSerializer s;
        QString xml;
        QVERIFY(!s.Serialize(o, xml, &error));
        QCOMPARE(error,
                 QStringLiteral("the character U+0001 cannot be written in an XML document"));
        // A null source is a failure, not an empty document. The text of its error is not checked.
        QVERIFY(!s.Serialize(ObjectRef(), xml, &error));

        // The type name becomes the element name, and a space would end that name early. The same
        // serializer has failed twice by now and must still report this error and not an earlier
        // one.
        auto badName = makeObject(QStringLiteral("cls Bad"));
        QVERIFY(!s.Serialize(badName, xml, &error));
        QCOMPARE(error, QStringLiteral("the name \"cls Bad\" cannot be written as an XML element"));
    }

    // A name the reader would refuse makes a document that cannot be read back: no success.
    void namesThatAreNoXmlNames_data()
    {
        QTest::addColumn<QString>("typeName");
        QTest::addColumn<QString>("propertyName");
        QTest::addColumn<QString>("badName"); // "" with a null string: the document is good
        // The "" in the last column is an empty string but not a null one, so this row expects a
        // failure whose message quotes an empty name. Only QString() marks a good document; mixing
        // the two up turns the row around.
        QTest::newRow("empty type name") << ""
                                         << "m_str"
                                         << "";
        QTest::newRow("empty property name") << "clsTest"
                                             << ""
                                             << "";
        QTest::newRow("multiplication sign") << "cls×"
                                             << "m_str"
                                             << "cls×";
        QTest::newRow("ideographic space") << "clsTest"
                                           << "m_　str"
                                           << "m_　str";
        // Together with the last row this checks that a name's first character follows a stricter
        // rule than the rest: the middle dot is refused in front and accepted inside.
        QTest::newRow("middle dot first") << "·cls"
                                          << "m_str"
                                          << "·cls";
        QTest::newRow("replacement character") << "clsTest"
                                               << "m_�"
                                               << "m_�";
        QTest::newRow("Japanese names are names") << "設定"
                                                  << "m_名前" << QString();
        QTest::newRow("middle dot inside is a name") << "cls·A"
                                                     << "m_str" << QString();
    }
    void namesThatAreNoXmlNames()
    {
        QString error;
        QFETCH(QString, typeName);
        QFETCH(QString, propertyName);
        QFETCH(QString, badName);
        auto o = makeObject(typeName);
        o->Value(propertyName, vbString, Variant(QStringLiteral("v")));
        clsNodesSerializer s;
        QString xml;
        // One comparison serves both kinds of row: a null badName demands success, anything else
        // demands failure.
        QCOMPARE(s.Serialize(o, xml, &error), badName.isNull());
        if (!badName.isNull()) {
            QCOMPARE(
                error,
                QStringLiteral("the name \"%1\" cannot be written as an XML element").arg(badName));
            return;
        }
        auto back = makeObject(typeName);
        // The property has to exist on the new object but starts out empty, so the "v" found below
        // can only have come from the document.
        back->Value(propertyName, vbString, Variant());
        ObjectRef ref = back;
        QVERIFY(s.Deserialize(ref, xml, {}, &error));
        QCOMPARE(back->Get(propertyName).toString(), QStringLiteral("v"));
    }

    // What an export writes, an import must take: a value longer than a read accepts fails the
    // export; one just at the limit goes both ways.
    void longestValue_data()
    {
        QTest::addColumn<qsizetype>("bytes");
        QTest::addColumn<bool>("written");
        // The values are cast to qsizetype because Qt Test requires the data of a row to have
        // exactly the type its column was declared with.
        QTest::newRow("at the limit") << qsizetype(clsNodesSerializer::kMaxElementText) << true;
        QTest::newRow("one byte more")
            << qsizetype(clsNodesSerializer::kMaxElementText + 1) << false;
        // The limit is on bytes, not characters. The text is built from bytes / 2 characters of
        // two bytes each, and the division rounds down: with an even limit, one byte more would
        // land exactly on the limit again. Adding 2 stays above it for odd and even limits alike.
        QTest::newRow("fewer characters, more bytes")
            << qsizetype(clsNodesSerializer::kMaxElementText + 2) << false;
    }
    void longestValue()
    {
        QString error;
        QFETCH(qsizetype, bytes);
        QFETCH(bool, written);
        // The row is recognised by its name, so this text must stay equal to the one in
        // longestValue_data. If they drift apart, the row falls back to plain "x" characters and
        // passes without testing the count in bytes.
        const bool twoByte = QTest::currentDataTag() == QLatin1String("fewer characters, more "
                                                                      "bytes");
        // "é" is two bytes in UTF-8.
        const QString text = twoByte ? QString(bytes / 2, QChar(0xE9)) : QString(bytes, u'x');
        auto o = makeObject();
        o->Value("m_strLong", vbString, Variant(text))
            .Value("m_lAfter", vbLong, Variant(qint32(1)));
        clsNodesSerializer s;
        QString xml;
        // A value that is too long fails the document as a whole. It is not dropped like a
        // property that throws, since the export would then succeed with a value missing.
        QCOMPARE(s.Serialize(o, xml, &error), written);
        if (!written) {
            QCOMPARE(error, QStringLiteral("the value of m_strLong is longer than 1 MB, "
                                           "more than a settings file may hold"));
            return;
        }
        auto back = makeObject();
        back->Value("m_strLong", vbString, Variant()).Value("m_lAfter", vbLong, Variant());
        ObjectRef ref = back;
        QVERIFY2(s.Deserialize(ref, xml, {}, &error), qPrintable(error));
        QCOMPARE(back->Get(QStringLiteral("m_strLong")).toString(), text);
    }

    // The two objects hold each other, so the walk never reaches an end of its own. It is the
    // limit on depth that stops it, and the error speaks of nesting, not of a repeated object.
    void cycleEndsInFalse()
    {
        QString error;
        auto a = makeObject(QStringLiteral("clsA"));
        auto b = makeObject(QStringLiteral("clsB"));
        a->Object("m_b", b);
        b->Object("m_a", a);
        clsNodesSerializer s;
        QString xml;
        QVERIFY(!s.Serialize(a, xml, &error));
        QVERIFY(error.contains(QLatin1String("nested more than")));
        b->SetObject(QStringLiteral("m_a"), ObjectRef()); // break the cycle for the destructors
    }

    // Follows one document through four events, with each property showing a different effect:
    // m_strA a value finished by the handler, m_lB a replaced value, m_lC a refused one, and
    // m_cChild a replaced object.
    void readingEvents()
    {
        auto target = makeObject(QStringLiteral("clsRoot"));
        // Both numbers start at 1 while the document says 5 and the handler 99, so the result
        // tells which of the three was kept.
        target->Value("m_strA", vbString, Variant())
            .Value("m_lB", vbLong, Variant(qint32(1)))
            .Value("m_lC", vbLong, Variant(qint32(1)))
            .Object("m_cChild", ObjectRef());
        auto replacement = makeObject(QStringLiteral("clsChild"));
        replacement->Value("m_strName", vbString, Variant());
        clsRecordingEvents events;
        // Makes an object without properties. The m_strName of the document can therefore only
        // arrive in the replacement that the next handler puts in its place.
        events.onCreateObjectByName = [](const QString &name, ObjectRef &o) {
            o = makeObject(name);
        };
        events.onSetProperty = [&](const QString &, ObjectRef &v, bool &) { v = replacement; };
        // Runs on the value as read: "12" becomes "12!". With bDone set, the handler's value is
        // what goes on to the property.
        events.onLetPropertyValue = [](const QString &name, Variant &v, bool &bDone) {
            if (name == QLatin1String("m_strA")) {
                v = Variant(v.toString() + QStringLiteral("!"));
                bDone = true;
            }
        };
        // Can still change or stop the assignment itself. Clearing bCommit leaves the old value in
        // place and is not an error; the read goes on.
        events.onLetProperty = [](const QString &name, Variant &v, bool &bCommit) {
            if (name == QLatin1String("m_lB"))
                v = Variant(qint32(99));
            if (name == QLatin1String("m_lC"))
                bCommit = false;
        };
        clsNodesSerializer s;
        s.SetEventSink(&events);
        ObjectRef ref = target;
        QVERIFY(s.Deserialize(
            ref, QStringLiteral("<clsRoot Object=\"True\"><m_strA>12</m_strA><m_lB>5</m_lB>"
                                "<m_lC>5</m_lC><clsChild Object=\"True\" "
                                "Property=\"m_cChild\"><m_strName VT=\"8\">n</m_strName>"
                                "</clsChild></clsRoot>")));
        QCOMPARE(target->Get(QStringLiteral("m_strA")).toString(), QStringLiteral("12!"));
        QCOMPARE(target->Get(QStringLiteral("m_lB")), Variant(qint32(99)));
        QCOMPARE(target->Get(QStringLiteral("m_lC")), Variant(qint32(1)));
        // The object the handler left is assigned and filled.
        QVERIFY(target->GetObj(QStringLiteral("m_cChild")) == replacement);
        QCOMPARE(replacement->Get(QStringLiteral("m_strName")).toString(), QStringLiteral("n"));
        QVERIFY(events.log.contains(QStringLiteral("CreateObjectByName:clsChild")));
    }

    // Refusing an object leaves the property with the one it had, and the call still succeeds.
    void setPropertyCanRefuse()
    {
        auto existing = makeObject(QStringLiteral("clsChild"));
        existing->Value("m_strName", vbString, Variant());
        auto target = makeObject(QStringLiteral("clsRoot"));
        target->Object("m_cChild", existing);
        clsRecordingEvents events;
        events.onCreateObjectByName = [](const QString &name, ObjectRef &o) {
            o = makeObject(name);
        };
        events.onSetProperty = [](const QString &, ObjectRef &, bool &bCommit) { bCommit = false; };
        clsNodesSerializer s;
        s.SetEventSink(&events);
        ObjectRef ref = target;
        QVERIFY(s.Deserialize(ref, QStringLiteral("<clsRoot Object=\"True\"><clsChild "
                                                  "Object=\"True\" Property=\"m_cChild\"/>"
                                                  "</clsRoot>")));
        QVERIFY(target->GetObj(QStringLiteral("m_cChild")) == existing);

        // Without a factory the object the property already holds is filled.
        clsNodesSerializer plain;
        // The same target is read into again, now by a serializer with no sink. The text must
        // reach the object that the refused assignment left in the property.
        QVERIFY(plain.Deserialize(ref, QStringLiteral("<clsRoot Object=\"True\"><clsChild "
                                                      "Object=\"True\" Property=\"m_cChild\">"
                                                      "<m_strName VT=\"8\">filled</m_strName>"
                                                      "</clsChild></clsRoot>")));
        QCOMPARE(existing->Get(QStringLiteral("m_strName")).toString(), QStringLiteral("filled"));
    }

    // Shows the fallbacks for a list whose type is not Collection: each call that is not handled
    // leads to the next one.
    void itemsOfOtherCollections()
    {
        // Not a plain collection: Item(index), then Add, then AddNew.
        auto item = makeObject(QStringLiteral("clsItem"));
        item->Value("m_strName", vbString, Variant());
        auto list = makeObject(QStringLiteral("clsList"));
        // Returning false says that the call was not handled, which is the answer to Item and Add.
        // Only AddNew yields an object, and that object is then filled from the item's element.
        list->m_onCall = [&](const QString &name, const QList<Variant> &, ObjectRef &r) {
            if (name != QLatin1String("AddNew"))
                return false;
            r = item;
            return true;
        };
        auto target = makeObject(QStringLiteral("clsRoot"));
        target->Object("m_list", list);
        clsNodesSerializer s;
        ObjectRef ref = target;
        QVERIFY(s.Deserialize(ref, QStringLiteral("<clsRoot Object=\"True\"><clsList Object="
                                                  "\"True\" Property=\"m_list\"><clsItem Object="
                                                  "\"True\" Index=\"2\"><m_strName VT=\"8\">x"
                                                  "</m_strName></clsItem></clsList></clsRoot>")));
        // The number in brackets is not the index, which is 2 in the document. The exact list also
        // shows that nothing is called again once AddNew has given an object.
        QCOMPARE(list->m_calls, (QStringList{"Item(1)", "Add(0)", "AddNew(0)"}));
        QCOMPARE(item->Get(QStringLiteral("m_strName")).toString(), QStringLiteral("x"));
    }

    // Three cases of a read that starts without a target: no sink to ask, a handler that supplies
    // one, and a handler that fails.
    void noTarget()
    {
        QString error;
        clsNodesSerializer s;
        ObjectRef none;
        QVERIFY(!s.Deserialize(none, QStringLiteral("<clsRoot Object=\"True\"/>"), {}, &error));
        QVERIFY(!error.isEmpty());

        auto given = makeObject(QStringLiteral("clsRoot"));
        given->Value("m_strA", vbString, Variant());
        clsRecordingEvents events;
        events.onRequestTargetNode = [&](const QString &, const QString &, const QString &,
                                         ObjectRef &node) { node = given; };
        s.SetEventSink(&events);
        QVERIFY(s.Deserialize(none,
                              QStringLiteral("<clsRoot Object=\"True\" Type=\"T\" "
                                             "Name=\"N\"><m_strA VT=\"8\">a</m_strA>"
                                             "</clsRoot>"),
                              {}, &error));
        // The request comes before the other events and carries the root's element name, its Type
        // and its Name, from which a handler can choose the target.
        QCOMPARE(events.log.first(), QStringLiteral("RequestTargetNode:clsRoot:T:N"));
        QCOMPARE(given->Get(QStringLiteral("m_strA")).toString(), QStringLiteral("a"));

        // A handler that fails gives no target: False, nothing assigned.
        auto untouched = makeObject(QStringLiteral("clsRoot"));
        untouched->Value("m_strA", vbString, Variant());
        events.onRequestTargetNode = [&](const QString &, const QString &, const QString &,
                                         ObjectRef &node) {
            // The node is set before the exception is thrown, on purpose: a target left behind by
            // a failed handler must not be used.
            node = untouched;
            throw VelError(QStringLiteral("handler failed"));
        };
        // Starts from a null target again, whatever the successful call before has left in this
        // variable; otherwise the handler might not be asked.
        none.reset();
        QVERIFY(!s.Deserialize(none,
                               QStringLiteral("<clsRoot Object=\"True\"><m_strA VT=\"8\">"
                                              "a</m_strA></clsRoot>"),
                               {}, &error));
        QVERIFY(untouched->Get(QStringLiteral("m_strA")).IsEmpty());
    }

    // An exception from LetProperty costs that one property: m_strA stays empty, m_strB is still
    // read, and the call succeeds. In noTarget the same exception ends the read, because without a
    // target there is nothing to fill.
    void handlersThatThrowAreFailures()
    {
        auto target = makeObject(QStringLiteral("clsRoot"));
        target->Value("m_strA", vbString, Variant()).Value("m_strB", vbString, Variant());
        clsRecordingEvents events;
        events.onLetProperty = [](const QString &name, Variant &, bool &) {
            if (name == QLatin1String("m_strA"))
                throw VelError(QStringLiteral("handler failed"));
        };
        clsNodesSerializer s;
        s.SetEventSink(&events);
        ObjectRef ref = target;
        QVERIFY(s.Deserialize(ref, QStringLiteral("<clsRoot Object=\"True\"><m_strA>a</m_strA>"
                                                  "<m_strB>b</m_strB></clsRoot>")));
        QVERIFY(target->Get(QStringLiteral("m_strA")).IsEmpty());
        QCOMPARE(target->Get(QStringLiteral("m_strB")).toString(), QStringLiteral("b"));
    }

    void hostileDocuments_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("why");
        // Each level repeats the one below ten times, so lol9 stands for a thousand million copies
        // of "lol", about 3 GB of text from a document of about 1 KB. The read has to stop at the
        // declarations, before anything is expanded.
        const QByteArray laughs =
            "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n <!ENTITY lol \"lol\">\n"
            " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
            " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
            " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
            " <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
            " <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
            " <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
            " <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
            " <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
            " <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
            "]>\n<clsRoot Object=\"True\"><m_strA>&lol9;</m_strA></clsRoot>\n";
        QTest::newRow("billion laughs") << laughs << "declares entities";
        QTest::newRow("external entity")
            << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM "
                          "\"file:///etc/passwd\">]>\n<clsRoot Object=\"True\"><m_strA>&x;"
                          "</m_strA></clsRoot>")
            << "declares entities";
        // No element uses the entity here; the DTD refers to it itself. The document must be
        // refused for the declaration alone.
        QTest::newRow("external parameter entity")
            << QByteArray("<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY % p SYSTEM "
                          "\"file:///etc/passwd\"> %p;]>\n<clsRoot Object=\"True\"/>")
            << "declares entities";
        // Nothing is declared in this row, so the message differs: a reference to an unknown
        // entity is an error of form.
        QTest::newRow("undefined entity")
            << QByteArray("<clsRoot Object=\"True\"><m_strA>&x;</m_strA></clsRoot>")
            << "not well-formed";
        // The elements are never closed, so the document is malformed as well. Expecting the
        // message about nesting means that the depth is checked while reading, before the missing
        // end tags are noticed.
        QTest::newRow("nested 100,000 deep")
            << QByteArray("<clsRoot Object=\"True\">") + QByteArray("<a>").repeated(100000)
            << "nested more than";
        QTest::newRow("4 MB of text in one element")
            << QByteArray("<clsRoot Object=\"True\"><m_strA>") +
                   QByteArray("x").repeated(4 * 1024 * 1024) + QByteArray("</m_strA></clsRoot>")
            << "more than 1 MB";
        // A raw CR LF is one LF to the parser, but two characters of the value read.
        QTest::newRow("600,000 raw CR LF line ends: 1.2 MB of text")
            << QByteArray("<clsRoot Object=\"True\"><m_strA>") +
                   QByteArray("\r\n").repeated(600000) + QByteArray("</m_strA></clsRoot>")
            << "more than 1 MB";
        QTest::newRow("empty document") << QByteArray() << "not well-formed";
    }
    void hostileDocuments()
    {
        QString error;
        QFETCH(QByteArray, document);
        QFETCH(QString, why);
        auto target = textTarget();
        clsNodesSerializer s;
        ObjectRef ref = target;
        QElapsedTimer timer;
        timer.start();
        // Each of these documents must fail as a whole, and the reason is checked too, so that a
        // row cannot pass because of some other error.
        QVERIFY(!s.Deserialize(ref, QString::fromUtf8(document), {}, &error));
        QVERIFY2(error.contains(why), qPrintable(error));
        // "root:" would be a sign that the local file named in the external entity was read, and
        // "lol" in the next check that entities were expanded. The start value "before" contains
        // neither.
        QVERIFY(!target->Get(QStringLiteral("m_strA")).toString().contains(QLatin1String("root:")));
        QVERIFY(!target->Get(QStringLiteral("m_strA")).toString().contains(QLatin1String("lol")));
        // The time is only printed. No limit is checked, so a read that has become slow shows in
        // the log but does not fail the test.
        qDebug() << QTest::currentDataTag() << timer.elapsed() << "ms";
    }

    // Text in very many pieces is joined once, whole: read in full, as plain text is.
    void textInManyPieces_data()
    {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<QString>("strA");
        QTest::addColumn<qint32>("lN");
        const QByteArray head("<clsRoot Object=\"True\">");
        // The character reference stands for "A" and splits the text, so each repetition gives two
        // pieces and the value has 200,000 characters.
        QTest::newRow("200,000 pieces of a string")
            << head + "<m_strA>" + QByteArray("y&#65;").repeated(100000) + "</m_strA></clsRoot>"
            << QStringLiteral("yA").repeated(100000) << 0;
        // Line breaks alone are no number. The property keeps its 0 and the read still succeeds,
        // because a value that cannot be converted is not an error of the document.
        QTest::newRow("50,000 line breaks into a number: refused, kept")
            << head + "<m_lN>" + QByteArray("\n").repeated(50000) + "</m_lN></clsRoot>"
            << "before" << 0;
        // The target has no m_zz, so that text has nowhere to go. The 7 behind it shows that the
        // unknown element is passed over and the walk continues.
        QTest::newRow("50,000 line breaks into no property")
            << head + "<m_zz>" + QByteArray("\n").repeated(50000) +
                   "</m_zz><m_lN>7</m_lN></clsRoot>"
            << "before" << 7;
        // The reference stands for "0", so the joined text is "1010..." with 8,192 digits, far
        // beyond what a Long can hold. It is refused like the line breaks above.
        QTest::newRow("a number of 29 KB in 8,192 pieces: refused, kept")
            << head + "<m_lN>" + QByteArray("1&#x30;").repeated(4096) + "</m_lN></clsRoot>"
            << "before" << 0;
    }
    void textInManyPieces()
    {
        QFETCH(QByteArray, document);
        QFETCH(QString, strA);
        QFETCH(qint32, lN);
        auto target = textTarget();
        clsNodesSerializer s;
        ObjectRef ref = target;
        QString error;
        // Success is required in each row, including those whose value is refused, and the message
        // is printed if a read fails.
        QVERIFY2(s.Deserialize(ref, QString::fromUtf8(document), {}, &error), qPrintable(error));
        QCOMPARE(target->Get(QStringLiteral("m_strA")).toString(), strA);
        QCOMPARE(target->Get(QStringLiteral("m_lN")), Variant(lN));
    }

    void documentLimit()
    {
        QString error;
        clsNodesSerializer s;
        auto target = makeObject(QStringLiteral("clsRoot"));
        ObjectRef ref = target;
        // One character more than the limit. A space takes one byte in UTF-8, so characters and
        // bytes agree here; the QString itself needs twice that in memory.
        const QString huge(clsNodesSerializer::kMaxDocumentBytes + 1, u' ');
        QVERIFY(!s.Deserialize(ref, huge, {}, &error));
        // The text holds no element at all, yet the error must be about size: the limit takes
        // effect before the content is judged.
        QVERIFY(error.contains(QLatin1String("larger than 64 MB")));
    }
};

// Supplies main with a QCoreApplication, so the tests run without a display. The .moc file is
// included below because the Q_OBJECT class is defined in a source file; without it the class's
// meta-object code would be missing at link time.
QTEST_GUILESS_MAIN(tst_clsNodesSerializer)
#include "tst_clsNodesSerializer.moc"
