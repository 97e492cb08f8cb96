/*
 * Checks the locale picker and the locale list behind it: names, decimal and hexadecimal
 * identifiers, row selection, and what OK, Cancel and the keyboard leave as the result. A test
 * sets an identifier with SetLocaleID(), shows the dialog, moves the grid's current row, closes
 * it, and reads Cancel() and LocaleID(). The dialog is opened with show(), which returns at once,
 * so the test can go on working with it although it is modal. Names come from ICU, whose default
 * locale is set once, before the tests run.
 */
#include <QHeaderView>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTest>

#include <unicode/uloc.h>

#include "frmLocales.h"
#include "modLocales.h"

namespace {

QTableWidget *grid(frmLocales &dlg)
{
    return dlg.findChild<QTableWidget *>(QStringLiteral("grdLocales"));
}

// Qt lists a row here only if its cells are selected in all columns, so a single selected cell
// would not count. The result is empty when nothing is selected.
QList<int> selectedRows(frmLocales &dlg)
{
    QList<int> rows;
    for (const QModelIndex &index : grid(dlg)->selectionModel()->selectedRows())
        rows << index.row();
    return rows;
}

// Compares the decimal text in column 1 and returns -1 if no row has it. Row 0 is the System
// entry, so an installed locale is found at 1 or higher.
int rowOf(frmLocales &dlg, const QString &localeId)
{
    for (int row = 0; row < grid(dlg)->rowCount(); ++row)
        if (grid(dlg)->item(row, 1)->text() == localeId)
            return row;
    return -1;
}

// click() runs the button's handlers before it returns, so the dialog's result can be read right
// after it.
void press(frmLocales &dlg, const char *button)
{
    dlg.findChild<QPushButton *>(QLatin1String(button))->click();
}

} // namespace

// The tests share no dialog; each one that needs a dialog creates its own. Only ICU's default
// locale carries over from initTestCase().
class tst_frmLocales : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void installedLocalesAreWellFormed();
    void identifierIsNamedAfterItsOwnLocale_data();
    void identifierIsNamedAfterItsOwnLocale();
    void systemRowComesFirstAndIsSelected();
    void currentLocaleIsSelected();
    void cancelThenOk();
    void refillsWithoutDuplicates();
    void unmatchedIdentifierSelectsNothing();
    void keyboard();
};

void tst_frmLocales::initTestCase()
{
    // Names are shown in the user's language; the table below pins the English ones.
    UErrorCode status = U_ZERO_ERROR;
    // ICU functions do nothing when the status passed in already holds an error, so it has to
    // start as U_ZERO_ERROR.
    uloc_setDefault("en_US", &status);
    QVERIFY(U_SUCCESS(status));
}

// The second column is the same number in four upper-case hexadecimal digits: 040C is 4 * 256 + 12
// = 1036, and 2409 is 2 * 4096 + 4 * 256 + 9 = 9225. The English rows 0409, 0809 and 2409 share
// the low byte 09 and differ in the part that picks the region.
void tst_frmLocales::identifierIsNamedAfterItsOwnLocale_data()
{
    QTest::addColumn<QString>("localeId");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("name");
    // Several ICU locales map to one identifier; the first of them used to name it
    // (1033 was "English (American Samoa)").
    QTest::newRow("1033 -> English (United States)") << "1033"
                                                     << "0409"
                                                     << "English (United States)";
    QTest::newRow("1041 -> Japanese (Japan)") << "1041"
                                              << "0411"
                                              << "Japanese (Japan)";
    QTest::newRow("2052 -> Chinese (China)") << "2052"
                                             << "0804"
                                             << "Chinese (China)";
    QTest::newRow("1031 -> German (Germany)") << "1031"
                                              << "0407"
                                              << "German (Germany)";
    QTest::newRow("1036 -> French (France)") << "1036"
                                             << "040C"
                                             << "French (France)";
    QTest::newRow("3082 -> Spanish (Spain)") << "3082"
                                             << "0C0A"
                                             << "Spanish (Spain)";
    QTest::newRow("2057 -> English (United Kingdom)") << "2057"
                                                      << "0809"
                                                      << "English (United Kingdom)";
    QTest::newRow("1049 -> Russian (Russia)") << "1049"
                                              << "0419"
                                              << "Russian (Russia)";
    QTest::newRow("9225 -> English (Caribbean)") << "9225"
                                                 << "2409"
                                                 << "English (Caribbean)";
    QTest::newRow("1116 -> Cherokee (Cherokee, United States)")
        << "1116"
        << "045C"
        << "Cherokee (Cherokee, United States)";
}

// Checks the name in three places: the lookup by identifier, the enumerated list and the grid's
// row.
void tst_frmLocales::identifierIsNamedAfterItsOwnLocale()
{
    QFETCH(QString, localeId);
    QFETCH(QString, hex);
    QFETCH(QString, name);
    QCOMPARE(modLocales::GetLocaleTextForLcid(localeId.toUInt()), name);

    // The picker's list and its grid show that name.
    const QList<QStringList> locales = modLocales::EnumInstalledLocales();
    const auto entry = std::find_if(locales.begin(), locales.end(),
                                    [&](const QStringList &e) { return e.value(1) == localeId; });
    // A failed QVERIFY2 returns from the test, which keeps the next line from dereferencing the
    // end iterator.
    QVERIFY2(entry != locales.end(), "not among the installed locales");
    QCOMPARE(*entry, (QStringList{name, localeId, hex}));
    frmLocales dlg;
    dlg.SetLocaleID(localeId.toInt());
    dlg.show();
    const int row = rowOf(dlg, localeId);
    // Rules out both -1, no such row, and 0, the System row.
    QVERIFY(row > 0);
    QCOMPARE(grid(dlg)->item(row, 0)->text(), name);
}

void tst_frmLocales::installedLocalesAreWellFormed()
{
    const QList<QStringList> locales = modLocales::EnumInstalledLocales();
    // An empty list would pass the loop below without checking anything.
    QVERIFY(locales.size() > 10);
    QSet<QString> seen;
    for (const QStringList &entry : locales) {
        QCOMPARE(entry.size(), 3);
        bool ok = false;
        const int decimal = entry[1].toInt(&ok);
        QVERIFY(ok);
        // 0x0400 to 0xFFFF is 1024 to 65535, the range in which four hexadecimal digits are
        // enough.
        QVERIFY2(decimal >= 0x0400 && decimal <= 0xFFFF, qPrintable(entry[1]));
        QCOMPARE(entry[2].size(), 4);
        QCOMPARE(entry[2], entry[2].toUpper());
        // Reads the hexadecimal text back, so that "0411" has to give the 1041 of its own entry.
        QCOMPARE(entry[2].toInt(&ok, 16), decimal);
        // A repeated identifier would leave two rows for one number, and a search by identifier
        // could not tell them apart.
        QVERIFY(!seen.contains(entry[1]));
        seen.insert(entry[1]);
    }
    QVERIFY(seen.contains(QStringLiteral("1033"))); // English (United States)
}

// 1024, hexadecimal 0400, is the System entry. It sits in row 0 ahead of the installed locales,
// and confirming it unchanged gives 1024 back.
void tst_frmLocales::systemRowComesFirstAndIsSelected()
{
    frmLocales dlg;
    QCOMPARE(dlg.windowTitle(), QStringLiteral("Locale ID"));
    QVERIFY(dlg.isModal());
    dlg.SetLocaleID(1024);
    dlg.show();
    QTableWidget *g = grid(dlg);
    QCOMPARE(g->columnCount(), 3);
    QCOMPARE(g->horizontalHeaderItem(0)->text(), QStringLiteral("Language"));
    QCOMPARE(g->horizontalHeaderItem(1)->text(), QStringLiteral("Locale ID"));
    QCOMPARE(g->horizontalHeaderItem(2)->text(), QStringLiteral("Hex"));
    // Half of the grid's width for the language, a fifth for each number.
    const int width = g->viewport()->width();
    // The divisions drop the remainder: a width of 401 would give 200, 80 and 80.
    QCOMPARE(g->columnWidth(0), width / 2);
    QCOMPARE(g->columnWidth(1), width / 5);
    QCOMPARE(g->columnWidth(2), width / 5);
    QCOMPARE(g->item(0, 0)->text(), QStringLiteral("System"));
    QCOMPARE(g->item(0, 1)->text(), QStringLiteral("1024"));
    QCOMPARE(g->item(0, 2)->text(), QStringLiteral("0400"));
    QCOMPARE(selectedRows(dlg), QList<int>{0});
    QCOMPARE(g->selectionModel()->selectedIndexes().size(), 3); // the whole row
    QCOMPARE(dlg.findChild<QPushButton *>(QStringLiteral("cmdOK"))->text(), QStringLiteral("&OK"));
    QCOMPARE(dlg.findChild<QPushButton *>(QStringLiteral("cmdCancel"))->text(),
             QStringLiteral("&Cancel"));
    press(dlg, "cmdOK");
    QVERIFY(!dlg.isVisible());
    QVERIFY(!dlg.Cancel());
    QCOMPARE(dlg.LocaleID(), 1024);
}

void tst_frmLocales::currentLocaleIsSelected()
{
    frmLocales dlg;
    dlg.SetLocaleID(1041);
    dlg.show();
    const int row = rowOf(dlg, QStringLiteral("1041"));
    // The list depends on the ICU data of the machine, so a missing locale skips the test instead
    // of failing it.
    if (row < 0)
        QSKIP("Japanese is not among the installed locales");
    QCOMPARE(selectedRows(dlg), QList<int>{row});
    QCOMPARE(grid(dlg)->item(row, 2)->text(), QStringLiteral("0411"));
    QVERIFY(!grid(dlg)->item(row, 0)->text().isEmpty());
    // Brought into view.
    QVERIFY(grid(dlg)->viewport()->rect().intersects(
        grid(dlg)->visualItemRect(grid(dlg)->item(row, 0))));
}

// Cancel drops the row chosen in the grid: LocaleID() stays 1033 and the next show() selects that
// row again. The second round, on the same dialog, also shows that OK clears the Cancel() result
// of the first.
void tst_frmLocales::cancelThenOk()
{
    frmLocales dlg;
    dlg.SetLocaleID(1033);
    dlg.show();
    grid(dlg)->setCurrentCell(0, 0);
    press(dlg, "cmdCancel");
    QVERIFY(dlg.Cancel());
    QCOMPARE(dlg.LocaleID(), 1033);

    dlg.show();
    QCOMPARE(selectedRows(dlg), QList<int>{rowOf(dlg, QStringLiteral("1033"))});
    grid(dlg)->setCurrentCell(0, 0);
    press(dlg, "cmdOK");
    QVERIFY(!dlg.Cancel());
    QCOMPARE(dlg.LocaleID(), 1024);
}

void tst_frmLocales::refillsWithoutDuplicates()
{
    frmLocales dlg;
    dlg.show();
    const int rows = grid(dlg)->rowCount();
    // The extra row is the System entry, which the enumeration does not supply.
    QCOMPARE(rows, 1 + modLocales::EnumInstalledLocales().size());
    press(dlg, "cmdCancel");
    dlg.show();
    QCOMPARE(grid(dlg)->rowCount(), rows);
}

// Selection and current row are separate in the grid. 7 matches no row, so nothing is selected,
// yet OK reads the current row and returns 1024, not the 7 that was set.
void tst_frmLocales::unmatchedIdentifierSelectsNothing()
{
    frmLocales dlg;
    dlg.SetLocaleID(7);
    dlg.show();
    QVERIFY(selectedRows(dlg).isEmpty());
    press(dlg, "cmdOK");
    QVERIFY(!dlg.Cancel());
    QCOMPARE(dlg.LocaleID(), 1024); // the grid's current row is the first
}

void tst_frmLocales::keyboard()
{
    frmLocales dlg;
    dlg.SetLocaleID(1033);
    dlg.show();
    // Shortcuts such as Alt+C go to the active window, so the keys have to wait until the dialog
    // is active.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    // Alt+C is Cancel (the button shows itself pressed for a moment first).
    QTest::keyClick(&dlg, Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY(!dlg.isVisible());
    QVERIFY(dlg.Cancel());

    // Up from the current row and Alt+O takes the row above it.
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    const int row = rowOf(dlg, QStringLiteral("1033"));
    // Needed for the step up: there must be a row above this one.
    QVERIFY(row > 0);
    grid(dlg)->setFocus();
    QTest::keyClick(grid(dlg), Qt::Key_Up);
    // Read before confirming, as the number that OK is expected to return.
    const int above = grid(dlg)->item(row - 1, 1)->text().toInt();
    QTest::keyClick(&dlg, Qt::Key_O, Qt::AltModifier);
    QTRY_VERIFY(!dlg.isVisible());
    QVERIFY(!dlg.Cancel());
    QCOMPARE(dlg.LocaleID(), above);

    // Escape cancels and Return confirms, from the grid.
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    grid(dlg)->setFocus();
    QTest::keyClick(grid(dlg), Qt::Key_Escape);
    QVERIFY(dlg.Cancel());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowActive(&dlg));
    grid(dlg)->setFocus();
    // Escape left the confirmed identifier alone, so the dialog opened on that row again and
    // Return confirms the same number.
    QTest::keyClick(grid(dlg), Qt::Key_Return);
    QVERIFY(!dlg.isVisible());
    QVERIFY(!dlg.Cancel());
    QCOMPARE(dlg.LocaleID(), above);
}

QTEST_MAIN(tst_frmLocales)
#include "tst_frmLocales.moc"
