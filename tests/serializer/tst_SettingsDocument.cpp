// The settings model (engine, collection, providers) through the serializer: the exported
// document byte for byte, round trips, and the reading rules as an import meets them.
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "SerializerTestSupport.h"
#include "SettingsFactory.h"
#include "clsNodesSerializer.h"

namespace {

// Names the two engine members that exampleEngine fills in but exampleDocument leaves out. Every
// serializer in these tests gets this list; one without it would be compared against a document it
// was not set up to write.
const QString kIgnore = QStringLiteral("m_strProductVersion;m_strProductType");
constexpr qint32 kKept = 777; // a value that no row's text reads as

// The exported document of an engine with one provider, line by line with its depth.
QString exampleDocument()
{
    // Each entry is a nesting depth and the bare line, so the order of the entries is part of what
    // is tested: a member written earlier or later than listed here fails the comparison.
    // DataMember closes the provider although exampleEngine sets nothing of that name.
    const std::pair<int, const char *> lines[] = {
        {0, R"(<?xml version="1.0" encoding="Shift_JIS"?>)"},
        {0, R"(<clsVelEngine Object="True">)"},
        {1, R"(<m_lPriority>2</m_lPriority>)"},
        {1, R"(<m_lLogType>2</m_lLogType>)"},
        {1, R"(<m_lLogLevel>1</m_lLogLevel>)"},
        {1, R"(<m_lLocaleID>1024</m_lLocaleID>)"},
        {1, R"(<m_strLogTxtFile VT="8"/>)"},
        {1, R"(<m_strSysLogParam VT="8"/>)"},
        {1, R"(<m_strUDPLogParam VT="8"/>)"},
        {1, R"(<m_lPreload>0</m_lPreload>)"},
        {1, R"(<m_strPMXFile VT="8"/>)"},
        {1, R"(<m_lProvCount>1</m_lProvCount>)"},
        {1, R"(<Collection Object="True" Property="m_mapItem">)"},
        {2, R"(<clsVelProvider Object="True" Index="1">)"},
        {3, R"(<m_strProgID VT="8">Sample.Provider</m_strProgID>)"},
        {3, R"(<m_strCLSID VT="8">{00000000-0000-0000-0000-000000000001}</m_strCLSID>)"},
        {3, R"(<m_strProvider VT="8">Sample</m_strProvider>)"},
        {3, R"(<m_strPath VT="8">C:\Sample\Sample.dll</m_strPath>)"},
        {3, R"(<m_bEnabled>True</m_bEnabled>)"},
        {3, R"(<m_bWritable>False</m_bWritable>)"},
        {3, R"(<m_lLocaleID>0</m_lLocaleID>)"},
        {3, R"(<m_strParameter VT="8"/>)"},
        {3, R"(<m_strPMXFile VT="8"/>)"},
        {3, R"(<m_bBindCmds>False</m_bBindCmds>)"},
        {3, R"(<m_bBindExec>False</m_bBindExec>)"},
        {3, R"(<m_bRunAsLocal>False</m_bRunAsLocal>)"},
        {3, R"(<DataMember VT="8"/>)"},
        {2, R"(</clsVelProvider>)"},
        {1, R"(</Collection>)"},
        {0, R"(</clsVelEngine>)"},
    };
    // Depth becomes that many tabs, and every line ends in CR LF, the last one included. The
    // provider's opening line at depth 2 therefore comes out as two tabs, the tag and CR LF.
    QString text;
    for (const auto &[depth, line] : lines)
        text += QString(depth, u'\t') + QString::fromUtf8(line) + QStringLiteral("\r\n");
    return text;
}

// Builds the object that exampleDocument describes; the two must be changed together. Members that
// the document shows as empty or zero but that are not set here, such as m_strPMXFile or the
// provider's m_bBindCmds, rely on the values a new object starts with.
std::shared_ptr<clsVelEngine> exampleEngine()
{
    auto e = std::make_shared<clsVelEngine>();
    e->m_lPriority = 2;
    e->m_lLogType = 2;
    e->m_lLogLevel = 1;
    e->m_lLocaleID = 1024;
    e->m_lPreload = 0;
    e->m_lProvCount = 1;
    // These two values are set on purpose although the document has no line for them: they are the
    // ignored members, and with empty values a missing line would prove less.
    e->m_strProductVersion = QStringLiteral("6.2");
    e->m_strProductType = QStringLiteral("Developer Edition");
    auto p = std::make_shared<clsVelProvider>();
    p->m_strProgID = QStringLiteral("Sample.Provider");
    p->m_strCLSID = QStringLiteral("{00000000-0000-0000-0000-000000000001}");
    p->m_strProvider = QStringLiteral("Sample");
    p->m_strPath = QStringLiteral("C:\\Sample\\Sample.dll");
    p->m_bEnabled = true;
    p->m_bWritable = false;
    // Clearing first makes the provider the only item whatever a new engine starts with, which is
    // what m_lProvCount of 1 and Index="1" in the document expect.
    e->m_mapItem->Clear();
    e->m_mapItem->Add(p, p->m_strProvider);
    return e;
}

// A failing QCOMPARE returns from this function only, not from the test that called it. A caller
// that goes on afterwards has to ask QTest::currentTestFailed() itself, as compareEngine does.
void compareProvider(const clsVelProvider &a, const clsVelProvider &b)
{
    QCOMPARE(a.m_strProgID, b.m_strProgID);
    QCOMPARE(a.m_strCLSID, b.m_strCLSID);
    QCOMPARE(a.m_strProvider, b.m_strProvider);
    QCOMPARE(a.m_strPath, b.m_strPath);
    QCOMPARE(a.m_bEnabled, b.m_bEnabled);
    QCOMPARE(a.m_bWritable, b.m_bWritable);
    QCOMPARE(a.m_lLocaleID, b.m_lLocaleID);
    QCOMPARE(a.m_strParameter, b.m_strParameter);
    QCOMPARE(a.m_strPMXFile, b.m_strPMXFile);
    QCOMPARE(a.m_bBindCmds, b.m_bBindCmds);
    QCOMPARE(a.m_bBindExec, b.m_bBindExec);
    QCOMPARE(a.m_bRunAsLocal, b.m_bRunAsLocal);
}

// Compares the engine members that are exported, then the providers by position.
// m_strProductVersion and m_strProductType are left out because the ignore list keeps them from
// the document, so an imported engine cannot have received them.
void compareEngine(const clsVelEngine &a, const clsVelEngine &b)
{
    QCOMPARE(a.m_lPriority, b.m_lPriority);
    QCOMPARE(a.m_lLogType, b.m_lLogType);
    QCOMPARE(a.m_lLogLevel, b.m_lLogLevel);
    QCOMPARE(a.m_lLocaleID, b.m_lLocaleID);
    QCOMPARE(a.m_strLogTxtFile, b.m_strLogTxtFile);
    QCOMPARE(a.m_strSysLogParam, b.m_strSysLogParam);
    QCOMPARE(a.m_strUDPLogParam, b.m_strUDPLogParam);
    QCOMPARE(a.m_lPreload, b.m_lPreload);
    QCOMPARE(a.m_strPMXFile, b.m_strPMXFile);
    QCOMPARE(a.m_lProvCount, b.m_lProvCount);
    // Has to come before the loop: the loop runs to the count of a and uses the same positions in
    // b. Positions start at 1, so the last one is Count() itself.
    QCOMPARE(a.m_mapItem->Count(), b.m_mapItem->Count());
    for (qint32 i = 1; i <= a.m_mapItem->Count(); ++i) {
        auto pa = a.m_mapItem->ItemAs<clsVelProvider>(i);
        auto pb = b.m_mapItem->ItemAs<clsVelProvider>(i);
        // An entry can be empty when the factory did not make the item's type (see
        // itemTypeTheFactoryDoesNotMake), so both pointers are checked before they are
        // dereferenced.
        QVERIFY(pa && pb);
        compareProvider(*pa, *pb);
        // Stops at the first provider that differs; without this the loop would go on to the next
        // ones and report further failures for the same test.
        if (QTest::currentTestFailed())
            return;
    }
}

// A document around the example's root with the given engine content (depth 1 lines).
QString engineDocument(const QString &content)
{
    // The content is put in as it is, so it has to bring its own tabs and line ends. It ends up as
    // direct children of the engine element, where each name is looked up on the engine.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
                          "<clsVelEngine Object=\"True\">\r\n") +
           content + QStringLiteral("</clsVelEngine>\r\n");
}

} // namespace

// Every test builds an engine with the helpers, sends it through the serializer as text or as a
// file, and compares the result with fixed bytes or with a second engine filled by the import. The
// import tests hand over an ObjectRef to an object they made themselves and then inspect that
// object, so they also show that the import fills the given target.
class tst_SettingsDocument : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row. The serializer
    // is new every time, so the modes one row sets with SetUnicode and SetUTF8 do not reach the
    // next one; the factory is shared by all.
    void init()
    {
        m_serializer = std::make_unique<clsNodesSerializer>();
        m_serializer->SetEventSink(&m_factory);
        m_serializer->SetIgnoreList(kIgnore);
    }

    // The same engine is checked both as text in memory and as a file. A round trip alone would
    // not notice a changed order, indentation or line end, as long as the reader accepted it.
    void exampleByteForByte()
    {
        QString error;
        QString xml;
        QVERIFY(m_serializer->Serialize(exampleEngine(), xml, &error));
        QCOMPARE(xml, exampleDocument());
        QCOMPARE(error, QString());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("export.xml"));
        QVERIFY(m_serializer->SerializeFile(exampleEngine(), path, &error));
        // The example holds ASCII characters only, so toLatin1 gives the same bytes that the
        // Shift_JIS file must have. Comparing the whole file also shows that nothing, such as a
        // byte order mark, precedes the declaration.
        QCOMPARE(ReadBytes(path), exampleDocument().toLatin1());
    }

    // Serializing must leave nothing behind, in the serializer or in the engine, that changes the
    // next text: both calls use the same two objects.
    void sameTextTwice()
    {
        auto engine = MakeEngine(3);
        QString first, second;
        QVERIFY(m_serializer->Serialize(engine, first));
        QVERIFY(m_serializer->Serialize(engine, second));
        QCOMPARE(first, second);
    }

    // A text starts in the room the serializer's last text took: one of another size after it,
    // or after a file export, is still exactly what a fresh serializer writes.
    void textAfterTextOfAnotherSize_data()
    {
        QTest::addColumn<QList<int>>("providers"); // 0: a file export of 300 providers
        QTest::newRow("smaller after larger") << QList<int>{300, 2};
        QTest::newRow("larger after smaller") << QList<int>{2, 300, 300};
        // Text and file exports alternate here: 300 providers as text, a file, 3 as text, a file,
        // then 300 again, so a file export is followed once by a much smaller text and once by a
        // large one.
        QTest::newRow("after a file export") << QList<int>{300, 0, 3, 0, 300};
    }

    void textAfterTextOfAnotherSize()
    {
        QFETCH(QList<int>, providers);
        QTemporaryDir dir;
        for (int n : providers) {
            if (n == 0) {
                QVERIFY(m_serializer->SerializeFile(MakeEngine(300), dir.filePath("a.xml")));
                continue;
            }
            // The yardstick is a serializer that has written nothing yet. It needs the same
            // factory and ignore list as the one under test, or the two texts could differ for
            // reasons that have nothing to do with earlier sizes.
            clsNodesSerializer fresh;
            fresh.SetEventSink(&m_factory);
            fresh.SetIgnoreList(kIgnore);
            // The output string starts with old content, so a Serialize that appended to it
            // instead of replacing it would fail the size check below.
            QString expected, text = QStringLiteral("left from before");
            QVERIFY(fresh.Serialize(MakeEngine(n), expected));
            QVERIFY(m_serializer->Serialize(MakeEngine(n), text));
            // Comparing the sizes first makes a failure report two numbers; the plain comparison
            // after it reports only that texts of up to 300 providers differ.
            QCOMPARE(text.size(), expected.size());
            QVERIFY(text == expected);
            QVERIFY(text.capacity() <= 2 * text.size()); // no room left over from a larger one
        }
    }

    void roundTripText()
    {
        auto source = MakeEngine(5);
        QString xml;
        QVERIFY(m_serializer->Serialize(source, xml));
        auto target = std::make_shared<clsVelEngine>();
        // Taken before the import, so the check below can tell a replaced collection from one that
        // was refilled in place. An element named Collection with a Property attribute replaces
        // it; rootNamedDifferently shows the case where the existing one is kept.
        const auto originalMap = target->m_mapItem;
        ObjectRef ref = target;
        QVERIFY(m_serializer->Deserialize(ref, xml));
        QVERIFY(target->m_mapItem != originalMap); // a new collection from the factory
        compareEngine(*source, *target);
        // The ignored engine values are not in the document.
        QVERIFY(!xml.contains(QLatin1String("m_strProductType")));
    }

    // The head column holds only the first bytes of the file, enough to tell the encodings apart.
    // For the two rows that expect "<?xml" it also proves that no byte order mark was written.
    void roundTripFile_data()
    {
        QTest::addColumn<bool>("bUnicode");
        QTest::addColumn<bool>("bUtf8");
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("legacy Shift_JIS") << false << false << QByteArray("<?xml");
        // The length is given because the bytes contain a zero: "<" in little-endian UTF-16 is 3C
        // 00, and a QByteArray made from the bare literal would end before that zero.
        QTest::newRow("UTF-16 with FF FE") << true << false << QByteArray("\xFF\xFE<\0", 4);
        QTest::newRow("UTF-8 without BOM") << true << true << QByteArray("<?xml");
        // UTF8 without Unicode writes a UTF-8 file too, and then declares it as such.
        QTest::newRow("UTF8 alone declares UTF-8")
            << false << true << QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    }
    void roundTripFile()
    {
        QString error;
        QFETCH(bool, bUnicode);
        QFETCH(bool, bUtf8);
        QFETCH(QByteArray, head);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.xml"));
        auto source = MakeEngine(4);
        // A provider name with Japanese letters goes through every mode.
        source->m_mapItem->ItemAs<clsVelProvider>(2)->m_strProvider =
            QStringLiteral("日本語プロバイダ");
        // The modes stay set for the import below, which uses the same serializer. Each row
        // therefore covers writing and reading under one setting, not reading a file with a
        // different one.
        m_serializer->SetUnicode(bUnicode);
        m_serializer->SetUTF8(bUtf8);
        QVERIFY(m_serializer->SerializeFile(source, path, &error));
        QVERIFY(ReadBytes(path).startsWith(head));

        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY2(m_serializer->DeserializeFile(ref, path, {}, &error), qPrintable(error));
        compareEngine(*source, *target);
    }

    // roundTripFile would also pass if writing and reading shared the same wrong encoding; this
    // test pins the bytes in between. It sets no mode, so it runs with what a new serializer
    // starts with.
    void japaneseNameInLegacyMode()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("jp.xml"));
        auto source = MakeEngine(1);
        source->m_mapItem->ItemAs<clsVelProvider>(1)->m_strProvider = QStringLiteral("日本語");
        QVERIFY(m_serializer->SerializeFile(source, path));
        const QByteArray bytes = ReadBytes(path);
        // 日本語 in code page 932, and no UTF-8 anywhere.
        QVERIFY(bytes.contains(
            QByteArray::fromHex("3c6d5f73747250726f76696465722056543d2238223e93fa967b8cea")));
        QVERIFY(!bytes.contains(QStringLiteral("日本語").toUtf8()));

        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY(m_serializer->DeserializeFile(ref, path));
        QCOMPARE(target->m_mapItem->ItemAs<clsVelProvider>(1)->m_strProvider,
                 QStringLiteral("日本語"));
    }

    // A failed export must not cost the user the previous file: the path already holds other
    // content, which has to be there unchanged afterwards, and the error has to name the
    // character.
    void unrepresentableCharacterFailsExport()
    {
        QString error;
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.xml"));
        QVERIFY(WriteBytes(path, "earlier export"));
        auto source = MakeEngine(2);
        source->m_mapItem->ItemAs<clsVelProvider>(2)->m_strParameter = QStringLiteral("x€y");
        QVERIFY(!m_serializer->SerializeFile(source, path, &error));
        QCOMPARE(error, QStringLiteral("the character \"€\" cannot be written in Shift_JIS"));
        QCOMPARE(ReadBytes(path), QByteArray("earlier export"));
        // Joins all file names in the directory with commas, so the result equals the path only if
        // old.xml is the single file. With a second one the text would be longer, such as
        // "old.xml,other".
        QCOMPARE(dir.path() + u'/' + QDir(dir.path()).entryList(QDir::Files).join(u','),
                 path); // no temporary file left behind

        // The same text in UTF-8 mode is fine.
        m_serializer->SetUnicode(true);
        m_serializer->SetUTF8(true);
        // A separate string is used because error still holds the message of the failed export;
        // this one shows that a successful export reports nothing.
        QString reason;
        QVERIFY(m_serializer->SerializeFile(source, path, &reason));
        QCOMPARE(reason, QString());
    }

    // Shift_JIS has no form for U+0080 (a raw 0x80 byte would not read back), nor for U+20AC:
    // the export fails and names the character, by its code point where it cannot be seen.
    void charactersShiftJisCannotHold_data()
    {
        // The named column is the part of the error message that stands for the character: control
        // characters appear as their code point without quotes, visible ones as themselves in
        // quotes.
        QTest::addColumn<QString>("character");
        QTest::addColumn<QString>("named");
        QTest::newRow("U+0080") << QStringLiteral("\u0080") << QStringLiteral("U+0080");
        QTest::newRow("U+009F") << QStringLiteral("\u009F") << QStringLiteral("U+009F");
        QTest::newRow("U+20AC euro sign")
            << QStringLiteral("\u20AC") << QStringLiteral("\"\u20AC\"");
        // In a QString this character takes two UTF-16 units, D83D and DE00. The message must name
        // the pair as one character, not one half of it.
        QTest::newRow("U+1F600 emoji")
            << QStringLiteral("\U0001F600") << QStringLiteral("\"\U0001F600\"");
    }
    void charactersShiftJisCannotHold()
    {
        QFETCH(QString, character);
        QFETCH(QString, named);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("sjis.xml"));
        auto source = MakeEngine(1);
        // The character stands between two ordinary letters, so the message has to pick it out of
        // the text and cannot just name the first or last character.
        source->m_strUDPLogParam = QStringLiteral("a") + character + QStringLiteral("b");
        QString error;
        QVERIFY(!m_serializer->SerializeFile(source, path, &error));
        QCOMPARE(error,
                 QStringLiteral("the character %1 cannot be written in Shift_JIS").arg(named));
        // No file existed before, so a failed export must not create one.
        // unrepresentableCharacterFailsExport covers the other case, where an existing file has to
        // stay.
        QVERIFY(!QFileInfo::exists(path));
    }

    // Option names compare without regard to case, so a document whose names an editor or a
    // script wrote in other letter case still imports.
    void namesInOtherLetterCase_data()
    {
        QTest::addColumn<bool>("upper");
        QTest::newRow("M_LPRIORITY, M_STRPROGID, ...") << true;
        QTest::newRow("m_lpriority, m_strprogid, ...") << false;
    }
    // Exports an engine, changes the letter case of the value names in the text and imports that;
    // the target must still equal the source.
    void namesInOtherLetterCase()
    {
        QFETCH(bool, upper);
        const auto source = MakeEngine(2);
        QString xml, error;
        QVERIFY2(m_serializer->Serialize(source, xml, &error), qPrintable(error));
        // Every value element's name; object elements keep theirs (they are type names).
        static const QRegularExpression name(QStringLiteral("<(/?)(m_[A-Za-z]+)"));
        QString changed;
        qsizetype last = 0;
        // Copies the text between matches as it is and changes only the name itself. Start and end
        // tags both match, so they change alike and the XML stays well formed:
        // <m_lPriority>3</m_lPriority> becomes <M_LPRIORITY>3</M_LPRIORITY>. The attribute
        // Property="m_mapItem" is untouched, because its name does not follow "<" or "</".
        for (const QRegularExpressionMatch &m : name.globalMatch(xml)) {
            changed += xml.mid(last, m.capturedStart(2) - last);
            changed += upper ? m.captured(2).toUpper() : m.captured(2).toLower();
            last = m.capturedEnd(2);
        }
        // The text after the last match, which includes the closing tags of the collection and the
        // engine; without it the document would be cut off.
        changed += xml.mid(last);
        // Makes sure the names really were rewritten. If the pattern matched nothing, the import
        // below would read the unchanged document and pass without testing anything.
        QVERIFY(changed.contains(upper ? QLatin1String("<M_LPRIORITY>3</M_LPRIORITY>")
                                       : QLatin1String("<m_lpriority>3</m_lpriority>")));
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY2(m_serializer->Deserialize(ref, changed, {}, &error), qPrintable(error));
        compareEngine(*source, *target);
    }

    // A number's text means the same however its characters are written: plain, or with
    // character references (which the parser delivers as pieces of their own).
    void numberWrittenWithReferences_data()
    {
        // Each row writes one number in two ways that a parser must decode to the same characters,
        // for example 1.5 and 1&#x2E;5, where the reference is the full stop.
        QTest::addColumn<QString>("plain");
        QTest::addColumn<QString>("referenced");
        QTest::addColumn<qint32>("expected"); // kKept: refused, the value kept
        QTest::newRow("1.5 rounds to 2") << "1.5"
                                         << "1&#x2E;5" << 2;
        // Together with the row above this fixes how halves round: 1.5 goes up to 2 and 2.5 goes
        // down to 2, each to the even neighbour. Rounding halves up would give 3 here.
        QTest::newRow("2.5 rounds to even") << "2.5"
                                            << "2&#46;5" << 2;
        QTest::newRow("1041") << "1041"
                              << "10&#52;1" << 1041;
        QTest::newRow("negative") << "-7"
                                  << "&#45;7" << -7;
        QTest::newRow("exponent") << "1e3"
                                  << "1&#x65;3" << 1000;
        QTest::newRow("spaces around") << " 12 "
                                       << "&#32;12&#32;" << 12;
        // Ten times 2147483647, the largest qint32. The value must be refused as a whole, neither
        // cut down to 32 bits nor limited to the largest number.
        QTest::newRow("out of range: refused") << "21474836470"
                                               << "2&#x31;474836470" << kKept;
        QTest::newRow("1e30 out of range: refused") << "1e30"
                                                    << "1&#x65;30" << kKept;
        // A bare "<" would start a tag and break the document, so the plain form uses a CDATA
        // section. Both forms decode to the three characters 1<2.
        QTest::newRow("1<2 no number: refused") << "<![CDATA[1<2]]>"
                                                << "1&lt;2" << kKept;
        QTest::newRow("x2 no number: refused") << "x2"
                                               << "x&#50;" << kKept;
        // The repeated part decodes to two ones, and 1024 times two gives the same 2,048 digits as
        // the plain form, but delivered in a great many pieces.
        QTest::newRow("2,048 digits: refused")
            << QString(2048, u'1') << QStringLiteral("1&#x31;").repeated(1024) << kKept;
    }
    void numberWrittenWithReferences()
    {
        QFETCH(QString, plain);
        QFETCH(QString, referenced);
        QFETCH(qint32, expected);
        for (const QString &text : {plain, referenced}) {
            auto target = std::make_shared<clsVelEngine>();
            // Set beforehand so that a refusal can be seen: a refused text leaves 777, while a
            // zero or a partly read number would show up as a different value.
            target->m_lLocaleID = kKept;
            ObjectRef ref = target;
            QString error;
            // The import reports success even in the rows where the number is refused. The
            // m_lPriority line after it shows that reading goes on with the next element.
            QVERIFY2(m_serializer->Deserialize(
                         ref,
                         engineDocument(QStringLiteral("\t<m_lLocaleID>%1</m_lLocaleID>\r\n"
                                                       "\t<m_lPriority>4</m_lPriority>\r\n")
                                            .arg(text)),
                         {}, &error),
                     qPrintable(error));
            QCOMPARE(target->m_lLocaleID, expected);
            QCOMPARE(target->m_lPriority, 4);
        }
    }

    // Every stored string comes back from an export and an import as it was: line ends of
    // every kind, and text of spaces only.
    void storedTextRoundTrips_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        const QString texts[] = {
            QStringLiteral("\r"),       QStringLiteral("\r\n"),       QStringLiteral("\n"),
            QStringLiteral("a\nb"),     QStringLiteral("a\rb"),       QStringLiteral("a\r\nb"),
            QStringLiteral("\r\r\n\n"), QStringLiteral("a\n\r\nb\r"), QStringLiteral(" "),
            QStringLiteral("   "),      QStringLiteral(" a "),        QStringLiteral("\t"),
            QStringLiteral(" \r\n "),
        };
        const char *modes[] = {"Shift_JIS file", "UTF-8 file", "document text"};
        // Crosses 3 modes with 13 texts, giving 39 rows. The mode number is both the index into
        // the labels above and what storedTextRoundTrips branches on, so the two have to stay in
        // step.
        for (int mode = 0; mode < 3; ++mode)
            for (const QString &text : texts)
                QTest::addRow("%s: \"%s\"", modes[mode],
                              qPrintable(QString(text)
                                             .replace(u'\r', QLatin1String("\\r"))
                                             .replace(u'\n', QLatin1String("\\n"))
                                             .replace(u'\t', QLatin1String("\\t"))))
                    << mode << text;
    }
    void storedTextRoundTrips()
    {
        QFETCH(int, mode);
        QFETCH(QString, text);
        auto source = MakeEngine(1);
        source->m_strSysLogParam = text;
        // The text is stored in two ways: behind a letter here, and on its own in the members
        // beside it. Line ends and spaces after other text can meet different reading rules than
        // an element that holds nothing else.
        source->m_mapItem->ItemAs<clsVelProvider>(1)->m_strParameter = QStringLiteral("x") + text;
        source->m_mapItem->ItemAs<clsVelProvider>(1)->m_strPMXFile = text;
        auto target = std::make_shared<clsVelEngine>();
        // Shows whether the import assigned anything at all. According to readingRules an element
        // with plain spaces assigns nothing, so the export has to write a text of spaces in a form
        // that the import does not take for empty; otherwise "kept" would still be here.
        target->m_strSysLogParam = QStringLiteral("kept");
        ObjectRef ref = target;
        QString error;
        if (mode == 2) {
            QString xml;
            QVERIFY2(m_serializer->Serialize(source, xml, &error), qPrintable(error));
            QVERIFY2(m_serializer->Deserialize(ref, xml, {}, &error), qPrintable(error));
        } else {
            // Mode 1 switches both settings on for a UTF-8 file, mode 0 switches both off for
            // Shift_JIS. Mode 2 has been handled above without a file.
            m_serializer->SetUnicode(mode == 1);
            m_serializer->SetUTF8(mode == 1);
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("settings.xml"));
            QVERIFY2(m_serializer->SerializeFile(source, path, &error), qPrintable(error));
            QVERIFY2(m_serializer->DeserializeFile(ref, path, {}, &error), qPrintable(error));
        }
        QCOMPARE(target->m_strSysLogParam, text);
        compareEngine(*source, *target);
    }

    // Each row gives the lines inside the engine element, the member to look at and its value as
    // text afterwards. The expected values "keep" and "1" are what readingRules puts into
    // m_strPMXFile and m_lPriority beforehand, so they mean that nothing was assigned.
    void readingRules_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("property");
        QTest::addColumn<QString>("expected");

        QTest::newRow("VT=8 keeps 007 as text") << "\t<m_strPMXFile VT=\"8\">007</m_strPMXFile>\r\n"
                                                << "m_strPMXFile"
                                                << "007";
        // The member is a string in both rows; the VT attribute makes the difference. Without it
        // the text is read as a number first, and the leading zeros are lost before it is stored.
        QTest::newRow("without VT 007 becomes 7") << "\t<m_strPMXFile>007</m_strPMXFile>\r\n"
                                                  << "m_strPMXFile"
                                                  << "7";
        QTest::newRow("empty element assigns nothing") << "\t<m_strPMXFile VT=\"8\"/>\r\n"
                                                       << "m_strPMXFile"
                                                       << "keep";
        QTest::newRow("start and end tag assign nothing")
            << "\t<m_strPMXFile VT=\"8\"></m_strPMXFile>\r\n"
            << "m_strPMXFile"
            << "keep";
        QTest::newRow("all-space element assigns nothing")
            << "\t<m_strPMXFile VT=\"8\">   </m_strPMXFile>\r\n"
            << "m_strPMXFile"
            << "keep";
        QTest::newRow("spaces around text are kept")
            << "\t<m_strPMXFile VT=\"8\"> a b </m_strPMXFile>\r\n"
            << "m_strPMXFile"
            << " a b ";
        QTest::newRow("unknown element skipped, later ones read")
            << "\t<m_strNoSuch VT=\"8\">x</m_strNoSuch>\r\n\t<m_lPriority>4</m_lPriority>\r\n"
            << "m_lPriority"
            << "4";
        QTest::newRow("non-numeric text into an integer keeps it")
            << "\t<m_lPriority>high</m_lPriority>\r\n"
            << "m_lPriority"
            << "1";
        QTest::newRow("2.5 rounds to even") << "\t<m_lPriority>2.5</m_lPriority>\r\n"
                                            << "m_lPriority"
                                            << "2";
        QTest::newRow("negative number") << "\t<m_lLogLevel>-3</m_lLogLevel>\r\n"
                                         << "m_lLogLevel"
                                         << "-3";
        QTest::newRow("markup characters come back")
            << "\t<m_strPMXFile VT=\"8\">a &amp; &lt;b&gt;</m_strPMXFile>\r\n"
            << "m_strPMXFile"
            << "a & <b>";
        QTest::newRow("piece with a character reference in the middle is joined")
            << "\t<m_strPMXFile VT=\"8\">ab&#67;de</m_strPMXFile>\r\n"
            << "m_strPMXFile"
            << "abCde";
        // An XML parser normally turns a literal CR LF or CR into LF. Here they have to arrive as
        // written, so a reader that relies on that normal behaviour fails this row.
        QTest::newRow("line ends read as written, &#13; as CR")
            << "\t<m_strPMXFile VT=\"8\">one\ntwo\r\nthree&#13;four\rfive</m_strPMXFile>\r\n"
            << "m_strPMXFile"
            << "one\ntwo\r\nthree\rfour\rfive";
        QTest::newRow("a piece of spaces inside the text is kept")
            << "\t<m_strPMXFile VT=\"8\">a &amp; b</m_strPMXFile>\r\n"
            << "m_strPMXFile"
            << "a & b";
        // The spaces come as a first piece of their own, before any other character. They may be
        // dropped only if the whole element turns out to be blank, which is not known yet when
        // they arrive.
        QTest::newRow("leading spaces before a reference are kept")
            << "\t<m_strPMXFile VT=\"8\">  &amp;x</m_strPMXFile>\r\n"
            << "m_strPMXFile"
            << "  &x";
        // The pieces are "x" and "2", and the old value is 1. Taking the second piece alone would
        // give 2, and joining it to the old value would give 12; the right result is the untouched
        // 1.
        QTest::newRow("a failed first piece is not joined to the old value")
            << "\t<m_lPriority>x&#50;</m_lPriority>\r\n"
            << "m_lPriority"
            << "1";
        // The pieces "1" and "2" belong to one number, 12. Assigning each piece for itself would
        // leave 2.
        QTest::newRow("piece joining reads the numeric value back")
            << "\t<m_lPriority>1&#50;</m_lPriority>\r\n"
            << "m_lPriority"
            << "12";
    }
    void readingRules()
    {
        QFETCH(QString, content);
        QFETCH(QString, property);
        QFETCH(QString, expected);
        auto target = std::make_shared<clsVelEngine>();
        target->m_lPriority = 1;
        target->m_strPMXFile = QStringLiteral("keep");
        ObjectRef ref = target;
        // Must succeed for every row, including those with an unknown element or unreadable text:
        // such content is passed over and does not fail the import.
        QVERIFY(m_serializer->Deserialize(ref, engineDocument(content)));
        Variant value;
        // Reads the member by name and compares it as text, so the same column can hold expected
        // values for both string and integer members.
        QVERIFY(target->GetValue(property, value));
        QCOMPARE(value.toString(), expected);
    }

    void booleanText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("expected");
        QTest::newRow("True") << "True" << true;
        QTest::newRow("false in lower case") << "false" << false;
        QTest::newRow("1 is True") << "1" << true;
        QTest::newRow("0 is False") << "0" << false;
    }
    void booleanText()
    {
        QFETCH(QString, text);
        QFETCH(bool, expected);
        auto p = std::make_shared<clsVelProvider>();
        // Starts from the opposite value, so the test cannot pass when the text was ignored.
        p->m_bEnabled = !expected;
        ObjectRef ref = p;
        // The root here is the provider itself and there is no XML declaration, so this also shows
        // that an import needs neither an engine around the provider nor the declaration.
        QVERIFY(m_serializer->Deserialize(
            ref, QStringLiteral("<clsVelProvider Object=\"True\"><m_bEnabled>%1</m_bEnabled>"
                                "</clsVelProvider>")
                     .arg(text)));
        QCOMPARE(p->m_bEnabled, expected);
    }

    // The Index attribute does not decide the position: the item with Index="3" is written first
    // and becomes item 1, the one with Index="1" becomes item 2. The count of 2 shows that no gaps
    // are filled in for the missing index.
    void itemsInDocumentOrder()
    {
        const QString doc = engineDocument(QStringLiteral(
            "\t<Collection Object=\"True\" Property=\"m_mapItem\">\r\n"
            "\t\t<clsVelProvider Object=\"True\" Index=\"3\"><m_strProvider VT=\"8\">third"
            "</m_strProvider></clsVelProvider>\r\n"
            "\t\t<clsVelProvider Object=\"True\" Index=\"1\"><m_strProvider VT=\"8\">first"
            "</m_strProvider></clsVelProvider>\r\n"
            "\t</Collection>\r\n"));
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY(m_serializer->Deserialize(ref, doc));
        QCOMPARE(target->m_mapItem->Count(), 2);
        QCOMPARE(target->m_mapItem->ItemAs<clsVelProvider>(1)->m_strProvider,
                 QStringLiteral("third"));
        QCOMPARE(target->m_mapItem->ItemAs<clsVelProvider>(2)->m_strProvider,
                 QStringLiteral("first"));
    }

    // The unknown item carries an m_lPriority, a name the engine has as well. If its values were
    // not skipped together with the item, that 5 would end up in the engine around it.
    void itemTypeTheFactoryDoesNotMake()
    {
        const QString doc = engineDocument(QStringLiteral(
            "\t<Collection Object=\"True\" Property=\"m_mapItem\">\r\n"
            "\t\t<clsOther Object=\"True\" Index=\"1\"><m_strProvider VT=\"8\">x</m_strProvider>"
            "<m_lPriority>5</m_lPriority></clsOther>\r\n"
            "\t\t<clsVelProvider Object=\"True\" Index=\"2\"><m_strProvider VT=\"8\">real"
            "</m_strProvider></clsVelProvider>\r\n"
            "\t</Collection>\r\n"
            "\t<m_lLogType>3</m_lLogType>\r\n"));
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY(m_serializer->Deserialize(ref, doc));
        // An empty entry, then the provider; the unknown item's values went nowhere.
        QCOMPARE(target->m_mapItem->Count(), 2);
        // The empty entry keeps the place of the unknown item, so the provider stays at position
        // 2. Code that walks an imported collection has to expect such entries.
        QVERIFY(!target->m_mapItem->Item(1));
        QCOMPARE(target->m_mapItem->ItemAs<clsVelProvider>(2)->m_strProvider,
                 QStringLiteral("real"));
        QCOMPARE(target->m_lPriority, 0);
        // This element follows the collection, so reading it correctly shows that the import was
        // back at the engine after passing an item it had no object for.
        QCOMPARE(target->m_lLogType, 3);
    }

    void rootNamedDifferently()
    {
        // No property of that name: the values fill the target directly.
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY(m_serializer->Deserialize(
            ref, QStringLiteral("<Settings Object=\"True\"><m_lPriority>4</m_lPriority>"
                                "</Settings>")));
        QCOMPARE(target->m_lPriority, 4);

        // A root named after a property that holds an object fills that object.
        auto fresh = std::make_shared<clsVelEngine>();
        auto provider = MakeProvider(1);
        fresh->m_mapItem->Clear();
        // Keeps hold of the collection the engine already had, to prove below that this very
        // object was filled. The collection was cleared first, so the count of 1 can only come
        // from the document.
        ObjectRef map = fresh->m_mapItem;
        ObjectRef engineRef = fresh;
        QVERIFY(m_serializer->Deserialize(
            engineRef, QStringLiteral("<m_mapItem Object=\"True\"><clsVelProvider Object=\"True\" "
                                      "Index=\"1\"/></m_mapItem>")));
        QCOMPARE(fresh->m_mapItem->Count(), 1);
        QVERIFY(fresh->m_mapItem == map);
    }

    // An inner element named like the root ends the root's object early: a second one must not
    // end it again, when no object is left to end (this crashed an import).
    void innerElementsNamedLikeTheRoot()
    {
        // The root's name ends four times in this document: for the inner element around the
        // collection, for the empty pair, for the self-closing one and finally for the root
        // itself, while only the root carries the Object attribute. m_lPriority comes before all
        // of them, so its value must survive.
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QString error;
        QVERIFY2(m_serializer->Deserialize(
                     ref,
                     QStringLiteral("<clsVelEngine Object=\"True\"><m_lPriority>4</m_lPriority>"
                                    "<clsVelEngine><Collection Object=\"True\" "
                                    "Property=\"m_mapItem\"/></clsVelEngine>"
                                    "<clsVelEngine></clsVelEngine><clsVelEngine/>"
                                    "</clsVelEngine>"),
                     {}, &error),
                 qPrintable(error));
        QCOMPARE(target->m_lPriority, 4);
    }

    // The import assigns values as it reads and does not undo them on failure. A caller that gets
    // false is left with a partly filled target and must not take it for the old state.
    void truncatedDocument()
    {
        QString error;
        QString xml;
        QVERIFY(m_serializer->Serialize(MakeEngine(3), xml, &error));
        // m_lLocaleID occurs in the engine and in every provider, so the search starts at
        // Index="2" to hit the second provider's. Keeping five characters more ends the text at
        // "<m_lL", in the middle of a start tag.
        const qsizetype cut =
            xml.indexOf(QLatin1String("<m_lLocaleID>"), xml.indexOf(QLatin1String("Index=\"2\"")));
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY(!m_serializer->Deserialize(ref, xml.left(cut + 5), {}, &error));
        QVERIFY(error.startsWith(QLatin1String("the document is not")));
        // Everything before the cut stays assigned.
        QCOMPARE(target->m_lPriority, 3);
        // The second provider counts although its element was not finished, so items join the
        // collection before their end tag is reached. The third lies behind the cut.
        QCOMPARE(target->m_mapItem->Count(), 2);
        QCOMPARE(target->m_mapItem->ItemAs<clsVelProvider>(2)->m_strProgID,
                 QStringLiteral("Vendor.Provider2"));
        // m_strProgID stands before the cut and was read; this member's tag was incomplete, so it
        // keeps its starting value.
        QCOMPARE(target->m_mapItem->ItemAs<clsVelProvider>(2)->m_lLocaleID, 0);
    }

private:
    // Declared before the serializer, which is given its address in init(). Members are destroyed
    // in reverse order, so the factory outlives the serializer that points to it.
    clsSettingsFactory m_factory;
    std::unique_ptr<clsNodesSerializer> m_serializer;
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file has to be
// included after the class because a class with Q_OBJECT is defined here in a source file and not
// in a header.
QTEST_GUILESS_MAIN(tst_SettingsDocument)
#include "tst_SettingsDocument.moc"
