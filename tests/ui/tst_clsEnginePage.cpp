/*
 * Drives the engine settings tab through a real main window and checks which controls a log type
 * or the preload box enables, how typed locale numbers are read, and what ends up in the engine
 * model. Each test builds its own VelWindowFixture, whose Start() seeds a temporary store and
 * loads the window; the test then edits widgets and switches tabs, which commits the controls to
 * the model. Message and file dialogs take queued answers, so an answer has to be queued before
 * the action that asks. A No queued at the very end is for the fixture's destructor, which unloads
 * the window after the test body.
 */
#include <QApplication>
#include <QFile>
#include <QTableWidget>
#include <QTimer>

#include "AppPath.h"
#include "VelWindowFixture.h"
#include "frmLocales.h"

namespace {

QColor baseOf(const QLineEdit *box)
{
    // QWidget::palette() answers for the widget's present state, so a disabled box reports the
    // colour it has while disabled.
    return box->palette().color(QPalette::Base);
}
QColor systemColour(QPalette::ColorRole role)
{
    // Taken from the application, not from a box, so a box that sets its own background can be
    // compared with the system's colour.
    return QApplication::palette().color(role);
}

// The usual store with some of the Option key's values replaced ("Name"=value lines).
QString optionReg(const QString &lines)
{
    // The section names the Option key a second time, after StandardReg()'s own text, so the given
    // lines win and values not named in them stay as StandardReg() has them.
    return StandardReg() +
           QStringLiteral("\n[HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}"
                          "\\Option]\n") +
           lines + QLatin1Char('\n');
}

// Picks the grid row showing that identifier in the open picker and presses one of its
// buttons, once the picker runs modally.
void answerPicker(const QString &localeId, const char *button)
{
    // The click that opens the picker does not return until the picker is closed, so this has to
    // be called before the click. The zero timer then fires inside the picker's own event loop.
    // The identifier is captured by value because the caller's string may be gone by then; the
    // button name is a literal and outlives the call.
    QTimer::singleShot(0, [localeId, button] {
        auto *picker = qobject_cast<frmLocales *>(QApplication::activeModalWidget());
        if (!picker)
            return;
        auto *grid = picker->findChild<QTableWidget *>(QStringLiteral("grdLocales"));
        // Column 1 holds the decimal identifier. If no row matches, the current row stays where
        // the picker put it.
        for (int row = 0; row < grid->rowCount(); ++row)
            if (grid->item(row, 1)->text() == localeId)
                grid->setCurrentCell(row, 0);
        picker->findChild<QPushButton *>(QLatin1String(button))->click();
    });
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a test once for each row of the
// slot with the same name plus "_data". Since each call has a fixture of its own, edits made for
// one row do not reach the next row's store.
class tst_clsEnginePage : public QObject
{
    Q_OBJECT

private slots:
    void logTypeRule_data();
    void logTypeRule();
    void logTypeTextComesFromTheModel();
    void consoleCommitLeavesTheTextFilePath();
    void parameterGoesIntoTheSelectedTypesString();
    void preloadRule();
    void preloadOffHidesAStoredPath();
    void localeBox_data();
    void localeBox();
    void localeBoxFocusReasons_data();
    void localeBoxFocusReasons();
    void changeAndChangeBackRecordsNoChange();
    void modelValueWithoutEntry_data();
    void modelValueWithoutEntry();
    void storedPreloadShowsChecked_data();
    void storedPreloadShowsChecked();
    void localePickerExchange();
    void fileButtons_data();
    void fileButtons();
};

// Types 0 to 3 take no parameter, so their box is disabled and empty. Types 4 to 6 take one, and
// type 4 alone is a file that can be browsed for.
void tst_clsEnginePage::logTypeRule_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("boxEnabled");
    QTest::addColumn<bool>("browseEnabled");
    QTest::addColumn<QString>("text");

    QTest::newRow("Console: disabled, empty") << 0 << false << false << "";
    QTest::newRow("Message Box: disabled") << 1 << false << false << "";
    QTest::newRow("Event Viewer: disabled") << 2 << false << false << "";
    QTest::newRow("Debug Viewer: disabled") << 3 << false << false << "";
    QTest::newRow("Text File: box and browse") << 4 << true << true << "/var/log/vel.log";
    // Only the stored type's string is read; the others hold their defaults.
    QTest::newRow("Syslog: box only") << 5 << true << false << "Conn=UDP:127.0.0.1";
    QTest::newRow("UDP: box only") << 6 << true << false << "127.0.0.1:5196";
}

void tst_clsEnginePage::logTypeRule()
{
    QFETCH(int, type);
    QFETCH(bool, boxEnabled);
    QFETCH(bool, browseEnabled);
    QFETCH(QString, text);

    VelWindowFixture f;
    QVERIFY(f.Start());
    auto *types = f.combo("cmbFileType");
    QCOMPARE(types->count(), 7);
    // The outer parentheses keep the QCOMPARE macro from splitting the list at its commas.
    QCOMPARE(types->itemText(type),
             (QStringList{"Console", "Message Box", "Event Viewer", "Debug Viewer", "Text File",
                          "Syslog", "UDP"}[type]));
    types->setCurrentIndex(type == 4 ? 0 : 4); // away first, so the rule runs on the change
    types->setCurrentIndex(type);
    auto *box = f.edit("txtFile");
    QCOMPARE(box->isEnabled(), boxEnabled);
    QCOMPARE(f.child<QPushButton>("cmdRefer_0")->isEnabled(), browseEnabled);
    QCOMPARE(box->text(), text);
    // An enabled box has the normal Base background; a disabled one takes the Button colour, so it
    // looks like part of the form.
    QCOMPARE(baseOf(box), systemColour(boxEnabled ? QPalette::Base : QPalette::Button));
}

// Selecting a type refills the box from that type's string in the model. Text typed before the
// selection and not yet committed is dropped, so "/typed/new.log" never reaches the model.
void tst_clsEnginePage::logTypeTextComesFromTheModel()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.edit("txtFile")->setText(QStringLiteral("/typed/new.log"));
    // Written straight into the model, behind the window's back, so the text can only have come
    // from there when type 5 is selected.
    f.engine().m_strSysLogParam = QStringLiteral("model-syslog");
    f.combo("cmbFileType")->setCurrentIndex(5);
    QCOMPARE(f.edit("txtFile")->text(), QStringLiteral("model-syslog"));
    f.combo("cmbFileType")->setCurrentIndex(4);
    QCOMPARE(f.edit("txtFile")->text(), QStringLiteral("/var/log/vel.log"));
    f.switchTab(1);
    // Type 4 and its stored path are back in the controls, so the commit finds nothing different
    // although the type went 4, 5, 4 and the box was typed in.
    QVERIFY(!g_bChanged);
    QCOMPARE(f.engine().m_strLogTxtFile, QStringLiteral("/var/log/vel.log"));
}

// With Console selected the box is empty because the type has no parameter. A commit must not take
// that empty text for a new log file path.
void tst_clsEnginePage::consoleCommitLeavesTheTextFilePath()
{
    VelWindowFixture f;
    QVERIFY(f.Start(optionReg(QStringLiteral("\"LogType\"=dword:00000000"))));
    // Set by hand after loading, because loading reads the string of the stored type only and that
    // type is Console here.
    f.engine().m_strLogTxtFile = QStringLiteral("/var/log/vel.log");
    QCOMPARE(f.combo("cmbFileType")->currentIndex(), 0);
    QCOMPARE(f.edit("txtFile")->text(), QString());
    QVERIFY(!f.edit("txtFile")->isEnabled());
    f.switchTab(1);
    QVERIFY(!g_bChanged); // an untouched tab counts as unchanged
    QCOMPARE(f.engine().m_strLogTxtFile, QStringLiteral("/var/log/vel.log"));

    f.switchTab(0);
    // The second commit carries a real change, so the path is also checked when the model is
    // written and not just when the tab counts as unchanged.
    f.combo("cmbLogLevel")->setCurrentIndex(0);
    f.switchTab(1);
    QVERIFY(g_bChanged);
    QCOMPARE(f.engine().m_strLogTxtFile, QStringLiteral("/var/log/vel.log"));
    f.ui.answers.enqueue(MsgResult::No);
}

// The one text box serves three strings in the model, and the selected type decides which of them
// a commit writes. The other two must keep their values.
void tst_clsEnginePage::parameterGoesIntoTheSelectedTypesString()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    // The type comes first: selecting it refills the box and would overwrite an address typed
    // earlier.
    f.combo("cmbFileType")->setCurrentIndex(6);
    f.edit("txtFile")->setText(QStringLiteral("10.0.0.1:514"));
    f.switchTab(1);
    QVERIFY(g_bChanged);
    QCOMPARE(f.engine().m_lLogType, 6);
    QCOMPARE(f.engine().m_strUDPLogParam, QStringLiteral("10.0.0.1:514"));
    QCOMPARE(f.engine().m_strLogTxtFile, QStringLiteral("/var/log/vel.log"));
    QCOMPARE(f.engine().m_strSysLogParam, QStringLiteral("Conn=UDP:127.0.0.1"));
    f.ui.answers.enqueue(MsgResult::No);
}

// Clearing the check box disables the path box and its browse button but keeps the text, so the
// commit stores preload 0 together with the old path and checking it again brings the path back
// into use.
void tst_clsEnginePage::preloadRule()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    auto *pmx = f.edit("txtPrePMXFile");
    QVERIFY(pmx->isEnabled());
    QCOMPARE(baseOf(pmx), systemColour(QPalette::Base));
    f.check("chkPreload")->setChecked(false);
    QVERIFY(!pmx->isEnabled());
    QVERIFY(!f.child<QPushButton>("cmdRefer_1")->isEnabled());
    QCOMPARE(baseOf(pmx), systemColour(QPalette::Button));
    QCOMPARE(pmx->text(), QStringLiteral("/opt/model.xml")); // the text stays
    f.switchTab(1);
    QCOMPARE(f.engine().m_lPreload, 0);
    QCOMPARE(f.engine().m_strPMXFile, QStringLiteral("/opt/model.xml"));
    f.switchTab(0);
    f.check("chkPreload")->setChecked(true);
    QVERIFY(pmx->isEnabled());
    QVERIFY(f.child<QPushButton>("cmdRefer_1")->isEnabled());
    f.ui.answers.enqueue(MsgResult::No);
}

// Unlike unchecking by hand, loading a model whose preload is already 0 leaves the path box empty.
// The next commit then writes that empty text over the imported path.
void tst_clsEnginePage::preloadOffHidesAStoredPath()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    // An imported model may hold a PMX path with preload off.
    const QString path = f.store.dirPath() + QStringLiteral("/in.xml");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"(<?xml version="1.0" encoding="Shift_JIS"?>
<clsVelEngine Object="True">
	<m_lPriority>1</m_lPriority>
	<m_lLogType>4</m_lLogType>
	<m_lLogLevel>2</m_lLogLevel>
	<m_lLocaleID>1041</m_lLocaleID>
	<m_lPreload>0</m_lPreload>
	<m_strPMXFile VT="8">/imported/model.xml</m_strPMXFile>
</clsVelEngine>
)");
    // Closing flushes QFile's buffer. The import opens the path on its own and could otherwise
    // find an empty or cut-off file.
    file.close();
    QVERIFY(f.importFile(path, true));
    QCOMPARE(f.engine().m_strPMXFile, QStringLiteral("/imported/model.xml"));
    QCOMPARE(f.edit("txtPrePMXFile")->text(), QString());
    QVERIFY(!f.edit("txtPrePMXFile")->isEnabled());
    f.switchTab(1);
    QCOMPARE(f.engine().m_strPMXFile, QString());
    QVERIFY(g_bChanged);
    f.ui.answers.enqueue(MsgResult::No);
}

// Each row gives the text typed, the text shown after leaving the box and the number committed. &H
// marks hexadecimal: &H411 is 4 * 256 + 1 * 16 + 1 = 1041. Reading stops at the first character
// that is no part of a number, blanks between digits are skipped, and a negative or empty entry
// becomes 0.
void tst_clsEnginePage::localeBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<qint32>("committed");

    QTest::newRow("&H411 -> 1041") << "&H411"
                                   << "1041" << 1041;
    QTest::newRow("-5 -> 0") << "-5"
                             << "0" << 0;
    QTest::newRow("empty -> 0") << ""
                                << "0" << 0;
    QTest::newRow("12abc -> 12") << "12abc"
                                 << "12" << 12;
    QTest::newRow("1 033 -> 1033") << "1 033"
                                   << "1033" << 1033;
    // A half goes to the even neighbour: 2.5 gives 2 and, in the next row, 3.5 gives 4. Plain
    // rounding up would give 3 here.
    QTest::newRow("2.5 -> 2") << "2.5"
                              << "2" << 2;
    QTest::newRow("3.5 -> 4") << "3.5"
                              << "4" << 4;
    // 4294967296 is 2 to the power 32, one more than 32 bits can hold. It becomes 0 instead of
    // being cut to its low bits or clamped.
    QTest::newRow("too large -> 0") << "4294967296"
                                    << "0" << 0;
    // Not read as 65535: the result is 0, the same as for a negative number.
    QTest::newRow("&HFFFF -> 0") << "&HFFFF"
                                 << "0" << 0;
}

void tst_clsEnginePage::localeBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(qint32, committed);

    VelWindowFixture f;
    QVERIFY(f.Start());
    auto *box = f.edit("txtLocaleID");
    box->setText(typed);
    // setText() moves no focus, so the box is normalised only when this FocusOut event arrives.
    VelWindowFixture::leave(box);
    QCOMPARE(box->text(), shown);
    f.switchTab(1);
    QCOMPARE(f.engine().m_lLocaleID, committed);
    f.ui.answers.enqueue(MsgResult::No);
}

// "&H" without digits reads as 0, so normalising too early would wipe the prefix. Opening the
// context menu or changing to another window, as when copying and pasting the digits, therefore
// must not count as leaving the box.
void tst_clsEnginePage::localeBoxFocusReasons_data()
{
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Tab to the next control validates") << int(Qt::TabFocusReason) << "0";
    QTest::newRow("a click elsewhere validates") << int(Qt::MouseFocusReason) << "0";
    QTest::newRow("the box's context menu keeps the text") << int(Qt::PopupFocusReason) << "&H";
    QTest::newRow("another window keeps the text") << int(Qt::ActiveWindowFocusReason) << "&H";
}

void tst_clsEnginePage::localeBoxFocusReasons()
{
    QFETCH(int, reason);
    QFETCH(QString, shown);
    VelWindowFixture f;
    QVERIFY(f.Start());
    // Half typed: the user is about to paste the digits.
    for (const char *name : {"txtLocaleID", "txtProvLocaleID"}) {
        auto *box = f.edit(QLatin1String(name));
        box->setText(QStringLiteral("&H"));
        // sendEvent() delivers at once and does not take ownership, so the event can live on the
        // stack, and the window need not be shown or hold the focus.
        QFocusEvent event(QEvent::FocusOut, Qt::FocusReason(reason));
        QCoreApplication::sendEvent(box, &event);
        QCOMPARE(box->text(), shown);
    }
    f.ui.answers.enqueue(MsgResult::No);
}

// A change is judged by comparing values at the commit, not by noting that a control was touched.
// Each control here ends at its stored value, so closing the window asks nothing.
void tst_clsEnginePage::changeAndChangeBackRecordsNoChange()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.combo("cmbPriority")->setCurrentIndex(3);
    f.combo("cmbPriority")->setCurrentIndex(1);
    f.check("chkPreload")->setChecked(false);
    f.check("chkPreload")->setChecked(true);
    f.edit("txtLocaleID")->setText(QStringLiteral("&H411")); // the same number
    f.edit("txtPrePMXFile")->setText(QStringLiteral("/other"));
    f.edit("txtPrePMXFile")->setText(QStringLiteral("/opt/model.xml"));
    f.switchTab(1);
    QVERIFY(!g_bChanged);
    QVERIFY(f.window->close());
    QCOMPARE(f.ui.boxes.size(), 0);
}

void tst_clsEnginePage::modelValueWithoutEntry_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("value");
    QTest::newRow("priority 9") << "\"Priority\"=dword:00000009"
                                << "Priority 9";
    QTest::newRow("priority 4") << "\"Priority\"=dword:00000004"
                                << "Priority 4";
    // ffffffff is -1 as a signed 32-bit number, below the first entry, which is 0.
    QTest::newRow("log type -1") << "\"LogType\"=dword:ffffffff"
                                 << "LogType -1";
    // The model holds 7 for the stored 8. The list has seven entries, 0 to 6, so 7 is the first
    // number past its end, and the message names the model's number.
    QTest::newRow("log type 8 (7 in the model)") << "\"LogType\"=dword:00000008"
                                                 << "LogType 7";
    QTest::newRow("log level 5") << "\"LogLevel\"=dword:00000005"
                                 << "LogLevel 5";
}

// One value that cannot be shown replaces the whole tab, not just its own control. In the log type
// rows the stored priority 1 would have an entry, yet the priority box shows the default 2.
void tst_clsEnginePage::modelValueWithoutEntry()
{
    QFETCH(QString, line);
    QFETCH(QString, value);
    VelWindowFixture f;
    QVERIFY(f.Start(optionReg(line)));
    // Such a value cannot be shown: the engine tab falls back to the defaults, shown in full,
    // and the user is told which value they stand in for.
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), 2);
    QCOMPARE(f.combo("cmbFileType")->currentIndex(), 2);
    QCOMPARE(f.combo("cmbLogLevel")->currentIndex(), 1);
    QVERIFY(!f.check("chkPreload")->isChecked());
    QCOMPARE(f.engine().m_lPriority, 2);
    QCOMPARE(f.engine().m_lPreload, 0);
    QCOMPARE(f.list()->count(), 3); // the providers are still read
    QCOMPARE(f.ui.Texts(), QStringList{QStringLiteral("The stored engine setting ") + value +
                                       QStringLiteral(" cannot be shown.\r\nThe default engine "
                                                      "settings are shown in its place; saving "
                                                      "writes them.")});
    QCOMPARE(f.ui.boxes[0].icon, MsgIcon::Exclamation);
    // The fallback is not a failed load: the window has no load error and stays usable.
    QCOMPARE(f.window->LoadError(), QString());
    // The defaults in its place are a change: closing asks, and No keeps the store as it was.
    QVERIFY(g_bChanged);
    const QString stored = f.storedOption(QStringLiteral("Priority"));
    // Forgets the message about the default settings, so the texts compared below hold just the
    // closing question.
    f.ui.Clear();
    f.ui.answers.enqueue(MsgResult::No);
    QVERIFY(f.window->close());
    QCOMPARE(f.ui.Texts(), QStringList{QStringLiteral(
                               "The changes are not saved. Do you want to save changes ?")});
    QCOMPARE(f.storedOption(QStringLiteral("Priority")), stored);
}

void tst_clsEnginePage::storedPreloadShowsChecked_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<qint32>("stored");
    QTest::newRow("-1, as a Boolean write stores it") << "\"Preload\"=dword:ffffffff" << -1;
    QTest::newRow("2") << "\"Preload\"=dword:00000002" << 2;
}

// The model's number can be other than 0 and 1, but a check box has two states. A commit that
// wrote 1 for "checked" would turn -1 into 1 and report a change nobody made.
void tst_clsEnginePage::storedPreloadShowsChecked()
{
    QFETCH(QString, line);
    QFETCH(qint32, stored);
    VelWindowFixture f;
    QVERIFY(f.Start(optionReg(line)));
    QCOMPARE(f.ui.boxes.size(), 0);
    QVERIFY(f.check("chkPreload")->isChecked());
    QVERIFY(f.edit("txtPrePMXFile")->isEnabled());
    QCOMPARE(f.combo("cmbPriority")->currentIndex(), 1); // the stored options, not defaults
    // Shown checked is no change, and the number is kept.
    f.switchTab(1);
    QVERIFY(!g_bChanged);
    QCOMPARE(f.engine().m_lPreload, stored);
}

// The picker only exchanges text with the box: Cancel leaves 1041 there, OK puts in 1024. The
// model keeps 1041 until a commit.
void tst_clsEnginePage::localePickerExchange()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    auto *box = f.edit("txtLocaleID");

    answerPicker(QStringLiteral("1024"), "cmdCancel");
    f.child<QPushButton>("cmdRef")->click();
    QCOMPARE(box->text(), QStringLiteral("1041"));

    answerPicker(QStringLiteral("1024"), "cmdOK");
    f.child<QPushButton>("cmdRef")->click();
    QCOMPARE(box->text(), QStringLiteral("1024"));
    QVERIFY(!g_bChanged); // the exchange writes nothing into the model
    QCOMPARE(f.engine().m_lLocaleID, 1041);

    f.ui.answers.enqueue(MsgResult::No);
    // Closing finds the box's 1024 different from the model's 1041, although no tab was switched,
    // and so asks about saving.
    QVERIFY(f.window->close());
    QCOMPARE(f.ui.Texts(), QStringList{QStringLiteral(
                               "The changes are not saved. Do you want to save changes ?")});
}

void tst_clsEnginePage::fileButtons_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("filter");

    const QString pmx = QStringLiteral("PMX Files (*.xml)|*.xml|All Files (*.*)|*.*");
    QTest::newRow("text log file") << 0 << "txtFile"
                                   << "Text Files (*.txt)|*.txt|All Files (*.*)|*.*";
    QTest::newRow("preload PMX file") << 1 << "txtPrePMXFile" << pmx;
    QTest::newRow("provider PMX file") << 2 << "txtPMXFile" << pmx;
}

void tst_clsEnginePage::fileButtons()
{
    QFETCH(int, index);
    QFETCH(QString, target);
    QFETCH(QString, filter);

    VelWindowFixture f;
    QVERIFY(f.Start());
    // Points the program's folder at the temporary store, so that a dialog starting there would
    // not pass for one starting at home.
    g_strAppPath = f.store.dirPath() + QLatin1Char('/');
    // The third button belongs to the provider tab, the other two to the engine tab.
    f.switchTab(index == 2 ? 1 : 0);
    auto *button = f.child<QPushButton>(QStringLiteral("cmdRefer_%1").arg(index));
    auto *box = f.edit(target);
    const QString before = box->text();

    // An empty answer stands for a cancelled dialog, after which the box must keep its text.
    f.ui.fileAnswers.enqueue(QString()); // cancelled
    button->click();
    QCOMPARE(box->text(), before);

    f.ui.fileAnswers.enqueue(QStringLiteral("/picked/file.xml"));
    button->click();
    QCOMPARE(box->text(), QStringLiteral("/picked/file.xml"));

    QCOMPARE(f.ui.fileRequests.size(), 2);
    const FileDialogRequest &request = f.ui.fileRequests[0];
    QVERIFY(!request.save);
    QVERIFY(!request.confirmOverwrite);
    QCOMPARE(request.caption, QStringLiteral("Open File"));
    QCOMPARE(request.filter, filter);
    // Where the user can write, not the program's folder; "/picked" is not there, so the second
    // starts at home too.
    QCOMPARE(request.initialFolder, QDir::homePath());
    QCOMPARE(f.ui.fileRequests[1].initialFolder, QDir::homePath());
    QCOMPARE(f.ui.boxes.size(), 0);
    f.ui.answers.enqueue(MsgResult::No);
}

// The Q_OBJECT class is declared in a .cpp, so the moc output has to be included after it for its
// meta-object code to be built.
QTEST_MAIN(tst_clsEnginePage)
#include "tst_clsEnginePage.moc"
