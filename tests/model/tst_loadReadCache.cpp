// Where the values a read view keeps could lie: another process's write between two loads, a
// write of this process inside a view, and a malformed value, which must fail the load with the
// same message at the same point as when every value was read on its own.
#include <QProcess>
#include <QTest>

#include "ModelTestStore.h"
#include "TempStore.h"
#include "VelError.h"
#include "clsRegKey.h"
#include "clsScriptedUiServices.h"
#include "clsStoreReadUnit.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"

using namespace ModelTestStore;

namespace {

// The malformed-value rows depend on this provider being loaded before kSecond: its box must
// already be on record when the LocaleID of kSecond fails. Swapping the two ids would change the
// expected boxes.
const QString kFirst = QStringLiteral("{AAAA0000-0000-0000-0000-000000000001}");
const QString kSecond = QStringLiteral("{BBBB0000-0000-0000-0000-000000000002}");
// Tests reach this key through kOptionKey, so both must name the same key. LogTxtFile is the value
// that most reads here compare with, and Priority is a dword so that a row can replace it by text
// that is no number.
const QString kOptionReg =
    QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option]\n"
                   "\"Priority\"=dword:00000001\n"
                   "\"LogType\"=dword:00000004\n"
                   "\"LogTxtFile\"=\"/var/log/vel.log\"\n");

// The result has no root in front: setFromOutside adds HKEY_CLASSES_ROOT itself, and an error
// message names the key without it.
QString providerKey(const QString &clsid)
{
    return QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\VEL Provider");
}

// velreg, another process, sets one value in the store.
void setFromOutside(const QString &store, const QString &key, const QString &name,
                    const QString &type, const QString &data)
{
    // The write has to come from a separate process: a write through this process's own store
    // object would go through the code that keeps the values and could not show that a stale one
    // is dropped.
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child finds the store through this variable. It is added to a copy of the environment,
    // so the test process itself stays as it was.
    env.insert(QStringLiteral("VELCONFIG_STORE"), store);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELREG_PATH),
            {QStringLiteral("set"), QStringLiteral("HKEY_CLASSES_ROOT\\") + key, name, type, data});
    // There is no time limit, so the write has ended before the caller reads again and a slow
    // machine cannot turn the order round.
    QVERIFY(p.waitForFinished(-1));
    // Both parts are needed: the exit code means something only after a normal exit. On failure
    // the text that velreg wrote to its error stream becomes the test's message.
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
             p.readAllStandardError().constData());
}

// Walks the engine's items and picks the provider by its class id, compared with case. The result
// is null when no item matches, so callers check it before they use a member.
std::shared_ptr<clsVelProvider> provider(const clsVelEngine &engine, const QString &clsid)
{
    QList<ObjectRef> items;
    engine.m_mapItem->Items(items);
    for (const ObjectRef &item : std::as_const(items)) {
        // An item of another type casts to null and is passed over.
        auto prov = std::dynamic_pointer_cast<clsVelProvider>(item);
        if (prov && prov->m_strCLSID == clsid)
            return prov;
    }
    return {};
}

// Opens a key object of its own on each call, so no state of an earlier handle can answer for the
// store. A key that does not open and a value that is not there both give "<missing>", which lets
// the rows for a deleted value and a deleted key expect the same text.
QString queried(const QString &key, const QString &name)
{
    clsRegKey reg;
    QByteArray data;
    quint32 type = REG_NONE;
    if (reg.OpenReg(HKEY_CLASSES_ROOT, key, KEY_READ) != 0 ||
        reg.QueryValueRaw(type, data, name) != 0)
        return QStringLiteral("<missing>");
    return QString::fromUtf8(data);
}

} // namespace

class tst_loadReadCache : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests of the class and emptied by init before each row. Without that, the
    // boxes of one row would be counted in the next.
    clsScriptedUiServices m_ui;

private slots:
    void init() { m_ui.Clear(); }

    // The first four columns are the arguments of setFromOutside, and an empty name means the
    // default value of the key. The member column names the field in which the second load must
    // show the new data. The rows reach different keys, since each key's values could be held
    // apart from the others.
    void anotherProcessWriteBetweenLoadsIsSeen_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("member");
        QTest::addColumn<QString>("expected");
        QTest::newRow("provider's default value (read by discovery)") << providerKey(kFirst) << ""
                                                                      << "sz"
                                                                      << "Renamed"
                                                                      << "m_strProvider"
                                                                      << "Renamed";
        QTest::newRow("provider's Parameter") << providerKey(kFirst) << "Parameter"
                                              << "sz"
                                              << "q=2"
                                              << "m_strParameter"
                                              << "q=2";
        QTest::newRow("provider's server path") << "CLSID\\" + kFirst + "\\InprocServer32"
                                                << ""
                                                << "sz"
                                                << "/opt/new.so"
                                                << "m_strPath"
                                                << "/opt/new.so";
        QTest::newRow("provider's ProgID") << "CLSID\\" + kFirst + "\\VersionIndependentProgID"
                                           << ""
                                           << "sz"
                                           << "New.Prog"
                                           << "m_strProgID"
                                           << "New.Prog";
        QTest::newRow("engine option") << kOptionKey << "LogTxtFile"
                                       << "sz"
                                       << "/tmp/other.log"
                                       << "m_strLogTxtFile"
                                       << "/tmp/other.log";
    }
    // Loads the same engine twice with a foreign write between the loads. The second load must not
    // reuse anything that the first one read, although store and engine objects are the same.
    void anotherProcessWriteBetweenLoadsIsSeen()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, data);
        QFETCH(QString, member);
        QFETCH(QString, expected);
        TempStore store;
        QVERIFY(store.Load(kOptionReg + ProviderReg(kFirst, ValidValues("First"))));
        // Declared before the engine, so it is destroyed after it.
        UiServicesScope scope(&m_ui);
        clsVelEngine engine;
        QVERIFY(engine.ReadInfo());
        // The first load has returned by now, so this write falls between two loads and not into
        // one.
        setFromOutside(store.path(), key, name, type, data);
        QVERIFY(engine.ReadInfo());
        const auto prov = provider(engine, kFirst);
        QVERIFY(prov);
        // The last branch takes each name not listed before it as m_strProgID, so a new row for
        // another member needs its own branch here.
        const QString got = member == u"m_strLogTxtFile"  ? engine.m_strLogTxtFile
                            : member == u"m_strProvider"  ? prov->m_strProvider
                            : member == u"m_strParameter" ? prov->m_strParameter
                            : member == u"m_strPath"      ? prov->m_strPath
                                                          : prov->m_strProgID;
        QCOMPARE(got, expected);
        QVERIFY(m_ui.boxes.isEmpty());
    }

    // The test creates no clsStoreReadUnit, so each QueryValue stands alone. The same open key is
    // asked twice, which shows that the handle does not keep the first answer either.
    void anotherProcessWriteBetweenReadsOutsideAViewIsSeen()
    {
        TempStore store;
        QVERIFY(store.Load(kOptionReg));
        clsRegKey reg;
        QCOMPARE(reg.OpenReg(HKEY_CLASSES_ROOT, kOptionKey, KEY_READ), 0);
        Variant value;
        QCOMPARE(reg.QueryValue(value, QStringLiteral("LogTxtFile")), 0);
        QCOMPARE(value.toString(), QStringLiteral("/var/log/vel.log"));
        setFromOutside(store.path(), kOptionKey, QStringLiteral("LogTxtFile"), QStringLiteral("sz"),
                       QStringLiteral("/tmp/other.log"));
        QCOMPARE(reg.QueryValue(value, QStringLiteral("LogTxtFile")), 0);
        QCOMPARE(value.toString(), QStringLiteral("/tmp/other.log"));
    }

    // The write column picks a branch of the test, and expected is what LogTxtFile holds
    // afterwards, whatever the branch wrote.
    void writeInsideTheProcessIsSeenByTheNextRead_data()
    {
        QTest::addColumn<QString>("write");
        QTest::addColumn<QString>("expected");
        QTest::newRow("set value") << "set"
                                   << "/tmp/new.log";
        // This row adds a value of another name, so LogTxtFile must come back unchanged.
        QTest::newRow("new value name") << "add"
                                        << "/var/log/vel.log";
        QTest::newRow("delete value") << "delete value"
                                      << "<missing>";
        QTest::newRow("delete key") << "delete tree"
                                    << "<missing>";
        QTest::newRow("write in a transaction") << "transaction"
                                                << "/tmp/unit.log";
    }
    // Reads inside an open view, writes through the store of the same process, then reads again
    // with the view still open. The final read must show the write and not what the view had kept.
    void writeInsideTheProcessIsSeenByTheNextRead()
    {
        QFETCH(QString, write);
        QFETCH(QString, expected);
        TempStore store;
        QVERIFY(store.Load(kOptionReg));
        // Lives until the end of the function, so each write below happens inside this view.
        clsStoreReadUnit snapshot;
        QCOMPARE(snapshot.Result(), 0);
        // Read once inside the view, so the key's values are held.
        QCOMPARE(queried(kOptionKey, QStringLiteral("LogTxtFile")),
                 QStringLiteral("/var/log/vel.log"));
        // The absence of a name is asked for as well, so that the "add" row proves a remembered
        // "not there" gives way to the new value.
        QCOMPARE(queried(kOptionKey, QStringLiteral("Added")), QStringLiteral("<missing>"));
        clsRegKey reg;
        QCOMPARE(reg.OpenReg(HKEY_CLASSES_ROOT, kOptionKey, KEY_ALL_ACCESS), 0);
        clsSqliteStore &s = clsSqliteStore::Instance();
        if (write == u"set") {
            QCOMPARE(reg.SetValue(Variant("/tmp/new.log"), QStringLiteral("LogTxtFile")), 0);
        } else if (write == u"add") {
            QCOMPARE(reg.SetValue(Variant("here"), QStringLiteral("Added")), 0);
            // The value was written as "Added" and is asked for as "added": names match without
            // regard to case, also just after a write.
            QCOMPARE(queried(kOptionKey, QStringLiteral("added")), QStringLiteral("here"));
        } else if (write == u"delete value") {
            QCOMPARE(reg.DeleteValue(QStringLiteral("LogTxtFile")), 0);
        } else if (write == u"delete tree") {
            // The handle is closed before its key is deleted, and no later step uses it.
            reg.CloseReg();
            QCOMPARE(s.DeleteTree(HKEY_CLASSES_ROOT, kOptionKey), 0);
        } else {
            QCOMPARE(s.BeginTransaction(), 0);
            QCOMPARE(reg.SetValue(Variant("/tmp/unit.log"), QStringLiteral("LogTxtFile")), 0);
            // Read before the commit: a transaction's own write is visible to the process while it
            // is still open.
            QCOMPARE(queried(kOptionKey, QStringLiteral("LogTxtFile")),
                     QStringLiteral("/tmp/unit.log"));
            QCOMPARE(s.CommitTransaction(), 0);
        }
        QCOMPARE(queried(kOptionKey, QStringLiteral("LogTxtFile")), expected);
        // A new view after the write reads the store again, too.
        clsStoreReadUnit again;
        // The first view is still alive here, so the second one is opened while the first still
        // holds values.
        QCOMPARE(queried(kOptionKey, QStringLiteral("LogTxtFile")), expected);
    }

    // The boxes column lists the messages that must have been shown before the load failed. It
    // fixes the point of the failure, while message fixes its cause.
    void malformedValueFailsTheLoadAtTheSamePoint_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("boxes");
        // The test takes Enabled out of the first provider, and this is the box that its load then
        // shows.
        const QString firstBox =
            "The Enabled of the key 'First' was not found. This Provider is invalid.";
        // Discovery reads every default value before any provider reads the rest: the first
        // provider's missing value is never reported.
        QTest::newRow("default value, raised by discovery")
            << providerKey(kSecond) << ""
            << "binary"
            << "01,02"
            << "The value \"\" of the key \"CLSID\\" + kSecond +
                   "\\VEL Provider\" cannot be read as text"
            << QStringList{};
        // The key is spelled "Vel Provider" here and "VEL Provider" in the row above. The test
        // compares the start of the description with case, so the spelling also tells which of the
        // two readers raised the error.
        QTest::newRow("LocaleID, raised by the provider after the first one's box")
            << providerKey(kSecond) << "LocaleID"
            << "sz"
            << "x1041"
            << "The value \"LocaleID\" of the key \"CLSID\\" + kSecond +
                   "\\Vel Provider\" cannot be read as a number"
            << QStringList{firstBox};
        QTest::newRow("engine option, raised before discovery")
            << kOptionKey << "Priority"
            << "sz"
            << "abc"
            << "The value \"Priority\" of the key \"" + kOptionKey + "\" cannot be read as a number"
            << QStringList{};
    }
    void malformedValueFailsTheLoadAtTheSamePoint()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, data);
        QFETCH(QString, message);
        QFETCH(QStringList, boxes);
        QString firstValues = ValidValues("First");
        // remove does nothing if the line is not found exactly so. The provider count of 1 checked
        // below would then be 2 and end the test.
        firstValues.remove(QStringLiteral("\"Enabled\"=dword:00000000\n"));
        TempStore store;
        QVERIFY(store.Load(kOptionReg + ProviderReg(kFirst, firstValues) +
                           ProviderReg(kSecond, ValidValues("Second"))));
        UiServicesScope scope(&m_ui);
        clsVelEngine engine;
        // A load that succeeds first: nothing of it may stand in for the malformed value.
        QVERIFY(engine.ReadInfo());
        // Of the two providers the first lacks Enabled and is not counted.
        QCOMPARE(engine.m_lProvCount, 1);
        // The load above has already shown the first provider's box. If it stayed, the LocaleID
        // row would find that box twice.
        m_ui.Clear();
        setFromOutside(store.path(), key, name, type, data);
        try {
            engine.ReadInfo();
            QFAIL("no error raised");
        } catch (const VelError &e) {
            // Only the start is compared, so the description may go on after the expected text.
            QVERIFY2(e.Description().startsWith(message), qPrintable(e.Description()));
        }
        QCOMPARE(m_ui.Texts(), boxes);
        // A failed load leaves no providers behind, not even the one that the earlier load had
        // counted.
        QCOMPARE(engine.m_lProvCount, 0);
        QCOMPARE(engine.m_mapItem->Count(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_loadReadCache)
#include "tst_loadReadCache.moc"
