// The reasons velconfig-helper gives for a store that took no Save: English on the bus, as
// older clients show them, and in the user's language in the window's box.
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTranslator>

#include "SettingsSeed.h"
#include "TempStore.h"
#include "clsFakePolkit.h"
#include "clsPrivilegedSave.h"
#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "modPrivilegedSave.h"
#include "modTranslations.h"

namespace {

void removeTranslators()
{
    for (QTranslator *translator : qApp->findChildren<QTranslator *>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

// What is left of a text once the store's path and the names are taken out: English words show
// as letters.
bool hasEnglishWords(QString text, const QString &path)
{
    text.remove(path);
    text.remove(QStringLiteral("VelConfig"));
    text.remove(QStringLiteral("\"velreg check\""));
    return text.contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}")));
}

} // namespace

class tst_helperReasonsLanguage : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { removeTranslators(); }
    void busyStoreReason_data();
    void busyStoreReason();
    void everyStoreTextIsTranslated_data();
    void everyStoreTextIsTranslated();
};

void tst_helperReasonsLanguage::busyStoreReason_data()
{
    QTest::addColumn<QString>("lock");    // what the other program holds
    QTest::addColumn<QString>("locale");  // the window's
    QTest::addColumn<QString>("message"); // the second line of its box; %1 the store
    const QString busyEn = QStringLiteral("the store is busy (another program held it for "
                                          "longer than 5 seconds) (store %1)");
    const QString busyJa =
        QStringLiteral("ストアは使用中です (ほかのプログラムが 5 秒を超えて使用していました) "
                       "(ストア %1)");
    // Writers kept out: the helper reads the settings, then waits in vain to write them.
    QTest::newRow("write refused, English: as the helper sent it")
        << "BEGIN IMMEDIATE"
        << "C" << QStringLiteral("The settings could not be saved to the store: ") + busyEn + '.';
    QTest::newRow("write refused, Japanese")
        << "BEGIN IMMEDIATE"
        << "ja_JP"
        << QStringLiteral("設定をストアに保存できませんでした: ") + busyJa + QStringLiteral("。");
    // Readers kept out too: the helper cannot even read what it would write over.
    QTest::newRow("read refused, English: as the helper sent it")
        << "BEGIN EXCLUSIVE"
        << "C"
        << QStringLiteral("The settings could not be saved: the settings store could not be "
                          "read: ") +
               busyEn + '.';
    QTest::newRow("read refused, Japanese")
        << "BEGIN EXCLUSIVE"
        << "ja_JP"
        << QStringLiteral("設定を保存できませんでした: 設定ストアを読み込めませんでした: ") +
               busyJa + QStringLiteral("。");
}

void tst_helperReasonsLanguage::busyStoreReason()
{
    QFETCH(QString, lock);
    QFETCH(QString, locale);
    QFETCH(QString, message);
    TempStore store;
    QVERIFY(store.Load(SettingsSeed::kStore));
    QCOMPARE(modTranslations::InstallTranslations(*qApp, QLocale(locale)), locale == u"ja_JP");
    clsFakePolkit polkit;
    QVERIFY2(polkit.Start(), qPrintable(polkit.Error())); // the helper gets this store
    QVERIFY(polkit.SetAnswer(QStringLiteral("grant")));
    const QString before = store.Dump();
    QProcess holder;
    holder.start(QStringLiteral(STORE_HOLDER), {store.path(), lock});
    QVERIFY(holder.waitForReadyRead(30000));
    QCOMPARE(holder.readLine(), QByteArray("held\n"));

    QString error;
    qint32 lResult = 0;
    QVERIFY(!clsPrivilegedSave().Save(SettingsSeed::Document(2), store.path(), -1, nullptr,
                                      &lResult, &error));
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(30000));
    QCOMPARE(lResult, qint32(PrivilegedSave::Result::StoreFailed));
    QCOMPARE(error, message.arg(store.path()));
    QCOMPARE(store.Dump(), before);
}

void tst_helperReasonsLanguage::everyStoreTextIsTranslated_data()
{
    QTest::addColumn<int>("code");
    for (const qint32 code :
         {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT,
          ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_SUPPORTED, ERROR_DISK_FULL, ERROR_BUSY, ERROR_BADDB,
          ERROR_CANTOPEN, ERROR_CANTREAD, ERROR_REGISTRY_IO_FAILED, ERROR_NOT_REGISTRY_FILE,
          ERROR_REVISION_MISMATCH, ERROR_KEY_DELETED, ERROR_REQUEST_ABORTED})
        QTest::addRow("%d: %s", code, qPrintable(clsSqliteStore::ErrorText(code))) << int(code);
}

// The store's own text for each result a Save can end with, as the helper passes it on.
void tst_helperReasonsLanguage::everyStoreTextIsTranslated()
{
    QFETCH(int, code);
    const QString path = QStringLiteral("/srv/vel (test)/registry.db");
    const QString detail =
        clsSqliteStore::ErrorText(code) + QStringLiteral(" (store %1)").arg(path);
    for (const auto reason :
         {PrivilegedSave::Reason::StoreUnread, PrivilegedSave::Reason::StoreUnwritten}) {
        const QString sent = PrivilegedSave::SentReason(reason, detail);
        const auto result = qint32(PrivilegedSave::Result::StoreFailed);
        QCOMPARE(PrivilegedSave::LocalReason(result, sent, {path}), sent);
        QVERIFY(modTranslations::InstallTranslations(*qApp, QLocale(QStringLiteral("ja_JP"))));
        const QString shown = PrivilegedSave::LocalReason(result, sent, {path});
        QVERIFY2(!hasEnglishWords(shown, path), qPrintable(shown));
        QVERIFY2(shown.contains(path), qPrintable(shown));
        // Of another store, only the frame is known.
        QVERIFY(hasEnglishWords(PrivilegedSave::LocalReason(result, sent, {"/other.db"}), path));
        removeTranslators();
    }
}

QTEST_MAIN(tst_helperReasonsLanguage)
#include "tst_helperReasonsLanguage.moc"
