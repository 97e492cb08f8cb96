#include <QtTest>

#include "clsScriptedUiServices.h"
#include "modFileDialog.h"

namespace {

const QString xmlFilter = QStringLiteral("XML File(*.xml)|*.xml|All Files (*.*)|*.*");

// A dialog whose GetFileName raises, to show that any failure gives "".
class RaisingUiServices : public clsScriptedUiServices
{
public:
    bool GetFileName(const FileDialogRequest &, QString *) override
    {
        // The exception has to be caught inside ShowFileDialog; if it got out, the comparison in
        // failingDialogGivesEmpty would never receive a value.
        throw std::runtime_error("dialog broke");
    }
};

} // namespace

// Qt Test runs a slot once for each row of the slot with the same name plus _data. The tests build
// their own services and dialog, so no remembered name passes between rows.
class tst_modFileDialog : public QObject
{
    Q_OBJECT

private slots:
    void modes_data();
    void modes();
    void cancelGivesEmpty();
    void previousNameIsProposedAgain();
    void initialFolderKeptWhenNoneGiven();
    void failingDialogGivesEmpty();
    void startFolder_data();
    void startFolder();
};

void tst_modFileDialog::modes_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("confirmOverwrite");

    QTest::newRow("mode 0: Open") << 0 << 0 << true << false << false;
    QTest::newRow("mode 1: Save") << 1 << 0 << true << true << false;
    QTest::newRow("mode 2: Save") << 2 << 0 << true << true << false;
    QTest::newRow("Save with flag 2 asks before overwriting") << 1 << 2 << true << true << true;
    // 6 is 4 + 2, so the flag has to be tested as a bit (6 & 2 is not 0); comparing flags with 2
    // would fail this row.
    QTest::newRow("flag 2 among other bits still asks") << 2 << 6 << true << true << true;
    QTest::newRow("Open with flag 2 asks nothing") << 0 << 2 << true << false << false;
    QTest::newRow("mode 3: nothing shown") << 3 << 0 << false << false << false;
    // Covers the other side of the valid range, with flag 2 set to show that a flag alone brings
    // up no dialog.
    QTest::newRow("mode -1: nothing shown") << -1 << 2 << false << false << false;
}

void tst_modFileDialog::modes()
{
    QFETCH(int, mode);
    QFETCH(int, flags);
    QFETCH(bool, shown);
    clsScriptedUiServices services;
    // Declared after the services it points to, so it is destroyed before them.
    UiServicesScope scope(&services);
    // Differs from the earlier name, so the result tells a new choice from a remembered one. The
    // modes that show nothing leave it in the queue.
    services.fileAnswers.enqueue(QStringLiteral("/data/new.xml"));

    clsCommonDialog dlg;
    dlg.FileName = QStringLiteral("/data/earlier.xml"); // a choice made before
    const QString result = ShowFileDialog(dlg, xmlFilter, QStringLiteral("Export"), QString(), mode,
                                          flags, QStringLiteral("/opt/vel/bin/"));
    if (!shown) {
        // Nothing was chosen, so the earlier choice is no answer.
        QCOMPARE(result, QString());
        QVERIFY(services.fileRequests.isEmpty());
        QCOMPARE(dlg.FileName, QStringLiteral("/data/earlier.xml"));
        return;
    }
    QCOMPARE(result, QStringLiteral("/data/new.xml"));
    QCOMPARE(dlg.FileName, result);
    QCOMPARE(services.fileRequests.size(), 1);
    const FileDialogRequest &request = services.fileRequests.first();
    // QTEST compares with the current row's column of that name, which is why save and
    // confirmOverwrite are not fetched above.
    QTEST(request.save, "save");
    QTEST(request.confirmOverwrite, "confirmOverwrite");
    QCOMPARE(request.caption, QStringLiteral("Export"));
    QCOMPARE(request.filter, xmlFilter);
    QCOMPARE(request.initialFolder, QStringLiteral("/opt/vel/bin/"));
    // The empty name argument falls back to the dialog's own FileName. By now that holds the new
    // choice, so the request must have taken the name before the answer came.
    QCOMPARE(request.fileName, QStringLiteral("/data/earlier.xml"));
}

void tst_modFileDialog::cancelGivesEmpty()
{
    clsScriptedUiServices services;
    UiServicesScope scope(&services);
    services.fileAnswers.enqueue(QString()); // cancel
    clsCommonDialog dlg;
    dlg.FileName = QStringLiteral("/data/earlier.xml");
    QCOMPARE(ShowFileDialog(dlg, xmlFilter, QStringLiteral("Import"), QString(), 0, 0,
                            QStringLiteral("/opt/vel/bin/")),
             QString());
    // One recorded request tells a cancel from a mode that shows nothing; both return an empty
    // text.
    QCOMPARE(services.fileRequests.size(), 1);
    QCOMPARE(dlg.FileName, QStringLiteral("/data/earlier.xml"));
}

void tst_modFileDialog::previousNameIsProposedAgain()
{
    clsScriptedUiServices services;
    UiServicesScope scope(&services);
    clsCommonDialog dlg;
    services.fileAnswers << QStringLiteral("/data/first.xml") << QStringLiteral("/data/b.xml")
                         << QStringLiteral("/data/c.xml");

    QCOMPARE(ShowFileDialog(dlg, xmlFilter, QStringLiteral("Import"), QString(), 0, 0,
                            QStringLiteral("/opt/vel/bin/")),
             QStringLiteral("/data/first.xml"));
    QCOMPARE(ShowFileDialog(dlg, xmlFilter, QStringLiteral("Export"), QString(), 1, 2,
                            QStringLiteral("/opt/vel/bin/")),
             QStringLiteral("/data/b.xml"));
    // A proposed name wins over the remembered one.
    QCOMPARE(ShowFileDialog(dlg, xmlFilter, QStringLiteral("Export"), QStringLiteral("x.xml"), 1, 2,
                            QStringLiteral("/opt/vel/bin/")),
             QStringLiteral("/data/c.xml"));

    QCOMPARE(services.fileRequests.size(), 3);
    QCOMPARE(services.fileRequests.at(0).fileName, QString());
    // The first call's result comes back as the second call's proposal, although the caller passed
    // an empty name.
    QCOMPARE(services.fileRequests.at(1).fileName, QStringLiteral("/data/first.xml"));
    QCOMPARE(services.fileRequests.at(2).fileName, QStringLiteral("x.xml"));
    QCOMPARE(dlg.DialogTitle, QStringLiteral("Export"));
    QCOMPARE(dlg.Flags, 2);
}

void tst_modFileDialog::initialFolderKeptWhenNoneGiven()
{
    clsScriptedUiServices services;
    UiServicesScope scope(&services);
    clsCommonDialog dlg;
    services.fileAnswers << QStringLiteral("/a.xml") << QStringLiteral("/b.xml");
    ShowFileDialog(dlg, xmlFilter, QStringLiteral("Open File"), QString(), 0, 0,
                   QStringLiteral("/opt/vel/bin/"));
    ShowFileDialog(dlg, xmlFilter, QStringLiteral("Open File"), QString(), 0, 0, QString());
    QCOMPARE(services.fileRequests.at(1).initialFolder, QStringLiteral("/opt/vel/bin/"));

    // The remembered folder belongs to the dialog object: a new one starts with none. Its request
    // has index 2 because the same services recorded both earlier calls.
    clsCommonDialog fresh;
    services.fileAnswers << QStringLiteral("/c.xml");
    ShowFileDialog(fresh, xmlFilter, QStringLiteral("Open File"), QString(), 0, 0, QString());
    QCOMPARE(services.fileRequests.at(2).initialFolder, QString());
}

void tst_modFileDialog::failingDialogGivesEmpty()
{
    RaisingUiServices services;
    UiServicesScope scope(&services);
    clsCommonDialog dlg;
    // Set so that a failure which returned the remembered name instead of an empty text would be
    // noticed.
    dlg.FileName = QStringLiteral("/data/earlier.xml");
    QCOMPARE(ShowFileDialog(dlg, xmlFilter, QStringLiteral("Import"), QString(), 0, 0, QString()),
             QString());
}

void tst_modFileDialog::startFolder_data()
{
    QTest::addColumn<QString>("lastFile"); // below the test's folder; "" for none
    QTest::addColumn<bool>("inLastFolder");
    QTest::newRow("nothing chosen yet -> home") << "" << false;
    QTest::newRow("a file chosen before -> its folder") << "work/s.xml" << true;
    QTest::newRow("its folder is gone -> home") << "gone/s.xml" << false;
    QTest::newRow("a relative name -> home") << "relative.xml" << false;
}

void tst_modFileDialog::startFolder()
{
    QFETCH(QString, lastFile);
    QFETCH(bool, inLastFolder);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Only home and work are created, so the "gone" row names a missing folder. No s.xml is
    // created either: the folder alone decides.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("home")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("work")));
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", dir.filePath(QStringLiteral("home")).toLocal8Bit());
    clsCommonDialog dlg;
    // Stored without the temporary directory in front, as that would make it absolute and defeat
    // the row.
    if (lastFile == u"relative.xml")
        dlg.FileName = lastFile;
    else if (!lastFile.isEmpty())
        dlg.FileName = dir.filePath(lastFile);
    const QString folder = StartFolder(dlg);
    // Restored before the comparison, because a failing QCOMPARE returns at once and would leave
    // HOME pointing into the temporary directory.
    qputenv("HOME", home);
    QCOMPARE(folder, inLastFolder ? dir.filePath(QStringLiteral("work"))
                                  : dir.filePath(QStringLiteral("home")));
}

QTEST_MAIN(tst_modFileDialog)
#include "tst_modFileDialog.moc"
