/*
 * Saves documents through a real helper process while a fake authority gives the answer a user
 * would give at the password prompt. A typical test takes the seeded store from init(), starts the
 * fake authority, sets its answer or delay, saves, and then compares the message, the result code,
 * the store's dump and the authority's call list. The store has to exist before the fake starts,
 * because the helper is given its store at that point. The bus address in the environment links
 * the client, the helper and the test. Message tests also depend on the translators installed in
 * the application, which cleanup() removes again.
 */
#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "SettingsSeed.h"
#include "TempStore.h"
#include "clsFakePolkit.h"
#include "clsPrivilegedSave.h"
#include "modPrivilegedSave.h"
#include "modTranslations.h"

namespace {

const QString kOption =
    QStringLiteral("HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option");

// Saves over whatever the store holds, through the saver in force: the helper's client.
bool saveDocument(const QByteArray &document, QString *error)
{
    // The -1 stands where a caller gives the change counter it read the store at, and turns that
    // comparison off; storeWrittenSinceAnEmptyLoad passes 0 there and is refused. The two null
    // pointers drop the new counter and the result code, so tests that check those call
    // clsPrivilegedSave directly.
    return PrivilegedSaver().Save(document, clsSqliteStore::Instance().Path(), -1, nullptr, nullptr,
                                  error);
}

} // namespace

// The client of velconfig-helper against the real helper, activated on a private bus with a
// fake polkit authority, each test with its own store.
class tst_clsPrivilegedSave : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void grantedSaveWritesTheStore();
    void waitsForTheUserWithoutBlockingEvents();
    void refusedSaveLeavesTheStore_data();
    void refusedSaveLeavesTheStore();
    void helperReasonsInTheUsersLanguage_data();
    void helperReasonsInTheUsersLanguage();
    void tooLargeDocumentInTheUsersLanguage();
    void storeFailureGivesItsReason();
    void storeWrittenSinceAnEmptyLoad();
    void onlyTheStoreTheHelperWrites_data();
    void onlyTheStoreTheHelperWrites();
    void helperMissing();
    void busUnreachable();
    void helperThatNeverAnswers();
    void helperThatEndsWithoutAnswering();

private:
    // Qt Test runs all tests on one object, so the store is held by pointer and replaced around
    // each test; it is null between cleanup() and the next init().
    std::unique_ptr<TempStore> m_store;
};

// Runs before each test and each data row. A failed check here makes Qt Test skip the test
// function itself. The seed matters to the tests that expect an untouched store: without content,
// a wiped store could pass for an unchanged one.
void tst_clsPrivilegedSave::init()
{
    m_store = std::make_unique<TempStore>();
    QVERIFY(m_store->Load(SettingsSeed::kStore));
}

// Runs after failed tests too, so a test that stops halfway leaves neither its store nor its
// language to the next one.
void tst_clsPrivilegedSave::cleanup()
{
    m_store.reset();
    // Each test speaks English unless it installs a translation itself.
    for (QTranslator *translator : qApp->findChildren<QTranslator *>()) {
        // Only translators that have the application as an ancestor are found, so a test that
        // installs one with another parent has to remove it itself. findChildren returns its own
        // list, which lets the loop delete the objects it walks over.
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

void tst_clsPrivilegedSave::grantedSaveWritesTheStore()
{
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(), qPrintable(polkit.Error()));
    QVERIFY(polkit.SetAnswer(QStringLiteral("grant")));
    // A non-empty start value is needed to tell a string left alone from one that was cleared.
    QString error = QStringLiteral("unchanged");
    QVERIFY(saveDocument(SettingsSeed::Document(2), &error));
    QCOMPARE(error, QStringLiteral("unchanged")); // a success leaves *error alone
    const QString dump = m_store->Dump();
    // The number given to Document() comes back as the Priority value: 2 is dumped as
    // dword:00000002. Other tests use 3 in the same way to recognise their own save.
    QVERIFY2(dump.contains(QStringLiteral("\"Priority\"=dword:00000002")), qPrintable(dump));
    QVERIFY2(dump.contains(QStringLiteral("\"Parameter\"=\"Rate=900\"")), qPrintable(dump));
    // Asked once, for our action, about this very process, allowing a password prompt.
    const QStringList calls = polkit.Calls();
    QCOMPARE(calls.size(), 1);
    QVERIFY2(calls.first().startsWith(QStringLiteral("action=org.vel.velconfig.save "
                                                     "subject=system-bus-name name=:")),
             qPrintable(calls.first()));
    // The pid is the test's own and not that of the helper, which shows that the helper asks about
    // its caller and not about itself.
    QVERIFY2(calls.first().endsWith(
                 QStringLiteral(" pid=%1 flags=1").arg(QCoreApplication::applicationPid())),
             qPrintable(calls.first()));
}

// The timer can tick only while an event loop runs inside Save(), so the tick count measures
// whether the wait keeps the window alive.
void tst_clsPrivilegedSave::waitsForTheUserWithoutBlockingEvents()
{
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(), qPrintable(polkit.Error()));
    QVERIFY(polkit.SetAnswer(QStringLiteral("grant")));
    QVERIFY(polkit.SetDelay(1500)); // the user typing the password
    int ticks = 0;
    QTimer timer;
    connect(&timer, &QTimer::timeout, this, [&ticks] { ++ticks; });
    timer.start(50);
    QString error;
    QVERIFY2(saveDocument(SettingsSeed::Document(3), &error), qPrintable(error));
    // A delay of 1500 ms at one tick per 50 ms gives about 30 ticks. Asking for 10 leaves room for
    // a slow machine, while a blocking call would leave the count at or near 0.
    QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
    QVERIFY(m_store->Dump().contains(QStringLiteral("\"Priority\"=dword:00000003")));
}

// Each row pairs an answer of the authority with the result code and the exact text the user gets.
// The four answers appear once in English and once in Japanese with the same codes, so the
// language may change the text but not the code.
void tst_clsPrivilegedSave::refusedSaveLeavesTheStore_data()
{
    QTest::addColumn<QString>("locale"); // the window's language
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::newRow("refused") << "en_US"
                             << "refuse" << int(PrivilegedSave::Result::NotAuthorized)
                             << "Saving the settings was not authorized.";
    QTest::newRow("password not asked for: no agent")
        << "en_US"
        << "challenge" << int(PrivilegedSave::Result::NoAgent)
        << "Saving the settings was not authorized: no password could be asked, since no polkit "
           "authentication agent runs for this session. Save again once one runs (a desktop "
           "session starts one; in a terminal, pkttyagent).";
    QTest::newRow("password dialog closed: dismissed")
        << "en_US"
        << "dismiss" << int(PrivilegedSave::Result::Dismissed)
        << "Saving the settings was not authorized: the password dialog was closed without "
           "authenticating.";
    QTest::newRow("authority fails -> its reason")
        << "en_US"
        << "error" << int(PrivilegedSave::Result::AuthorityFailed)
        << "Saving the settings could not be authorized: The authority failed.";
    // The helper answers in English; the window's client shows its reasons in the user's
    // language.
    QTest::newRow("refused, Japanese") << "ja_JP"
                                       << "refuse" << int(PrivilegedSave::Result::NotAuthorized)
                                       << "設定の保存は許可されませんでした。";
    QTest::newRow("no agent, Japanese")
        << "ja_JP"
        << "challenge" << int(PrivilegedSave::Result::NoAgent)
        << "設定の保存は許可されませんでした: このセッションでは polkit の認証エージェントが動作"
           "していないため、パスワードを尋ねられませんでした。エージェントが動作してから、もう一度"
           "保存してください (デスクトップ セッションでは自動的に起動します。端末では pkttyagent "
           "を使います)。";
    QTest::newRow("dismissed, Japanese")
        << "ja_JP"
        << "dismiss" << int(PrivilegedSave::Result::Dismissed)
        << "設定の保存は許可されませんでした: "
           "認証しないままパスワードのダイアログが閉じられました。";
    QTest::newRow("authority fails, Japanese: polkit's own words kept")
        << "ja_JP"
        << "error" << int(PrivilegedSave::Result::AuthorityFailed)
        << "設定の保存の許可を確認できませんでした: The authority failed.";
}

void tst_clsPrivilegedSave::refusedSaveLeavesTheStore()
{
    QFETCH(QString, locale);
    QFETCH(QString, answer);
    QFETCH(int, result);
    QFETCH(QString, message);
    // The call returns true only when it installed a translation: true for ja_JP and false for
    // en_US, whose texts are the ones in the source. A Japanese row therefore fails here, and not
    // at the message, if its translation cannot be loaded.
    QCOMPARE(modTranslations::InstallTranslations(*qApp, QLocale(locale)), locale == "ja_JP");
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(), qPrintable(polkit.Error()));
    QVERIFY(polkit.SetAnswer(answer));
    const QString before = m_store->Dump();
    QString error;
    qint32 lResult = 0;
    // Starts at 0 so that the -1 expected below proves that a refused save writes the counter too.
    qint64 lChange = 0;
    QVERIFY(!clsPrivilegedSave().Save(SettingsSeed::Document(2), m_store->path(), -1, &lChange,
                                      &lResult, &error));
    QCOMPARE(lResult, result);
    QCOMPARE(lChange, -1);
    QCOMPARE(error, message);
    QCOMPARE(m_store->Dump(), before);
    // One call shows that the refusal came from the authority and not from a check made before it
    // was asked.
    QCOMPARE(polkit.Calls().size(), 1);
}

// A reason is translated only if both its code and its text are known. The first two rows meet
// that, the next two break one half each, and the last two cover texts with a variable part.
void tst_clsPrivilegedSave::helperReasonsInTheUsersLanguage_data()
{
    using PrivilegedSave::Reason;
    using PrivilegedSave::Result;
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message"); // as the helper sent it
    QTest::addColumn<QString>("shown");   // under a Japanese locale
    QTest::newRow("busy: own save waiting")
        << int(Result::Busy) << PrivilegedSave::SentReason(Reason::OwnSaveWaiting)
        << "設定は保存されませんでした: このプログラムの前回の保存が、まだ許可を待っています。"
           "その応答があってから、もう一度実行してください。";
    QTest::newRow("busy: other saves")
        << int(Result::Busy) << PrivilegedSave::SentReason(Reason::HelperBusy)
        << "設定は保存されませんでした: ヘルパーはほかの保存を処理中です。しばらくしてから、もう"
           "一度実行してください。";
    // The text is that of the row above, which is translated under Busy. Under StoreFailed it has
    // to come back unchanged, so looking up the text alone would not be enough.
    QTest::newRow("a known text under another code: as sent")
        << int(Result::StoreFailed) << PrivilegedSave::SentReason(Reason::HelperBusy)
        << PrivilegedSave::SentReason(Reason::HelperBusy);
    QTest::newRow("another helper's words for a known code: as sent")
        << int(Result::NotAuthorized) << "Not allowed."
        << "Not allowed.";
    // The fixed words around the detail are translated and the detail is put back in: "disk full"
    // stays as it is, and the closing full stop becomes the Japanese one.
    QTest::newRow("a store reason: its frame translated, a detail it does not know as sent")
        << int(Result::StoreFailed) << "The settings could not be saved to the store: disk full."
        << "設定をストアに保存できませんでした: disk full。";
    // The text breaks off after "the document is", so it fits no complete frame and is shown whole
    // instead of half translated.
    QTest::newRow("a prefix without its end: as sent")
        << int(Result::DocumentRefused) << "The settings were not saved: the document is"
        << "The settings were not saved: the document is";
}

// Needs no bus and no helper, since it calls the translating function directly. The English check
// has to come before the translation is installed; afterwards the same call gives the Japanese
// text.
void tst_clsPrivilegedSave::helperReasonsInTheUsersLanguage()
{
    QFETCH(int, result);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(PrivilegedSave::LocalReason(result, message), message); // English: as sent
    QVERIFY(modTranslations::InstallTranslations(*qApp, QLocale(QStringLiteral("ja_JP"))));
    QCOMPARE(PrivilegedSave::LocalReason(result, message), shown);
    // The helper's words stay English whatever translation its process has.
    QCOMPARE(PrivilegedSave::SentReason(PrivilegedSave::Reason::NotAuthorized),
             QStringLiteral("Saving the settings was not authorized."));
}

void tst_clsPrivilegedSave::tooLargeDocumentInTheUsersLanguage()
{
    QVERIFY(modTranslations::InstallTranslations(*qApp, QLocale(QStringLiteral("ja_JP"))));
    // The helper can be reached and the authority would grant the save, so neither can be the
    // cause of the failure expected below.
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(), qPrintable(polkit.Error()));
    QVERIFY(polkit.SetAnswer(QStringLiteral("grant")));
    const QString before = m_store->Dump();
    QString error;
    qint32 lResult = 0;
    // One byte over the limit is the smallest size that must be refused, so this also catches a
    // limit that is off by one.
    QVERIFY(!clsPrivilegedSave().Save(QByteArray(PrivilegedSave::kMaxDocumentBytes + 1, ' '),
                                      m_store->path(), -1, nullptr, &lResult, &error));
    QCOMPARE(lResult, qint32(PrivilegedSave::Result::DocumentRefused));
    QCOMPARE(error,
             QStringLiteral("設定は保存されませんでした: ドキュメントが %1 MB を超えています。")
                 .arg(PrivilegedSave::kMaxDocumentBytes / (1024 * 1024)));
    QCOMPARE(m_store->Dump(), before);
    QVERIFY(polkit.Calls().isEmpty()); // refused before polkit is asked
}

void tst_clsPrivilegedSave::storeFailureGivesItsReason()
{
    // Root writes any file, so the store fails by being no database at all.
    const QByteArray garbage(4096, 'x');
    {
        // The inner block closes the file before the save, which puts the garbage on disk before
        // the helper opens the store. Truncate drops the seeded database first, so nothing of it
        // remains behind the 4096 bytes.
        QFile file(m_store->path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(garbage), garbage.size());
    }
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(), qPrintable(polkit.Error()));
    QVERIFY(polkit.SetAnswer(QStringLiteral("grant")));
    QString error;
    QVERIFY(!saveDocument(SettingsSeed::Document(2), &error));
    // Only the opening and the word "store" are checked, which leaves the wording of the detail
    // free to change.
    QVERIFY2(error.startsWith(QStringLiteral("The settings could not be saved")),
             qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("store")), qPrintable(error));
    QFile file(m_store->path());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compared byte for byte: a failed save must neither repair nor replace a file it cannot read
    // as a database.
    QCOMPARE(file.readAll(), garbage);
}

// The caller read no store at all (counter 0); another program has written one since.
void tst_clsPrivilegedSave::storeWrittenSinceAnEmptyLoad()
{
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(), qPrintable(polkit.Error()));
    QVERIFY(polkit.SetAnswer(QStringLiteral("grant")));
    const QString before = m_store->Dump();
    QString error;
    qint32 lResult = 0;
    // The counter 0 says that the caller found no store, but init() has filled one, so the save
    // must stop instead of overwriting it. With -1 the same save would go through, as the
    // authority grants it.
    QVERIFY(!clsPrivilegedSave().Save(SettingsSeed::Document(2), m_store->path(), 0, nullptr,
                                      &lResult, &error));
    QCOMPARE(lResult, qint32(PrivilegedSave::Result::StoreChanged));
    QCOMPARE(m_store->Dump(), before);
}

void tst_clsPrivilegedSave::onlyTheStoreTheHelperWrites_data()
{
    QTest::addColumn<bool>("bSameFile");
    QTest::newRow("another store: nothing sent, nothing asked") << false;
    QTest::newRow("the helper's store by another path: saved") << true;
}

// The settings were read from the store VELCONFIG_STORE named in the window; the helper writes
// the one named in its own environment.
void tst_clsPrivilegedSave::onlyTheStoreTheHelperWrites()
{
    QFETCH(bool, bSameFile);
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(), qPrintable(polkit.Error())); // the helper gets m_store
    QVERIFY(polkit.SetAnswer(QStringLiteral("grant")));
    const QString strHelperStore = m_store->path();
    const QString before = m_store->Dump();
    {
        TempStore other; // the window's store from here to the end of the block
        QString strStore = other.path();
        if (bSameFile) {
            // The link lies in the other store's folder and leads to the helper's file. The two
            // paths differ as text, so the save can succeed only if the files behind them are
            // compared.
            strStore = other.dirPath() + QStringLiteral("/link.db");
            QVERIFY(QFile::link(strHelperStore, strStore));
        } else {
            // Filled so that the dump taken next has content, and a save that went to the wrong
            // store would show in it.
            QVERIFY(other.Load(SettingsSeed::kStore));
        }
        const QString otherBefore = other.Dump();
        QString error;
        qint32 lResult = 0;
        const bool bSaved = clsPrivilegedSave().Save(SettingsSeed::Document(2), strStore, -1,
                                                     nullptr, &lResult, &error);
        QVERIFY2(bSaved == bSameFile, qPrintable(error));
        if (!bSameFile) {
            QCOMPARE(error,
                     QStringLiteral("The settings could not be saved: velconfig-helper writes the "
                                    "store %1, not the store %2 they were read from.")
                         .arg(strHelperStore, strStore));
            // No helper was asked, so there is no result code of its own to give; -1 replaces the
            // 0 set above.
            QCOMPARE(lResult, -1);
            QCOMPARE(other.Dump(), otherBefore);
        }
        QCOMPARE(polkit.Calls().size(), bSameFile ? 1 : 0);
    }
    // Covers both rows: with the same file the dump must differ from the earlier one, with another
    // store it must be equal.
    QCOMPARE(m_store->Dump() == before, !bSameFile);
}

void tst_clsPrivilegedSave::helperMissing()
{
    clsFakePolkit polkit;
    // The false leaves the helper out: bus and authority run, but nothing on the bus can be
    // started under the helper's name.
    QVERIFY2(polkit.Start(false), qPrintable(polkit.Error()));
    QVERIFY(polkit.SetAnswer(QStringLiteral("grant")));
    const QString before = m_store->Dump();
    QString error;
    qint32 lResult = 0;
    QVERIFY(!clsPrivilegedSave().Save(SettingsSeed::Document(2), m_store->path(), -1, nullptr,
                                      &lResult, &error));
    QCOMPARE(error, QStringLiteral("the settings service could not be reached: velconfig-helper, "
                                   "which saves the settings for users who cannot write the "
                                   "store, is not installed."));
    QCOMPARE(lResult, qint32(PrivilegedSave::Result::Unreachable));
    QCOMPARE(m_store->Dump(), before);
    QVERIFY(polkit.Calls().isEmpty());
}

// No fake is started here. The address names a socket that does not exist, so connecting already
// fails. The result code is the same as for a missing helper, and only the message tells the two
// apart; the text in the parentheses is not compared.
void tst_clsPrivilegedSave::busUnreachable()
{
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/velconfig-test-system-bus");
    QString error;
    qint32 lResult = 0;
    QVERIFY(!clsPrivilegedSave().Save(SettingsSeed::Document(2), m_store->path(), -1, nullptr,
                                      &lResult, &error));
    QVERIFY2(error.startsWith(QStringLiteral("the settings service could not be reached: the "
                                             "system bus cannot be reached (")),
             qPrintable(error));
    QCOMPARE(lResult, qint32(PrivilegedSave::Result::Unreachable));
}

void tst_clsPrivilegedSave::helperThatNeverAnswers()
{
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(), qPrintable(polkit.Error()));
    QVERIFY(polkit.SetDelay(-1)); // a prompt nobody attends
    clsPrivilegedSave save;
    // Checked before SetTimeout() changes it. The shorter limit of one second then keeps the test
    // from waiting out the default.
    QCOMPARE(save.Timeout(), clsPrivilegedSave::kDefaultTimeoutMs);
    save.SetTimeout(1000);
    const QString before = m_store->Dump();
    QString error;
    QVERIFY(!save.Save(SettingsSeed::Document(2), m_store->path(), -1, nullptr, nullptr, &error));
    QCOMPARE(error,
             QStringLiteral(
                 "The settings could not be saved: velconfig-helper did not answer in time."));
    QCOMPARE(m_store->Dump(), before);
}

// Ends the helper in the middle of a request, which must give a message of its own and not the one
// for a timeout. The timer below can fire only because Save() handles events while it waits.
void tst_clsPrivilegedSave::helperThatEndsWithoutAnswering()
{
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(), qPrintable(polkit.Error()));
    QVERIFY(polkit.SetDelay(-1));
    // Killed while polkit is asked, as a crash would end it.
    QTimer::singleShot(500, this, [] {
        // The bus started the helper, so the test holds no process handle and has to ask the bus
        // which pid owns the name. If nobody owns it at that moment, the reply is invalid and
        // nothing is killed.
        QDBusConnection bus = QDBusConnection::connectToBus(
            qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS"), QStringLiteral("helper-killer"));
        const auto pid = bus.interface()->servicePid(PrivilegedSave::kBusName);
        if (pid.isValid())
            ::kill(pid_t(pid.value()), SIGKILL);
    });
    const QString before = m_store->Dump();
    QString error;
    QVERIFY(!saveDocument(SettingsSeed::Document(2), &error));
    // A named connection stays open after its QDBusConnection object is gone, and connecting again
    // under that name would return the old one, so it is closed by name.
    QDBusConnection::disconnectFromBus(QStringLiteral("helper-killer"));
    QVERIFY2(error.startsWith(QStringLiteral(
                 "The settings could not be saved: velconfig-helper ended without answering (")),
             qPrintable(error));
    QCOMPARE(m_store->Dump(), before);
}

// Creates a QCoreApplication, which is enough for D-Bus, timers and translators, so the tests need
// no display.
QTEST_GUILESS_MAIN(tst_clsPrivilegedSave)
#include "tst_clsPrivilegedSave.moc"
