/*
 * Checks how the headless UI services answer without a user, and how UiServicesScope switches the
 * object that UiServices() returns. The _data() functions fill tables, and Qt Test runs the test
 * of the same name once for each row. Tests that call MsgBox() create a StderrCapture first, since
 * the message goes to stderr.
 */
#include <QtTest>

#include "StderrCapture.h"
#include "clsHeadlessUiServices.h"
#include "clsScriptedUiServices.h"

// Lets QVariant hold the enum, which addColumn(), QFETCH and QTEST rely on; it must precede their
// use.
Q_DECLARE_METATYPE(MsgButtons)
Q_DECLARE_METATYPE(MsgResult)

class tst_UiServices : public QObject
{
    Q_OBJECT

private slots:
    void headlessAnswers_data();
    void headlessAnswers();
    void headlessLine_data();
    void headlessLine();
    void headlessFileDialogIsCancelled();
    void headlessPointer();
    void scopeRestoresServices();
};

void tst_UiServices::headlessAnswers_data()
{
    QTest::addColumn<MsgButtons>("buttons");
    QTest::addColumn<MsgResult>("answer");
    QTest::newRow("OK -> OK") << MsgButtons::OK << MsgResult::OK;
    QTest::newRow("OK/Cancel -> Cancel") << MsgButtons::OKCancel << MsgResult::Cancel;
    QTest::newRow("Yes/No -> No") << MsgButtons::YesNo << MsgResult::No;
    // No is expected even where Cancel is also offered.
    QTest::newRow("Yes/No/Cancel -> No") << MsgButtons::YesNoCancel << MsgResult::No;
}

void tst_UiServices::headlessAnswers()
{
    QFETCH(MsgButtons, buttons);
    clsHeadlessUiServices services;
    StderrCapture capture;
    // The default button does not sway the answer: the one that changes nothing is taken.
    QTEST(services.MsgBox(QStringLiteral("Sure ?"), buttons, MsgIcon::Question, MsgDefault::First),
          "answer");
    // The static function must agree with what MsgBox() returned for the same buttons.
    QTEST(clsHeadlessUiServices::SafeAnswer(buttons), "answer");
}

void tst_UiServices::headlessLine_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("line");
    QTest::newRow("program title is not repeated")
        << "Failed in reading the registry."
        << ""
        << "VelConfig: Failed in reading the registry.\n";
    QTest::newRow("explicit program title is not repeated")
        << "Failed in reading the registry."
        << "VelConfig"
        << "VelConfig: Failed in reading the registry.\n";
    // The title goes between program name and text, and the "\r\n" inside the text comes out as
    // "\n".
    QTest::newRow("other title precedes the text")
        << "\"Sample\" is Nothing.\r\nDo you continue to import?"
        << "Warning"
        << "VelConfig: Warning: \"Sample\" is Nothing.\nDo you continue to import?\n";
}

void tst_UiServices::headlessLine()
{
    QFETCH(QString, text);
    QFETCH(QString, title);
    clsHeadlessUiServices services;
    StderrCapture capture;
    services.MsgBox(text, MsgButtons::OK, MsgIcon::Exclamation, MsgDefault::First, title);
    // QTEST compares the whole captured text with the "line" column, so an extra or missing
    // newline fails too.
    QTEST(capture.Finish(), "line");
}

void tst_UiServices::headlessFileDialogIsCancelled()
{
    clsHeadlessUiServices services;
    // A known value shows that a cancelled dialog leaves the caller's path alone, even when the
    // request names a file.
    QString path = QStringLiteral("unchanged");
    FileDialogRequest request;
    request.fileName = QStringLiteral("/data/a.xml");
    QVERIFY(!services.GetFileName(request, &path));
    QCOMPARE(path, QStringLiteral("unchanged"));
}

void tst_UiServices::headlessPointer()
{
    clsHeadlessUiServices services;
    QCOMPARE(services.CurrentPointer(), MousePointer::Default);
    services.SetPointer(MousePointer::Busy);
    QCOMPARE(services.CurrentPointer(), MousePointer::Busy);
}

void tst_UiServices::scopeRestoresServices()
{
    // Before any are installed the headless ones serve.
    QVERIFY(dynamic_cast<clsHeadlessUiServices *>(&UiServices()));
    // Declared outside the block so that both objects outlive the scopes that point to them.
    clsScriptedUiServices outer, inner;
    {
        UiServicesScope outerScope(&outer);
        QCOMPARE(&UiServices(), &outer);
        {
            UiServicesScope innerScope(&inner);
            QCOMPARE(&UiServices(), &inner);
        }
        // Ending the inner scope brings back the outer object, not the headless default, so scopes
        // can be nested.
        QCOMPARE(&UiServices(), &outer);
    }
    // The pointer form of dynamic_cast gives null for another type, so this passes only if the
    // headless services are back.
    QVERIFY(dynamic_cast<clsHeadlessUiServices *>(&UiServices()));
    QCOMPARE(AppTitle(), QStringLiteral("VelConfig"));
}

QTEST_MAIN(tst_UiServices)
#include "tst_UiServices.moc"
