/*
 * Checks how the engine and the provider describe themselves through ISerializableObject: the
 * member list, access by name with GetValue, LetValue, GetObject and SetObject, and calls by name
 * with CallMethod. Each test builds its own objects, so no state passes from one to the next. The
 * helper describe() turns an object into lines of text by walking Members(), and the last test
 * compares its output with a complete tree. Member order matters because that walk writes members
 * in the order they are listed.
 */
#include <QTest>

#include "clsCollection.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"

// QFETCH and addColumn() need Variant to be known to Qt's meta-type system; the macro has to stand
// at global scope, ahead of the first use as a column type.
Q_DECLARE_METATYPE(Variant)

namespace {

// Taking the read entries alone lists a property once, since its write entry repeats the name
// under another kind.
QStringList readableNames(const ISerializableObject &obj)
{
    QStringList names;
    for (const MemberDescription &m : obj.Members())
        if (m.kind == MemberKind::PropertyGet)
            names << m.name;
    return names;
}

// The walk a document follows: readable properties in member order, plain values as text,
// object properties nested, a collection's items at its enumeration member.
void describe(const ISerializableObject &obj, int depth, const QString &attributes,
              const QStringList &ignore, QStringList &lines)
{
    const QString indent(depth, u' ');
    lines << indent + u'<' + obj.TypeName() + QStringLiteral(" Object=\"True\"") + attributes +
                 u'>';
    for (const MemberDescription &m : obj.Members()) {
        // The enumeration member is recognised by its id before the kind is looked at: a
        // collection lists it as a method, so the filter below would drop it and the items would
        // be lost.
        if (m.memberId == DISPID_NEWENUM) {
            QList<ObjectRef> items;
            // A failing QVERIFY leaves just this call of describe(); the caller goes on with the
            // lines gathered so far, and the test is still recorded as failed.
            QVERIFY(obj.Items(items));
            // Index counts from 1 like the positions of the collection, so items.at(0) is written
            // with Index 1.
            for (qsizetype i = 0; i < items.size(); ++i)
                describe(*items.at(i), depth + 1, QStringLiteral(" Index=\"%1\"").arg(i + 1),
                         ignore, lines);
            continue;
        }
        // Skips methods, write entries and properties that need arguments, which cannot be read by
        // name alone, as well as the names the caller wants left out.
        if (m.kind != MemberKind::PropertyGet || m.paramCount != 0 || ignore.contains(m.name))
            continue;
        Variant value;
        ObjectRef child;
        // GetValue refuses object properties, so those fall through to GetObject. A property that
        // exists but holds no object, such as DataSource, passes GetObject with a null child and
        // writes no line.
        if (obj.GetValue(m.name, value)) {
            // The VT attribute depends on the declared type, not on the content, so an empty
            // string property still carries it while a number never does.
            const QString vt = m.declaredType == vbString ? QStringLiteral(" VT=\"8\"") : QString();
            const QString text = value.toString();
            // Empty text gives a single self-closing element; otherwise the text stands between an
            // opening and a closing one.
            lines << indent + u' ' + u'<' + m.name + vt +
                         (text.isEmpty() ? QStringLiteral("/>")
                                         : u'>' + text + QStringLiteral("</") + m.name + u'>');
        } else if (obj.GetObject(m.name, child) && child) {
            // The child's element is named after its type, so the property name survives only in
            // the attribute: m_mapItem appears as a Collection element with Property set to
            // m_mapItem.
            describe(*child, depth + 1, QStringLiteral(" Property=\"%1\"").arg(m.name), ignore,
                     lines);
        }
    }
    lines << indent + QStringLiteral("</") + obj.TypeName() + u'>';
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and takes the rows for a slot
// from the one with the same name plus _data.
class tst_ModelDescription : public QObject
{
    Q_OBJECT

private slots:
    // describe() uses these names as element names, so renaming a type changes the written text.
    void typeNames()
    {
        QCOMPARE(clsVelEngine().TypeName(), QStringLiteral("clsVelEngine"));
        QCOMPARE(clsVelProvider().TypeName(), QStringLiteral("clsVelProvider"));
    }

    // The whole list is compared in order, so adding, dropping or moving a property or method
    // fails here. Such a change also alters the text describe() writes.
    void engineMembersInDeclaredOrder()
    {
        clsVelEngine engine;
        QCOMPARE(readableNames(engine),
                 (QStringList{"m_lPriority", "m_lLogType", "m_lLogLevel", "m_lLocaleID",
                              "m_strLogTxtFile", "m_strSysLogParam", "m_strUDPLogParam",
                              "m_lPreload", "m_strPMXFile", "m_lProvCount", "m_mapItem",
                              "m_strProductVersion", "m_strProductType"}));
        QStringList methods;
        for (const MemberDescription &m : engine.Members())
            if (m.kind == MemberKind::Method)
                methods << m.name;
        QCOMPARE(methods, (QStringList{"Cleanup", "Initialize", "ReadInfo", "WriteInfo", "AddItem",
                                       "GetProductType"}));
    }

    void providerMembersInDeclaredOrder()
    {
        clsVelProvider prov;
        QCOMPARE(readableNames(prov),
                 (QStringList{"m_strProgID", "m_strCLSID", "m_strProvider", "m_strPath",
                              "m_bEnabled", "m_bWritable", "m_lLocaleID", "m_strParameter",
                              "m_strPMXFile", "m_bBindCmds", "m_bBindExec", "m_bRunAsLocal",
                              "DataSource", "DataMember"}));
        QStringList methods;
        for (const MemberDescription &m : prov.Members())
            if (m.kind == MemberKind::Method)
                methods << m.name;
        QCOMPARE(methods, (QStringList{"Cleanup", "Initialize", "ReadInfo", "WriteInfo"}));
    }

    // Every property has a read entry with its declared type, directly followed by a write
    // entry (by reference for objects).
    void readAndWriteEntries()
    {
        // The expected type follows from the name prefix, so m_lPreload must be declared vbLong.
        // DataSource and DataMember have no prefix and are matched by full name first. A name that
        // fits nothing gives -1 and fails the comparison, so a member with a new prefix needs an
        // entry here.
        const std::pair<QString, int> prefixes[] = {
            {"m_l", vbLong}, {"m_str", vbString}, {"m_b", vbBoolean}, {"m_map", vbObject}};
        auto expectedType = [&](const QString &name) {
            if (name == QLatin1String("DataSource"))
                return int(vbObject);
            if (name == QLatin1String("DataMember"))
                return int(vbString);
            for (const auto &[prefix, type] : prefixes)
                if (name.startsWith(prefix))
                    return type;
            return -1;
        };
        clsVelEngine engine;
        clsVelProvider prov;
        for (const ISerializableObject *obj : {static_cast<ISerializableObject *>(&engine),
                                               static_cast<ISerializableObject *>(&prov)}) {
            const QList<MemberDescription> members = obj->Members();
            for (qsizetype i = 0; i < members.size(); ++i) {
                const MemberDescription &m = members.at(i);
                if (m.kind != MemberKind::PropertyGet)
                    continue;
                QCOMPARE(m.paramCount, 0);
                QCOMPARE(m.declaredType, expectedType(m.name));
                // Guards the at(i + 1) below: a read entry at the very end of the list has no
                // write entry and must fail here, before the index runs out of range.
                QVERIFY(i + 1 < members.size());
                const MemberDescription &put = members.at(i + 1);
                QCOMPARE(put.name, m.name);
                QCOMPARE(put.kind, m.declaredType == vbObject ? MemberKind::PropertyPutRef
                                                              : MemberKind::PropertyPut);
                // A write entry with this id would be taken by describe() for the enumeration of a
                // collection.
                QVERIFY(put.memberId != DISPID_NEWENUM);
            }
        }
    }

    void namesMatchWithoutRegardToCase()
    {
        clsVelEngine engine;
        // The field is set directly, so the reads and writes by name below are checked against the
        // member itself and not just against each other.
        engine.m_lPriority = 3;
        Variant value;
        QVERIFY(engine.GetValue(QStringLiteral("M_LPRIORITY"), value));
        QCOMPARE(value, Variant(qint32(3)));
        QVERIFY(engine.LetValue(QStringLiteral("m_lpriority"), Variant(qint32(1))));
        QCOMPARE(engine.m_lPriority, 1);
        ObjectRef obj;
        QVERIFY(engine.GetObject(QStringLiteral("M_MAPITEM"), obj));
        // Compares addresses: GetObject has to hand out the engine's own collection, not a copy.
        QCOMPARE(obj.get(), engine.m_mapItem.get());
    }

    void valuesCarryTheirKind()
    {
        clsVelProvider prov;
        prov.m_bEnabled = true;
        prov.m_lLocaleID = 1041;
        prov.m_strParameter = QStringLiteral(" a ");
        Variant value;
        QVERIFY(prov.GetValue(QStringLiteral("m_bEnabled"), value));
        QCOMPARE(value, Variant(true));
        QVERIFY(prov.GetValue(QStringLiteral("m_lLocaleID"), value));
        QCOMPARE(value, Variant(qint32(1041)));
        QVERIFY(prov.GetValue(QStringLiteral("m_strParameter"), value));
        QCOMPARE(value, Variant(QStringLiteral(" a ")));
        // DataMember holds nothing, yet reading it succeeds with empty text. False is kept for
        // names that are no readable property, such as an unknown name or a method.
        QVERIFY(prov.GetValue(QStringLiteral("DataMember"), value));
        QCOMPARE(value, Variant(QString()));
        QVERIFY(!prov.GetValue(QStringLiteral("NoSuchMember"), value));
        QVERIFY(!prov.GetValue(QStringLiteral("ReadInfo"), value));
    }

    void objectMembersOnlyThroughGetObject()
    {
        clsVelEngine engine;
        clsVelProvider prov;
        Variant value;
        // Starts out non-null on purpose: the null seen after GetObject must then have been
        // written by the call. Success with a null object means that the property exists but holds
        // nothing.
        ObjectRef obj = std::make_shared<clsVelProvider>();
        QVERIFY(!engine.GetValue(QStringLiteral("m_mapItem"), value));
        QVERIFY(!prov.GetValue(QStringLiteral("DataSource"), value));
        QVERIFY(prov.GetObject(QStringLiteral("DataSource"), obj));
        QVERIFY(!obj);
        // Plain properties are refused here just as object properties are refused by GetValue,
        // which lets describe() try the two in turn.
        QVERIFY(!engine.GetObject(QStringLiteral("m_lPriority"), obj));
        QVERIFY(!prov.GetObject(QStringLiteral("DataMember"), obj));
        QVERIFY(!prov.GetObject(QStringLiteral("NoSuchMember"), obj));
    }

    void letValueConverts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Variant>("input");
        QTest::addColumn<Variant>("expected");
        QTest::newRow("decimal text into number")
            << "m_lLocaleID" << Variant("1041") << Variant(qint32(1041));
        // Ties go to the even neighbour. Rounding half up would turn 2.5 into 3, and cutting off
        // the fraction would turn 3.5 into 3, so this row and the next together rule out both.
        QTest::newRow("2.5 rounds to even 2")
            << "m_lLocaleID" << Variant(2.5) << Variant(qint32(2));
        QTest::newRow("3.5 rounds to even 4")
            << "m_lLocaleID" << Variant(3.5) << Variant(qint32(4));
        QTest::newRow("-2.5 rounds to even -2")
            << "m_lLocaleID" << Variant(-2.5) << Variant(qint32(-2));
        QTest::newRow("True text into Boolean") << "m_bEnabled" << Variant("True") << Variant(true);
        QTest::newRow("false text any case") << "m_bWritable" << Variant("fALSE") << Variant(false);
        QTest::newRow("zero into Boolean") << "m_bWritable" << Variant(qint32(0)) << Variant(false);
        // Any number other than 0 has to become True, not just 1 or -1.
        QTest::newRow("non-zero into Boolean")
            << "m_bEnabled" << Variant(qint32(7)) << Variant(true);
        QTest::newRow("number into text")
            << "m_strParameter" << Variant(qint32(-12)) << Variant(QStringLiteral("-12"));
        QTest::newRow("text kept with spaces")
            << "m_strPMXFile" << Variant(" x.pmx ") << Variant(QStringLiteral(" x.pmx "));
    }
    void letValueConverts()
    {
        QFETCH(QString, name);
        QFETCH(Variant, input);
        QFETCH(Variant, expected);
        clsVelProvider prov;
        // Start Booleans at the opposite value, so that a conversion has to happen.
        if (expected.kind() == Variant::Kind::Boolean)
            prov.m_bEnabled = prov.m_bWritable = !expected.toBool();
        // Writes through the name and reads back the same way, so the expected column holds the
        // value after conversion, in the member's own type.
        QVERIFY(prov.LetValue(name, input));
        Variant value;
        QVERIFY(prov.GetValue(name, value));
        QCOMPARE(value, expected);
    }

    void letValueFailureLeavesValue_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Variant>("input");
        QTest::newRow("text without digits into number") << "m_lPriority" << Variant("abc");
        // 3e9 is above 2147483647, the largest signed 32-bit value, so it must be refused and not
        // wrapped to a negative number.
        QTest::newRow("out of 32-bit range") << "m_lPriority" << Variant(3e9);
        QTest::newRow("null into number") << "m_lLogLevel" << Variant::Null();
        QTest::newRow("text into Boolean") << "m_lPreload" << Variant("yes");
        QTest::newRow("null into text") << "m_strPMXFile" << Variant::Null();
        QTest::newRow("object into text")
            << "m_strLogTxtFile" << Variant(ObjectRef(std::make_shared<clsCollection>()));
        QTest::newRow("byte array into number") << "m_lLocaleID" << Variant(QByteArray("\x01"));
        // An object property can be replaced through SetObject only; LetValue has to leave the
        // collection alone.
        QTest::newRow("object property") << "m_mapItem" << Variant(qint32(1));
        QTest::newRow("no such property") << "m_lNoSuch" << Variant(qint32(1));
        QTest::newRow("method") << "Cleanup" << Variant(qint32(1));
    }
    void letValueFailureLeavesValue()
    {
        QFETCH(QString, name);
        QFETCH(Variant, input);
        clsVelEngine engine;
        // Gives the members their defaults, such as priority 2, log level 1 and locale 1024. On a
        // new engine they would be 0, and a refused write that zeroed the member would go
        // unnoticed.
        engine.Cleanup(false);
        engine.m_strPMXFile = QStringLiteral("keep.pmx");
        engine.m_strLogTxtFile = QStringLiteral("keep.log");
        Variant before;
        // False for the rows that name an object property, an unknown property or a method. They
        // have no value to compare, so the refusal and the unchanged collection are all that is
        // checked.
        const bool readable = engine.GetValue(name, before);
        // Holding a reference keeps the old collection alive, so its address cannot be reused by a
        // new one and the pointer comparison at the end stays meaningful.
        const ObjectRef map = engine.m_mapItem;
        QVERIFY(!engine.LetValue(name, input));
        if (readable) {
            Variant after;
            QVERIFY(engine.GetValue(name, after));
            QCOMPARE(after, before);
        }
        QCOMPARE(engine.m_mapItem.get(), map.get());
    }

    void booleanMembersFromTextAndNumber()
    {
        clsVelProvider prov;
        QVERIFY(prov.LetValue(QStringLiteral("m_bBindCmds"), Variant("1")));
        QVERIFY(prov.m_bBindCmds);
        // Text that is neither a number nor a truth word is refused; the member was True before,
        // so a failed write that reset it to False would show.
        QVERIFY(!prov.LetValue(QStringLiteral("m_bBindCmds"), Variant("maybe")));
        QVERIFY(prov.m_bBindCmds);
    }

    void dataBindingPropertiesIgnoreWrites()
    {
        clsVelProvider prov;
        // LetValue answers true although the value is dropped, and SetObject does the same for
        // DataSource. For these two properties, true does not mean that anything was stored.
        QVERIFY(prov.LetValue(QStringLiteral("DataMember"), Variant("x")));
        QCOMPARE(prov.DataMember(), QString());
        QVERIFY(prov.SetObject(QStringLiteral("DataSource"), std::make_shared<clsCollection>()));
        QVERIFY(!prov.DataSource());
        QVERIFY(!prov.SetObject(QStringLiteral("m_strCLSID"), std::make_shared<clsCollection>()));
    }

    void setObjectReplacesCollection()
    {
        clsVelEngine engine;
        auto other = std::make_shared<clsCollection>();
        other->Add(std::make_shared<clsVelProvider>(), QStringLiteral("{1}"));
        QVERIFY(engine.SetObject(QStringLiteral("m_mapItem"), other));
        // The engine takes over the very collection it was given and shares it with the caller, so
        // later changes through other are seen by the engine too.
        QCOMPARE(engine.m_mapItem.get(), other.get());
        // The engine always keeps a collection: anything else is refused.
        QVERIFY(!engine.SetObject(QStringLiteral("m_mapItem"), std::make_shared<clsVelProvider>()));
        QVERIFY(!engine.SetObject(QStringLiteral("m_mapItem"), ObjectRef()));
        QCOMPARE(engine.m_mapItem.get(), other.get());
        QVERIFY(!engine.SetObject(QStringLiteral("m_lPriority"), other));
    }

    void methodsThroughCallMethod()
    {
        clsVelEngine engine;
        auto prov = std::make_shared<clsVelProvider>();
        prov->m_strProvider = QStringLiteral("Sample");
        ObjectRef result;
        // Method names match without regard to case as well. AddItem returns the provider it
        // added, which is the same object that was passed in.
        QVERIFY(engine.CallMethod(QStringLiteral("additem"), {Variant(ObjectRef(prov))}, result));
        QCOMPARE(result.get(), prov.get());
        QCOMPARE(engine.m_mapItem->Count(), 1);
        // A second provider of the same name: no object, nothing added.
        auto twin = std::make_shared<clsVelProvider>();
        twin->m_strProvider = QStringLiteral("SAMPLE");
        // The call itself succeeds, and the refusal shows only in the null result, so callers have
        // to check both. False is kept for calls that cannot be made, like the next one, whose
        // argument is a number and not an object.
        QVERIFY(engine.CallMethod(QStringLiteral("AddItem"), {Variant(ObjectRef(twin))}, result));
        QVERIFY(!result);
        QCOMPARE(engine.m_mapItem->Count(), 1);
        QVERIFY(!engine.CallMethod(QStringLiteral("AddItem"), {Variant(qint32(1))}, result));
        // Methods without an object result fail without running (a new engine holds zeros).
        QVERIFY(!engine.CallMethod(QStringLiteral("Cleanup"), {}, result));
        QVERIFY(!engine.CallMethod(QStringLiteral("ReadInfo"), {}, result));
        // Cleanup would have set the priority to 2, so the 0 shows that the refused call did not
        // run it.
        QCOMPARE(engine.m_lPriority, 0);
        // Item and Add belong to the collection; neither the engine nor the provider passes such
        // calls on to it.
        QVERIFY(!engine.CallMethod(QStringLiteral("Item"), {Variant(qint32(1))}, result));
        QVERIFY(!prov->CallMethod(QStringLiteral("Add"), {}, result));
    }

    void newObjectsHoldZeros()
    {
        // Construction alone does not bring the defaults; those come with Cleanup(). The
        // collection is there from the start, though, so m_mapItem can be used at once.
        clsVelEngine engine;
        QCOMPARE(engine.m_lPriority, 0);
        QCOMPARE(engine.m_lLocaleID, 0);
        QVERIFY(engine.m_strSysLogParam.isEmpty());
        QVERIFY(engine.m_mapItem);
        QCOMPARE(engine.m_mapItem->Count(), 0);
        clsVelProvider prov;
        QVERIFY(!prov.m_bEnabled);
        QVERIFY(!prov.m_bWritable);
        QCOMPARE(prov.m_lLocaleID, 0);
    }

    void exampleDocumentWalk()
    {
        clsVelEngine engine;
        // Supplies the defaults seen in the expected lines, such as priority 2 and locale 1024;
        // without it they would read 0.
        engine.Cleanup(false);
        engine.m_strProductVersion = QStringLiteral("1.0");
        engine.m_strProductType = QStringLiteral("std");
        auto prov = std::make_shared<clsVelProvider>();
        prov->m_strProgID = QStringLiteral("Sample.Provider");
        prov->m_strCLSID = QStringLiteral("{00000000-0000-0000-0000-000000000001}");
        prov->m_strProvider = QStringLiteral("Sample");
        prov->m_strPath = QStringLiteral("C:\\Sample\\Sample.dll");
        prov->m_bEnabled = true;
        QVERIFY(engine.m_mapItem->Add(prov, prov->m_strCLSID));
        // describe() prints this member as it stands, so it is set by hand to agree with the one
        // provider put directly into the collection.
        engine.m_lProvCount = 1;

        QStringList lines;
        // The two product properties are on the ignore list, so the values given to them above
        // must not turn up in the lines.
        describe(engine, 0, QString(), {"m_strProductVersion", "m_strProductType"}, lines);
        // The indent is one space per level: the engine at 0, its properties and the collection at
        // 1, the provider at 2 and its properties at 3. DataSource has no line because it holds no
        // object, while the empty DataMember after it does.
        const QStringList expected = {
            "<clsVelEngine Object=\"True\">",
            " <m_lPriority>2</m_lPriority>",
            " <m_lLogType>2</m_lLogType>",
            " <m_lLogLevel>1</m_lLogLevel>",
            " <m_lLocaleID>1024</m_lLocaleID>",
            // Strings hold their defaults here; the document example shows them empty.
            " <m_strLogTxtFile VT=\"8\"/>",
            " <m_strSysLogParam VT=\"8\">Conn=UDP:127.0.0.1</m_strSysLogParam>",
            " <m_strUDPLogParam VT=\"8\">127.0.0.1:5196</m_strUDPLogParam>",
            " <m_lPreload>0</m_lPreload>",
            " <m_strPMXFile VT=\"8\"/>",
            " <m_lProvCount>1</m_lProvCount>",
            " <Collection Object=\"True\" Property=\"m_mapItem\">",
            "  <clsVelProvider Object=\"True\" Index=\"1\">",
            "   <m_strProgID VT=\"8\">Sample.Provider</m_strProgID>",
            "   <m_strCLSID VT=\"8\">{00000000-0000-0000-0000-000000000001}</m_strCLSID>",
            "   <m_strProvider VT=\"8\">Sample</m_strProvider>",
            "   <m_strPath VT=\"8\">C:\\Sample\\Sample.dll</m_strPath>",
            "   <m_bEnabled>True</m_bEnabled>",
            "   <m_bWritable>False</m_bWritable>",
            "   <m_lLocaleID>0</m_lLocaleID>",
            "   <m_strParameter VT=\"8\"/>",
            "   <m_strPMXFile VT=\"8\"/>",
            "   <m_bBindCmds>False</m_bBindCmds>",
            "   <m_bBindExec>False</m_bBindExec>",
            "   <m_bRunAsLocal>False</m_bRunAsLocal>",
            "   <DataMember VT=\"8\"/>",
            "  </clsVelProvider>",
            " </Collection>",
            "</clsVelEngine>",
        };
        QCOMPARE(lines, expected);
    }
};

QTEST_GUILESS_MAIN(tst_ModelDescription)
#include "tst_ModelDescription.moc"
