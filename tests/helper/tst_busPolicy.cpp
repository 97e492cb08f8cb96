// The bus policy velconfig-helper is installed with, on a private bus that denies what the
// system bus denies: only root owns the helper's name, and any user may ask it to save (polkit
// decides), but may not reach anything else of it.
#include <pwd.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "SettingsSeed.h"
#include "TempStore.h"
#include "clsFakePolkit.h"
#include "clsStoreHistory.h"

namespace {

// The system bus's default rules, the fake authority's hole for root, and our file.
QString systemPolicy()
{
    // Rule order matters: in a bus policy a later matching rule overrides an earlier one. The
    // blanket denial of method calls therefore comes before the exceptions for the bus itself, and
    // the included file comes last, so its rules can open what the defaults closed.
    return QStringLiteral(R"(  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus"
           send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
  <policy user="root">
    <allow own="org.freedesktop.PolicyKit1"/>
    <allow send_destination="org.freedesktop.PolicyKit1"/>
  </policy>
  <include>%1</include>
)")
        .arg(QStringLiteral(VEL_BUS_POLICY_FILE));
}

// What came back from one dbus-send run: how it ended, and all it printed.
struct Sent
{
    // Stays -1 when the run never finished, so a timeout can't pass for a success.
    int exitCode = -1;
    QString out;
};

// dbus-send as the account "nobody".
Sent sendAsNobody(const QString &address, const QStringList &args)
{
    QProcess process;
    // setpriv replaces itself with dbus-send, so the exit code read below is dbus-send's. Clearing
    // the groups keeps root's supplementary ones from following the call. With --print-reply,
    // dbus-send waits for the answer and fails if that answer is an error.
    process.start(QStandardPaths::findExecutable(QStringLiteral("setpriv")),
                  QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                              QStringLiteral("--clear-groups"), QStringLiteral("dbus-send"),
                              QStringLiteral("--bus=") + address, QStringLiteral("--print-reply")} +
                      args);
    Sent sent;
    // Also false when setpriv could not be started. The caller then gets an empty text, which
    // contains none of the expected answers.
    if (!process.waitForFinished(30000)) {
        process.kill();
        return sent;
    }
    sent.exitCode = process.exitCode();
    // Replies arrive on standard output and bus errors on standard error; joined, they let a test
    // search one text for either.
    sent.out =
        QString::fromLocal8Bit(process.readAllStandardOutput() + process.readAllStandardError());
    return sent;
}

} // namespace

// Each test, and each row of userRights, loads its own seeded store and starts its own bus, so no
// run sees another's changes. Everything is sent through sendAsNobody, because calls made as root
// would match the root rules instead.
class tst_busPolicy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void userRights_data();
    void userRights();
    void saveIsRecordedForItsCaller();
};

void tst_busPolicy::initTestCase()
{
    // A skip in initTestCase skips every test of the class, so the others need no check of their
    // own.
    if (::geteuid() != 0)
        QSKIP("the bus tells users apart only when the test can run as another one (root)");
    if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
        QSKIP("setpriv is needed to run as another account");
}

void tst_busPolicy::userRights_data()
{
    QTest::addColumn<QStringList>("args");
    // True when the call gets a normal reply. A refusal by polkit counts as one, since the helper
    // puts it in the text of its reply.
    QTest::addColumn<bool>("delivered");
    QTest::addColumn<QString>("answer");
    QTest::newRow("a user may ask for a save, polkit refuses")
        << QStringList{QStringLiteral("--dest=org.vel.VelConfig1"),
                       QStringLiteral("/org/vel/VelConfig1"),
                       QStringLiteral("org.vel.VelConfig1.Save"),
                       QStringLiteral("array:byte:60,120,47,62"), QStringLiteral("int64:-1")}
        << true << "Saving the settings was not authorized.";
    // This call does reach the bus, which the policy lets anyone address; what is denied is the
    // owning, so the error is the bus's own answer.
    QTest::newRow("a user may not own the helper's name")
        << QStringList{QStringLiteral("--dest=org.freedesktop.DBus"),
                       QStringLiteral("/org/freedesktop/DBus"),
                       QStringLiteral("org.freedesktop.DBus.RequestName"),
                       QStringLiteral("string:org.vel.VelConfig1"), QStringLiteral("uint32:0")}
        << false << "org.freedesktop.DBus.Error.AccessDenied";
    // Same destination and path as the Save row; only the interface differs, which shows that the
    // permission is tied to the interface and not to the helper as a whole.
    QTest::newRow("a user may not reach the helper's other interfaces")
        << QStringList{QStringLiteral("--dest=org.vel.VelConfig1"),
                       QStringLiteral("/org/vel/VelConfig1"),
                       QStringLiteral("org.freedesktop.DBus.Properties.GetAll"),
                       QStringLiteral("string:org.vel.VelConfig1")}
        << false << "org.freedesktop.DBus.Error.AccessDenied";
}

void tst_busPolicy::userRights()
{
    QFETCH(QStringList, args);
    QFETCH(bool, delivered);
    QFETCH(QString, answer);
    TempStore store;
    QVERIFY(store.Load(SettingsSeed::kStore));
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(true, 2000, systemPolicy()), qPrintable(polkit.Error()));
    // The account must reach the socket in the test's private folder.
    QVERIFY(QFile::setPermissions(polkit.Folder(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ExeGroup |
                                                       QFile::ExeOther));
    // Taken after the bus is up, so that a difference at the end can only come from the call.
    const QString before = store.Dump();
    const Sent sent = sendAsNobody(polkit.Address(), args);
    QVERIFY2(sent.out.contains(answer), qPrintable(sent.out));
    QCOMPARE(sent.exitCode == 0, delivered);
    // Tells who refused: one question to polkit means that the helper got the call, none that the
    // bus stopped it first. The Save row expects 1, the other two 0.
    QCOMPARE(polkit.Calls().size(), delivered ? 1 : 0);
    QCOMPARE(store.Dump(), before);
}

// The history names the account the bus says sent the Save, not the helper's own.
void tst_busPolicy::saveIsRecordedForItsCaller()
{
    TempStore store;
    QVERIFY(store.Load(SettingsSeed::kStore));
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(true, 2000, systemPolicy()), qPrintable(polkit.Error()));
    // Must come before the call; userRights leaves the fake's answer alone and is refused.
    QVERIFY(polkit.SetAnswer(QStringLiteral("grant")));
    QVERIFY(QFile::setPermissions(polkit.Folder(), QFile::ReadOwner | QFile::WriteOwner |
                                                       QFile::ExeOwner | QFile::ExeGroup |
                                                       QFile::ExeOther));
    QStringList bytes;
    // Plain char may be signed: without the cast a byte of 0xC3 would be written as -61 instead of
    // 195, outside the 0 to 255 of a D-Bus byte.
    for (const char c : SettingsSeed::Document(0))
        bytes << QString::number(quint8(c));
    const Sent sent = sendAsNobody(
        polkit.Address(),
        {QStringLiteral("--dest=org.vel.VelConfig1"), QStringLiteral("/org/vel/VelConfig1"),
         QStringLiteral("org.vel.VelConfig1.Save"),
         QStringLiteral("array:byte:") + bytes.join(u','), QStringLiteral("int64:-1")});
    QVERIFY2(sent.out.contains(QStringLiteral("The settings were saved.")), qPrintable(sent.out));
    // Looked up rather than written as a number, since the uid of nobody differs between systems.
    const struct passwd *nobody = ::getpwnam("nobody");
    QVERIFY(nobody);
    // The helper did the writing, not this process, so the store is reopened here before its
    // history is read.
    clsSqliteStore::Instance().Reopen();
    std::vector<clsStoreHistory::Revision> revisions;
    QCOMPARE(clsStoreHistory::Revisions(&revisions), 0);
    // The Save's revision is expected at the front, with at least one other behind it.
    QVERIFY(revisions.size() >= 2);
    QCOMPARE(revisions.front().program, QStringLiteral("velconfig-helper"));
    // Had the helper recorded its own account, this would be root's 0.
    QCOMPARE(revisions.front().uid, qint64(nobody->pw_uid));
    QCOMPARE(revisions.front().user, QStringLiteral("nobody"));
    // Rules out a revision that was recorded without changing a setting.
    QVERIFY(revisions.front().changes > 0);
}

QTEST_GUILESS_MAIN(tst_busPolicy)
#include "tst_busPolicy.moc"
