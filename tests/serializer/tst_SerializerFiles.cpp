// Settings documents as files: the three modes, byte-order marks, encoding detection, atomic
// replacement, and files that must be refused.

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "SerializerTestSupport.h"
#include "SettingsFactory.h"
#include "clsNodesSerializer.h"
#include "modTextEncoding.h"

namespace {

enum class Mode { Legacy, Utf16, Utf8 };

// Sets both switches each time, so nothing of an earlier mode remains. UTF-8 needs both of them
// on, UTF-16 only the first, legacy neither.
void setMode(clsNodesSerializer &s, Mode mode)
{
    s.SetUnicode(mode != Mode::Legacy);
    s.SetUTF8(mode == Mode::Utf8);
}

// The mode travels through the rows as an int, and each test casts it back.
void addModeRows()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("legacy") << int(Mode::Legacy);
    QTest::newRow("UTF-16") << int(Mode::Utf16);
    QTest::newRow("UTF-8") << int(Mode::Utf8);
}

// Writes each 16-bit unit as two bytes without a mark in front: U+65E5 becomes E5 65 in
// little-endian order and 65 E5 in big-endian. A surrogate pair is simply two units.
QByteArray utf16(const QString &text, bool bigEndian)
{
    QByteArray bytes;
    for (QChar c : text) {
        const char hi = static_cast<char>(c.unicode() >> 8);
        const char lo = static_cast<char>(c.unicode() & 0xFF);
        bytes.append(bigEndian ? hi : lo);
        bytes.append(bigEndian ? lo : hi);
    }
    return bytes;
}

// A document long enough for encoding detection, with the given declaration.
QByteArray documentWith(const QByteArray &declaration, const QByteArray &provider = "Sample")
{
    return declaration +
           "\r\n<clsVelEngine Object=\"True\">\r\n\t<m_lPriority>4</m_lPriority>\r\n"
           "\t<Collection Object=\"True\" Property=\"m_mapItem\">\r\n"
           "\t\t<clsVelProvider Object=\"True\" Index=\"1\">\r\n"
           "\t\t\t<m_strProvider VT=\"8\">" +
           provider +
           "</m_strProvider>\r\n\t\t</clsVelProvider>\r\n\t</Collection>\r\n"
           "</clsVelEngine>\r\n";
}

// ASCII text as UTF-16LE after its byte-order mark.
QByteArray utf16WithMark(const QByteArray &ascii)
{
    QByteArray out("\xFF\xFE");
    // The second append takes a char, so it really adds a zero byte as the high half of the unit.
    for (const char c : ascii)
        out.append(c).append('\0');
    return out;
}

} // namespace

class tst_SerializerFiles : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each row and makes a new serializer, so a mode set by one row is gone in the
    // next. Tests that set no mode rely on this and run in the legacy one.
    void init()
    {
        m_serializer = std::make_unique<clsNodesSerializer>();
        // The serializer is given a pointer to the factory member, which answers its requests for
        // the collection and provider objects.
        m_serializer->SetEventSink(&m_factory);
        m_serializer->SetIgnoreList(QStringLiteral("m_strProductVersion;m_strProductType"));
        QVERIFY(m_dir.isValid());
    }

    // Only the mark in front, or its absence, makes the difference: the text is the same, with its
    // bytes swapped in the big-endian row.
    void utf16NeedsLittleEndianMark_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<bool>("bigEndian");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("FF FE little-endian") << QByteArray("\xFF\xFE") << false << true;
        QTest::newRow("no byte-order mark") << QByteArray() << false << false;
        QTest::newRow("FE FF big-endian") << QByteArray("\xFE\xFF") << true << false;
        QTest::newRow("one byte only") << QByteArray("\xFF") << false << false;
    }
    void utf16NeedsLittleEndianMark()
    {
        QString error;
        QFETCH(QByteArray, prefix);
        QFETCH(bool, bigEndian);
        QFETCH(bool, accepted);
        const QString path = m_dir.filePath(QStringLiteral("u16.xml"));
        const QString text = QString::fromLatin1(
            documentWith(R"(<?xml version="1.0" encoding="UTF-16"?>)", "Sample"));
        // The one-byte prefix is written without any document after it, for a file too short to
        // hold a whole mark.
        QVERIFY(WriteBytes(path, prefix.size() == 1 ? prefix : prefix + utf16(text, bigEndian)));
        setMode(*m_serializer, Mode::Utf16);
        auto target = std::make_shared<clsVelEngine>();
        // A second handle to the same engine: the serializer takes the general type, and the
        // checks below use target to reach the typed members.
        ObjectRef ref = target;
        QCOMPARE(m_serializer->DeserializeFile(ref, path, {}, &error), accepted);
        QCOMPARE(target->m_lPriority, accepted ? 4 : 0);
        if (!accepted)
            QVERIFY(error.contains(QLatin1String("byte-order mark")));
    }

    // The file must be the mark followed by the text that Serialize gives, in little-endian units.
    // Two engines made from the same number are equal, so one can be written and the other turned
    // to text.
    void utf16FileBytes()
    {
        const QString path = m_dir.filePath(QStringLiteral("u16.xml"));
        setMode(*m_serializer, Mode::Utf16);
        QVERIFY(m_serializer->SerializeFile(MakeEngine(1), path));
        QString text;
        QVERIFY(m_serializer->Serialize(MakeEngine(1), text));
        QCOMPARE(ReadBytes(path), QByteArray("\xFF\xFE") + utf16(text, false));
    }

    // These rows are for the UTF-8 mode alone. It is stricter than the legacy one: a byte-order
    // mark, a standalone part or a missing declaration is accepted there and refused here.
    void utf8Detection_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("provider");
        const QByteArray decl = R"(<?xml version="1.0" encoding="UTF-8"?>)";
        const QString jp = QStringLiteral("日本語");
        QTest::newRow("UTF-8 declaration") << documentWith(decl, jp.toUtf8()) << true << jp;
        QTest::newRow("utf-8 in lower case, single quotes")
            << documentWith(R"(<?xml version='1.0' encoding='utf-8'?>)") << true << "Sample";
        QTest::newRow("byte-order mark in front refused")
            << QByteArray("\xEF\xBB\xBF") + documentWith(decl) << false << "";
        QTest::newRow("UTF-16 declaration refused")
            << documentWith(R"(<?xml version="1.0" encoding="UTF-16"?>)") << false << "";
        QTest::newRow("standalone after the encoding refused")
            << documentWith(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)") << false
            << "";
        QTest::newRow("no declaration refused") << documentWith("<!-- settings -->") << false << "";
        // The declaration takes 38 bytes and the element 49, which makes 87. The text itself is
        // well-formed, so its length is what is left to refuse.
        QTest::newRow("file shorter than 102 bytes refused")
            << decl + "<a Object=\"True\"><m_lPriority>4</m_lPriority></a>" << false << "";
        QByteArray sjis = QByteArray::fromHex("93fa967b8cea"); // 日本語 in Shift_JIS
        QTest::newRow("Shift_JIS declaration read as Shift_JIS")
            << documentWith(R"(<?xml version="1.0" encoding="Shift_JIS"?>)", sjis) << true << jp;
        // The declaration passes the detection, and the fault shows up only when the parser
        // reaches the name. This is why the test checks this row differently.
        QTest::newRow("UTF-8 declaration over bytes that are not UTF-8")
            << documentWith(decl, sjis) << false << "";
    }
    void utf8Detection()
    {
        QString error;
        QFETCH(QByteArray, bytes);
        QFETCH(bool, accepted);
        QFETCH(QString, provider);
        const QString path = m_dir.filePath(QStringLiteral("u8.xml"));
        QVERIFY(WriteBytes(path, bytes));
        setMode(*m_serializer, Mode::Utf8);
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QCOMPARE(m_serializer->DeserializeFile(ref, path, {}, &error), accepted);
        // An error text is given exactly when the file is refused.
        QCOMPARE(error.isEmpty(), accepted);
        // The row with bad bytes fails in the middle of parsing, when the first provider already
        // stands in the collection but its name has not been filled in. The other refused rows
        // must not have touched the engine at all.
        if (accepted)
            QCOMPARE(target->m_mapItem->ItemAs<clsVelProvider>(1)->m_strProvider, provider);
        else if (QTest::currentDataTag() != QLatin1String("UTF-8 declaration over bytes that are "
                                                          "not UTF-8"))
            QCOMPARE(target->m_lPriority, 0); // refused before anything was read
        else
            QCOMPARE(target->m_mapItem->ItemAs<clsVelProvider>(1)->m_strProvider, QString());
    }

    // The default (legacy) mode reads a file as Shift_JIS, as the program writes it, unless its
    // declaration says UTF-8 (an editor saved it so); any other encoding it names is refused.
    void legacyModeDeclarations_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("provider"); // "" when refused
        QTest::addColumn<QString>("why");
        const QString demo = QStringLiteral("D\u00E9mo");
        const QString jp = QStringLiteral("\u65E5\u672C");
        QByteArray sjis;
        // Made with the serializer's own encoder, so the bytes are those that an export would
        // write.
        QVERIFY(modTextEncoding::AppendShiftJis(jp, sjis));
        QTest::newRow("Shift_JIS, as written")
            << documentWith(R"(<?xml version="1.0" encoding="Shift_JIS"?>)", sjis) << jp << "";
        QTest::newRow("shift_jis in lower case")
            << documentWith(R"(<?xml version="1.0" encoding='shift_jis'?>)", sjis) << jp << "";
        QTest::newRow("no encoding named: Shift_JIS")
            << documentWith(R"(<?xml version="1.0"?>)", sjis) << jp << "";
        QTest::newRow("no declaration: Shift_JIS")
            << documentWith("<!-- settings -->", sjis) << jp << "";
        QTest::newRow("UTF-8 declared: read as UTF-8")
            << documentWith(R"(<?xml version="1.0" encoding="UTF-8"?>)", demo.toUtf8()) << demo
            << "";
        // Spaces round the equals signs and mixed quotes are legal XML, so finding the encoding
        // must not depend on the usual spelling.
        QTest::newRow("utf-8, spaces, standalone")
            << documentWith(R"(<?xml version = '1.0' encoding = 'utf-8' standalone="yes"?>)",
                            demo.toUtf8())
            << demo << "";
        // In this mode the mark is accepted, while the UTF-8 mode refuses the same beginning.
        QTest::newRow("UTF-8 with byte-order mark")
            << "\xEF\xBB\xBF" +
                   documentWith(R"(<?xml version="1.0" encoding="UTF-8"?>)", demo.toUtf8())
            << demo << "";
        // The declaration decides how the bytes are read, and there is no falling back to
        // Shift_JIS when they do not fit it.
        QTest::newRow("UTF-8 declared over Shift_JIS bytes refused")
            << documentWith(R"(<?xml version="1.0" encoding="UTF-8"?>)", sjis) << ""
            << "not well-formed";
        // The byte E9 is the accented letter in Latin-1 but would be a lead byte in Shift_JIS, so
        // the right name proves which table was used.
        QTest::newRow("ISO-8859-1 read as Latin-1")
            << documentWith(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)", "D\xE9mo") << demo
            << "";
        QTest::newRow("UTF-16 refused")
            << documentWith(R"(<?xml version="1.0" encoding="UTF-16"?>)") << ""
            << "the file declares the encoding \"UTF-16\"";
        QTest::newRow("Windows-31J refused")
            << documentWith(R"(<?xml version="1.0" encoding="Windows-31J"?>)", sjis) << ""
            << "the file declares the encoding \"Windows-31J\"";
    }
    // Sets no mode: the serializer from init is still in its legacy state, which is what these
    // rows are about.
    void legacyModeDeclarations()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, provider);
        QFETCH(QString, why);
        auto target = std::make_shared<clsVelEngine>();
        readDeclared(bytes, provider, why, target);
    }

    // A file may declare US-ASCII or ISO-8859-1 (by any usual name, case not counting), as
    // scripts write them: it is read in that encoding, in either mode that reads declarations.
    // Bytes that do not fit the declaration refuse the file with their line.
    void declaredEncodings_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("provider"); // "" when refused
        QTest::addColumn<QString>("why");
        const auto declared = [](const QByteArray &name) {
            return "<?xml version='1.0' encoding='" + name + "'?>";
        };
        const int legacy = int(Mode::Legacy), utf8 = int(Mode::Utf8);
        // Each of these letters fits into one byte of Latin-1, up to the last code FF, and none of
        // them is ASCII.
        const QString demo = QStringLiteral("D\u00E9mo \u00DF\u00FF");
        for (const auto &[name, mode] : {std::pair("us-ascii", legacy),
                                         {"US-ASCII", legacy},
                                         {"iso-8859-1", legacy},
                                         {"latin1", legacy},
                                         {"UTF-8 mode: us-ascii", utf8}}) {
            // The row name ends with the encoding name, so "UTF-8 mode: us-ascii" gives
            // "us-ascii". A name without spaces is its own last part.
            const QByteArray encoding = QByteArray(name).split(' ').last();
            QTest::addRow("%s, ASCII bytes", name)
                << mode << documentWith(declared(encoding)) << "Sample"
                << "";
        }
        // The bytes are plain ASCII, and the letters come from character references, which the
        // parser resolves after the decoding. So the declaration holds although the text goes
        // beyond ASCII.
        QTest::newRow("ascii, beyond ASCII as references (as ElementTree writes it)")
            << legacy << documentWith(declared("ascii"), "D&#233;mo &#223;&#255;") << demo << "";
        for (const auto &[name, mode] : {std::pair("iso-8859-1", legacy),
                                         {"latin1", legacy},
                                         {"LATIN-1", legacy},
                                         {"UTF-8 mode: l1", utf8}}) {
            const QByteArray encoding = QByteArray(name).split(' ').last();
            QTest::addRow("%s, Latin-1 bytes", name)
                << mode << documentWith(declared(encoding), "D\xE9mo \xDF\xFF") << demo << "";
        }
        // The name begins like that of Latin-1, so it must be compared whole.
        QTest::newRow("ISO-8859-15 refused by name")
            << legacy << documentWith(declared("ISO-8859-15"), "D\xE9mo") << ""
            << "the file declares the encoding \"ISO-8859-15\"";
        QTest::newRow("UTF-8 mode: windows-1252 refused by name")
            << utf8 << documentWith(declared("windows-1252"), "D\xE9mo") << ""
            << "the file's encoding \"windows-1252\" cannot be read";
        QTest::newRow("us-ascii over a Latin-1 byte refused with its line")
            << legacy << documentWith(declared("us-ascii"), "D\xE9mo") << ""
            << "the file declares the encoding \"us-ascii\", but line 6 holds a byte that is "
               "not ASCII";
        QTest::newRow("US-ASCII over UTF-8 bytes, LF line ends: the line")
            << legacy
            << documentWith(declared("US-ASCII"), QStringLiteral("\nD\u00E9mo").toUtf8())
                   .replace("\r\n", "\n")
            << ""
            << "but line 7 holds a byte";
        QTest::newRow("UTF-8 mode: ascii over a byte beyond it, CR line ends")
            << utf8 << documentWith(declared("ascii"), "\xE9").replace("\r\n", "\r") << ""
            << "but line 6 holds a byte";
        // 82 begins a pair in Shift_JIS, and FF cannot be the second byte of one.
        QTest::newRow("Shift_JIS over bytes that are not Shift_JIS refused with their line")
            << legacy << documentWith(declared("Shift_JIS"), "D\x82\xFFmo") << ""
            << "the file is not valid Shift_JIS text (line 6)";
        QTest::newRow("no declaration, a lead byte last on its line, LF line ends: the line")
            << legacy << documentWith("<?xml version='1.0'?>", "D\x82\nx").replace("\r\n", "\n")
            << ""
            << "the file is not valid Shift_JIS text (line 6)";
        QTest::newRow("UTF-16 (with its byte-order mark) refused as such")
            << legacy << utf16WithMark(documentWith(declared("UTF-16"))) << ""
            << "the file is UTF-16 text (it starts with a byte-order mark); a settings file is "
               "read as Shift_JIS, UTF-8, US-ASCII or ISO-8859-1";
    }
    void declaredEncodings()
    {
        QFETCH(int, mode);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, provider);
        QFETCH(QString, why);
        setMode(*m_serializer, Mode(mode));
        auto target = std::make_shared<clsVelEngine>();
        // A failed check inside readDeclared returns from that helper and not from this test, so
        // the priority is compared only if nothing has failed yet.
        readDeclared(bytes, provider, why, target);
        // Refused before anything was read, or read whole.
        if (!QTest::currentTestFailed())
            QCOMPARE(target->m_lPriority, provider.isEmpty() ? 0 : 4);
    }

    // Replacing a file keeps its owner, group and mode: an administrator's export over a file
    // that belongs to someone else leaves it theirs.
    void replacedFileKeepsOwner_data() { addModeRows(); }
    // Since the new content arrives as another file under the old name, owner, group and mode have
    // to be carried over. Otherwise the file would belong to root after the export.
    void replacedFileKeepsOwner()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to give the file to another user");
        QFETCH(int, mode);
        setMode(*m_serializer, Mode(mode));
        // Looked up by name, since the numbers differ between systems. Either name may be absent,
        // and the test is then skipped.
        const struct passwd *nobody = ::getpwnam("nobody");
        const struct group *nogroup = ::getgrnam("nogroup");
        if (!nobody || !nogroup)
            QSKIP("no user nobody or group nogroup");
        const QString path = m_dir.filePath(QStringLiteral("owned.xml"));
        QVERIFY(WriteBytes(path, "earlier export, longer than the new one? no"));
        const QByteArray native = QFile::encodeName(path);
        QCOMPARE(::chown(native.constData(), nobody->pw_uid, nogroup->gr_gid), 0);
        // Set explicitly, so that the mode to be kept does not depend on the umask of the test
        // run.
        QCOMPARE(::chmod(native.constData(), 0640), 0);
        QString error;
        QVERIFY2(m_serializer->SerializeFile(MakeEngine(2), path, &error), qPrintable(error));
        struct stat st;
        QCOMPARE(::stat(native.constData(), &st), 0);
        QCOMPARE(st.st_uid, nobody->pw_uid);
        QCOMPARE(st.st_gid, nogroup->gr_gid);
        // The mask takes away the bits for the file type and keeps permissions with the set-id and
        // sticky bits.
        QCOMPARE(st.st_mode & 07777, mode_t(0640));
        // Reading the file back proves that the new content arrived and that more than the old
        // file's ownership was kept.
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY2(m_serializer->DeserializeFile(ref, path, {}, &error), qPrintable(error));
        QCOMPARE(target->m_mapItem->Count(), 2);

        // A new file is the exporter's own, as before.
        const QString fresh = m_dir.filePath(QStringLiteral("fresh.xml"));
        QVERIFY(m_serializer->SerializeFile(MakeEngine(1), fresh, &error));
        QCOMPARE(::stat(QFile::encodeName(fresh).constData(), &st), 0);
        // The other half of the rule: there is no earlier owner to keep here, so nobody from the
        // step above must not carry over.
        QCOMPARE(st.st_uid, ::geteuid());
    }

    void utf8FileBytes()
    {
        const QString path = m_dir.filePath(QStringLiteral("u8.xml"));
        setMode(*m_serializer, Mode::Utf8);
        auto engine = MakeEngine(1);
        // A path beyond ASCII makes the comparison tell UTF-8 from a byte-by-byte copy of the
        // characters.
        engine->m_strLogTxtFile = QStringLiteral("/var/log/ログ.txt");
        QVERIFY(m_serializer->SerializeFile(engine, path));
        QString text;
        QVERIFY(m_serializer->Serialize(engine, text));
        QCOMPARE(ReadBytes(path), text.toUtf8());
        // The text starts with the declaration, so there is no byte-order mark, and the root
        // element follows straight after one line end.
        QVERIFY(ReadBytes(path).startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<"));
    }

    void exportOverLongerFile_data() { addModeRows(); }
    // Exports the same engine over nothing and over a long file. The two results must be equal
    // byte for byte.
    void exportOverLongerFile()
    {
        QFETCH(int, mode);
        setMode(*m_serializer, Mode(mode));
        QTemporaryDir dir;
        const QString fresh = dir.filePath(QStringLiteral("fresh.xml"));
        const QString old = dir.filePath(QStringLiteral("old.xml"));
        // Longer than the two-provider document in each mode. If the export wrote over the old
        // bytes without cutting the file, a tail of x would remain.
        QVERIFY(WriteBytes(old, QByteArray(200000, 'x')));
        QVERIFY(m_serializer->SerializeFile(MakeEngine(2), fresh));
        QVERIFY(m_serializer->SerializeFile(MakeEngine(2), old));
        QCOMPARE(ReadBytes(old), ReadBytes(fresh));
        // A folder of this test's own, so two files mean that no temporary file has stayed behind.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2); // nothing left over
    }

    void importMissingPath_data() { addModeRows(); }
    void importMissingPath()
    {
        QString error;
        QFETCH(int, mode);
        setMode(*m_serializer, Mode(mode));
        // Starts from a filled engine, so that a failed import which clears or resets it would
        // show in the last two checks.
        auto target = MakeEngine(1);
        ObjectRef ref = target;
        QVERIFY(!m_serializer->DeserializeFile(ref, m_dir.filePath(QStringLiteral("none.xml")), {},
                                               &error));
        QCOMPARE(error, QStringLiteral("the file could not be read: No such file or directory"));
        QCOMPARE(target->m_lPriority, 3);
        QCOMPARE(target->m_mapItem->Count(), 1);
    }

    void importNeverWrites_data() { addModeRows(); }
    // Compares the bytes and the time of the file before and after an import, so a rewrite with
    // equal content is noticed as well.
    void importNeverWrites()
    {
        QFETCH(int, mode);
        setMode(*m_serializer, Mode(mode));
        const QString path = m_dir.filePath(QStringLiteral("settings.xml"));
        QVERIFY(m_serializer->SerializeFile(MakeEngine(2), path));
        // Takes write permission away from everybody, so an import that opened the file for
        // writing would fail for a normal user. For root the mode does not count, and the
        // comparisons below still hold.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        const QByteArray before = ReadBytes(path);
        const QDateTime modified = QFileInfo(path).lastModified();
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY(m_serializer->DeserializeFile(ref, path));
        QCOMPARE(target->m_mapItem->Count(), 2);
        QCOMPARE(ReadBytes(path), before);
        QCOMPARE(QFileInfo(path).lastModified(), modified);
    }

    // Each step makes the export fail for another cause, and the file on disk must be the same
    // afterwards. No mode is set, so all of it runs in the legacy one.
    void exportFailures()
    {
        QString error;
        // A folder that does not exist: nothing written, the reason given.
        const QString missing = m_dir.filePath(QStringLiteral("no/such/folder/x.xml"));
        QVERIFY(!m_serializer->SerializeFile(MakeEngine(1), missing, &error));
        QVERIFY(error.startsWith(QLatin1String("the file could not be "
                                               "written: ")));
        // The export does not create missing folders.
        QVERIFY(!QFile::exists(missing));

        // A document that cannot be produced leaves the earlier file whole.
        const QString path = m_dir.filePath(QStringLiteral("earlier.xml"));
        QVERIFY(m_serializer->SerializeFile(MakeEngine(1), path, &error));
        const QByteArray earlier = ReadBytes(path);
        auto bad = MakeEngine(1);
        // U+0007 is not allowed in XML 1.0, not even as a character reference, so no document can
        // be made of this engine.
        bad->m_strLogTxtFile = QStringLiteral("bell\x07");
        QVERIFY(!m_serializer->SerializeFile(bad, path, &error));
        QCOMPARE(ReadBytes(path), earlier);

        // Success gives no reason.
        QString reason;
        // A new string, since error still holds the text of the failure above.
        QVERIFY(m_serializer->SerializeFile(MakeEngine(1), path, &reason));
        QCOMPARE(reason, QString());
    }

    // A document of several megabytes reaches the disk in pieces while it is being made; one that
    // turns out bad only at its end still leaves the earlier file whole and nothing beside it.
    void largeExportFailingLate_data() { addModeRows(); }
    // First exports and imports a large engine to get a good earlier file, then spoils the last
    // provider and exports again. By the time the bad character is met, most of the document has
    // been produced, so the earlier file survives only if the pieces go somewhere else first.
    void largeExportFailingLate()
    {
        QString error;
        QFETCH(int, mode);
        setMode(*m_serializer, Mode(mode));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.xml"));
        auto engine = MakeEngine(5000);
        QVERIFY(m_serializer->SerializeFile(engine, path, &error));
        const QByteArray earlier = ReadBytes(path);
        // Makes sure that the document is large enough to go out in pieces. If the sample engine
        // ever became smaller, the test would otherwise pass without testing that.
        QVERIFY(earlier.size() > 3 * 1024 * 1024);
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY(m_serializer->DeserializeFile(ref, path, {}, &error));
        QCOMPARE(target->m_mapItem->Count(), 5000);

        // The last provider holds a character no XML document can carry.
        auto last = std::static_pointer_cast<clsVelProvider>(engine->m_mapItem->Item(5000));
        // Items are numbered from 1, so 5000 is the last one and comes at the end of the document.
        last->m_strParameter = QStringLiteral("bell\x07");
        QVERIFY(!m_serializer->SerializeFile(engine, path, &error));
        QCOMPARE(error,
                 QStringLiteral("the character U+0007 cannot be written in an XML document"));
        QCOMPARE(ReadBytes(path), earlier);
        // Hidden files are listed too, as a temporary file with a leading dot would not show up
        // otherwise.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("settings.xml")});

        // A folder that does not exist: found out while the pieces are being written.
        last->m_strParameter.clear();
        // The bad character has been cleared again, so the missing folder is the only reason left
        // for a failure.
        const QString missing = dir.filePath(QStringLiteral("no/such/folder/x.xml"));
        QVERIFY(!m_serializer->SerializeFile(engine, missing, &error));
        QVERIFY(error.startsWith(QLatin1String("the file could not be "
                                               "written: ")));
        // Looks at the first missing part of the path, so a folder made halfway would be found.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("no"))));

        // UTF-16 and UTF-8 can both write the euro sign, so only the legacy mode can fail here.
        if (Mode(mode) == Mode::Legacy) {
            // The same for a character Shift_JIS has no bytes for.
            last->m_strParameter = QStringLiteral("5 \u20AC");
            QVERIFY(!m_serializer->SerializeFile(engine, path, &error));
            QCOMPARE(error,
                     QStringLiteral("the character \"\u20AC\" cannot be written in Shift_JIS"));
            QCOMPARE(ReadBytes(path), earlier);
            QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
        }
    }

    // An export replaces a file by renaming another over it: a device or a pipe would become a
    // plain file (as root, "export /dev/null" replaced the system's /dev/null). Those are refused
    // and stay what they are, also when reached through a link.
    void exportOverSpecialFiles_data()
    {
        // The link rows matter because the check has to look at what the path leads to, not at the
        // entry it names.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("link");
        QTest::newRow("named pipe") << "pipe" << false;
        QTest::newRow("link to a named pipe") << "pipe" << true;
        QTest::newRow("device") << "device" << false;
    }
    // Makes the special file in an empty folder, exports to it and then looks at its type and at
    // the folder. Both must be as before.
    void exportOverSpecialFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, link);
        QTemporaryDir dir;
        const QString special = dir.filePath(QStringLiteral("special"));
        const QByteArray native = QFile::encodeName(special);
        if (kind == QLatin1String("device")) {
            // Making a device node takes root, so only this row is skipped for other users. The
            // pipe rows run for everybody.
            if (::geteuid() != 0)
                QSKIP("needs root to make a device node");
            QCOMPARE(::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)), 0); // null
        } else {
            QCOMPARE(::mkfifo(native.constData(), 0600), 0);
        }
        // For the link rows the export gets the link's path, while the checks below look at the
        // special file itself.
        const QString path = link ? dir.filePath(QStringLiteral("link.xml")) : special;
        if (link)
            QVERIFY(QFile::link(special, path));
        QString error;
        QVERIFY(!m_serializer->SerializeFile(MakeEngine(1), path, &error));
        // The message may name the path or the step first, so only its end is compared.
        QVERIFY2(error.endsWith(QLatin1String("is not a regular file")), qPrintable(error));
        struct stat st;
        // lstat tells about the entry itself and follows no link, so a plain file or a link put in
        // place of the special one would be found.
        QCOMPARE(::lstat(native.constData(), &st), 0);
        QVERIFY(kind == QLatin1String("device") ? S_ISCHR(st.st_mode) : S_ISFIFO(st.st_mode));
        // QDir leaves pipes and devices out unless System is given. The count covers the special
        // file and, in the link rows, the link beside it, so a temporary file would make it one
        // more.
        QCOMPARE(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot | QDir::Hidden)
                .size(),
            link ? 2 : 1);
    }

    // An export follows a link to its target and replaces that, by a rename the kernel does not
    // guard. So it follows no link the kernel would refuse for a plain write: one in a folder
    // that all may write with the sticky bit (as /tmp), owned by neither the exporting user nor
    // the folder's owner. Otherwise root's "export /tmp/vel.xml" replaced whatever file another
    // user's link there named; and root follows no other user's link in any folder.
    void exportThroughLinksInSharedFolders_data()
    {
        QTest::addColumn<bool>("linkByOther");
        QTest::addColumn<bool>("folderByOther");
        QTest::addColumn<bool>("sticky");
        QTest::addColumn<bool>("followed");
        QTest::addColumn<QString>("why");
        const QString sticky = QStringLiteral("it is a link that another user made in a folder all "
                                              "may write");
        const QString root = QStringLiteral("it is a link that another user made, which root does "
                                            "not follow");
        // The link is nobody's and the folder is root's with the sticky bit set, so the link
        // belongs to neither the exporting user nor the folder's owner.
        QTest::newRow("another user's link in /tmp") << true << false << true << false << sticky;
        QTest::newRow("one's own link") << false << false << true << true << QString();
        // The kernel's rule would let this one pass, since link and folder have the same owner. It
        // is refused by the stricter rule for root, and the reason in the message shows which of
        // the two rules applied.
        QTest::newRow("root: the folder owner's link") << true << true << true << false << root;
        // Without the sticky bit the first rule does not apply, so again the one for root must
        // catch it.
        QTest::newRow("root: a folder without the sticky bit")
            << true << false << false << false << root;
    }
    // Builds a shared folder with a link in it that points to a file outside, gives folder and
    // link the owners of the row, and exports through the link. Whether it is followed shows in
    // the target's content.
    void exportThroughLinksInSharedFolders()
    {
        QFETCH(bool, linkByOther);
        QFETCH(bool, folderByOther);
        QFETCH(bool, sticky);
        QFETCH(bool, followed);
        QFETCH(QString, why);
        if (::geteuid() != 0)
            QSKIP("needs root to give a link to another user");
        const struct passwd *nobody = ::getpwnam("nobody");
        if (!nobody)
            QSKIP("no user nobody");
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("target.xml"));
        // The content does not begin like an XML document, so the checks can tell the old file
        // from an exported one.
        QVERIFY(WriteBytes(target, "someone's file"));
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(shared));
        const QByteArray sharedNative = QFile::encodeName(shared);
        // Done in a separate step because a mode given to mkdir is cut down by the umask, which
        // would take away the write permission for all.
        QCOMPARE(::chmod(sharedNative.constData(), sticky ? 01777 : 0777), 0);
        // A group id of -1 leaves the group as it is.
        if (folderByOther)
            QCOMPARE(::chown(sharedNative.constData(), nobody->pw_uid, gid_t(-1)), 0);
        const QString link = shared + QStringLiteral("/vel.xml");
        QVERIFY(QFile::link(target, link));
        // lchown changes the owner of the link itself. chown would follow it and give away the
        // target instead.
        if (linkByOther)
            QCOMPARE(::lchown(QFile::encodeName(link).constData(), nobody->pw_uid, gid_t(-1)), 0);

        QString error;
        QCOMPARE(m_serializer->SerializeFile(MakeEngine(1), link, &error), followed);
        if (followed) {
            QVERIFY(ReadBytes(target).startsWith("<?xml"));
        } else {
            QCOMPARE(error, QStringLiteral("the file could not be written: ") + why);
            QCOMPARE(ReadBytes(target), QByteArray("someone's file"));
        }
        // Holds in both cases: an export that is followed replaces the target and leaves the link
        // a link.
        QVERIFY(QFileInfo(link).isSymLink());
    }

    // An import refuses a file larger than 64 MB, and a document whose text takes more than
    // 64 MB as UTF-8 (a Shift_JIS file of Japanese text below 64 MB can): an export that would
    // write one fails instead of leaving a backup that cannot be imported.
    void exportLargerThanAnImportReads_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("text");
        // Eighty providers with a million characters each make 80 MB, one byte per character in
        // both the legacy mode and UTF-8.
        const QString ascii(1000 * 1000, u'x');
        // Eighty times 300,000 characters take 48 MB at two bytes each in Shift_JIS, below the
        // limit for the file, but 72 MB at three bytes each in UTF-8. Only the second limit can
        // refuse this one.
        const QString japanese = QString(300 * 1000, QChar(0x65E5)); // 3 bytes in UTF-8
        QTest::newRow("legacy, ASCII") << int(Mode::Legacy) << ascii;
        QTest::newRow("legacy, Japanese: 48 MB of Shift_JIS") << int(Mode::Legacy) << japanese;
        // Here it is the file that is too large: two bytes per character make 80 MB, while the
        // same text would take 40 MB as UTF-8.
        QTest::newRow("UTF-16") << int(Mode::Utf16) << QString(500 * 1000, u'x');
        QTest::newRow("UTF-8") << int(Mode::Utf8) << ascii;
    }
    // Ties the two directions together: what an export writes, an import must be able to read. The
    // earlier file must survive the refused export.
    void exportLargerThanAnImportReads()
    {
        QString error;
        QFETCH(int, mode);
        QFETCH(QString, text);
        setMode(*m_serializer, Mode(mode));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.xml"));
        QVERIFY(m_serializer->SerializeFile(MakeEngine(1), path, &error));
        const QByteArray earlier = ReadBytes(path);

        auto engine = MakeEngine(80);
        for (int i = 1; i <= 80; ++i)
            std::static_pointer_cast<clsVelProvider>(engine->m_mapItem->Item(i))->m_strParameter =
                text;
        const bool bExported = m_serializer->SerializeFile(engine, path, &error);
        // Reached only if the export went through. The import is then tried to tell two cases
        // apart: if it reads the file, the row is not large enough to test anything, and if it
        // refuses it, the export has written a useless backup.
        if (bExported) {
            auto target = std::make_shared<clsVelEngine>();
            ObjectRef ref = target;
            QVERIFY2(!m_serializer->DeserializeFile(ref, path, {}, &error),
                     "the import reads it: the case tests nothing");
            QFAIL(qPrintable(QStringLiteral("exported a file the import refuses: ") + error));
        }
        QCOMPARE(error, QStringLiteral("the file would be larger than 64 MB, too large for a "
                                       "settings file"));
        QCOMPARE(ReadBytes(path), earlier);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("settings.xml")});
    }

    // A value of thousands of lines, each a piece of its own to the parser, comes back whole.
    void manyLines_data() { addModeRows(); }
    // Writes and reads back two values of different shape, first with long lines and then with
    // very many short ones. The result must be equal character for character, line ends included.
    void manyLines()
    {
        QString error;
        QFETCH(int, mode);
        setMode(*m_serializer, Mode(mode));
        // Line i repeats one letter, going through the alphabet, so neighbouring lines differ and
        // a lost or swapped line shows. The line ends stand between the lines, with none after the
        // last.
        const auto lines = [](int count, int width) {
            QStringList l;
            for (int i = 0; i < count; ++i)
                l << QString(width, QChar(u'a' + i % 26));
            return l.join(QLatin1String("\r\n"));
        };
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("settings.xml"));
        auto engine = MakeEngine(2);
        auto first = std::static_pointer_cast<clsVelProvider>(engine->m_mapItem->Item(1));
        // The end holds characters that must be escaped in XML, so pieces of text and escapes are
        // mixed in one value.
        first->m_strParameter = lines(3000, 80) + QStringLiteral(" & <3000 lines>");
        QVERIFY(m_serializer->SerializeFile(engine, path, &error));
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY2(m_serializer->DeserializeFile(ref, path, {}, &error), qPrintable(error));
        QCOMPARE(target->m_mapItem->Count(), 2);
        QCOMPARE(
            std::static_pointer_cast<clsVelProvider>(target->m_mapItem->Item(1))->m_strParameter,
            first->m_strParameter);

        // Makes 800,000 letters and 199,998 characters of line ends, so nearly a million in one
        // value.
        first->m_strParameter = lines(100000, 8);
        QVERIFY2(m_serializer->SerializeFile(engine, path, &error), qPrintable(error));
        auto again = std::make_shared<clsVelEngine>();
        // Points the handle at the new engine. Otherwise the second import would go into the first
        // one and the new engine would stay empty.
        ref = again;
        QVERIFY2(m_serializer->DeserializeFile(ref, path, {}, &error), qPrintable(error));
        QCOMPARE(
            std::static_pointer_cast<clsVelProvider>(again->m_mapItem->Item(1))->m_strParameter,
            first->m_strParameter);
    }

    // A file is read in pieces that end at line ends: what the pieces give together is what
    // the whole file says, and a fault far into it is named by its line, with nothing filled.
    void largeFilesReadInPieces_data()
    {
        // A row without bad bytes expects the file to be read whole, and one with them expects the
        // message in why.
        QTest::addColumn<QByteArray>("declaration");
        QTest::addColumn<QByteArray>("lineEnd");
        QTest::addColumn<QByteArray>("badBytes"); // put into the last provider's name
        QTest::addColumn<QString>("why");         // %1: the line of the bad bytes
        QTest::newRow("Shift_JIS names, CR LF")
            << QByteArray("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>") << QByteArray("\r\n")
            << QByteArray() << QString();
        QTest::newRow("Shift_JIS names, CR alone")
            << QByteArray("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>") << QByteArray("\r")
            << QByteArray() << QString();
        // An empty line end puts the whole document on one line, so there is no line end at which
        // a piece could stop.
        QTest::newRow("one line for the whole file")
            << QByteArray("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>") << QByteArray()
            << QByteArray() << QString();
        QTest::newRow("Shift_JIS, a bad pair far in: its line")
            << QByteArray("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>") << QByteArray("\n")
            << QByteArray("\x82\xFF")
            << QStringLiteral("the file is not valid Shift_JIS text (line %1)");
        // The bad bytes bring their own line end, so the name goes on in the next line. The line
        // reported must be that of the lead byte before it.
        QTest::newRow("Shift_JIS, a lead byte last on a line far in: its line")
            << QByteArray("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>") << QByteArray("\r\n")
            << QByteArray("\x82\r\n")
            << QStringLiteral("the file is not valid Shift_JIS text (line %1)");
        QTest::newRow("US-ASCII, a byte beyond it far in: its line")
            << QByteArray("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>") << QByteArray("\r\n")
            << QByteArray("\xE9")
            << QStringLiteral(
                   "the file declares the encoding \"US-ASCII\", but line %1 holds a byte "
                   "that is not ASCII");
    }
    // Builds the file byte by byte and reads it in the legacy mode that init leaves. The bad bytes
    // stand in the last provider, so most of the file is good and has been checked before the
    // fault is met.
    void largeFilesReadInPieces()
    {
        QFETCH(QByteArray, declaration);
        QFETCH(QByteArray, lineEnd);
        QFETCH(QByteArray, badBytes);
        QFETCH(QString, why);
        // The US-ASCII row needs names in plain ASCII: a Japanese name in the first provider would
        // raise the error long before the bad byte.
        const bool bAscii = declaration.contains("ASCII");
        constexpr int kProviders = 3000; // a few hundred KB: several pieces
        QByteArray bytes = declaration + lineEnd + "<clsVelEngine Object=\"True\">" + lineEnd +
                           "<m_lPriority>4</m_lPriority>" + lineEnd +
                           "<Collection Object=\"True\" Property=\"m_mapItem\">" + lineEnd;
        qsizetype lBadAt = -1;
        for (int i = 1; i <= kProviders; ++i) {
            bytes += "<clsVelProvider Object=\"True\" Index=\"" + QByteArray::number(i) + "\">" +
                     lineEnd + "<m_strProvider VT=\"8\">";
            if (i == kProviders && !badBytes.isEmpty()) {
                // Remembers where the bad bytes begin, before they are added, so that a line end
                // among them is not counted.
                lBadAt = bytes.size();
                bytes += badBytes;
            }
            if (bAscii)
                bytes += "Provider " + QByteArray::number(i);
            else
                QVERIFY(modTextEncoding::AppendShiftJis(
                    QStringLiteral("\u65E5\u672C %1 \u30D7\u30ED\u30D0\u30A4\u30C0").arg(i),
                    bytes));
            // The value holds one line end written as character references and one raw, to show
            // that the two are told apart.
            bytes += "</m_strProvider>" + lineEnd + "<m_strParameter VT=\"8\">a&#13;&#10;b" +
                     lineEnd + "c</m_strParameter>" + lineEnd + "</clsVelProvider>" + lineEnd;
        }
        bytes += "</Collection>" + lineEnd + "</clsVelEngine>" + lineEnd;
        // 262,144 bytes at least. A smaller file might fit into too few pieces to test how they
        // are joined.
        QVERIFY(bytes.size() > 4 * 64 * 1024);
        const QString path = m_dir.filePath(QStringLiteral("large.xml"));
        QVERIFY(WriteBytes(path, bytes));

        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QString error;
        const bool bRead = m_serializer->DeserializeFile(ref, path, {}, &error);
        if (!why.isEmpty()) {
            QVERIFY(!bRead);
            const qsizetype lLine = bytes.first(lBadAt).count(lineEnd) + 1;
            QCOMPARE(error, why.arg(lLine));
            QCOMPARE(target->m_lPriority, 0); // refused before anything was read
            return;
        }
        QVERIFY2(bRead, qPrintable(error));
        QCOMPARE(target->m_lPriority, 4);
        QCOMPARE(target->m_mapItem->Count(), kProviders);
        // The first, a middle and the last provider, so that a shift anywhere along the file is
        // noticed.
        for (int i : {1, kProviders / 2, kProviders}) {
            const auto provider = target->m_mapItem->ItemAs<clsVelProvider>(i);
            QCOMPARE(provider->m_strProvider,
                     QStringLiteral("\u65E5\u672C %1 \u30D7\u30ED\u30D0\u30A4\u30C0").arg(i));
            // A line end the file holds raw reads as it stands there, a written one as written.
            QCOMPARE(provider->m_strParameter,
                     QStringLiteral("a\r\nb") + QString::fromLatin1(lineEnd) + QStringLiteral("c"));
        }
    }

    // An ASCII piece of a Shift_JIS file goes to the parser undecoded: that is right only
    // while every ASCII byte decodes to the same character.
    void asciiBytesStandForThemselvesInShiftJis()
    {
        QByteArray ascii;
        // All 128 codes, zero included. The backslash and the tilde are the ones to watch, as some
        // Shift_JIS tables give other characters for 5C and 7E.
        for (int c = 0; c < 0x80; ++c)
            ascii.append(char(c));
        QString text;
        QVERIFY(modTextEncoding::DecodeShiftJis(ascii, text));
        QCOMPARE(text, QString::fromLatin1(ascii));
    }

    // A document handed over as text is parsed in pieces too: a character made of a surrogate
    // pair that stands where a piece would end stays whole.
    void textReadInPieces()
    {
        const QString emoji = QStringLiteral("\U0001F600");
        // A hundred emoji take 200 units. The first start puts a limit at 32,768 exactly behind
        // the last pair. The second, one unit later, puts the last pair at 32,767 and 32,768, so
        // the same limit falls between its halves.
        for (int before : {32 * 1024 - 200, 32 * 1024 - 199}) {
            auto source = MakeEngine(1);
            QString text;
            QVERIFY(m_serializer->Serialize(source, text));
            // The end tag marks where the existing value ends, so the long text is added to it.
            const qsizetype at = text.indexOf(QLatin1String("</m_strLogTxtFile>"));
            // Guards the subtraction below: the tag must exist and stand before the place where
            // the emoji are to begin.
            QVERIFY(at > 0 && at < before);
            // The filler reaches from the insertion point up to before, so the first emoji starts
            // exactly at that index of the whole text.
            const QString value = QString(before - at, u'x') + emoji.repeated(100);
            text.insert(at, value);
            auto target = std::make_shared<clsVelEngine>();
            ObjectRef ref = target;
            QString error;
            QVERIFY2(m_serializer->Deserialize(ref, text, {}, &error), qPrintable(error));
            QCOMPARE(target->m_strLogTxtFile, source->m_strLogTxtFile + value);
        }
    }

    // Sets no mode, so it checks the bytes of the default one, first by a round trip and then with
    // bytes that do not fit.
    void legacyBytes()
    {
        QString error;
        const QString path = m_dir.filePath(QStringLiteral("legacy.xml"));
        // Control characters stand for themselves, as in code page 932 (not IBM's swapped ones).
        auto engine = MakeEngine(1);
        // The literal is split because a hexadecimal escape takes in all hex digits that follow:
        // in one piece, the b would become part of the number.
        engine->m_strLogTxtFile = QStringLiteral("a\x7F"
                                                 "b");
        QVERIFY(m_serializer->SerializeFile(engine, path, &error));
        QVERIFY(ReadBytes(path).contains("<m_strLogTxtFile VT=\"8\">a\x7F"
                                         "b</m_strLogTxtFile>"));
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY(m_serializer->DeserializeFile(ref, path, {}, &error));
        // The round trip proves that reading uses the same table as writing.
        QCOMPARE(target->m_strLogTxtFile, engine->m_strLogTxtFile);

        // Bytes that are not Shift_JIS are refused instead of read as something else.
        QVERIFY(WriteBytes(path, documentWith("<?xml version=\"1.0\"?>", "\x82\xFF")));
        QVERIFY(!m_serializer->DeserializeFile(ref, path, {}, &error));
        QCOMPARE(error, QStringLiteral("the file is not valid Shift_JIS text (line 6)"));
    }

    // An import reads only a regular file: a named pipe nobody writes to would keep it (and the
    // single-instance lock) waiting for ever. It is refused at once.
    void importRefusesPipe()
    {
        const QString path = m_dir.filePath(QStringLiteral("pipe.xml"));
        // Nothing opens the other end of the pipe, so an import that opened it for a plain read
        // would hang here instead of failing.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QString error;
        QVERIFY(!m_serializer->DeserializeFile(ref, path, {}, &error));
        QCOMPARE(error, QStringLiteral("the file could not be read: it is not a regular file"));
    }

    void hostileFiles()
    {
        QString error;
        const QString path = m_dir.filePath(QStringLiteral("hostile.xml"));
        // The document type declares an entity that stands for another file on the system. If the
        // parser resolved it, the content of that file would end up in the setting.
        QVERIFY(WriteBytes(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM "
                                 "\"file:///etc/passwd\">]>\n<clsVelEngine Object=\"True\">"
                                 "<m_strLogTxtFile>&x;</m_strLogTxtFile></clsVelEngine>\n"));
        auto target = std::make_shared<clsVelEngine>();
        ObjectRef ref = target;
        QVERIFY(!m_serializer->DeserializeFile(ref, path, {}, &error));
        // Neither the other file's content nor the entity's name has reached the engine.
        QVERIFY(target->m_strLogTxtFile.isEmpty());

        // A file far larger than any settings file is refused before it is read.
        QFile big(path);
        QVERIFY(big.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // One byte past the limit. The file is only stretched and nothing is written to it, so
        // usual file systems give it next to no space on disk.
        QVERIFY(big.resize(clsNodesSerializer::kMaxDocumentBytes + 1));
        // Closed first, so that the import finds the file in its final size.
        big.close();
        QVERIFY(!m_serializer->DeserializeFile(ref, path, {}, &error));
        QVERIFY(error.contains(QLatin1String("larger than 64 MB")));
    }

private:
    // A file of these bytes read into target: its provider read, or refused for why.
    void readDeclared(const QByteArray &bytes, const QString &provider, const QString &why,
                      const std::shared_ptr<clsVelEngine> &target)
    {
        // Written anew for each row, so the same name can serve them all.
        const QString path = m_dir.filePath(QStringLiteral("declared.xml"));
        QVERIFY(WriteBytes(path, bytes));
        ObjectRef ref = target;
        QString error;
        // An empty provider name stands for "refused", so the expected result follows from it and
        // no extra column is needed.
        QCOMPARE(m_serializer->DeserializeFile(ref, path, {}, &error), !provider.isEmpty());
        if (provider.isEmpty()) {
            // A part of the message is enough, so a row can give just the piece that matters, such
            // as the line.
            QVERIFY2(error.contains(why), qPrintable(error));
        } else {
            QCOMPARE(error, QString());
            QCOMPARE(target->m_mapItem->ItemAs<clsVelProvider>(1)->m_strProvider, provider);
        }
    }

    // Members are destroyed in reverse order, so the factory, declared first, outlives the
    // serializer that was given a pointer to it.
    clsSettingsFactory m_factory;
    std::unique_ptr<clsNodesSerializer> m_serializer;
    // One folder for the whole run: tests use file names of their own in it or write over a file
    // before they read it. Tests that count the entries make a separate folder.
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(tst_SerializerFiles)
#include "tst_SerializerFiles.moc"
