/*
 * Checks how a provider object moves between registry text and its members, and what the user sees
 * when that fails. The store tests load text into a TempStore, install the scripted UI, build an
 * object with discovered() and call ReadInfo. Some then edit members and call WriteInfo, and look
 * at the result through Stored or Dump. The store has to be loaded before ReadInfo, since that is
 * where the values come from. Message boxes are collected in one m_ui shared by the whole class.
 */
#include <QTest>

#include "ModelTestStore.h"
#include "TempStore.h"
#include "clsScriptedUiServices.h"
#include "clsVelProvider.h"

// Lets Variant serve as a column type in QTest::addColumn and QFETCH. The macro has to stand at
// global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Variant)

using namespace ModelTestStore;

namespace {

const QString kCLSID = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
// Built from kCLSID during static initialisation, so it must stay below it: within one source
// file, globals are initialised in order of definition.
const QString kProviderKey = QStringLiteral("CLSID\\") + kCLSID + QStringLiteral("\\Vel Provider");

// The discovered identity, as the engine sets it before ReadInfo.
std::shared_ptr<clsVelProvider> discovered(const QString &name = QStringLiteral("Sample"))
{
    auto prov = std::make_shared<clsVelProvider>();
    prov->m_strCLSID = kCLSID;
    prov->m_strProvider = name;
    return prov;
}

} // namespace

class tst_clsVelProvider : public QObject
{
    Q_OBJECT

private:
    clsScriptedUiServices m_ui;

private slots:
    // Qt Test calls init before each test function and again before each data row. Without the
    // clearing, a box from an earlier row would break the checks that expect exactly one box or
    // none.
    void init() { m_ui.Clear(); }

    void readsEveryValue()
    {
        TempStore store;
        // RunAsLocal is added by hand because ValidValues leaves it out;
        // missingRunAsLocalIsValidAndWrittenBack relies on that absence.
        QVERIFY(store.Load(ProviderReg(kCLSID, ValidValues() + "\"RunAsLocal\"=dword:00000001\n")));
        UiServicesScope scope(&m_ui);
        auto prov = discovered();
        QVERIFY(prov->ReadInfo());
        QCOMPARE(prov->m_strProvider, QStringLiteral("Sample"));
        // Enabled and BindCmds are stored as the opposite of what Cleanup sets, so a read that
        // only reset the members would fail here.
        QVERIFY(!prov->m_bEnabled);
        QVERIFY(prov->m_bWritable);
        QVERIFY(prov->m_bBindCmds);
        QVERIFY(!prov->m_bBindExec);
        QVERIFY(prov->m_bRunAsLocal);
        QCOMPARE(prov->m_lLocaleID, 0x411);
        QCOMPARE(prov->m_strParameter, QStringLiteral("p=1"));
        QCOMPARE(prov->m_strPMXFile, QStringLiteral("/srv/model.pmx"));
        // The path comes from the default value of the InprocServer32 key, not from the provider
        // key that holds the other settings.
        QCOMPARE(prov->m_strPath, QStringLiteral("/opt/sample/libsample.so"));
        QVERIFY(m_ui.boxes.isEmpty());
    }

    void missingRunAsLocalIsValidAndWrittenBack()
    {
        TempStore store;
        QVERIFY(store.Load(ProviderReg(kCLSID, ValidValues() + "\"Other\"=\"keep\"\n")));
        UiServicesScope scope(&m_ui);
        auto prov = discovered();
        QVERIFY(prov->ReadInfo());
        QVERIFY(!prov->m_bRunAsLocal);
        // Taken after ReadInfo, so the later comparison shows only what WriteInfo changed.
        const QString before = store.Dump();

        QVERIFY(prov->WriteInfo());
        quint32 type = REG_NONE;
        QCOMPARE(Stored(kProviderKey, "RunAsLocal", &type), Variant(qint32(0)));
        QCOMPARE(type, REG_DWORD);
        // Only the new value differs: the name, the unlisted value, the registration keys stay.
        QString expected = before;
        // The new value lands at the end of the key, hence directly after "Other". Comparing whole
        // dumps also proves that the values read and written back unedited keep their exact form,
        // such as Writable staying dword:ffffffff.
        expected.replace(QStringLiteral("\"Other\"=\"keep\"\n"),
                         QStringLiteral("\"Other\"=\"keep\"\n\"RunAsLocal\"=dword:00000000\n"));
        QCOMPARE(store.Dump(), expected);
        QCOMPARE(ValueNames(kProviderKey),
                 (QStringList{"", "Enabled", "Writable", "BindCmds", "BindExec", "LocaleID",
                              "Parameter", "PMXFile", "Other", "RunAsLocal"}));
    }

    void writesTheEditedValues()
    {
        TempStore store;
        QVERIFY(store.Load(ProviderReg(kCLSID, ValidValues())));
        UiServicesScope scope(&m_ui);
        auto prov = discovered();
        QVERIFY(prov->ReadInfo());
        prov->m_bEnabled = true;
        prov->m_bBindCmds = false;
        prov->m_bRunAsLocal = true;
        prov->m_lLocaleID = 1033;
        // A null string must be stored as an empty text value; the value itself stays in the key,
        // as ReadInfo would otherwise report it missing.
        prov->m_strParameter = QString();
        prov->m_strPMXFile = QStringLiteral("/srv/other.pmx");
        // Identity members are never written.
        prov->m_strProvider = QStringLiteral("Renamed");
        prov->m_strPath = QStringLiteral("/elsewhere.so");
        QVERIFY(prov->WriteInfo());

        // True is written as -1, which is dword:ffffffff, and false as 0. Code that compares a
        // stored flag with 1 would miss it.
        QCOMPARE(Stored(kProviderKey, "Enabled"), Variant(qint32(-1)));
        QCOMPARE(Stored(kProviderKey, "BindCmds"), Variant(qint32(0)));
        QCOMPARE(Stored(kProviderKey, "RunAsLocal"), Variant(qint32(-1)));
        QCOMPARE(Stored(kProviderKey, "LocaleID"), Variant(qint32(1033)));
        QCOMPARE(Stored(kProviderKey, "Parameter"), Variant(QString()));
        QCOMPARE(Stored(kProviderKey, "PMXFile"), Variant(QStringLiteral("/srv/other.pmx")));
        QCOMPARE(Stored(kProviderKey, ""), Variant(QStringLiteral("Sample")));
        QCOMPARE(Stored("CLSID\\" + kCLSID + "\\InprocServer32", ""),
                 Variant(QStringLiteral("/opt/sample/libsample.so")));
    }

    void storedFormReadsAndWritesBack_data()
    {
        QTest::addColumn<QString>("stored"); // the line in place of the usual one
        QTest::addColumn<QString>("member");
        QTest::addColumn<Variant>("read");    // the member after reading
        QTest::addColumn<Variant>("written"); // the value after writing it back
        QTest::newRow("Enabled 1 reads true, writes -1")
            << "\"Enabled\"=dword:00000001"
            << "m_bEnabled" << Variant(true) << Variant(qint32(-1));
        QTest::newRow("Enabled text 1 reads true")
            << "\"Enabled\"=\"1\""
            << "m_bEnabled" << Variant(true) << Variant(qint32(-1));
        QTest::newRow("LocaleID text 1041 reads 1041, writes a number")
            << "\"LocaleID\"=\"1041\""
            << "m_lLocaleID" << Variant(qint32(1041)) << Variant(qint32(1041));
        // 1040.5 lies halfway between 1040 and 1041 and goes to the even 1040; rounding halves up
        // would give 1041.
        QTest::newRow("LocaleID text rounds half to even")
            << "\"LocaleID\"=\"1040.5\""
            << "m_lLocaleID" << Variant(qint32(1040)) << Variant(qint32(1040));
    }
    void storedFormReadsAndWritesBack()
    {
        QFETCH(QString, stored);
        QFETCH(QString, member);
        QFETCH(Variant, read);
        QFETCH(Variant, written);
        // Splitting at the quotes gives an empty field 0 and the value name as field 1:
        // "LocaleID"="1041" yields LocaleID.
        const QString valueName = stored.section(u'"', 1, 1);
        QStringList lines = ValidValues().split(u'\n', Qt::SkipEmptyParts);
        // Swaps one line and leaves the other required values in place, so that ReadInfo can
        // succeed.
        for (QString &line : lines)
            if (line.startsWith('"' + valueName + "\"="))
                line = stored;
        TempStore store;
        QVERIFY(store.Load(ProviderReg(kCLSID, lines.join(u'\n'))));
        UiServicesScope scope(&m_ui);
        auto prov = discovered();
        QVERIFY(prov->ReadInfo());
        Variant value;
        // Looking the member up by name lets one test body serve rows about different members.
        QVERIFY(prov->GetValue(member, value));
        QCOMPARE(value, read);
        QVERIFY(prov->WriteInfo());
        quint32 type = REG_NONE;
        QCOMPARE(Stored(kProviderKey, valueName, &type), written);
        // Text input also ends up as a number: after one read and write, "1041" is stored as
        // REG_DWORD.
        QCOMPARE(type, REG_DWORD);
    }

    void withoutServerKeyPathKeepsValue()
    {
        TempStore store;
        QVERIFY(store.Load(ProviderReg(kCLSID, ValidValues(), "Sample.Provider", QString())));
        UiServicesScope scope(&m_ui);
        auto prov = discovered();
        QVERIFY(prov->ReadInfo());
        QCOMPARE(prov->m_strPath, QString());
        // A planted path tells "left alone" from "cleared", which the empty path of the first read
        // cannot. A missing server key is no error either: ReadInfo still succeeds without a box.
        prov->m_strPath = QStringLiteral("/earlier.so");
        QVERIFY(prov->ReadInfo());
        QCOMPARE(prov->m_strPath, QStringLiteral("/earlier.so"));
        QVERIFY(m_ui.boxes.isEmpty());
    }

    void serverPathIsExpanded()
    {
        TempStore store;
        // Loaded without a server path because the key is created below with the type
        // REG_EXPAND_SZ.
        QVERIFY(store.Load(ProviderReg(kCLSID, ValidValues(), "Sample.Provider", QString())));
        {
            clsRegKey cReg;
            QCOMPARE(cReg.CreateKey(HKEY_CLASSES_ROOT, "CLSID\\" + kCLSID + "\\InprocServer32"), 0);
            QCOMPARE(cReg.SetValueRaw(REG_EXPAND_SZ, "%VEL_TEST_ROOT%/lib.so", QString()), 0);
        }
        qputenv("VEL_TEST_ROOT", "/opt/vel");
        UiServicesScope scope(&m_ui);
        auto prov = discovered();
        QVERIFY(prov->ReadInfo());
        // Expansion happened during ReadInfo, so the member already holds the final text and no
        // longer depends on the variable.
        qunsetenv("VEL_TEST_ROOT");
        QCOMPARE(prov->m_strPath, QStringLiteral("/opt/vel/lib.so"));
    }

    void missingRequiredValueIsReported_data()
    {
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("text");
        // RunAsLocal is absent from this list because it is the optional value.
        const QStringList names = {"Enabled",  "Writable",  "BindCmds", "BindExec",
                                   "LocaleID", "Parameter", "PMXFile"};
        for (const QString &name : names)
            QTest::newRow(qPrintable("no " + name))
                << name
                << QStringLiteral("The %1 of the key 'Sample' was not found. This Provider is "
                                  "invalid.")
                       .arg(name);
        // An empty name stands for the key's default value, which the message calls Provider. The
        // quoted key name is empty too, as it comes from that same value.
        QTest::newRow("no default value")
            << QString() << "The Provider of the key '' was not found. This Provider is invalid.";
    }
    void missingRequiredValueIsReported()
    {
        QFETCH(QString, missing);
        QFETCH(QString, text);
        QStringList lines = ValidValues().split(u'\n', Qt::SkipEmptyParts);
        // Registry text writes the default value as @= and the others as a quoted name.
        const QString prefix = missing.isEmpty() ? QStringLiteral("@=") : '"' + missing + "\"=";
        lines.erase(std::remove_if(lines.begin(), lines.end(),
                                   [&](const QString &l) { return l.startsWith(prefix); }),
                    lines.end());
        TempStore store;
        QVERIFY(store.Load(ProviderReg(kCLSID, lines.join(u'\n'))));
        UiServicesScope scope(&m_ui);
        // Discovery read the name from the same default value: empty when it is missing.
        auto prov = discovered(missing.isEmpty() ? QString() : QStringLiteral("Sample"));
        QVERIFY(!prov->ReadInfo());
        QCOMPARE(m_ui.boxes.size(), 1);
        const clsScriptedUiServices::Box &box = m_ui.boxes.first();
        QCOMPARE(box.text, text);
        QCOMPARE(box.buttons, MsgButtons::OK);
        QCOMPARE(box.icon, MsgIcon::Exclamation);
        QCOMPARE(box.defaultButton, MsgDefault::First);
        QCOMPARE(box.title, QStringLiteral("VelConfig"));
    }

    // ReadInfo takes the values in order and stops at the first missing one. Enabled and LocaleID
    // come before Parameter and keep what was read; PMXFile comes after it and is never reached.
    void valuesBeforeTheMissingOneAreRead()
    {
        TempStore store;
        QString values = ValidValues();
        values.remove("\"Parameter\"=\"p=1\"\n");
        QVERIFY(store.Load(ProviderReg(kCLSID, values)));
        UiServicesScope scope(&m_ui);
        auto prov = discovered();
        QVERIFY(!prov->ReadInfo());
        QCOMPARE(prov->m_lLocaleID, 0x411);
        QVERIFY(!prov->m_bEnabled);
        QVERIFY(prov->m_strPMXFile.isEmpty());
    }

    // hex(b) marks a REG_QWORD. The value exists, but its type is not accepted, so the user gets
    // the same message as for an absent one.
    void unreadableTypeCountsAsMissing()
    {
        TempStore store;
        QString values = ValidValues();
        values.replace("\"Writable\"=dword:ffffffff",
                       "\"Writable\"=hex(b):01,00,00,00,00,00,00,00");
        QVERIFY(store.Load(ProviderReg(kCLSID, values)));
        UiServicesScope scope(&m_ui);
        QVERIFY(!discovered()->ReadInfo());
        QCOMPARE(m_ui.Texts(),
                 QStringList{"The Writable of the key 'Sample' was not found. This Provider is "
                             "invalid."});
    }

    // Here the CLSID key exists without its provider subkey. That gives a plain false from all
    // three calls, whereas a missing value inside an existing key also raises a box.
    void missingKeyFailsWithoutMessage()
    {
        TempStore store;
        QVERIFY(store.Load("[HKEY_CLASSES_ROOT\\CLSID\\" + kCLSID + "]\n"));
        UiServicesScope scope(&m_ui);
        auto prov = discovered();
        QVERIFY(!prov->ReadInfo());
        QVERIFY(!prov->WriteInfo());
        QVERIFY(!prov->Initialize());
        QVERIFY(m_ui.boxes.isEmpty());
        // Writing never creates the key.
        QCOMPARE(Stored(kProviderKey, "Enabled"), Variant());
    }

    // Text that is no number throws instead of returning false. Unlike the missing-value case, the
    // values read before the error are dropped: Enabled is stored as false but ends up true.
    void conversionErrorRaisesWithItsPlace()
    {
        TempStore store;
        QString values = ValidValues();
        values.replace("\"LocaleID\"=dword:00000411", "\"LocaleID\"=\"abc\"");
        QVERIFY(store.Load(ProviderReg(kCLSID, values)));
        UiServicesScope scope(&m_ui);
        auto prov = discovered();
        // Planted so that the empty Parameter at the end proves a reset and not just an untouched
        // member.
        prov->m_strParameter = QStringLiteral("old");
        try {
            prov->ReadInfo();
            QFAIL("no error raised");
        } catch (const VelError &e) {
            QCOMPARE(e.Description(), "The value \"LocaleID\" of the key \"" + kProviderKey +
                                          "\" cannot be read as a number: Type mismatch");
        }
        // Left at its defaults, not half read.
        QVERIFY(prov->m_bEnabled);
        QVERIFY(!prov->m_bBindCmds);
        QVERIFY(prov->m_strParameter.isEmpty());
    }

    void cleanupResetsOnlyTheEditableDefaults()
    {
        clsVelProvider prov;
        prov.m_strProgID = "p";
        prov.m_strCLSID = "c";
        prov.m_strProvider = "n";
        prov.m_strPath = "/x";
        prov.m_bEnabled = false;
        prov.m_bWritable = false;
        // Each member that Cleanup resets first gets a value different from its default, so a
        // skipped reset shows up.
        prov.m_bBindCmds = prov.m_bBindExec = prov.m_bRunAsLocal = true;
        prov.m_lLocaleID = 1041;
        prov.m_strParameter = "q";
        prov.m_strPMXFile = "/m.pmx";
        prov.Cleanup();
        QVERIFY(prov.m_bEnabled);
        QVERIFY(prov.m_bWritable);
        QVERIFY(!prov.m_bBindCmds);
        QVERIFY(!prov.m_bBindExec);
        QVERIFY(!prov.m_bRunAsLocal);
        QVERIFY(prov.m_strParameter.isEmpty());
        // LocaleID and PMXFile survive Cleanup although WriteInfo stores them, so a reused object
        // carries them over until a read replaces them.
        QCOMPARE(prov.m_lLocaleID, 1041);
        QCOMPARE(prov.m_strPMXFile, QStringLiteral("/m.pmx"));
        QCOMPARE(prov.m_strProgID, QStringLiteral("p"));
        QCOMPARE(prov.m_strCLSID, QStringLiteral("c"));
        QCOMPARE(prov.m_strProvider, QStringLiteral("n"));
        QCOMPARE(prov.m_strPath, QStringLiteral("/x"));
    }
};

// Runs the tests on a QCoreApplication, with no display needed. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(tst_clsVelProvider)
#include "tst_clsVelProvider.moc"
