/*
 * Checks the Japanese translation from both ends: the .ts file as XML data, and the running
 * program with the translation installed. Two tests parse the .ts file into messages and compare
 * source texts with their translations. The others put translators on the application, or make
 * sure none is there, and read what lookups, the window, the locale picker and the message boxes
 * then say. Those translators are state shared by all tests, so cleanup() takes them off after
 * each one.
 */
#include <QAbstractButton>
#include <QGroupBox>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTranslator>
#include <QXmlStreamReader>

#include "VelWindowFixture.h"
#include "frmLocales.h"
#include "modTranslations.h"

namespace {

const QString kShippedTs =
    QStringLiteral(VELCONFIG_SOURCE_DIR "/src/ui/translations/velconfig_ja.ts");
// Where the texts the user sees live.
const QStringList kSourceFolders = {"src/ui",     "src/controller", "src/model",
                                    "src/common", "src/service",    "src/app"};

struct Message
{
    QString context;
    QString source;
    QString translation;
    QString type; // "", "unfinished", "vanished", "obsolete"
};

// An element's text, with the characters lupdate writes as <byte value="xd"/> put back.
QString readText(QXmlStreamReader &xml)
{
    // On entry the reader stands on the start tag, on return on the matching end tag, so the
    // caller's loop goes on with the next element. The end tag of a byte child must not stop the
    // loop, since more of the same text may follow it.
    QString text;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isCharacters())
            text += xml.text();
        else if (xml.isStartElement() && xml.name() == u"byte")
            text += QChar(
                xml.attributes().value(QStringLiteral("value")).toString().toUShort(nullptr, 16));
        else if (xml.isEndElement() && xml.name() != u"byte")
            break;
    }
    return text;
}

// A single pass over the start tags: name sets the context for the messages after it, message
// begins a blank record, source and translation fill it. A record joins the list once its
// translation is read, so a message without that element is not listed. error is written only on
// failure: pass it in empty and test it first, because after an XML error the list holds just the
// messages read so far.
QList<Message> readTs(const QString &path, QString *error)
{
    QList<Message> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return messages;
    }
    QXmlStreamReader xml(&file);
    QString context;
    Message current;
    while (!xml.atEnd()) {
        if (!xml.readNext() || !xml.isStartElement())
            continue;
        if (xml.name() == u"name") {
            context = xml.readElementText();
        } else if (xml.name() == u"message") {
            current = Message{context, {}, {}, {}};
        } else if (xml.name() == u"source") {
            current.source = readText(xml);
        } else if (xml.name() == u"translation") {
            current.type = xml.attributes().value(QStringLiteral("type")).toString();
            current.translation = readText(xml);
            messages << current;
        }
    }
    if (xml.hasError())
        *error = xml.errorString();
    return messages;
}

// The mnemonic letters of a text ("&File" -> "F"; "&&" is a plain ampersand).
QString mnemonics(const QString &text)
{
    // Letters keep the order of the text, in upper case, so "&file" and "&File" agree. In "A&&B&C"
    // the pair at index 1 adds nothing and is stepped over whole, so its second & is not taken for
    // a mark on B; the & at index 4 adds C, and the result is "C".
    QString letters;
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&'))
            continue;
        if (text.at(i + 1) != QLatin1Char('&'))
            letters += text.at(i + 1).toUpper();
        ++i;
    }
    return letters;
}

// Sorted because a translation may name the placeholders in another order: "%1 of %2" and "%2 /
// %1" both give %1, %2. Repeats stay in the list, so one used twice must appear twice in the
// translation as well.
QStringList placeholders(const QString &text)
{
    QStringList found;
    for (const auto &match : QRegularExpression(QStringLiteral("%\\d+")).globalMatch(text))
        found << match.captured();
    found.sort();
    return found;
}

// One character from U+3000 up is enough; kana and the common kanji lie above it. "ファイル(&F)"
// passes by its first letter, while "OK(&O)" has no such character.
bool hasJapanese(const QString &text)
{
    for (const QChar ch : text)
        if (ch.unicode() >= 0x3000)
            return true;
    return false;
}

// Removes the translators InstallTranslations put on the application.
void removeTranslators()
{
    // findChildren returns a list of its own, so deleting children inside the loop does not
    // disturb the walk.
    for (QTranslator *translator : qApp->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

} // namespace

class tst_translations : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { removeTranslators(); }
    void everySourceTextHasAFinishedTranslation();
    void translationsKeepWhatTheCodeNeeds();
    void japaneseIsChosenFromTheLocale_data();
    void japaneseIsChosenFromTheLocale();
    void japaneseWindowShowsNoEnglishText();
    void japaneseBoxes();
    void testsRunInEnglish();
};

void tst_translations::everySourceTextHasAFinishedTranslation()
{
    // lupdate over today's sources, merged into a copy of the shipped file: a text added or
    // changed in the code comes out unfinished.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ts = dir.filePath(QStringLiteral("velconfig_ja.ts"));
    QVERIFY(QFile::copy(kShippedTs, ts));
    // The copy takes over the permissions of the shipped file, which may be read-only in the
    // source tree, and lupdate has to write to it.
    QFile::setPermissions(ts, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QProcess lupdate;
    lupdate.setWorkingDirectory(QStringLiteral(VELCONFIG_SOURCE_DIR));
    // The folders are relative, hence the working directory. -no-obsolete drops messages whose
    // text is gone from the code, so they are not judged below.
    lupdate.start(QStringLiteral(LUPDATE_EXE),
                  kSourceFolders + QStringList{"-no-obsolete", "-locations", "none", "-ts", ts});
    QVERIFY(lupdate.waitForFinished(120000));
    QVERIFY2(lupdate.exitCode() == 0, lupdate.readAllStandardError().constData());

    QString error;
    const QList<Message> messages = readTs(ts, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Without a lower bound a nearly empty file would pass, as the loop below would find nothing
    // to complain about.
    QVERIFY(messages.size() > 50);
    QStringList unfinished;
    for (const Message &m : messages)
        if (m.type == u"unfinished" || m.translation.isEmpty())
            unfinished << m.context + QStringLiteral(": ") + m.source;
    QVERIFY2(unfinished.isEmpty(),
             qPrintable(QStringLiteral("no finished Japanese for:\n") + unfinished.join('\n')));
}

void tst_translations::translationsKeepWhatTheCodeNeeds()
{
    QString error;
    const QList<Message> messages = readTs(kShippedTs, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Holds "context: source" of each message. A repeat adds nothing to a set, so 60 messages with
    // one duplicate leave 59 entries and the last comparison fails.
    QSet<QString> keysByMenu;
    for (const Message &m : messages) {
        const QString where = m.context + QStringLiteral(": ") + m.source;
        // arg() fills what the source names; a lost %1 would drop a file name or a value.
        QVERIFY2(placeholders(m.translation) == placeholders(m.source), qPrintable(where));
        // Filters and header lists are split at "|"; line breaks shape the boxes.
        QVERIFY2(m.translation.count('|') == m.source.count('|'), qPrintable(where));
        QVERIFY2(m.translation.count(QStringLiteral("\r\n")) ==
                     m.source.count(QStringLiteral("\r\n")),
                 qPrintable(where));
        // A caption keeps its key, and the same key.
        QVERIFY2(mnemonics(m.translation) == mnemonics(m.source), qPrintable(where));
        if (m.source.endsWith(QStringLiteral(" : ")))
            QVERIFY2(m.translation.endsWith(QStringLiteral(" : ")), qPrintable(where));
        // Stricter than the test above: vanished and obsolete are refused too, because the shipped
        // file is read as it is, without lupdate.
        QVERIFY2(m.type.isEmpty(), qPrintable(where + QStringLiteral(" is ") + m.type));
        keysByMenu.insert(where);
    }
    QCOMPARE(keysByMenu.size(), messages.size()); // no text twice in one context
}

void tst_translations::japaneseIsChosenFromTheLocale_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("japanese");
    QTest::newRow("ja_JP -> Japanese") << "ja_JP" << true;
    QTest::newRow("ja -> Japanese") << "ja" << true;
    QTest::newRow("en_US -> English source") << "en_US" << false;
    QTest::newRow("de_DE -> English source (none ships)") << "de_DE" << false;
    QTest::newRow("C -> English source") << "C" << false;
}

void tst_translations::japaneseIsChosenFromTheLocale()
{
    QFETCH(QString, locale);
    QFETCH(bool, japanese);
    // The return value tells whether Japanese went in. With false the lookups below give back
    // their source text, as translate() does when no translator knows it.
    QCOMPARE(modTranslations::InstallTranslations(*qApp, QLocale(locale)), japanese);
    const QString file = QCoreApplication::translate("frmVelConfig", "&File");
    QCOMPARE(file, japanese ? QStringLiteral("ファイル(&F)") : QStringLiteral("&File"));
    const QString box = QCoreApplication::translate(
        "clsVelProvider", "The %1 of the key '%2' was not found. This Provider is invalid.");
    QCOMPARE(hasJapanese(box), japanese);
    // Called again, it replaces what it installed instead of stacking more.
    const qsizetype installed = qApp->findChildren<QTranslator *>().size();
    QCOMPARE(modTranslations::InstallTranslations(*qApp, QLocale(locale)), japanese);
    QCOMPARE(qApp->findChildren<QTranslator *>().size(), installed);
    // Going back to English has to take the Japanese translator off again, not just skip
    // installing one, or the last lookup would still find the Japanese caption.
    QCOMPARE(modTranslations::InstallTranslations(*qApp, QLocale(QStringLiteral("en_US"))), false);
    QCOMPARE(QCoreApplication::translate("frmVelConfig", "&File"), QStringLiteral("&File"));
}

void tst_translations::japaneseWindowShowsNoEnglishText()
{
    // A text is looked up when tr() is called, so the translator goes in before the window is
    // started.
    QVERIFY(modTranslations::InstallTranslations(*qApp, QLocale(QStringLiteral("ja_JP"))));
    VelWindowFixture f;
    QVERIFY(f.Start());
    // Names and data stay as they are: the program, ProgIDs and CLSIDs, numbers, paths.
    // Log levels and protocol names stay as the engine's own logs and settings spell them.
    const QSet<QString> untranslated = {"...",  "ProgID : ", "CLSID : ", "Syslog", "UDP",   "DEBUG",
                                        "INFO", "WARN",      "ERROR",    "FATAL",  "OK(&O)"};
    QStringList english;
    // Collects instead of failing at once, so one run lists all the English texts found. An empty
    // text passes, since not every widget has a tip or a name.
    auto check = [&](const QString &text, const QString &where) {
        if (!text.isEmpty() && !untranslated.contains(text) && !hasJapanese(text))
            english << where + QStringLiteral(": ") + text;
    };
    for (QAction *action : f.window->findChildren<QAction *>()) {
        if (action->isSeparator() || action->objectName().isEmpty())
            continue;
        check(action->text(), action->objectName());
        check(action->toolTip(), action->objectName() + QStringLiteral(" tip"));
    }
    for (QAction *menu : f.window->menuBar()->actions())
        check(menu->text(), QStringLiteral("menu"));
    for (int i = 0; i < f.tabs()->count(); ++i)
        check(f.tabs()->tabText(i), QStringLiteral("tab"));
    for (QLabel *label : f.window->findChildren<QLabel *>())
        if (label->objectName().startsWith(QStringLiteral("lblCaption_")))
            check(label->text(), label->objectName());
    for (QAbstractButton *button : f.window->findChildren<QAbstractButton *>()) {
        if (button->objectName().isEmpty())
            continue;
        check(button->text(), button->objectName());
        check(button->toolTip(), button->objectName() + QStringLiteral(" tip"));
        check(button->accessibleName(), button->objectName() + QStringLiteral(" name"));
    }
    for (QGroupBox *frame : f.window->findChildren<QGroupBox *>())
        check(frame->title(), frame->objectName());
    for (QComboBox *list : f.window->findChildren<QComboBox *>())
        for (int i = 0; i < list->count(); ++i)
            check(list->itemText(i), list->objectName());
    for (QLabel *panel : f.window->findChildren<QLabel *>())
        if (panel->objectName().startsWith(QStringLiteral("stbrMain_Panel")))
            check(panel->toolTip(), panel->objectName() + QStringLiteral(" tip"));
    // The locale picker: its title, buttons and column headings.
    frmLocales picker;
    check(picker.windowTitle(), QStringLiteral("frmLocales"));
    for (QPushButton *button : picker.findChildren<QPushButton *>())
        check(button->text(), button->objectName());
    auto *grid = picker.findChild<QTableWidget *>(QStringLiteral("grdLocales"));
    // findChild gives null when no table has that name; stop here rather than read the columns
    // through it.
    QVERIFY(grid);
    for (int column = 0; column < grid->columnCount(); ++column)
        check(grid->horizontalHeaderItem(column)->text(), QStringLiteral("grdLocales heading"));
    QVERIFY2(english.isEmpty(), qPrintable(english.join('\n')));
}

void tst_translations::japaneseBoxes()
{
    QVERIFY(modTranslations::InstallTranslations(*qApp, QLocale(QStringLiteral("ja_JP"))));
    VelWindowFixture f;
    QVERIFY(f.Start());
    f.ui.Clear();
    // The controller's question, and a text it keeps in a constant until shown.
    f.ui.answers.enqueue(MsgResult::No);
    f.window->mnuFileItem_Click(0);
    f.ui.answers.enqueue(MsgResult::Cancel);
    f.window->RestoreDefaultSettings(0);
    // One box per call, in the order of the calls: 0 is the question from mnuFileItem_Click, 1 the
    // one from RestoreDefaultSettings. Each answer is queued before the call that asks for it.
    QCOMPARE(f.ui.boxes.size(), 2);
    QCOMPARE(f.ui.boxes[0].text, QStringLiteral("保存してもよろしいですか?"));
    QCOMPARE(f.ui.boxes[1].title, QStringLiteral("既定の設定"));
    QVERIFY(f.ui.boxes[1].text.startsWith(QStringLiteral("[エンジン] タブのすべての設定")));
    QCOMPARE(QCoreApplication::translate("clsVelConfigController",
                                         "XML File(*.xml)|*.xml|All Files (*.*)|*.*"),
             QStringLiteral("XML ファイル (*.xml)|*.xml|すべてのファイル (*.*)|*.*"));
}

void tst_translations::testsRunInEnglish()
{
    // No test installs a translation unasked: the window speaks the source texts.
    QVERIFY(qApp->findChildren<QTranslator *>().isEmpty());
    VelWindowFixture f;
    QVERIFY(f.Start());
    QCOMPARE(f.action("mnuFileItem_0")->text(), QStringLiteral("&Save"));
    QCOMPARE(f.child<QLabel>("lblCaption_cmbPriority")->text(),
             QStringLiteral("Process Priority : "));
}

// The Q_OBJECT class is defined in this .cpp, so its moc output is included here, below the class
// it needs to see.
QTEST_MAIN(tst_translations)
#include "tst_translations.moc"
