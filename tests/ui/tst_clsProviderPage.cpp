/*
 * Drives the provider tab: the list of providers with check marks, and the frame that shows one
 * provider's settings. Moving to another item commits the frame to the provider shown before, then
 * fills it from the new one; switching tabs commits it as well. Tests compare the widgets with the
 * provider objects and with g_bChanged, and one reads the store after saving. Simulated mouse
 * clicks need real item positions, so those tests show the window before they compute a point.
 */
#include <QApplication>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "VelWindowFixture.h"

namespace {

// The box's own background, which tells whether it is drawn as usable or greyed.
QColor baseOf(const QLineEdit *box)
{
    return box->palette().color(QPalette::Base);
}
// Taken from the application's palette, so no colour is fixed in the tests.
QColor systemColour(QPalette::ColorRole role)
{
    return QApplication::palette().color(role);
}

// The widgets that follow the Enabled check box. They are of several classes, so the tests look
// them up as plain QWidget. The Enabled box itself is not among them, as it must stay usable to
// turn a provider on again.
const QStringList kDependents = {"txtProvLocaleID", "txtParam",   "txtPMXFile", "cmdRefer_2",
                                 "chkWritable",     "chkBindCmd", "chkBindExe", "chkRunAsLocal"};

// Where the check box of a list row is drawn, in the viewport's coordinates.
QPoint checkIndicator(QListWidget *list, int row)
{
    // The style works out the indicator's place from this option, so it must describe the row as
    // the list draws it: its rectangle, its text and the flag for a check indicator.
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(list->item(row));
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.text = list->item(row)->text();
    return list->style()
        ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list)
        .center();
}

// Ten pixels in from the right edge and halfway down the row, away from the check mark, so a click
// here selects the item without toggling it.
QPoint textOf(QListWidget *list, int row)
{
    const QRect rect = list->visualItemRect(list->item(row));
    return QPoint(rect.right() - 10, rect.center().y());
}

// A point of the viewport below the last item, where no item is.
QPoint emptySpace(QListWidget *list)
{
    // The list must hold at least one item, since the point is measured from the last one.
    return QPoint(10, list->visualItemRect(list->item(list->count() - 1)).bottom() + 20);
}

} // namespace

// In the standard store kProvA, kProvB and kProvC are rows 0, 1 and 2, named Alpha, Beta and Gamma
// in the comments. Only Beta starts disabled.
class tst_clsProviderPage : public QObject
{
    Q_OBJECT

private slots:
    void disabledProviderShownFirst();
    void clickingAnItemCommitsTheShownOne();
    void togglingAnotherItemsCheckBox();
    void uncheckingEnabledUnchecksTheItem();
    void clickOnEmptySpaceClearsSelection();
    void saveShowsTheSavedCheckMarks();
    void providerWithEmptyName();
    void emptyProviderList();
    void keyboardSelectionCommitsFirst();
    void changeAndChangeBackRecordsNoChange();
    void localeBox_data();
    void localeBox();
};

// A disabled provider still shows its stored settings, but the dependent widgets are disabled and
// the text boxes greyed until Enabled is checked.
void tst_clsProviderPage::disabledProviderShownFirst()
{
    VelWindowFixture f;
    QVERIFY(f.Start(EngineOptionReg() + ProviderReg(kProvA, QStringLiteral("Test.Alpha"),
                                                    QStringLiteral("Alpha"), false)));
    f.switchTab(1);
    QVERIFY(!g_bChanged);
    QVERIFY(!f.check("chkEnabled")->isChecked());
    QVERIFY(f.check("chkEnabled")->isEnabled());
    for (const QString &name : kDependents)
        QVERIFY2(!f.child<QWidget>(name)->isEnabled(), qPrintable(name));
    for (const char *name : {"txtProvLocaleID", "txtParam", "txtPMXFile"})
        QCOMPARE(baseOf(f.edit(QLatin1String(name))), systemColour(QPalette::Button));
    QCOMPARE(f.list()->item(0)->checkState(), Qt::Unchecked);
    QCOMPARE(f.child<QLabel>("lblProgID")->text(), QStringLiteral("Test.Alpha"));
    QCOMPARE(f.edit("txtProvLocaleID")->text(), QStringLiteral("1033"));
    QCOMPARE(f.edit("txtPMXFile")->text(), QStringLiteral("/opt/Test.Alpha.xml"));
    QVERIFY(f.check("chkBindExe")->isChecked());
    QVERIFY(!f.check("chkWritable")->isChecked());

    f.check("chkEnabled")->setChecked(true);
    for (const QString &name : kDependents)
        QVERIFY2(f.child<QWidget>(name)->isEnabled(), qPrintable(name));
    QCOMPARE(baseOf(f.edit("txtParam")), systemColour(QPalette::Base));
}

// The edit must be committed to Alpha before the frame is refilled for Gamma. In the reverse order
// Alpha's text would be lost or land in Gamma.
void tst_clsProviderPage::clickingAnItemCommitsTheShownOne()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    f.switchTab(1);
    f.edit("txtParam")->setText(QStringLiteral("alpha edited"));
    QTest::mouseClick(f.list()->viewport(), Qt::LeftButton, {}, textOf(f.list(), 2));
    QCOMPARE(f.provider(kProvA)->m_strParameter, QStringLiteral("alpha edited"));
    QVERIFY(g_bChanged);
    QCOMPARE(f.child<QLabel>("lblCLSID")->text(), kProvC);
    QCOMPARE(f.edit("txtParam")->text(), QStringLiteral("pc"));
    QVERIFY(f.list()->item(2)->isSelected());
    f.ui.answers.enqueue(MsgResult::No);
}

// One click on Beta's check mark has to do three things: commit the frame to Alpha, select and
// show Beta, and leave Beta checked both in the list and in the frame.
void tst_clsProviderPage::togglingAnotherItemsCheckBox()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    f.switchTab(1);
    f.edit("txtParam")->setText(QStringLiteral("alpha edited"));
    auto *list = f.list();

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, checkIndicator(list, 1)); // Beta

    QCOMPARE(f.provider(kProvA)->m_strParameter, QStringLiteral("alpha edited"));
    QCOMPARE(f.child<QLabel>("lblCLSID")->text(), kProvB);
    QCOMPARE(list->item(1)->checkState(), Qt::Checked);
    QVERIFY(list->item(1)->isSelected());
    QCOMPARE(list->item(0)->checkState(), Qt::Checked); // Alpha keeps its own mark
    QVERIFY(f.check("chkEnabled")->isChecked());
    for (const QString &name : kDependents)
        QVERIFY2(f.child<QWidget>(name)->isEnabled(), qPrintable(name));
    QVERIFY(!f.provider(kProvB)->m_bEnabled); // until the next commit
    f.switchTab(0);
    QVERIFY(f.provider(kProvB)->m_bEnabled);
    f.ui.answers.enqueue(MsgResult::No);
}

// The frame's check box changes the item's mark at once, but the provider and g_bChanged change
// only at the commit.
void tst_clsProviderPage::uncheckingEnabledUnchecksTheItem()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.switchTab(1);
    QVERIFY(!g_bChanged);
    f.check("chkEnabled")->setChecked(false);
    QCOMPARE(f.list()->item(0)->checkState(), Qt::Unchecked);
    QVERIFY(f.provider(kProvA)->m_bEnabled);
    QVERIFY(!g_bChanged);
    f.switchTab(0);
    QVERIFY(!f.provider(kProvA)->m_bEnabled);
    QVERIFY(g_bChanged);
    f.ui.answers.enqueue(MsgResult::No);
}

// Clicking below the items clears the selection while the current item stays. Edits made then
// still appear on screen and in the current item's mark, but a commit needs a selected item, so
// they never reach the provider.
void tst_clsProviderPage::clickOnEmptySpaceClearsSelection()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    f.switchTab(1);
    auto *list = f.list();
    const QPoint below = emptySpace(list);
    // Makes sure the computed point really misses the items; otherwise the click would select one.
    QVERIFY(!list->itemAt(below));

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, below);

    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(f.child<QLabel>("lblCLSID")->text(), kProvA); // the frame keeps the last provider
    f.edit("txtParam")->setText(QStringLiteral("not committed"));
    f.check("chkEnabled")->setChecked(false);
    QCOMPARE(list->item(0)->checkState(), Qt::Unchecked); // still the current item
    f.switchTab(0);
    QCOMPARE(f.provider(kProvA)->m_strParameter, QStringLiteral("pa"));
    QVERIFY(!g_bChanged);
}

// Brings the list out of step with the engine and checks that saving puts the marks back to what
// the engine holds.
void tst_clsProviderPage::saveShowsTheSavedCheckMarks()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    f.switchTab(1);
    auto *list = f.list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, textOf(list, 2)); // Gamma
    f.edit("txtParam")->setText(QStringLiteral("gamma edited"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, emptySpace(list)); // commits Gamma
    // With nothing selected, unchecking Enabled marks Gamma but is never committed.
    f.check("chkEnabled")->setChecked(false);
    QCOMPARE(list->item(2)->checkState(), Qt::Unchecked);

    // Queued first, because the save asks its question during the call below.
    f.ui.answers.enqueue(MsgResult::Yes);
    f.window->mnuFileItem_Click(0);

    // An enabled provider is stored as -1, which the dump writes as ffffffff. The unchecking above
    // was not committed, so Gamma is still enabled.
    QCOMPARE(f.storedProvider(kProvC, QStringLiteral("Enabled")), QStringLiteral("dword:ffffffff"));
    QCOMPARE(f.storedProvider(kProvC, QStringLiteral("Parameter")),
             QStringLiteral("\"gamma edited\""));
    // Every mark shows what was written, as the status bar counts it.
    for (int row = 0; row < list->count(); ++row)
        QCOMPARE(list->item(row)->checkState(), row == 1 ? Qt::Unchecked : Qt::Checked);
    // Two of the three providers are enabled, Alpha and Gamma.
    QCOMPARE(f.child<QLabel>("stbrMain_Panel2")->text(), QStringLiteral("2"));
    QVERIFY(!g_bChanged);
}

// A provider without a name is listed with empty text and shown in the frame, but edits to it are
// not committed.
void tst_clsProviderPage::providerWithEmptyName()
{
    VelWindowFixture f;
    QVERIFY(f.Start(EngineOptionReg() +
                    ProviderReg(kProvA, QStringLiteral("Test.Nameless"), QString(), true)));
    QCOMPARE(f.list()->count(), 1);
    QCOMPARE(f.list()->item(0)->text(), QString());
    QCOMPARE(f.child<QLabel>("lblProgID")->text(), QStringLiteral("Test.Nameless"));
    f.switchTab(1);
    f.edit("txtParam")->setText(QStringLiteral("never committed"));
    f.switchTab(0);
    // QString() compares equal to any empty string, so this holds whether the parameter is null or
    // just empty.
    QCOMPARE(f.provider(kProvA)->m_strParameter, QString());
    QVERIFY(!g_bChanged);
}

// With no provider there is no item to mark and nothing to commit, so typing and checking must
// pass without a change or a message.
void tst_clsProviderPage::emptyProviderList()
{
    VelWindowFixture f;
    QVERIFY(f.Start(EngineOptionReg()));
    QCOMPARE(f.list()->count(), 0);
    f.switchTab(1);
    f.edit("txtParam")->setText(QStringLiteral("x"));
    f.check("chkEnabled")->setChecked(true);
    f.switchTab(0);
    QVERIFY(!g_bChanged);
    QCOMPARE(f.ui.boxes.size(), 0);
}

// Moving with the arrow key must commit in the same order as a click: Alpha's edits are stored
// before the frame is refilled for Beta.
void tst_clsProviderPage::keyboardSelectionCommitsFirst()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    QVERIFY(f.ShowWindow());
    f.switchTab(1);
    f.edit("txtParam")->setText(QStringLiteral("typed for alpha"));
    // The list needs the focus so that Down moves its current row from 0 to 1.
    f.list()->setFocus();
    QTest::keyClick(f.list(), Qt::Key_Down);
    QCOMPARE(f.child<QLabel>("lblCLSID")->text(), kProvB);
    QCOMPARE(f.edit("txtParam")->text(), QStringLiteral("pb"));
    // The edits made for Alpha are not lost.
    QCOMPARE(f.provider(kProvA)->m_strParameter, QStringLiteral("typed for alpha"));
    QVERIFY(g_bChanged);
    f.ui.answers.enqueue(MsgResult::No);
}

// The commit compares final values, so edits that end where they began leave g_bChanged false.
void tst_clsProviderPage::changeAndChangeBackRecordsNoChange()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.switchTab(1);
    f.check("chkWritable")->setChecked(true);
    f.check("chkWritable")->setChecked(false);
    f.check("chkEnabled")->setChecked(false);
    f.check("chkEnabled")->setChecked(true);
    f.edit("txtParam")->setText(QStringLiteral("other"));
    f.edit("txtParam")->setText(QStringLiteral("pa"));
    // 4 * 256 + 9 = 1033, the number Alpha already has, so only the spelling differs.
    f.edit("txtProvLocaleID")->setText(QStringLiteral("&H409"));
    f.switchTab(0);
    QVERIFY(!g_bChanged);
}

// A short set for the provider's box: hexadecimal, negative and empty input.
void tst_clsProviderPage::localeBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("&H411 -> 1041") << "&H411"
                                   << "1041";
    QTest::newRow("-1 -> 0") << "-1"
                             << "0";
    QTest::newRow("empty -> 0") << ""
                                << "0";
}

// The number expected in the provider is the shown text itself, so text and commit cannot disagree
// unnoticed.
void tst_clsProviderPage::localeBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.switchTab(1);
    auto *box = f.edit("txtProvLocaleID");
    box->setText(typed);
    VelWindowFixture::leave(box);
    QCOMPARE(box->text(), shown);
    f.switchTab(0);
    QCOMPARE(f.provider(kProvA)->m_lLocaleID, shown.toInt());
    f.ui.answers.enqueue(MsgResult::No);
}

// Supplies main() with a QApplication; the moc output follows because the class is declared in
// this source file.
QTEST_MAIN(tst_clsProviderPage)
#include "tst_clsProviderPage.moc"
