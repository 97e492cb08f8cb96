#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "clsQtUiServices.h"

// Columns of test data are stored through Qt's meta-type system, and these declarations make the
// enums known to it, as addColumn<MsgButtons> and addColumn<MsgResult> need.
Q_DECLARE_METATYPE(MsgButtons)
Q_DECLARE_METATYPE(MsgDefault)
Q_DECLARE_METATYPE(MsgResult)

namespace {

// Calls handle() with the modal dialog of type T once it is up and is the active window,
// while the caller's exec() runs; the dialogs are real, on the offscreen platform. A dialog
// is shown at once but activated later, from the event queue, and activation moves the focus
// into it: waiting for it lets handle() always meet the dialog as the user does.
template <class T> class ModalWatcher
{
public:
    explicit ModalWatcher(std::function<void(T *)> handle) : m_handle(std::move(handle))
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *dialog = qobject_cast<T *>(QApplication::activeModalWidget());
            if (dialog && dialog->isActiveWindow()) {
                m_timer.stop();
                m_seen = true;
                m_handle(dialog);
            }
        });
        m_timer.start(10);
    }
    bool Seen() const { return m_seen; }

private:
    std::function<void(T *)> m_handle;
    QTimer m_timer;
    bool m_seen = false;
};

// Types the name where the focus is, as the user types it, and accepts as the Open or Save
// button does; selectFile() would not do: it leaves a name field that has the focus alone.
void typeNameAndAccept(QFileDialog *dialog, const QString &typed)
{
    auto *name = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    if (name && name->window() == dialog) {
        QTest::keyClicks(name, typed);
        static_cast<QDialog *>(dialog)->accept(); // QFileDialog's own, which checks the name
    }
    if (dialog->isVisible())
        dialog->reject();
}

} // namespace

class tst_clsQtUiServices : public QObject
{
    Q_OBJECT

private slots:
    void buttonsAndDefaults_data();
    void buttonsAndDefaults();
    void iconMapping();
    void resultMapping();
    void nameFilters_data();
    void nameFilters();

    void messageBoxAsShown();
    void escapeAnswer_data();
    void escapeAnswer();
    void busyPointer();
    void fileDialogAsShown_data();
    void fileDialogAsShown();
    void fileDialogCancelled();
    void openDialogTakesANameNotThereYet();
    void defaultSuffix_data();
    void defaultSuffix();
    void typedNameGetsTheFiltersExtension_data();
    void typedNameGetsTheFiltersExtension();
};

// The first, second and third columns hold the button expected for each MsgDefault. A position
// beyond the last button falls back to the first: OK/Cancel with Third gives Ok, not Cancel.
void tst_clsQtUiServices::buttonsAndDefaults_data()
{
    QTest::addColumn<MsgButtons>("buttons");
    // Held as int so that a set such as Ok | Cancel and a single button can be compared in the
    // same way.
    QTest::addColumn<int>("standard");
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<int>("third");
    QTest::addColumn<int>("escape");

    QTest::newRow("OK: escape is OK, every default is OK")
        << MsgButtons::OK << int(QMessageBox::Ok) << int(QMessageBox::Ok) << int(QMessageBox::Ok)
        << int(QMessageBox::Ok) << int(QMessageBox::Ok);
    QTest::newRow("OK/Cancel: escape is Cancel")
        << MsgButtons::OKCancel << int(QMessageBox::Ok | QMessageBox::Cancel)
        << int(QMessageBox::Ok) << int(QMessageBox::Cancel) << int(QMessageBox::Ok)
        << int(QMessageBox::Cancel);
    QTest::newRow("Yes/No: escape is No")
        << MsgButtons::YesNo << int(QMessageBox::Yes | QMessageBox::No) << int(QMessageBox::Yes)
        << int(QMessageBox::No) << int(QMessageBox::Yes) << int(QMessageBox::No);
    QTest::newRow("Yes/No/Cancel: escape is Cancel, third is Cancel")
        << MsgButtons::YesNoCancel << int(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel)
        << int(QMessageBox::Yes) << int(QMessageBox::No) << int(QMessageBox::Cancel)
        << int(QMessageBox::Cancel);
}

void tst_clsQtUiServices::buttonsAndDefaults()
{
    QFETCH(MsgButtons, buttons);
    QTEST(int(clsQtUiServices::StandardButtons(buttons)), "standard");
    QTEST(int(clsQtUiServices::DefaultButton(buttons, MsgDefault::First)), "first");
    QTEST(int(clsQtUiServices::DefaultButton(buttons, MsgDefault::Second)), "second");
    QTEST(int(clsQtUiServices::DefaultButton(buttons, MsgDefault::Third)), "third");
    QTEST(int(clsQtUiServices::EscapeButton(buttons)), "escape");
}

void tst_clsQtUiServices::iconMapping()
{
    QCOMPARE(clsQtUiServices::QtIcon(MsgIcon::None), QMessageBox::NoIcon);
    QCOMPARE(clsQtUiServices::QtIcon(MsgIcon::Exclamation), QMessageBox::Warning);
    QCOMPARE(clsQtUiServices::QtIcon(MsgIcon::Question), QMessageBox::Question);
    QCOMPARE(clsQtUiServices::QtIcon(MsgIcon::Information), QMessageBox::Information);
}

void tst_clsQtUiServices::resultMapping()
{
    QCOMPARE(clsQtUiServices::ResultOf(QMessageBox::Ok), MsgResult::OK);
    QCOMPARE(clsQtUiServices::ResultOf(QMessageBox::Cancel), MsgResult::Cancel);
    QCOMPARE(clsQtUiServices::ResultOf(QMessageBox::Yes), MsgResult::Yes);
    QCOMPARE(clsQtUiServices::ResultOf(QMessageBox::No), MsgResult::No);
}

void tst_clsQtUiServices::nameFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");

    // The filter alternates description and pattern, separated by bars. "XML File(*.xml)" already
    // names its pattern, so that part is replaced by one " (*.xml)" and not shown twice. The
    // pattern *.* becomes *, since as a wildcard *.* would leave out names without a dot.
    QTest::newRow("XML filter: patterns not doubled, *.* lists every file")
        << "XML File(*.xml)|*.xml|All Files (*.*)|*.*"
        << QStringList{"XML File (*.xml)", "All Files (*)"};
    QTest::newRow("description without its pattern gets it")
        << "Text files|*.txt" << QStringList{"Text files (*.txt)"};
    // Semicolons separate patterns in the input, spaces in a Qt name filter: *.xml;*.reg becomes
    // *.xml *.reg.
    QTest::newRow("several patterns separated by semicolons")
        << "Settings (*.xml;*.reg)|*.xml;*.reg" << QStringList{"Settings (*.xml *.reg)"};
    // "(daily)" is not the pattern *.log, so it counts as part of the description and the pattern
    // is added after it.
    QTest::newRow("description naming another pattern keeps it")
        << "Logs (daily)|*.log" << QStringList{"Logs (daily) (*.log)"};
    QTest::newRow("description without pattern lists every file")
        << "Anything" << QStringList{"Anything (*)"};
    QTest::newRow("empty description shows the pattern") << "|*.xml" << QStringList{"(*.xml)"};
    // An empty string gives an empty list, not one entry "(*)" as a description without a pattern
    // would.
    QTest::newRow("empty filter: no filters") << "" << QStringList{};
}

void tst_clsQtUiServices::nameFilters()
{
    QFETCH(QString, filter);
    QTEST(clsQtUiServices::NameFilters(filter), "expected");
}

// Runs two boxes through the same services object: one with all arguments given, one relying on
// the defaults for button and title.
void tst_clsQtUiServices::messageBoxAsShown()
{
    clsQtUiServices services;
    QString text, title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    ModalWatcher<QMessageBox> watcher([&](QMessageBox *box) {
        text = box->text();
        title = box->windowTitle();
        icon = box->icon();
        buttons = box->standardButtons();
        // defaultButton() returns the push button widget; standardButton() turns it back into the
        // enum value that can be compared later.
        defaultButton = box->standardButton(box->defaultButton());
        // Clicks OK although Cancel is the default, so the answer OK can only come from the click.
        box->button(QMessageBox::Ok)->click();
    });
    // The text goes in with \r\n and is expected in the box with a plain \n.
    const MsgResult answer = services.MsgBox(
        QStringLiteral("All settings in the [Engine] tab will be initialized to default "
                       "values.\r\nThe changes are applied after saving. Are you sure ?"),
        MsgButtons::OKCancel, MsgIcon::Exclamation, MsgDefault::Second, QStringLiteral("Default"));
    QVERIFY(watcher.Seen());
    QCOMPARE(answer, MsgResult::OK);
    QCOMPARE(text, QStringLiteral("All settings in the [Engine] tab will be initialized to "
                                  "default values.\nThe changes are applied after saving. Are "
                                  "you sure ?"));
    QCOMPARE(title, QStringLiteral("Default"));
    QCOMPARE(icon, QMessageBox::Warning);
    QCOMPARE(buttons, QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(defaultButton, QMessageBox::Cancel);

    // Without a title the program's own; a text that looks like markup stays text.
    ModalWatcher<QMessageBox> second([&](QMessageBox *box) {
        title = box->windowTitle();
        text = box->text();
        QCOMPARE(box->textFormat(), Qt::PlainText);
        box->button(QMessageBox::Yes)->click();
    });
    QCOMPARE(services.MsgBox(QStringLiteral("<b>x</b>"), MsgButtons::YesNo, MsgIcon::Question),
             MsgResult::Yes);
    QCOMPARE(title, QStringLiteral("VelConfig"));
}

// The same answers as the escape column of buttonsAndDefaults_data, here reached through a real
// key press and MsgBox's return value.
void tst_clsQtUiServices::escapeAnswer_data()
{
    QTest::addColumn<MsgButtons>("buttons");
    QTest::addColumn<MsgResult>("answer");
    QTest::newRow("OK box -> OK") << MsgButtons::OK << MsgResult::OK;
    QTest::newRow("OK/Cancel -> Cancel") << MsgButtons::OKCancel << MsgResult::Cancel;
    QTest::newRow("Yes/No -> No") << MsgButtons::YesNo << MsgResult::No;
    QTest::newRow("Yes/No/Cancel -> Cancel") << MsgButtons::YesNoCancel << MsgResult::Cancel;
}

void tst_clsQtUiServices::escapeAnswer()
{
    QFETCH(MsgButtons, buttons);
    clsQtUiServices services;
    ModalWatcher<QMessageBox> watcher(
        [](QMessageBox *box) { QTest::keyClick(box, Qt::Key_Escape); });
    QTEST(services.MsgBox(QStringLiteral("Sure ?"), buttons, MsgIcon::None), "answer");
    QVERIFY(watcher.Seen());
}

// Qt keeps override cursors on a stack, and overrideCursor() is null only when that stack is
// empty. The test uses this to find cursors that were pushed but not popped.
void tst_clsQtUiServices::busyPointer()
{
    {
        clsQtUiServices services;
        QCOMPARE(services.CurrentPointer(), MousePointer::Default);
        services.SetPointer(MousePointer::Busy);
        services.SetPointer(MousePointer::Busy); // setting twice needs one restore
        QCOMPARE(services.CurrentPointer(), MousePointer::Busy);
        QVERIFY(QApplication::overrideCursor());
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
        // One Default has to undo both Busy calls. Had the second call pushed another cursor,
        // overrideCursor() would still be set two lines below.
        services.SetPointer(MousePointer::Default);
        QCOMPARE(services.CurrentPointer(), MousePointer::Default);
        QVERIFY(!QApplication::overrideCursor());
        // Left busy on purpose: the end of the block destroys the services, and the check after it
        // sees whether they restored the cursor.
        services.SetPointer(MousePointer::Busy);
    }
    // Services that go away leave no busy pointer behind.
    QVERIFY(!QApplication::overrideCursor());
}

// The Open row expects confirmOverwrite false as well, so a dialog for opening must also carry
// DontConfirmOverwrite.
void tst_clsQtUiServices::fileDialogAsShown_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<bool>("confirmOverwrite");
    QTest::newRow("Open") << false << false;
    QTest::newRow("Save asking before overwriting") << true << true;
    QTest::newRow("Save without asking") << true << false;
}

void tst_clsQtUiServices::fileDialogAsShown()
{
    QFETCH(bool, save);
    QFETCH(bool, confirmOverwrite);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString existing = folder.filePath("s.xml");
    QFile file(existing);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    FileDialogRequest request;
    request.save = save;
    request.caption = save ? QStringLiteral("Export") : QStringLiteral("Import");
    request.filter = QStringLiteral("XML File(*.xml)|*.xml|All Files (*.*)|*.*");
    request.initialFolder = folder.path();
    request.fileName = QStringLiteral("s.xml");
    request.confirmOverwrite = confirmOverwrite;

    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    QString caption, directory;
    QStringList filters;
    bool asks = false;
    ModalWatcher<QFileDialog> watcher([&](QFileDialog *dialog) {
        mode = dialog->acceptMode();
        caption = dialog->windowTitle();
        filters = dialog->nameFilters();
        directory = dialog->directory().absolutePath();
        asks = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
        // Confirming an overwrite would open another box; the option itself is checked above.
        dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
        // The proposed name is taken as the dialog shows it. QFileDialog::accept is protected
        // but virtual: called through QDialog it checks the name as the Open button does.
        static_cast<QDialog *>(dialog)->accept();
    });
    clsQtUiServices services;
    QString path;
    QVERIFY(services.GetFileName(request, &path));
    QVERIFY(watcher.Seen());
    QCOMPARE(path, existing);
    QCOMPARE(mode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    QCOMPARE(caption, request.caption);
    QCOMPARE(filters, (QStringList{"XML File (*.xml)", "All Files (*)"}));
    QCOMPARE(directory, QDir(folder.path()).absolutePath());
    QCOMPARE(asks, confirmOverwrite);
}

// A cancelled dialog returns false and leaves the caller's path as it was, which the preset value
// "unchanged" makes visible.
void tst_clsQtUiServices::fileDialogCancelled()
{
    ModalWatcher<QFileDialog> watcher([](QFileDialog *dialog) { dialog->reject(); });
    clsQtUiServices services;
    QString path = QStringLiteral("unchanged");
    QVERIFY(!services.GetFileName(FileDialogRequest{}, &path));
    QVERIFY(watcher.Seen());
    QCOMPARE(path, QStringLiteral("unchanged"));
}

void tst_clsQtUiServices::openDialogTakesANameNotThereYet()
{
    // No option bit asks for an existing file: a log file the engine has yet to write can be
    // named through "...", and an import of a missing file fails on reading, as it is told.
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString fresh = folder.filePath("engine.log");
    FileDialogRequest request;
    request.caption = QStringLiteral("Open File");
    request.filter = QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*");
    request.initialFolder = folder.path();

    bool warned = false;
    ModalWatcher<QMessageBox> warning([&](QMessageBox *box) {
        warned = true;
        box->reject();
    });
    ModalWatcher<QFileDialog> watcher(
        [&](QFileDialog *dialog) { typeNameAndAccept(dialog, QStringLiteral("engine.log")); });
    clsQtUiServices services;
    QString path;
    QVERIFY(services.GetFileName(request, &path));
    QVERIFY(watcher.Seen());
    QVERIFY(!warned);
    QCOMPARE(path, fresh);
}

void tst_clsQtUiServices::defaultSuffix_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("*.xml -> xml") << "*.xml"
                                  << "xml";
    QTest::newRow("*.* -> none") << "*.*"
                                 << "";
    QTest::newRow("a list of patterns -> none") << "*.txt;*.log"
                                                << "";
    QTest::newRow("* -> none") << "*"
                               << "";
    QTest::newRow("no pattern -> none") << ""
                                        << "";
}

void tst_clsQtUiServices::defaultSuffix()
{
    QFETCH(QString, pattern);
    QTEST(clsQtUiServices::DefaultSuffix(pattern), "suffix");
}

void tst_clsQtUiServices::typedNameGetsTheFiltersExtension_data()
{
    QTest::addColumn<bool>("save");
    QTest::addColumn<int>("filterIndex");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("Save, XML filter: out -> out.xml") << true << 0 << "out"
                                                      << "out.xml";
    QTest::newRow("Save, XML filter: a name with an extension stays") << true << 0 << "out.txt"
                                                                      << "out.txt";
    QTest::newRow("Save, All Files: out stays out") << true << 1 << "out"
                                                    << "out";
    QTest::newRow("Open, XML filter: the name as typed") << false << 0 << "out"
                                                         << "out";
}

void tst_clsQtUiServices::typedNameGetsTheFiltersExtension()
{
    QFETCH(bool, save);
    QFETCH(int, filterIndex);
    QFETCH(QString, typed);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    FileDialogRequest request;
    request.save = save;
    request.caption = QStringLiteral("Export");
    request.filter = QStringLiteral("XML File(*.xml)|*.xml|All Files (*.*)|*.*");
    request.initialFolder = folder.path();

    ModalWatcher<QFileDialog> watcher([&](QFileDialog *dialog) {
        // The user picks the filter in its list, then types the name where the focus is.
        auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        QVERIFY(types);
        types->setCurrentIndex(filterIndex);
        // What a click in the list sends.
        emit types->activated(filterIndex);
        emit types->textActivated(types->itemText(filterIndex));
        typeNameAndAccept(dialog, typed);
    });
    clsQtUiServices services;
    QString path;
    QVERIFY(services.GetFileName(request, &path));
    QVERIFY(watcher.Seen());
    QTEST(QFileInfo(path).fileName(), "chosen");
}

QTEST_MAIN(tst_clsQtUiServices)
#include "tst_clsQtUiServices.moc"
