// velconfig-helper spoken to straight over D-Bus on a private bus with a fake polkit
// authority: what it accepts, what it refuses, and that a refusal leaves the store as it was.
#include <algorithm>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include "SettingsSeed.h"
#include "TempStore.h"
#include "clsFakePolkit.h"
#include "clsSqliteStore.h"
#include "modPrivilegedSave.h"
#include "modStoreUnit.h"

namespace {

using PrivilegedSave::Result;

// The defaults are values no finished call leaves together: a refusal answers the change counter
// -1, so a -2 still standing here means that no reply was read at all.
struct Answer
{
    QString error; // the bus's error name when the call failed
    int result = -1;
    QString message;
    qint64 change = -2;
};

// Save(document) from a connection of our own, as any program on the bus could send it.
Answer callSave(const QVariantList &args, bool bInteractive = true, QString *sender = nullptr)
{
    // connectToBus() hands back the existing connection when a name is used twice. Counting up
    // gives "helper-test-1", "helper-test-2" and so on, so each call comes from a new connection
    // with its own unique bus name, a sender of its own to the helper.
    static int s_count = 0;
    const QString name = QStringLiteral("helper-test-%1").arg(++s_count);
    Answer answer;
    {
        // The inner block is needed: Qt closes a named connection only when no QDBusConnection
        // object refers to it any more, so bus has to go out of scope before disconnectFromBus()
        // below. The address is read at each call, since a test may have put a new private bus in
        // place of the one from init().
        QDBusConnection bus =
            QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), name);
        // The unique name the bus gave this connection, taken while it is open. Tests compare it
        // with the subject the helper named to polkit.
        if (sender)
            *sender = bus.baseService();
        QDBusMessage call =
            QDBusMessage::createMethodCall(PrivilegedSave::kBusName, PrivilegedSave::kObjectPath,
                                           PrivilegedSave::kInterface, PrivilegedSave::kSaveMethod);
        call.setArguments(args);
        // This sets a flag in the message header, not an argument, so the helper has to look at
        // the message itself to learn whether the user may be prompted.
        call.setInteractiveAuthorizationAllowed(bInteractive);
        // Block waits without running this thread's event loop. A timeout comes back as an error
        // message too, so it ends up in answer.error like an error from the helper.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 60000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            answer.error = reply.errorName();
        else if (reply.signature() == QLatin1String("isx")) {
            // The signature was checked first, so the three arguments exist and have the types
            // read here: "isx" is a 32-bit integer, a string and a 64-bit integer.
            answer.result = reply.arguments().at(0).toInt();
            answer.message = reply.arguments().at(1).toString();
            answer.change = reply.arguments().at(2).toLongLong();
        } else {
            // A reply of another shape counts as a failure and keeps its signature for the test
            // log: a reply of only an integer and a string would read "signature is".
            answer.error = QStringLiteral("signature ") + reply.signature();
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return answer;
}

// Most tests save through this with the counter -1, which asks for no comparison with the store.
// Tests of the comparison pass a counter of their own, 0 included.
Answer save(const QByteArray &document, bool bInteractive = true, QString *sender = nullptr,
            qint64 lLoadedChange = -1)
{
    // The C++ types decide the wire types: QByteArray goes out as "ay" and qint64 as "x", the two
    // arguments Save declares in its introspection.
    return callSave({document, lLoadedChange}, bInteractive, sender);
}

// Asks the bus daemon who owns the name and sends the helper nothing. So the question neither
// starts a helper nor gives a running one work, and tests can poll it while they wait for the
// helper to end.
bool helperOnBus()
{
    const QString name = QStringLiteral("helper-test-owner");
    bool bOwned = false;
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), name);
        bOwned = bus.interface()->isServiceRegistered(PrivilegedSave::kBusName).value();
    }
    QDBusConnection::disconnectFromBus(name);
    return bOwned;
}

// The store's change counter now; -1 when it keeps none.
qint64 storeChange()
{
    // The counter is read while this read unit is open. If the unit did not open, the condition
    // below stops before the counter is asked for and the result is -1.
    const clsStoreReadUnit unit;
    qint64 lChange = -1;
    return unit.Result() == 0 && StoreChangeCounter(&lChange) == 0 ? lChange : -1;
}

// Puts the XML declaration before bytes that need not be XML, so that a test can send a document
// of a chosen size made of blanks.
QByteArray withEngine(const QByteArray &engine)
{
    return SettingsSeed::kDeclaration + engine;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function and each data row, so no test
// sees the store, the bus or the polkit answers another one left. Tests that need a certain idle
// time replace the fake polkit, and with it the bus and the helper, before their first call.
class tst_velconfigHelper : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void savesAnAuthorizedDocument();
    void asksPolkitAboutTheSender_data();
    void asksPolkitAboutTheSender();
    void hostileDocumentIsRefused_data();
    void hostileDocumentIsRefused();
    void refusalForAProviderNotInstalledAsksNothing();
    void refusedCallerIsNotRead();
    void refusalSaysWhichRefusal_data();
    void refusalSaysWhichRefusal();
    void argumentsOtherThanOneDocumentAreRefused_data();
    void argumentsOtherThanOneDocumentAreRefused();
    void storeChangedSinceTheCallerReadIt();
    void storeWrittenSinceTheCallerFoundNone();
    void providersItCannotTellApartAreRefused();
    void writesOnlyItsOwnStore();
    void endsWhenIdle();
    void introspectionDescribesSave();
    void burstFromOneSenderIsAnswered_data();
    void burstFromOneSenderIsAnswered();
    void onlyAnAuthorizedSaveKeepsItRunning();
    void savesToAStoreFileReplacedMeanwhile();
    void endsWithItsBus();

private:
    std::unique_ptr<TempStore> m_store;
    std::unique_ptr<clsFakePolkit> m_polkit;
};

// The store comes before the bus, because the helper on that bus works on the store that was in
// place when it was started. Polkit grants by default; tests of refusals set another answer before
// they call.
void tst_velconfigHelper::init()
{
    m_store = std::make_unique<TempStore>();
    QVERIFY(m_store->Load(SettingsSeed::kStore));
    m_polkit = std::make_unique<clsFakePolkit>();
    QVERIFY2(m_polkit->Start(), qPrintable(m_polkit->Error()));
    QVERIFY(m_polkit->SetAnswer(QStringLiteral("grant")));
}

// The reverse of init(): the bus goes first, and only then the store that the helper on it was
// using.
void tst_velconfigHelper::cleanup()
{
    m_polkit.reset();
    m_store.reset();
}

void tst_velconfigHelper::savesAnAuthorizedDocument()
{
    const Answer answer = save(SettingsSeed::Document(0));
    QCOMPARE(answer.error, QString());
    QCOMPARE(answer.result, int(Result::Saved));
    QCOMPARE(answer.message, QStringLiteral("The settings were saved."));
    const QString dump = m_store->Dump();
    // The seeded store holds no priority 0 (storeWrittenSinceTheCallerFoundNone() checks that), so
    // this line can only come from the document just saved.
    QVERIFY2(dump.contains(QStringLiteral("\"Priority\"=dword:00000000")), qPrintable(dump));
    QVERIFY2(dump.contains(QStringLiteral("\"Parameter\"=\"Rate=900\"")), qPrintable(dump));
}

void tst_velconfigHelper::asksPolkitAboutTheSender_data()
{
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<QString>("flags");
    QTest::newRow("caller allows a prompt -> user interaction allowed") << true << "flags=1";
    QTest::newRow("caller does not -> none") << false << "flags=0";
}

void tst_velconfigHelper::asksPolkitAboutTheSender()
{
    QFETCH(bool, interactive);
    QFETCH(QString, flags);
    QString sender;
    // Only the result is checked here; the connection's unique name comes back through sender and
    // is needed for the expected polkit call below.
    QCOMPARE(save(SettingsSeed::Document(), interactive, &sender).result, int(Result::Saved));
    QVERIFY(sender.startsWith(QLatin1Char(':')));
    // Comparing the whole list also proves that polkit was asked exactly once. The subject is the
    // caller's bus name, not the helper's, and the pid is that of this test, since callSave()
    // opens its connection in this process. A sender ":1.7" with a prompt allowed gives
    // "name=:1.7" and ends in "flags=1".
    QCOMPARE(
        m_polkit->Calls(),
        QStringList{QStringLiteral("action=org.vel.velconfig.save subject=system-bus-name "
                                   "name=%1 pid=%2 %3")
                        .arg(sender, QString::number(QCoreApplication::applicationPid()), flags)});
}

// Each row gives a document, the start of the expected message and whether polkit is asked before
// the refusal. Where the reason depends on the parser's wording, only the fixed beginning is
// given.
void tst_velconfigHelper::hostileDocumentIsRefused_data()
{
    using namespace SettingsSeed;
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("asksPolkit");

    const QByteArray good = Document();
    QByteArray cut = good;
    // The text has to match the seed exactly, tab and newline included. If it did not, nothing
    // would be removed, the document would be saved and the row would fail.
    cut.replace("\t<m_lLogLevel>4</m_lLogLevel>\n", "");
    QByteArray badShiftJis = good;
    // In Shift_JIS 0x82 opens a two-byte character, but 0x20 cannot be its second byte, and 0xff
    // begins no character. So the bytes cannot be decoded although the XML around them is intact.
    badShiftJis.replace("Rate=900", "Rate=\x82\x20\xff\xfe");
    QByteArray unknownPriority = Document(99);
    // The priority is an entity that a parser could fill only by opening a file outside the
    // document. The row expects a refusal instead of a value taken from there.
    const QByteArray external =
        "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n"
        "<!DOCTYPE clsVelEngine [<!ENTITY x SYSTEM \"file:///etc/shadow\">]>"
        "<clsVelEngine Object=\"True\"><m_lPriority>&x;</m_lPriority>"
        "</clsVelEngine>\r\n";
    // Entity a is eight characters long, and each of the nine entities the loop adds, b to j, is
    // the one before it eight times. Expanded, &j; would be 8 to the power of 10, or 1,073,741,824
    // characters, from a document of well under a kilobyte.
    QByteArray bomb = "<?xml version=\"1.0\"?>\r\n<!DOCTYPE clsVelEngine [<!ENTITY a \"aaaaaaaa\">";
    for (int i = 1; i < 10; ++i)
        bomb += QStringLiteral("<!ENTITY %1 \"&%2;&%2;&%2;&%2;&%2;&%2;&%2;&%2;\">")
                    .arg(QChar('a' + i))
                    .arg(QChar('a' + i - 1))
                    .toLatin1();
    bomb += "]><clsVelEngine Object=\"True\"><m_strPMXFile VT=\"8\">&j;</m_strPMXFile>"
            "</clsVelEngine>";

    QTest::newRow("empty") << QByteArray() << "The settings were not saved: " << true;
    QTest::newRow("not XML") << QByteArray("this is no settings file\n")
                             << "The settings were not saved: " << true;
    QTest::newRow("broken off") << good.left(good.size() / 2)
                                << "The settings were not saved: " << true;
    QTest::newRow("undecodable Shift_JIS")
        << badShiftJis << "The settings were not saved: " << true;
    // A provider without the engine element around it: well formed, but not a whole settings
    // document.
    QTest::newRow("a lone provider") << kDeclaration + Provider("Test.Alpha", "Alpha", "Rate=1")
                                     << "The settings were not saved: the file " << true;
    QTest::newRow("an engine setting left out")
        << cut << "The settings were not saved: the file lacks the engine setting m_lLogLevel."
        << true;
    QTest::newRow("an engine value no entry stands for")
        << unknownPriority
        << "The settings were not saved: the file holds an engine setting no entry stands for ("
        << true;
    QTest::newRow("a provider that is not installed")
        << Document(2, Provider("Test.Delta", "Delta", "Rate=1"))
        << "The settings were not saved: the document does not match the installed providers "
           "(\"Delta\" is Nothing."
        << true;
    QTest::newRow("an external entity") << external << "The settings were not saved: " << true;
    QTest::newRow("an entity bomb") << bomb << "The settings were not saved: " << true;
    // The blanks alone are as long as the bound, so the declaration before them takes the document
    // over it by its own length. This is the one row where polkit is not asked: the size is judged
    // before the user could be bothered with a password.
    QTest::newRow("larger than the bound, not even authorized")
        << withEngine(QByteArray(PrivilegedSave::kMaxDocumentBytes, ' '))
        << "The settings were not saved: the document is larger than 24 MB." << false;
}

void tst_velconfigHelper::hostileDocumentIsRefused()
{
    QFETCH(QByteArray, document);
    QFETCH(QString, message);
    QFETCH(bool, asksPolkit);
    const QString before = m_store->Dump();
    // Two empty dumps would be equal as well, and the comparison after the call would then prove
    // nothing.
    QVERIFY(!before.isEmpty());
    const Answer answer = save(document);
    QCOMPARE(answer.error, QString());
    QCOMPARE(answer.result, int(Result::DocumentRefused));
    QVERIFY2(answer.message.startsWith(message), qPrintable(answer.message));
    // The start of the message matches even if nothing follows it, so the length is checked too: a
    // reason has to stand after the prefix.
    QVERIFY2(answer.message.size() > QStringLiteral("The settings were not saved: ").size(),
             "says why");
    QCOMPARE(m_store->Dump(), before);
    // Counted before the next save, which asks polkit once more.
    QCOMPARE(m_polkit->Calls().size(), asksPolkit ? 1 : 0);
    // Still serving after a hostile document.
    QCOMPARE(save(SettingsSeed::Document(3)).result, int(Result::Saved));
}

void tst_velconfigHelper::refusalForAProviderNotInstalledAsksNothing()
{
    // The window shows the answer in a box with OK only: the import's question is not passed on.
    const Answer answer = save(SettingsSeed::Document(
        2, SettingsSeed::Provider(QStringLiteral("Test.Delta"), QStringLiteral("Delta"), "x")));
    QCOMPARE(answer.result, int(Result::DocumentRefused));
    // The whole message is compared here, while the row in hostileDocumentIsRefused_data() stops
    // after "Nothing.". Anything added behind that reason, such as a question, would fail this
    // test.
    QCOMPARE(answer.message, QStringLiteral("The settings were not saved: the document does not "
                                            "match the installed providers (\"Delta\" is "
                                            "Nothing.)."));
}

void tst_velconfigHelper::refusedCallerIsNotRead()
{
    QVERIFY(m_polkit->SetAnswer(QStringLiteral("refuse")));
    const QString before = m_store->Dump();
    // With authorization this text would give DocumentRefused, as the "not XML" row shows. Getting
    // NotAuthorized instead shows that polkit's answer comes before any judgement of the content.
    const Answer answer = save(QByteArray("not even XML"));
    QCOMPARE(answer.result, int(Result::NotAuthorized));
    QCOMPARE(answer.message, QStringLiteral("Saving the settings was not authorized."));
    QCOMPARE(m_store->Dump(), before);
}

// Polkit's answer alone does not decide the result: "challenge" gives NoAgent when the caller
// allowed a prompt and NotAuthorized when it did not.
void tst_velconfigHelper::refusalSaysWhichRefusal_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("interactive");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message"); // in English, as older clients show it
    QTest::newRow("asked and refused") << "refuse" << true << int(Result::NotAuthorized)
                                       << "Saving the settings was not authorized.";
    QTest::newRow("no agent to ask the user")
        << "challenge" << true << int(Result::NoAgent)
        << "Saving the settings was not authorized: no password could be asked, since no polkit "
           "authentication agent runs for this session. Save again once one runs (a desktop "
           "session starts one; in a terminal, pkttyagent).";
    QTest::newRow("the caller allowed no prompt: plainly not authorized")
        << "challenge" << false << int(Result::NotAuthorized)
        << "Saving the settings was not authorized.";
    QTest::newRow("password dialog closed")
        << "dismiss" << true << int(Result::Dismissed)
        << "Saving the settings was not authorized: the password dialog was closed without "
           "authenticating.";
}

void tst_velconfigHelper::refusalSaysWhichRefusal()
{
    QFETCH(QString, answer);
    QFETCH(bool, interactive);
    QFETCH(int, result);
    QFETCH(QString, message);
    QVERIFY(m_polkit->SetAnswer(answer));
    const QString before = m_store->Dump();
    const Answer got = save(SettingsSeed::Document(2), interactive);
    QCOMPARE(got.error, QString());
    QCOMPARE(got.result, result);
    QCOMPARE(got.message, message);
    // A refused save has no new counter to report and says -1. The -2 from Answer would mean that
    // the reply was never read.
    QCOMPARE(got.change, qint64(-1));
    QCOMPARE(m_store->Dump(), before);
}

void tst_velconfigHelper::argumentsOtherThanOneDocumentAreRefused_data()
{
    QTest::addColumn<QVariantList>("args");
    // Declared as qint64 so that it travels as "x". A plain int would go out as "i", and the rows
    // would then be refused for the counter instead of for the argument they are about.
    const qint64 any = -1;
    QTest::newRow("text instead of bytes")
        << QVariantList{QString::fromLatin1(SettingsSeed::Document()), any};
    QTest::newRow("no argument") << QVariantList{};
    QTest::newRow("no change counter") << QVariantList{SettingsSeed::Document()};
    // The number of arguments is right, but the second is bytes where the counter belongs, so the
    // types have to be compared as well as the count.
    QTest::newRow("two documents")
        << QVariantList{SettingsSeed::Document(), SettingsSeed::Document()};
    QTest::newRow("a path") << QVariantList{QStringLiteral("/etc/shadow"), any};
}

void tst_velconfigHelper::argumentsOtherThanOneDocumentAreRefused()
{
    QFETCH(QVariantList, args);
    const QString before = m_store->Dump();
    const Answer answer = callSave(args);
    // These calls end in a D-Bus error, not in a Result with a message. Only the family of the
    // error name is checked, so it does not matter which of the standard errors is sent.
    QVERIFY2(answer.error.startsWith(QStringLiteral("org.freedesktop.DBus.Error.")),
             qPrintable(answer.error));
    QCOMPARE(m_store->Dump(), before);
    QVERIFY(m_polkit->Calls().isEmpty());
}

void tst_velconfigHelper::storeChangedSinceTheCallerReadIt()
{
    // The counter as a window would have it after loading. It becomes stale with the write below:
    // if it were 5 and the write made it 6, a save sent with 5 has to be refused, and one sent
    // with 6 goes through and answers a number above 6.
    const qint64 read = storeChange();
    if (read < 0)
        QSKIP("the store keeps no change counter");
    // Another program writes after the caller read the settings.
    QVERIFY(m_store->Load(QStringLiteral("[HKEY_CLASSES_ROOT\\Other]\n\"X\"=dword:00000001\n")));
    const qint64 written = storeChange();
    // Without a counter that grows with the write, the stale and the fresh value would be the same
    // and the refusal below could not be expected.
    QVERIFY(written > read);
    const QString before = m_store->Dump();
    Answer answer = save(SettingsSeed::Document(3), true, nullptr, read);
    QCOMPARE(answer.result, int(Result::StoreChanged));
    QCOMPARE(answer.message, QStringLiteral("The settings were not saved: the settings in the "
                                            "store were changed by another program after they "
                                            "were loaded."));
    QCOMPARE(m_store->Dump(), before);
    // Read again, the caller may save; the answer gives the counter the save left.
    answer = save(SettingsSeed::Document(3), true, nullptr, written);
    QCOMPARE(answer.result, int(Result::Saved));
    // The answer has to match what the store says now, so that the caller can use it as the loaded
    // counter of its next save without reading the settings again.
    QCOMPARE(answer.change, storeChange());
    QVERIFY(answer.change > written);
}

void tst_velconfigHelper::storeWrittenSinceTheCallerFoundNone()
{
    // A window that loaded before any store existed sends the counter 0. That is a counter like
    // any other, not "do not compare": the store written since is not overwritten.
    if (storeChange() <= 0)
        QSKIP("the store keeps no change counter");
    const QString before = m_store->Dump();
    // The document would set priority 0. Were that already in the store, an unchanged dump could
    // not tell a refusal from a save.
    QVERIFY(!before.contains(QStringLiteral("\"Priority\"=dword:00000000")));
    const Answer answer = save(SettingsSeed::Document(0), true, nullptr, 0);
    QCOMPARE(answer.error, QString());
    QCOMPARE(answer.result, int(Result::StoreChanged));
    QCOMPARE(answer.message, QStringLiteral("The settings were not saved: the settings in the "
                                            "store were changed by another program after they "
                                            "were loaded."));
    QCOMPARE(m_store->Dump(), before);
}

void tst_velconfigHelper::providersItCannotTellApartAreRefused()
{
    // A second registration with Alpha's ProgID and name: the document names both alike, so
    // applying it would give the second one's settings to the first.
    QVERIFY(m_store->Load(ProviderReg(QStringLiteral("{d0000000-0000-4000-8000-00000000000d}"),
                                      QStringLiteral("Test.Alpha"), QStringLiteral("Alpha"), true,
                                      QStringLiteral("pd"))));
    // Taken after the second registration was added, so that only a change made by the save would
    // show.
    const QString before = m_store->Dump();
    const QString progId = QStringLiteral("Test.Alpha");
    const QString name = QStringLiteral("Alpha");
    const Answer answer =
        save(SettingsSeed::Document(3, SettingsSeed::Provider(progId, name, "first") +
                                           SettingsSeed::Provider(progId, name, "second")));
    QCOMPARE(answer.result, int(Result::DocumentRefused));
    QCOMPARE(answer.message,
             QStringLiteral("The settings were not saved: two installed providers have the ProgID "
                            "\"Test.Alpha\" and the name \"Alpha\", which the document cannot "
                            "tell apart."));
    QCOMPARE(m_store->Dump(), before);
}

void tst_velconfigHelper::writesOnlyItsOwnStore()
{
    // The helper was started with the first store; the caller's own environment is not its.
    const QString first = m_store->path();
    TempStore other;
    QVERIFY(other.Load(SettingsSeed::kStore));
    const QString otherBefore = other.Dump();
    // A helper that followed the caller's present store would write priority 3 into the other one,
    // and the comparison below would fail.
    QCOMPARE(save(SettingsSeed::Document(3)).result, int(Result::Saved));
    QCOMPARE(other.Dump(), otherBefore);
    // Points this process at the first store again before that store is read. The unchanged dump
    // above shows where the save did not go; this one shows where it went.
    qputenv("VELCONFIG_STORE", QFile::encodeName(first));
    QVERIFY(m_store->Dump().contains(QStringLiteral("\"Priority\"=dword:00000003")));
}

void tst_velconfigHelper::endsWhenIdle()
{
    // Reset first, because the assignment alone would build the new fake while the old one and its
    // bus were still there.
    m_polkit.reset();
    m_polkit = std::make_unique<clsFakePolkit>();
    // The second argument is the helper's idle time in milliseconds. With the delay of 600 below,
    // a helper that counted the wait for polkit as idle would end after 300, before it could
    // answer the save.
    QVERIFY2(m_polkit->Start(true, 300), qPrintable(m_polkit->Error()));
    QVERIFY(m_polkit->SetAnswer(QStringLiteral("grant")));
    QVERIFY(m_polkit->SetDelay(600)); // longer than the idle time: a wait is no idleness
    QCOMPARE(save(SettingsSeed::Document(3)).result, int(Result::Saved));
    // The idle time starts anew after the answer, so right after it the helper must still own its
    // name. This also keeps the wait below from passing with a helper that was gone already.
    QVERIFY(helperOnBus());
    QTRY_VERIFY_WITH_TIMEOUT(!helperOnBus(), 5000);
    // Started again by the next call.
    QCOMPARE(save(SettingsSeed::Document(0)).result, int(Result::Saved));
}

void tst_velconfigHelper::introspectionDescribesSave()
{
    const QString name = QStringLiteral("helper-test-introspect");
    QString xml;
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), name);
        const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(PrivilegedSave::kBusName, PrivilegedSave::kObjectPath,
                                           QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                           QStringLiteral("Introspect")),
            QDBus::Block, 10000);
        // value(0) gives an empty variant when there is no argument, so a failed call leads to a
        // failed check that prints the text, not to an access out of range.
        xml = reply.arguments().value(0).toString();
    }
    QDBusConnection::disconnectFromBus(name);
    // Without line breaks and blanks the check does not depend on how the XML is indented. It also
    // joins words, which is why the expected text reads "methodname" and "argname".
    xml.remove(QLatin1Char('\n')).remove(QLatin1Char(' '));
    QVERIFY2(xml.contains(QStringLiteral(
                 "<methodname=\"Save\"><argname=\"document\"type=\"ay\"direction=\"in\"/>"
                 "<argname=\"loadedChange\"type=\"x\"direction=\"in\"/>"
                 "<argname=\"result\"type=\"i\"direction=\"out\"/>"
                 "<argname=\"message\"type=\"s\"direction=\"out\"/>"
                 "<argname=\"change\"type=\"x\"direction=\"out\"/></method>")),
             qPrintable(xml));
    QVERIFY(m_polkit->Calls().isEmpty());
}

// Large Saves sent at once from one connection while polkit takes its time (a user typing a
// password, here until the test releases it): the helper holds one of them, answers the rest
// Busy at once, and all the while answers another caller. Holding them all would fill the helper's
// receive buffer, after which it read nothing, polkit's answers included, for the four minutes
// polkit is given.
void tst_velconfigHelper::burstFromOneSenderIsAnswered_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("megabytes");
    QTest::newRow("3 x 24 MiB") << 3 << 24;
    QTest::newRow("8 x 8 MiB") << 8 << 8;
}

void tst_velconfigHelper::burstFromOneSenderIsAnswered()
{
    QFETCH(int, count);
    QFETCH(int, megabytes);
    // A helper that does not end of idleness meanwhile: the calls all go to the one helper.
    m_polkit.reset();
    m_polkit = std::make_unique<clsFakePolkit>();
    QVERIFY2(m_polkit->Start(true, 600000), qPrintable(m_polkit->Error()));
    QVERIFY(m_polkit->SetAnswer(QStringLiteral("refuse")));
    // A negative delay holds polkit's answer back until Release() is called, so the test and not a
    // clock decides how long the one Save stays open.
    QVERIFY(m_polkit->SetDelay(-1));
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    // The row's name goes into the connection names, so the second row does not pick up a
    // connection of the first.
    const QString row = QString::fromLatin1(QTest::currentDataTag());
    const QString burstName = QStringLiteral("helper-test-burst ") + row;
    const QString otherName = QStringLiteral("helper-test-other ") + row;
    // QVERIFY and QCOMPARE return from the function when they fail, so the connections are closed
    // by a guard. It stands outside the block below, whose QDBusConnection objects are then gone
    // by the time it runs.
    const auto disconnect = qScopeGuard([&] {
        QDBusConnection::disconnectFromBus(burstName);
        QDBusConnection::disconnectFromBus(otherName);
    });
    const QString before = m_store->Dump();
    {
        QDBusConnection other = QDBusConnection::connectToBus(address, otherName);
        const QDBusMessage store =
            QDBusMessage::createMethodCall(PrivilegedSave::kBusName, PrivilegedSave::kObjectPath,
                                           PrivilegedSave::kInterface, QStringLiteral("Store"));
        // This first call starts the helper, so that the burst meets one that is already running
        // and the loop below does not measure its start.
        const QDBusMessage first = other.call(store, QDBus::Block, 10000);
        QVERIFY2(first.type() == QDBusMessage::ReplyMessage, qPrintable(first.errorMessage()));

        QDBusConnection burst = QDBusConnection::connectToBus(address, burstName);
        // The declaration's length is taken off, so the document is exactly as many MiB as the row
        // says: 24 gives 25,165,824 bytes. That is still accepted by the size check, or the
        // results would be DocumentRefused.
        const QByteArray document = withEngine(QByteArray(
            qsizetype(megabytes) * 1024 * 1024 - SettingsSeed::kDeclaration.size(), ' '));
        QList<QDBusPendingCall> calls;
        for (int i = 0; i < count; ++i) {
            QDBusMessage call = QDBusMessage::createMethodCall(
                PrivilegedSave::kBusName, PrivilegedSave::kObjectPath, PrivilegedSave::kInterface,
                PrivilegedSave::kSaveMethod);
            call << document << qint64(-1);
            // Returns at once, so all the calls are under way before any answer is waited for.
            calls << burst.asyncCall(call, 60000);
        }
        const auto answered = [&calls] {
            return std::count_if(calls.begin(), calls.end(),
                                 [](const QDBusPendingCall &c) { return c.isFinished(); });
        };
        // While one Save waits for polkit, the others and another caller's Store() are answered
        // (a stalled helper answers neither within the calls' timeouts).
        int asked = 0;
        QElapsedTimer total;
        total.start();
        // One call cannot finish before Release(), so the loop waits for the others only: 2 of 3,
        // or 7 of 8. The time limit ends it if the helper stalls.
        while (answered() < count - 1 && total.elapsed() < 60000) {
            const QDBusMessage reply = other.call(store, QDBus::Block, 10000);
            QVERIFY2(reply.type() == QDBusMessage::ReplyMessage,
                     qPrintable(reply.errorName() + QLatin1Char(' ') + reply.errorMessage()));
            ++asked;
            QCoreApplication::processEvents();
        }
        // Exactly one fewer, not at least: it also shows that the held Save was not answered
        // before polkit was.
        QCOMPARE(answered(), count - 1);
        // If the burst had been answered before the loop began, no Store() would have been sent
        // meanwhile and the test would have shown nothing about other callers.
        QVERIFY(asked > 0);
        QVERIFY(m_polkit->Release());
        QTRY_COMPARE_WITH_TIMEOUT(answered(), count, 60000);
        QList<int> results;
        for (QDBusPendingCall &c : calls) {
            const QDBusMessage reply = QDBusPendingReply<>(c).reply();
            QCOMPARE(reply.type(), QDBusMessage::ReplyMessage);
            results << reply.arguments().value(0).toInt();
        }
        // The order of the results is left open, only their number counts: for 8 calls, one gets
        // polkit's refusal and seven get Busy.
        QCOMPARE(results.count(int(Result::NotAuthorized)), 1);
        QCOMPARE(results.count(int(Result::Busy)), count - 1);
        // The calls answered Busy were turned away without a question to polkit, so a burst cannot
        // bring up one password prompt after another.
        QCOMPARE(m_polkit->Calls().size(), 1);
    }
    QCOMPARE(m_store->Dump(), before);
    // Answered, the sender may save again.
    QVERIFY(m_polkit->SetDelay(0));
    QVERIFY(m_polkit->SetAnswer(QStringLiteral("grant")));
    QCOMPARE(save(SettingsSeed::Document(3)).result, int(Result::Saved));
}

// Store() and refused Saves, asked without end, do not keep the helper from ending.
void tst_velconfigHelper::onlyAnAuthorizedSaveKeepsItRunning()
{
    m_polkit.reset();
    m_polkit = std::make_unique<clsFakePolkit>();
    // An idle time of 500 ms, far longer than the pauses between the calls in the loop. If those
    // calls counted as activity, the helper would never become idle.
    QVERIFY2(m_polkit->Start(true, 500), qPrintable(m_polkit->Error()));
    QVERIFY(m_polkit->SetAnswer(QStringLiteral("refuse")));
    const QString name = QStringLiteral("helper-test-keeper");
    bool bEnded = false;
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), name);
        QDBusMessage store =
            QDBusMessage::createMethodCall(PrivilegedSave::kBusName, PrivilegedSave::kObjectPath,
                                           PrivilegedSave::kInterface, QStringLiteral("Store"));
        QCOMPARE(bus.call(store, QDBus::Block, 10000).type(), QDBusMessage::ReplyMessage);
        store.setAutoStartService(false); // from now on, only the helper that runs
        QDBusMessage refused =
            QDBusMessage::createMethodCall(PrivilegedSave::kBusName, PrivilegedSave::kObjectPath,
                                           PrivilegedSave::kInterface, PrivilegedSave::kSaveMethod);
        // Arguments of the right types, so that the call gets as far as polkit and is refused
        // there, not for its signature. The content does not matter, since a refused caller's
        // document is not judged.
        refused << QByteArray("not authorized anyway") << qint64(-1);
        // Needed on this message too: otherwise a refused Save sent after the helper ended would
        // start a new one, and the end would be missed.
        refused.setAutoStartService(false);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; !bEnded && timer.elapsed() < 10000; ++i) {
            // Even passes ask for Store(), odd ones send the refused Save, so neither kind can
            // keep the helper alive unnoticed.
            const QDBusMessage reply = bus.call(i % 2 ? refused : store, QDBus::Block, 10000);
            // A call that meets the helper ending may fail otherwise; then it is gone.
            bEnded = reply.type() == QDBusMessage::ErrorMessage && !helperOnBus();
            if (!bEnded)
                QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorName()));
        }
    }
    QDBusConnection::disconnectFromBus(name);
    QVERIFY2(bEnded, "still running after 10 s of calls with an idle time of 0.5 s");
}

// An administrator replaces the store file while the helper runs: the next save writes the
// new file, as the helper opens the store for each save.
void tst_velconfigHelper::savesToAStoreFileReplacedMeanwhile()
{
    QCOMPARE(save(SettingsSeed::Document(3)).result, int(Result::Saved));
    // The helper has to be running across the replacement; a helper started only afterwards would
    // open the new file in any case.
    QVERIFY(helperOnBus());
    // In the store's own directory, so that the rename stays within one file system and puts the
    // new file in place in a single step.
    const QString replacement = m_store->dirPath() + QStringLiteral("/replacement.db");
    QVERIFY(QFile::copy(m_store->path(), replacement));
    // The C function replaces an existing target, which QFile::rename() refuses to do.
    QCOMPARE(::rename(QFile::encodeName(replacement).constData(),
                      QFile::encodeName(m_store->path()).constData()),
             0);
    // An open file stays the old one after a rename. The test's own store is therefore opened
    // again, or the dump below would read the file that was replaced.
    clsSqliteStore::Instance().Reopen();
    // Priority 0 differs from the 3 that the copy brought along, so finding it shows that the save
    // reached the new file.
    const Answer answer = save(SettingsSeed::Document(0));
    QCOMPARE(answer.message, QStringLiteral("The settings were saved."));
    QCOMPARE(answer.result, int(Result::Saved));
    QVERIFY(m_store->Dump().contains(QStringLiteral("\"Priority\"=dword:00000000")));
}

// Its bus ends (the daemon restarted): nobody can reach the helper any more, however long its
// idle time.
void tst_velconfigHelper::endsWithItsBus()
{
    m_polkit.reset();
    m_polkit = std::make_unique<clsFakePolkit>();
    // Ten minutes of idle time, so an end within the ten seconds waited for below can only come
    // from the loss of the bus.
    QVERIFY2(m_polkit->Start(true, 600000), qPrintable(m_polkit->Error()));
    const QString name = QStringLiteral("helper-test-pid");
    uint pid = 0;
    {
        QDBusConnection bus =
            QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), name);
        const QDBusMessage store =
            QDBusMessage::createMethodCall(PrivilegedSave::kBusName, PrivilegedSave::kObjectPath,
                                           PrivilegedSave::kInterface, QStringLiteral("Store"));
        QCOMPARE(bus.call(store, QDBus::Block, 10000).type(), QDBusMessage::ReplyMessage);
        // Asked of the bus daemon while the helper owns its name. The pid has to be known
        // beforehand, because after the bus is gone nobody can be asked for it.
        pid = bus.interface()->servicePid(PrivilegedSave::kBusName).value();
    }
    QDBusConnection::disconnectFromBus(name);
    QVERIFY(pid > 0);
    const auto running = [pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // No entry under /proc any more: the process has ended and was reaped.
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        // The program name stands in parentheses and may itself hold blanks or a ")", so the
        // search starts from the end of the line. The state letter follows two places on: in "123
        // (a) S 1" the ")" is at index 6 and the "S" at 8.
        const qsizetype after = line.lastIndexOf(')');
        return after < 0 || line.mid(after + 2, 1) != "Z"; // a zombie has ended
    };
    // Proves that the check can see the living helper; otherwise a wrong pid would pass the wait
    // below at once.
    QVERIFY(running());
    m_polkit.reset(); // the bus with it
    QTRY_VERIFY_WITH_TIMEOUT(!running(), 10000);
}

// Sets up a QCoreApplication without any GUI, so the test needs no display. The moc file is
// included after it because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_velconfigHelper)
#include "tst_velconfigHelper.moc"
