/*
 * Runs clsVelEngine against temporary stores: reading and writing the Option key, finding the
 * providers below CLSID, and the state left after a failure. A typical test fills a TempStore with
 * .reg text from optionReg, ProviderReg or machineReg, calls ReadInfo or WriteInfo, and then looks
 * at the members or, through Stored and ValueNames, at the store itself. Where an invalid provider
 * may be reported, a UiServicesScope routes the message boxes to a scripted object that records
 * them. The scope must be in place before the read.
 */
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include "ModelTestStore.h"
#include "TempStore.h"
#include "clsRegKey.h"
#include "clsScriptedUiServices.h"
#include "clsSqliteStore.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "modChecksumVfs.h"

using namespace ModelTestStore;

namespace {

// Creates the class key and its Option key, with values as the lines below Option. An empty text
// still creates the key, which the engine treats differently from a missing one. The newline added
// at the end lets another section follow directly. The path must stay the same as kOptionKey,
// through which the tests read back.
QString optionReg(const QString &values)
{
    return QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}]\n"
                          "[HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}"
                          "\\Option]\n") +
           values + u'\n';
}

// All three texts differ from the defaults in verifyDefaults, so a member shows whether its value
// was read or skipped.
const QString kTexts = QStringLiteral("\"LogTxtFile\"=\"/var/log/vel.log\"\n"
                                      "\"SysLogParam\"=\"Conn=TCP:10.0.0.1\"\n"
                                      "\"UDPLogParam\"=\"10.0.0.2:514\"\n");

// The state after Cleanup and after a failed read. The product version and type are left out
// because Cleanup keeps them, and the provider count because it depends on the kind of cleanup;
// callers check those themselves. A failing QCOMPARE returns from this helper only, so the calling
// test is marked as failed but runs on.
void verifyDefaults(const clsVelEngine &engine)
{
    QCOMPARE(engine.m_lPriority, 2);
    QCOMPARE(engine.m_lLogType, 2);
    QCOMPARE(engine.m_lLogLevel, 1);
    QCOMPARE(engine.m_lLocaleID, 1024);
    QCOMPARE(engine.m_strLogTxtFile, QString());
    QCOMPARE(engine.m_strSysLogParam, QStringLiteral("Conn=UDP:127.0.0.1"));
    QCOMPARE(engine.m_strUDPLogParam, QStringLiteral("127.0.0.1:5196"));
    QCOMPARE(engine.m_lPreload, 0);
    QCOMPARE(engine.m_strPMXFile, QString());
}

QStringList keys(const clsVelEngine &engine)
{
    QStringList result;
    // The collection counts from 1, so Count() itself is a valid index.
    for (qint32 i = 1; i <= engine.m_mapItem->Count(); ++i)
        result << engine.m_mapItem->Key(i);
    return result;
}

// Three providers (listed out of order), a class without ProgID, one invalid, one plain class.
QString machineReg()
{
    // Priority 3 differs from the default 2, so a test can tell a real read from a reset. The
    // CLSIDs are in mixed case and out of order to make sorting and lookup visible. The null
    // ProgID of Beta leaves its section out entirely, and the class ending in 4 has only a name,
    // so Enabled is the first value found missing.
    return optionReg("\"Priority\"=dword:00000003") +
           ProviderReg("{CCCC0000-0000-0000-0000-000000000003}", ValidValues("Gamma")) +
           ProviderReg("{aaaa0000-0000-0000-0000-000000000001}", ValidValues("Alpha"),
                       "Alpha.Prov") +
           ProviderReg("{BBBB0000-0000-0000-0000-000000000002}", ValidValues("Beta"), QString()) +
           ProviderReg("{DDDD0000-0000-0000-0000-000000000004}", "@=\"Broken\"") +
           "[HKEY_CLASSES_ROOT\\CLSID\\{EEEE0000-0000-0000-0000-000000000005}\\InprocServer32]\n"
           "@=\"/usr/lib/other.so\"\n"
           "[HKEY_CLASSES_ROOT\\Software\\Pelta2SDK]\n"
           "\"ProductVersion\"=\"2.4.1\"\n"
           "\"ProductType\"=\"PRO\"\n";
}

// True when another process could write the store now: no read lock of ours is in the way.
bool storeWritableFromOutside(const QString &path)
{
    // A connection of its own, so SQLite treats it like another program even inside this process.
    // The exclusive transaction cannot begin while another connection holds a read lock on the
    // file, and with no busy timeout set the answer comes at once. Nothing is written, so the
    // probe can be repeated.
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    const bool ok =
        sqlite3_exec(db, "BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// Records, for every box shown, whether the store could be written meanwhile.
class clsLockProbeUi : public clsScriptedUiServices
{
public:
    // Must be set before the first box appears, as the probe opens this path.
    QString storePath;
    // One entry for each box, in the order shown, so its length also tells how many boxes there
    // were.
    QList<bool> writable;
    MsgResult MsgBox(const QString &text, MsgButtons buttons, MsgIcon icon,
                     MsgDefault defaultButton, const QString &title) override
    {
        // The probe runs while the engine is still waiting inside MsgBox; the scripted base class
        // gives its answer afterwards.
        writable << storeWritableFromOutside(storePath);
        return clsScriptedUiServices::MsgBox(text, buttons, icon, defaultButton, title);
    }
};

} // namespace

class tst_clsVelEngine : public QObject
{
    Q_OBJECT

private:
    clsScriptedUiServices m_ui;

private slots:
    // Qt Test calls init before each test and each row of a table, so boxes recorded by one do not
    // count in the next.
    void init() { m_ui.Clear(); }

    void missingOptionKeyGivesDefaultsWithoutProviders()
    {
        TempStore store;
        // The store holds a valid provider but no Option key. The count of 0 below therefore shows
        // that a failed read does not go on to the providers.
        QVERIFY(store.Load(ProviderReg("{aaaa0000-0000-0000-0000-000000000001}", ValidValues())));
        UiServicesScope scope(&m_ui);
        clsVelEngine engine;
        // A leftover entry and count, set by hand, so that the zeros below can only come from
        // ReadInfo clearing them.
        engine.m_mapItem->Add(std::make_shared<clsVelProvider>(), "stale");
        engine.m_lProvCount = 1;
        QVERIFY(!engine.ReadInfo());
        verifyDefaults(engine);
        QCOMPARE(engine.m_lProvCount, 0);
        QCOMPARE(engine.m_mapItem->Count(), 0);
        QVERIFY(!engine.Initialize());
        verifyDefaults(engine);
        // Writing never creates the key either.
        QVERIFY(!engine.WriteInfo());
        QVERIFY(ValueNames(kOptionKey).isEmpty());
    }

    void emptyOptionKeyReadsDefaults()
    {
        TempStore store;
        // A key without values is a valid, successful read: each missing value gets its default.
        // This is the difference from the test above, where the key itself is missing and ReadInfo
        // returns false.
        QVERIFY(store.Load(optionReg(QString())));
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        verifyDefaults(engine);
        QCOMPARE(engine.m_mapItem->Count(), 0);
    }

    void readsOptions()
    {
        TempStore store;
        // Each value differs from its default. LogType 4 is the text file, so of the three texts
        // appended at the end LogTxtFile is the one that is read.
        QVERIFY(store.Load(optionReg("\"Priority\"=dword:00000003\n"
                                     "\"LogType\"=dword:00000004\n"
                                     "\"LogLevel\"=\"0\"\n"
                                     "\"LocaleID\"=dword:00000411\n"
                                     "\"Preload\"=dword:00000001\n"
                                     "\"PMXFile\"=\"/srv/a.pmx\"\n" +
                                     kTexts)));
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        QCOMPARE(engine.m_lPriority, 3);
        QCOMPARE(engine.m_lLogType, 4);
        QCOMPARE(engine.m_lLogLevel, 0); // a number stored as text reads too
        // 0x411 is 1041, the Japanese locale.
        QCOMPARE(engine.m_lLocaleID, 0x411);
        QCOMPARE(engine.m_lPreload, 1);
        QCOMPARE(engine.m_strPMXFile, QStringLiteral("/srv/a.pmx"));
        QCOMPARE(engine.m_strLogTxtFile, QStringLiteral("/var/log/vel.log"));
    }

    // Stored log types and members differ by one from 6 on: up to 5 the number is taken as it is,
    // above that the member is one less. Stored 5 and 6 therefore both read as 5, and stored 7
    // gives 6, the number the engine uses for UDP.
    void logTypeShiftOnRead_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("member");
        QTest::newRow("stored 0 reads 0") << 0 << 0;
        QTest::newRow("stored 5 reads 5") << 5 << 5;
        QTest::newRow("stored 6 reads 5") << 6 << 5;
        QTest::newRow("stored 7 reads 6 (UDP)") << 7 << 6;
        QTest::newRow("stored 8 reads 7") << 8 << 7;
    }
    void logTypeShiftOnRead()
    {
        QFETCH(int, stored);
        QFETCH(int, member);
        TempStore store;
        // Eight hexadecimal digits with leading zeros, the form of a dword in .reg text: 7 becomes
        // dword:00000007.
        QVERIFY(store.Load(
            optionReg(QStringLiteral("\"LogType\"=dword:%1").arg(stored, 8, 16, QChar(u'0')))));
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        QCOMPARE(engine.m_lLogType, member);
    }

    // The inverse of the shift on read: members up to 5 are stored unchanged, from 6 on one
    // higher. The rows jump from 5 to 7, so a stored 6, which also reads as 5, is not what the
    // engine writes for either.
    void logTypeShiftOnWrite_data()
    {
        QTest::addColumn<int>("member");
        QTest::addColumn<int>("stored");
        QTest::newRow("member 0 writes 0") << 0 << 0;
        QTest::newRow("member 5 writes 5") << 5 << 5;
        QTest::newRow("member 6 (UDP) writes 7") << 6 << 7;
        QTest::newRow("member 7 writes 8") << 7 << 8;
    }
    void logTypeShiftOnWrite()
    {
        QFETCH(int, member);
        QFETCH(int, stored);
        TempStore store;
        QVERIFY(store.Load(optionReg(QString())));
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        engine.m_lLogType = member;
        QVERIFY(engine.WriteInfo());
        // Checks the stored number before reading it back. A missing shift in both directions
        // would cancel out and pass the round trip alone.
        QCOMPARE(Stored(kOptionKey, "LogType"), Variant(qint32(stored)));
        // And back.
        QVERIFY(engine.ReadInfo());
        QCOMPARE(engine.m_lLogType, member);
    }

    void logTypeTooLargeToShiftRaisesBeforeWriting()
    {
        TempStore store;
        QVERIFY(store.Load(optionReg(QString())));
        clsVelEngine engine;
        // Cleanup(false) gives all options their defaults without reading the store, so only the
        // log type is unusual here.
        engine.Cleanup(false);
        // The largest qint32 lies above 5, so writing would have to store 2147483648, which does
        // not fit.
        engine.m_lLogType = std::numeric_limits<qint32>::max();
        QVERIFY_THROWS_EXCEPTION(VelError, engine.WriteInfo());
        // Priority comes before LogType in the order of writing, so an empty key proves that the
        // shift is computed before the first value is stored.
        QVERIFY(ValueNames(kOptionKey).isEmpty());
    }

    // The rows give the stored number, before the shift. The store holds all three texts every
    // time; the two that do not belong to the log type must come back as defaults, not as stored.
    void logTextReadOnlyForItsType_data()
    {
        QTest::addColumn<int>("storedType");
        QTest::addColumn<QString>("logTxtFile");
        QTest::addColumn<QString>("sysLogParam");
        QTest::addColumn<QString>("udpLogParam");
        QTest::newRow("event viewer reads none") << 2 << ""
                                                 << "Conn=UDP:127.0.0.1"
                                                 << "127.0.0.1:5196";
        QTest::newRow("text file reads LogTxtFile") << 4 << "/var/log/vel.log"
                                                    << "Conn=UDP:127.0.0.1"
                                                    << "127.0.0.1:5196";
        QTest::newRow("syslog reads SysLogParam") << 5 << ""
                                                  << "Conn=TCP:10.0.0.1"
                                                  << "127.0.0.1:5196";
        // Stored 6 becomes member 5 and must then be treated as syslog throughout: the text is
        // chosen by the shifted number, not by the stored one.
        QTest::newRow("stored 6 is syslog") << 6 << ""
                                            << "Conn=TCP:10.0.0.1"
                                            << "127.0.0.1:5196";
        QTest::newRow("stored 7 (UDP) reads UDPLogParam") << 7 << ""
                                                          << "Conn=UDP:127.0.0.1"
                                                          << "10.0.0.2:514";
    }
    void logTextReadOnlyForItsType()
    {
        QFETCH(int, storedType);
        QFETCH(QString, logTxtFile);
        QFETCH(QString, sysLogParam);
        QFETCH(QString, udpLogParam);
        TempStore store;
        // The number is formatted in base 10 here, which gives the same digit as base 16 for the
        // single-digit types of the table.
        QVERIFY(store.Load(
            optionReg(QStringLiteral("\"LogType\"=dword:%1\n").arg(storedType, 8, 10, QChar(u'0')) +
                      kTexts)));
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        QCOMPARE(engine.m_strLogTxtFile, logTxtFile);
        QCOMPARE(engine.m_strSysLogParam, sysLogParam);
        QCOMPARE(engine.m_strUDPLogParam, udpLogParam);
    }

    // Here the rows give the member, already shifted: 6 is UDP, where the read test above uses the
    // stored 7.
    void logTextWrittenOnlyForItsType_data()
    {
        QTest::addColumn<int>("member");
        QTest::addColumn<QString>("written"); // the value name that receives the member
        // The empty name equals none of the three value names, so all of them must keep their old
        // text.
        QTest::newRow("event viewer writes none") << 2 << "";
        QTest::newRow("text file writes LogTxtFile") << 4 << "LogTxtFile";
        QTest::newRow("syslog writes SysLogParam") << 5 << "SysLogParam";
        QTest::newRow("UDP writes UDPLogParam") << 6 << "UDPLogParam";
    }
    void logTextWrittenOnlyForItsType()
    {
        QFETCH(int, member);
        QFETCH(QString, written);
        TempStore store;
        QVERIFY(store.Load(optionReg(kTexts)));
        clsVelEngine engine;
        engine.Cleanup(false);
        engine.m_lLogType = member;
        // All three members get a new text, whatever the type, so a text written for the wrong
        // type would replace an old one and show.
        engine.m_strLogTxtFile = "new-file";
        engine.m_strSysLogParam = "new-sys";
        engine.m_strUDPLogParam = "new-udp";
        QVERIFY(engine.WriteInfo());
        const std::pair<QString, QString> texts[] = {
            {"LogTxtFile", "/var/log/vel.log"},
            {"SysLogParam", "Conn=TCP:10.0.0.1"},
            {"UDPLogParam", "10.0.0.2:514"},
        };
        const QStringList fresh = {"new-file", "new-sys", "new-udp"};
        // Each row looks at all three values: the one named in written has the new text, the
        // others still have the old one. They are neither deleted nor reset when the log type
        // changes.
        for (qsizetype i = 0; i < 3; ++i) {
            const auto &[name, old] = texts[i];
            QCOMPARE(Stored(kOptionKey, name), Variant(name == written ? fresh.at(i) : old));
        }
    }

    void writesInFixedOrder()
    {
        TempStore store;
        QVERIFY(store.Load(optionReg(QString())));
        clsVelEngine engine;
        engine.Cleanup(false);
        // With UDP exactly one of the log texts is written, and its place in the order, between
        // LocaleID and Preload, can be checked.
        engine.m_lLogType = 6;
        QVERIFY(engine.WriteInfo());
        // The list is compared in order and in full, so it also shows that LogTxtFile and
        // SysLogParam are not created.
        QCOMPARE(ValueNames(kOptionKey), (QStringList{"Priority", "LogType", "LogLevel", "LocaleID",
                                                      "UDPLogParam", "Preload", "PMXFile"}));
        quint32 type = REG_NONE;
        QCOMPARE(Stored(kOptionKey, "Priority", &type), Variant(qint32(2)));
        QCOMPARE(type, REG_DWORD);
        QCOMPARE(Stored(kOptionKey, "LocaleID"), Variant(qint32(1024)));
        // Preload is off by default, and an empty path is still written as a REG_SZ value instead
        // of being left out.
        QCOMPARE(Stored(kOptionKey, "PMXFile", &type), Variant(QString()));
        QCOMPARE(type, REG_SZ);
    }

    void preloadAndPmxFile_data()
    {
        QTest::addColumn<int>("preload");
        QTest::addColumn<QString>("pmxRead");    // member after reading the stored path
        QTest::addColumn<QString>("pmxWritten"); // stored after writing the member "/new.pmx"
        // With preload off the path is dropped in both directions: reading gives an empty member
        // although the store has /srv/a.pmx, and writing replaces the stored path by an empty text
        // although the member was set to /new.pmx.
        QTest::newRow("preload off ignores the path") << 0 << ""
                                                      << "";
        QTest::newRow("preload on keeps the path") << 1 << "/srv/a.pmx"
                                                   << "/new.pmx";
        // Any value other than 0 counts as on. -1 is stored as ffffffff, the way a true value is
        // often kept in a registry.
        QTest::newRow("any non-zero preload") << -1 << "/srv/a.pmx"
                                              << "/new.pmx";
    }
    void preloadAndPmxFile()
    {
        QFETCH(int, preload);
        QFETCH(QString, pmxRead);
        QFETCH(QString, pmxWritten);
        TempStore store;
        // The cast to quint32 gives -1 its eight digits ffffffff; formatted as a signed number it
        // would get a minus sign, which is no dword.
        QVERIFY(store.Load(optionReg(QStringLiteral("\"Preload\"=dword:%1\n"
                                                    "\"PMXFile\"=\"/srv/a.pmx\"")
                                         .arg(quint32(preload), 8, 16, QChar(u'0')))));
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        QCOMPARE(engine.m_lPreload, preload);
        QCOMPARE(engine.m_strPMXFile, pmxRead);
        engine.m_strPMXFile = "/new.pmx";
        QVERIFY(engine.WriteInfo());
        QCOMPARE(Stored(kOptionKey, "PMXFile"), Variant(pmxWritten));
    }

    void discoversProvidersInStoreOrder()
    {
        TempStore store;
        QVERIFY(store.Load(machineReg()));
        UiServicesScope scope(&m_ui);
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        QCOMPARE(engine.m_lPriority, 3);
        // Sorted without regard to case: aaaa comes before BBBB, although a comparison of plain
        // codes would put the lower-case letters last. The .reg text lists the classes as C, a, B,
        // so the order is not that of creation. The keys keep the spelling of the store.
        QCOMPARE(keys(engine), (QStringList{"{aaaa0000-0000-0000-0000-000000000001}",
                                            "{BBBB0000-0000-0000-0000-000000000002}",
                                            "{CCCC0000-0000-0000-0000-000000000003}"}));
        // Broken and the class without a "VEL Provider" key are not counted.
        QCOMPARE(engine.m_lProvCount, 3);
        // ItemAs takes a position, counted from 1, or a key as text, as in the lookup of beta
        // below.
        auto alpha = engine.m_mapItem->ItemAs<clsVelProvider>(1);
        QVERIFY(alpha);
        QCOMPARE(alpha->m_strCLSID, QStringLiteral("{aaaa0000-0000-0000-0000-000000000001}"));
        QCOMPARE(alpha->m_strProvider, QStringLiteral("Alpha"));
        QCOMPARE(alpha->m_strProgID, QStringLiteral("Alpha.Prov"));
        QCOMPARE(alpha->m_lLocaleID, 0x411);
        // A class without VersionIndependentProgID is still a provider.
        auto beta = engine.m_mapItem->ItemAs<clsVelProvider>(
            QStringLiteral("{bbbb0000-0000-0000-0000-000000000002}"));
        // Stored as {BBBB...} and looked up as {bbbb...}: keys are found regardless of case.
        QVERIFY(beta);
        QCOMPARE(beta->m_strProgID, QString());
        // The invalid one was reported once and left out.
        QCOMPARE(m_ui.Texts(), QStringList{"The Enabled of the key 'Broken' was not found. This "
                                           "Provider is invalid."});
        // Both texts come from the Software\Pelta2SDK key of machineReg. GetProductType turns the
        // stored "PRO" into the text for display, and the member stays as stored.
        QCOMPARE(engine.m_strProductVersion, QStringLiteral("2.4.1"));
        QCOMPARE(engine.m_strProductType, QStringLiteral("PRO"));
        QCOMPARE(engine.GetProductType(), QStringLiteral("Professional Edition"));
    }

    void twoReadsInARowGiveTheSameCollection()
    {
        TempStore store;
        QVERIFY(store.Load(machineReg()));
        UiServicesScope scope(&m_ui);
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        const QStringList first = keys(engine);
        // The second read must replace the collection. If it added to the old one, the entries
        // would clash or the count would rise above 3.
        QVERIFY(engine.ReadInfo());
        QCOMPARE(keys(engine), first);
        QCOMPARE(engine.m_lProvCount, 3);
        // The invalid provider is reported at every read.
        QCOMPARE(m_ui.boxes.size(), 2);
    }

    // A message box may stay up for long: the store must not be locked meanwhile.
    void noLockHeldWhileInvalidProviderIsReported()
    {
        TempStore store;
        QVERIFY(store.Load(machineReg()));
        {
            // The probe does see a read lock.
            QCOMPARE(clsSqliteStore::Instance().BeginRead(), 0);
            clsRegKey cReg;
            QCOMPARE(cReg.OpenReg(HKEY_CLASSES_ROOT, kOptionKey, KEY_READ), 0);
            QVERIFY(!storeWritableFromOutside(store.path()));
            // The key and the read are both released before the engine starts. Otherwise the probe
            // in the message box would see this lock instead of one held by the engine.
            cReg.CloseReg();
            clsSqliteStore::Instance().EndRead();
        }
        clsLockProbeUi ui;
        ui.storePath = store.path();
        UiServicesScope scope(&ui);
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        // One invalid provider in machineReg means one box, and the single true says that the
        // store could be locked exclusively while it was open.
        QCOMPARE(ui.writable, QList<bool>{true});
        QVERIFY(storeWritableFromOutside(store.path()));
    }

    // A class registration whose name is longer than the store hands out (written by another
    // program): as a provider it fails the read and leaves the defaults, not a model that looks
    // complete; as a plain class it only fails the walk, which must list every class.
    void overlongClassRegistrationName_data()
    {
        // Both rows add the same overlong class; only the row with true also gives it a "VEL
        // Provider" key.
        QTest::addColumn<bool>("provider");
        QTest::newRow("a provider fails the read") << true;
        QTest::newRow("a plain class fails only the walk") << false;
    }
    void overlongClassRegistrationName()
    {
        QFETCH(bool, provider);
        TempStore store;
        QVERIFY(store.Load(machineReg()));
        {
            sqlite3 *db = nullptr;
            // The rows are inserted with plain SQL, past clsRegKey. This connection changes the
            // file and therefore names the VFS of modChecksumVfs, while the lock probe above,
            // which writes nothing, opens with the default one.
            QCOMPARE(sqlite3_open_v2(store.path().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE,
                                     modChecksumVfs::Register()),
                     SQLITE_OK);
            // 300 capital letters: the name equals its own upper-case form, so name, folded and
            // leaf can all be filled with it without any folding here.
            const QByteArray name(300, 'F');
            // The SELECT supplies the id of the CLSID row as the parent. folded holds the whole
            // path and leaf only the last part, both in upper case.
            QByteArray sql = "INSERT INTO regkey(parent, name, folded, leaf) SELECT id, '" + name +
                             "', 'CLSID\\" + name + "', '" + name +
                             "' FROM regkey WHERE folded='CLSID';";
            // The parent of this second key is the row inserted just before, found by its folded
            // path, so the order of the two statements matters.
            if (provider)
                sql += "INSERT INTO regkey(parent, name, folded, leaf) SELECT id, 'VEL Provider', "
                       "folded || '\\VEL PROVIDER', 'VEL PROVIDER' FROM regkey WHERE folded="
                       "'CLSID\\" +
                       name + "';";
            const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
            // An INSERT from a SELECT that finds nothing is no error for SQLite, so the result
            // code alone would hide a missing parent. The count shows that each statement added
            // its row: 2 for the provider, 1 for the plain class.
            const int changes = sqlite3_total_changes(db);
            sqlite3_close(db);
            QCOMPARE(rc, SQLITE_OK);
            QCOMPARE(changes, provider ? 2 : 1);
        }
        QStringList names;
        // With true as second argument the function walks every class, so it meets the overlong
        // name in both rows.
        QCOMPARE(clsVelEngine::ProviderClassNames(&names, true), ERROR_MORE_DATA);
        UiServicesScope scope(&m_ui);
        clsVelEngine engine;
        // Discovery by index looks for "VEL Provider" keys and does not come across a class
        // without one, so the read succeeds with the usual three providers.
        if (!provider) {
            QVERIFY(engine.ReadInfo());
            QCOMPARE(engine.m_lProvCount, 3);
            return;
        }
        QCOMPARE(clsVelEngine::ProviderClassNames(&names), ERROR_MORE_DATA);
        // The three good providers are given up as well: a partial list would look complete to the
        // caller.
        QVERIFY(!engine.ReadInfo());
        verifyDefaults(engine);
        QCOMPARE(engine.m_lProvCount, 0);
        QCOMPARE(engine.m_mapItem->Count(), 0);
        QVERIFY(engine.m_strProductVersion.isEmpty()); // read only after a good discovery
        // The result false is the only report. Even the broken provider of machineReg raises no
        // box, because the list of classes fails before any provider is loaded.
        QVERIFY(m_ui.boxes.isEmpty());
        QVERIFY(!engine.Initialize());
        verifyDefaults(engine);
    }

    // The indexed discovery finds what the walk finds, in the walk's order, on stores made to
    // tell them apart: names that sort differently by path, by name alone or by SQLite's NOCASE,
    // non-ASCII letters that fold, and "VEL Provider" keys that do not make a provider.
    void indexedDiscoveryEqualsTheWalk_data()
    {
        QTest::addColumn<QStringList>("classes");  // class keys below CLSID
        QTest::addColumn<QStringList>("others");   // further keys below the root
        QTest::addColumn<QStringList>("expected"); // empty: random, only compared with the walk
        // Classes and their "VEL Provider" keys are created in a mixed order, so the order of
        // creation cannot pass for the sorted one.
        const QStringList order = {"abc-2",
                                   "A B",
                                   "ABC.1",
                                   "A",
                                   "ABC",
                                   "A\\VEL Provider",
                                   "A B\\VEL Provider",
                                   "ABC\\vel provider",
                                   "ABC.1\\VEL PROVIDER",
                                   "abc-2\\Vel Provider"};
        // Ordered by class name without regard to case; "-" comes before ".", so abc-2 precedes
        // ABC.1. Sorting by the whole path would differ: in "A B\VEL Provider" and "A\VEL
        // Provider" the blank sorts before the backslash, which would put "A B" ahead of "A".
        QTest::newRow("prefixes, punctuation, case")
            << order << QStringList() << QStringList{"A", "A B", "ABC", "abc-2", "ABC.1"};
        // The names are compared in upper case: the dotless i folds to I, so it stands between "i"
        // and "Ix2", and "Z" comes before "_", which lies between the upper-case and the
        // lower-case letters. The emoji, outside the 16-bit range, comes last.
        QTest::newRow("non-ASCII and dotless i")
            << QStringList{"\u0131x\\VEL Provider",
                           "Ix2\\VEL Provider",
                           "\u00e9\\VEL Provider",
                           "\u00c9t\\VEL Provider",
                           "\u03c3\\VEL Provider",
                           "Z\\VEL Provider",
                           "_\\VEL Provider",
                           "\U0001F600\\VEL Provider",
                           "VEL Prov\u0130der\\VEL Provider",
                           "i\\VEL Provider"}
            << QStringList()
            << QStringList{"i",      "\u0131x", "Ix2",    "VEL Prov\u0130der", "Z", "_",
                           "\u00e9", "\u00c9t", "\u03c3", "\U0001F600"};
        // Only a "VEL Provider" key directly below a class directly below CLSID makes a provider.
        // The rows miss that by one level too many, by a longer or shorter name, by a trailing
        // blank, or by lying outside CLSID, where CLSIDX only shares the first letters. Real
        // qualifies through its own key, and the second one nested in it must not list it again.
        QTest::newRow("traps") << QStringList{"Deep\\Sub\\VEL Provider",
                                              "Near\\VEL Provider2",
                                              "Near\\XVEL Provider",
                                              "Near\\VEL Provide",
                                              "Near\\VEL Provider ",
                                              "VEL Provider",
                                              "Real\\VEL Provider\\VEL Provider"}
                               << QStringList{"VEL Provider", "Other\\X\\VEL Provider",
                                              "CLSIDX\\Y\\VEL Provider",
                                              "Other\\CLSID\\Z\\VEL Provider"}
                               << QStringList{"Real"};
        // Names from a pool that holds every kind of character above, and random cases.
        QRandomGenerator random(20261218);
        // The generator above has a fixed seed, so each run builds the same names and a failure
        // can be repeated. The pool mixes characters on both sides of the letters in code order
        // with letters that change when folded.
        const QString pool =
            QStringLiteral(" -._09AZaz[]^`{}~\u00e9\u00c9\u0131\u0130\u03c3\u03a3\u00df");
        const QStringList marks = {"VEL Provider", "vel provider", "VEL PROVIDER", "vEl pRoViDeR"};
        const QStringList traps = {"VEL Provider2", "Sub\\VEL Provider", "VEL Provide"};
        QStringList classes;
        for (int i = 0; i < 10000; ++i) {
            QString name;
            // bounded(8) gives 0 to 7, so names have 1 to 8 characters. Short names from a small
            // pool produce many shared prefixes and pairs that differ only in case.
            const int length = 1 + int(random.bounded(8));
            for (int c = 0; c < length; ++c)
                name += pool.at(int(random.bounded(pool.size())));
            // A name with a blank at either end is put between two k: " a" becomes "k ak". The
            // blank is then inside the name and still takes part in the sorting.
            if (name.trimmed() != name || name.isEmpty())
                name = u'k' + name + u'k';
            // About a quarter of the names become providers, a quarter get a key that only
            // resembles one, and half stay plain. Names that meet again, also in another case,
            // fall on the same class, so the number of providers is somewhat lower than a quarter.
            const quint32 kind = random.bounded(4);
            if (kind == 0)
                classes << name + u'\\' + marks.at(int(random.bounded(marks.size())));
            else if (kind == 1)
                classes << name + u'\\' + traps.at(int(random.bounded(traps.size())));
            else
                classes << name;
        }
        QTest::newRow("10,000 random names") << classes << QStringList() << QStringList();
    }
    void indexedDiscoveryEqualsTheWalk()
    {
        QFETCH(QStringList, classes);
        QFETCH(QStringList, others);
        QFETCH(QStringList, expected);
        TempStore store;
        clsSqliteStore &backEnd = clsSqliteStore::Instance();
        // All keys are created in one transaction, so the random row with its 10,000 paths costs
        // one commit.
        QCOMPARE(backEnd.BeginTransaction(), 0);
        for (const QString &path : std::as_const(classes)) {
            clsRegKey key;
            // A path of several levels also creates the keys above it. Some rows rely on that:
            // Real is expected although only its nested key is listed.
            QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\") + path), 0);
        }
        for (const QString &path : std::as_const(others)) {
            clsRegKey key;
            QCOMPARE(key.CreateKey(HKEY_CLASSES_ROOT, path), 0);
        }
        // Committed before the two searches, so both see the same finished store.
        QCOMPARE(backEnd.CommitTransaction(), 0);

        QStringList walked;
        QStringList indexed;
        // The walk is the reference: it visits each class and is slower, but does not depend on
        // the index. The call after it, without the second argument, uses the index.
        QCOMPARE(clsVelEngine::ProviderClassNames(&walked, true), 0);
        QCOMPARE(clsVelEngine::ProviderClassNames(&indexed), 0);
        QCOMPARE(indexed, walked);
        // The random row has no expected list. Two empty results would also be equal, so it asks
        // for more than 1000 providers instead, well below the roughly 2500 drawn.
        if (!expected.isEmpty())
            QCOMPARE(indexed, expected);
        else
            QVERIFY(indexed.size() > 1000); // the random store has providers to order
    }

    // Every key is released before an operation returns, on success, failure and error alike:
    // with none left open the store follows VELCONFIG_STORE to another file at once.
    void everyKeyReleased()
    {
        TempStore store;
        QVERIFY(store.Load(machineReg()));
        UiServicesScope scope(&m_ui);
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        QVERIFY(engine.WriteInfo());
        // This CLSID has no class in the store, so writing the provider fails, and the failure
        // path of WriteInfo is covered after the successful one.
        auto gone = std::make_shared<clsVelProvider>();
        gone->m_strCLSID = "{99999999-0000-0000-0000-000000000000}";
        gone->m_strProvider = "Gone";
        QVERIFY(engine.AddItem(gone));
        QVERIFY(!engine.WriteInfo());
        {
            clsRegKey cReg;
            QCOMPARE(cReg.OpenReg(HKEY_CLASSES_ROOT, kOptionKey, KEY_ALL_ACCESS), 0);
            // Text without a number in Priority makes the next read raise an error, the third way
            // out of an operation. The block closes this key first, so that it is not the one left
            // open.
            QCOMPARE(cReg.SetValue(Variant(QStringLiteral("abc")), "Priority"), 0);
        }
        QVERIFY_THROWS_EXCEPTION(VelError, engine.ReadInfo());

        QTemporaryDir other;
        // Points to a file that does not exist. A key still open would keep the old store in use,
        // and the OpenReg below would find the Option key there instead of failing.
        qputenv("VELCONFIG_STORE", QFile::encodeName(other.filePath(QStringLiteral("none.db"))));
        clsRegKey cReg;
        QCOMPARE(cReg.OpenReg(HKEY_CLASSES_ROOT, kOptionKey, KEY_READ), ERROR_FILE_NOT_FOUND);
    }

    void productInfoKeptWhenMissing()
    {
        TempStore store;
        QVERIFY(store.Load(optionReg(QString())));
        clsVelEngine engine;
        // Set by hand, since this store has no product key. Unlike the options, which fall back to
        // defaults, these two members keep their value when nothing is stored.
        engine.m_strProductVersion = "1.0";
        engine.m_strProductType = "std";
        QVERIFY(engine.ReadInfo());
        QCOMPARE(engine.m_strProductVersion, QStringLiteral("1.0"));
        QCOMPARE(engine.m_strProductType, QStringLiteral("std"));
    }

    void writesEveryProvider()
    {
        TempStore store;
        QVERIFY(store.Load(machineReg()));
        UiServicesScope scope(&m_ui);
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        // Each provider gets its own position as parameter. Gamma is third in the sorted order, so
        // a 3 in its class proves that each entry was written to its own CLSID.
        for (qint32 i = 1; i <= engine.m_mapItem->Count(); ++i)
            engine.m_mapItem->ItemAs<clsVelProvider>(i)->m_strParameter = QString::number(i);
        QVERIFY(engine.WriteInfo());
        QCOMPARE(Stored("CLSID\\{CCCC0000-0000-0000-0000-000000000003}\\VEL Provider", "Parameter"),
                 Variant(QStringLiteral("3")));
        // An invalid provider is never written.
        QVERIFY(!ValueNames("CLSID\\{DDDD0000-0000-0000-0000-000000000004}\\VEL Provider")
                     .contains("Enabled"));
    }

    void providerWriteFailureStopsTheWrite()
    {
        TempStore store;
        QVERIFY(store.Load(machineReg()));
        UiServicesScope scope(&m_ui);
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        // Added behind the three providers that were read, with a CLSID the store does not know,
        // so it is the fourth to be written and the first to fail.
        auto gone = std::make_shared<clsVelProvider>();
        gone->m_strCLSID = "{99999999-0000-0000-0000-000000000000}";
        gone->m_strProvider = "Gone";
        QVERIFY(engine.AddItem(gone));
        // A copy of the first provider keeps its CLSID {aaaa...}. If the write went on after the
        // failure, this fifth entry would replace the Parameter stored there.
        auto after = std::make_shared<clsVelProvider>(*engine.m_mapItem->ItemAs<clsVelProvider>(1));
        after->m_strProvider = "After";
        after->m_strParameter = "after";
        QVERIFY(engine.AddItem(after));
        QVERIFY(!engine.WriteInfo());
        // Still the text from the .reg file, "p=1", and not "after": the write stopped at the
        // fourth entry.
        QCOMPARE(Stored("CLSID\\{aaaa0000-0000-0000-0000-000000000001}\\VEL Provider", "Parameter"),
                 Variant(QStringLiteral("p=1")));
    }

    void cleanupResetsOptions_data()
    {
        QTest::addColumn<bool>("engineOnly");
        QTest::newRow("engine only keeps providers") << true;
        QTest::newRow("full clears providers") << false;
    }
    // Both kinds of cleanup reset the options; the argument decides only about the providers. The
    // read comes first so that there are three of them to keep or to drop.
    void cleanupResetsOptions()
    {
        QFETCH(bool, engineOnly);
        TempStore store;
        QVERIFY(store.Load(machineReg()));
        UiServicesScope scope(&m_ui);
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        // A number and two texts are moved away from their defaults, one of them with a default
        // that is not empty, so the reset has something to undo.
        engine.m_lPriority = 0;
        engine.m_strPMXFile = "/x.pmx";
        engine.m_strSysLogParam = "x";
        engine.Cleanup(engineOnly);
        verifyDefaults(engine);
        QCOMPARE(engine.m_lProvCount, engineOnly ? 3 : 0);
        QCOMPARE(engine.m_mapItem->Count(), engineOnly ? 3 : 0);
        // The product version and type describe the installation, not the options, and survive
        // both kinds of cleanup.
        QCOMPARE(engine.m_strProductVersion, QStringLiteral("2.4.1"));
        QCOMPARE(engine.m_strProductType, QStringLiteral("PRO"));
    }

    void addItemUsesTheProviderName()
    {
        clsVelEngine engine;
        auto first = std::make_shared<clsVelProvider>();
        first->m_strProvider = "Sample";
        // AddItem hands back the same object it was given, not a copy; a null result means it was
        // refused.
        QCOMPARE(engine.AddItem(first).get(), first.get());
        auto twin = std::make_shared<clsVelProvider>();
        // The key is the provider name and is compared without regard to case, so SAMPLE collides
        // with Sample. The first entry stays and the new one is refused without an error being
        // raised.
        twin->m_strProvider = "SAMPLE";
        QVERIFY(!engine.AddItem(twin));
        QCOMPARE(engine.m_mapItem->Count(), 1);
        QCOMPARE(engine.m_mapItem->ItemAs<clsVelProvider>("sample").get(), first.get());
        QVERIFY(!engine.AddItem(nullptr));
        QCOMPARE(engine.m_mapItem->Count(), 1);
    }

    // The stored short form is matched without regard to case, hence the mix of spellings. A text
    // that is not known, the empty one included, is shown exactly as stored.
    void productType_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        QTest::newRow("std") << "std"
                             << "Standard Edition";
        QTest::newRow("upper case PRO") << "PRO"
                                        << "Professional Edition";
        QTest::newRow("mixed case Ent") << "Ent"
                                        << "Enterprise Edition";
        QTest::newRow("dev") << "dev"
                             << "Developer Edition";
        QTest::newRow("EVAL") << "EVAL"
                              << "Evaluation Edition";
        QTest::newRow("rt") << "rt"
                            << "Runtime Edition";
        QTest::newRow("unknown key as stored") << "Custom"
                                               << "Custom";
        QTest::newRow("empty") << ""
                               << "";
    }
    void productType()
    {
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        // No store is needed: GetProductType works on the member alone.
        clsVelEngine engine;
        engine.m_strProductType = stored;
        QCOMPARE(engine.GetProductType(), shown);
    }

    // Each row puts a value that cannot be converted into an otherwise readable store. The error
    // must name the value, so the table carries its name.
    void conversionErrorRaisesAndResets_data()
    {
        QTest::addColumn<QString>("reg");
        QTest::addColumn<QString>("valueName");
        // The text of machineReg comes first and already has an Option section with Priority 3;
        // the later one replaces that value.
        QTest::newRow("Priority text without digits")
            << machineReg() + optionReg("\"Priority\"=\"abc\"") << "Priority";
        // 99999999999 consists of digits only but is larger than 2147483647, the largest qint32.
        QTest::newRow("LogType out of range text")
            << machineReg() + optionReg("\"LogType\"=\"99999999999\"") << "LogType";
        // LogType 4 is needed here: for another type LogTxtFile would not be read, and the binary
        // data would go unnoticed.
        QTest::newRow("LogTxtFile binary")
            << machineReg() + optionReg("\"LogType\"=dword:00000004\n\"LogTxtFile\"=hex:01,02")
            << "LogTxtFile";
        QString badProvider = ValidValues("Bad");
        // Turns the number into a text that starts with a letter. The class {FFFF...} sorts last,
        // so the good providers are already loaded when the error comes, and the checks below show
        // that they are dropped again.
        badProvider.replace("\"LocaleID\"=dword:00000411", "\"LocaleID\"=\"x1041\"");
        QTest::newRow("provider LocaleID")
            << machineReg() + ProviderReg("{FFFF0000-0000-0000-0000-000000000006}", badProvider)
            << "LocaleID";
    }
    void conversionErrorRaisesAndResets()
    {
        QFETCH(QString, reg);
        QFETCH(QString, valueName);
        TempStore store;
        QVERIFY(store.Load(reg));
        UiServicesScope scope(&m_ui);
        clsVelEngine engine;
        // An entry from before the read, which must be gone afterwards even though ReadInfo ends
        // with an exception.
        engine.m_mapItem->Add(std::make_shared<clsVelProvider>(), "stale");
        // Caught by hand because the message is checked too. QFAIL leaves the test when no error
        // comes, so the checks below run only after a real one.
        try {
            engine.ReadInfo();
            QFAIL("no error raised");
        } catch (const VelError &e) {
            // The name is looked for with its quotes, so a longer value name that contains it does
            // not count.
            QVERIFY2(e.Description().contains('"' + valueName + '"'), qPrintable(e.Description()));
        }
        verifyDefaults(engine);
        QCOMPARE(engine.m_lProvCount, 0);
        QCOMPARE(engine.m_mapItem->Count(), 0);
        // Initialize passes the error on as well.
        QVERIFY_THROWS_EXCEPTION(VelError, engine.Initialize());
    }

    void destructionReleasesProviders()
    {
        // A weak pointer does not keep the provider alive, it only tells whether someone else
        // still does.
        std::weak_ptr<clsVelProvider> watch;
        {
            // At the end of this block both owners go, the local pointer and the engine with its
            // collection. If the provider were still alive after that, a reference would have been
            // left behind, for example by two objects that own each other.
            clsVelEngine engine;
            auto prov = std::make_shared<clsVelProvider>();
            prov->m_strProvider = "p";
            engine.AddItem(prov);
            watch = prov;
        }
        QVERIFY(watch.expired());
    }
};

// A QCoreApplication is enough, since the message boxes of these tests go to scripted objects and
// open no window.
QTEST_GUILESS_MAIN(tst_clsVelEngine)
#include "tst_clsVelEngine.moc"
