/*
 * Runs the installed command as a separate process against a store of its own and checks what that
 * process leaves in the history. For each test, init() loads a new store, settingsFile() exports
 * it and rewrites one value, and velconfig() imports the result. The tests then reopen their own
 * connection through revisions() and compare the list with the exit code and stderr of the run.
 * The tests count revisions before and after an import, so the input file has to be made before
 * the first count.
 */
#include <vector>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "SettingsFixture.h"
#include "StoreProcess.h"
#include "TempStore.h"
#include "clsStoreHistory.h"

using namespace StoreProcess;

// How a headless import is named in the store's history, and how a script learns the revision
// it made: the real program on a store of its own.
namespace {

const QString kVelconfig = QStringLiteral(VELCONFIG_EXE);

std::vector<clsStoreHistory::Revision> revisions()
{
    // A fresh connection sees what the other process committed.
    clsSqliteStore::Instance().Reopen();
    std::vector<clsStoreHistory::Revision> out;
    // A failed read comes back as an empty list, never as a half-filled one. In
    // importIsNamedAndNumbered() the size check then fails before front() is called on it.
    if (clsStoreHistory::Revisions(&out) != 0)
        out.clear();
    return out;
}

} // namespace

class tst_velconfigHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void importIsNamedAndNumbered_data();
    void importIsNamedAndNumbered();
    void unchangedImportNamesNoRevision();
    void failedImportNamesNoRevision();

private:
    // Entries in environment have the form NAME=value and are added after the fixed ones.
    Result velconfig(const QStringList &args, const QStringList &environment = {});
    // The settings file of the store with LogLevel set to level.
    QString settingsFile(int level);

    // One runtime folder serves all tests of the class, while the store is new for each of them.
    QTemporaryDir m_runtime;
    std::unique_ptr<TempStore> m_store;
};

void tst_velconfigHistory::initTestCase()
{
    QVERIFY(m_runtime.isValid());
}

void tst_velconfigHistory::init()
{
    m_store = std::make_unique<TempStore>();
    QVERIFY(m_store->Load(StandardReg()));
    // The connection object is reached through Instance() and outlives each test, so it is
    // reopened for the store just loaded.
    clsSqliteStore::Instance().Reopen();
}

void tst_velconfigHistory::cleanup()
{
    // Dropped here because the assignment in init() would build the next TempStore before it
    // destroyed the old one.
    m_store.reset();
}

Result tst_velconfigHistory::velconfig(const QStringList &args, const QStringList &environment)
{
    // The tests compare stderr word for word with English text, so the locale is fixed here and
    // not taken from whoever runs the suite.
    return Run(kVelconfig, args, m_store->path(),
               QStringList{QStringLiteral("XDG_RUNTIME_DIR=") + m_runtime.path(),
                           QStringLiteral("LC_ALL=C.UTF-8"), QStringLiteral("LANGUAGE=")} +
                   environment);
}

QString tst_velconfigHistory::settingsFile(int level)
{
    // Returns the path of the file, or an empty string when a step fails; callers check for that
    // before they import.
    const QString path =
        QDir(m_store->dirPath()).filePath(QStringLiteral("settings-%1.xml").arg(level));
    // The program's own export supplies the document, so everything but the log level equals what
    // the store holds at this moment.
    if (velconfig({QStringLiteral("export"), path}).exitCode != 0)
        return QString();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray document = file.readAll();
    // The same QFile is opened again for writing below, and open() fails on a file that is still
    // open.
    file.close();
    const qsizetype at = document.indexOf("<m_lLogLevel>");
    const qsizetype end = document.indexOf("</m_lLogLevel>", at);
    if (at < 0 || end < 0)
        return QString();
    // The range runs from the opening tag up to the closing tag, which stays. With level 3,
    // "<m_lLogLevel>1</m_lLogLevel>" becomes "<m_lLogLevel>3</m_lLogLevel>".
    document.replace(at, end - at, "<m_lLogLevel>" + QByteArray::number(level));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(document) < 0)
        return QString();
    // The QFile is closed and flushed as it goes out of scope, so the bytes are written before the
    // caller starts an import.
    return path;
}

void tst_velconfigHistory::importIsNamedAndNumbered_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("numbered"); // the note line names the revision

    QTest::newRow("nothing set -> velconfig import, stderr as ever")
        << QStringList{} << "velconfig import" << false;
    QTest::newRow("a caller -> named in the frame")
        << QStringList{"VELCONFIG_CALLER=vel.config.vel_settings"}
        << "velconfig import (vel.config.vel_settings)" << false;
    QTest::newRow("asked for the revision -> the note line")
        << QStringList{"VELCONFIG_REPORT_REVISION=1"} << "velconfig import" << true;
    QTest::newRow("a caller and the revision")
        << QStringList{"VELCONFIG_CALLER=vel.config.vel_settings", "VELCONFIG_REPORT_REVISION=1"}
        << "velconfig import (vel.config.vel_settings)" << true;
    QTest::newRow("REPORT_REVISION other than 1 -> no note")
        << QStringList{"VELCONFIG_REPORT_REVISION=yes"} << "velconfig import" << false;
    // The value is two blanks, so a caller made only of white space counts as none.
    QTest::newRow("an empty caller -> velconfig import")
        << QStringList{"VELCONFIG_CALLER=  "} << "velconfig import" << false;
    // The newline, the escape character and U+202E each become one "?", while the printable "[0m"
    // after the escape stays.
    QTest::newRow("a caller's control characters -> ?")
        << QStringList{"VELCONFIG_CALLER=a\nb\x1b[0m\u202e"} << "velconfig import (a?b?[0m?)"
        << false;
    // 61 characters and the three dots make the 64.
    QTest::newRow("a long caller -> cut at 64 characters")
        << QStringList{QStringLiteral("VELCONFIG_CALLER=") + QString(100, u'x')}
        << QStringLiteral("velconfig import (%1...)").arg(QString(61, u'x')) << false;
}

void tst_velconfigHistory::importIsNamedAndNumbered()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, program);
    QFETCH(bool, numbered);

    const QString file = settingsFile(3);
    QVERIFY(!file.isEmpty());
    const size_t before = revisions().size();
    const Result r = velconfig({QStringLiteral("import"), file},
                               environment + QStringList{QStringLiteral("VELCONFIG_COMMENT=c")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const std::vector<clsStoreHistory::Revision> after = revisions();
    QCOMPARE(after.size(), before + 1);
    // The list runs from newest to oldest, so the import just made is at the front.
    const clsStoreHistory::Revision &newest = after.front();
    QCOMPARE(newest.program, program);
    QCOMPARE(newest.comment, QStringLiteral("c"));
    // An exact comparison: without the request, even a successful import must leave stderr empty.
    QCOMPARE(r.err,
             numbered ? QStringLiteral("velconfig: note: recorded as revision %1\n").arg(newest.rev)
                      : QString());
    QCOMPARE(r.out, QByteArray());
}

// An import of the values the store has writes nothing, so it has no revision to name.
void tst_velconfigHistory::unchangedImportNamesNoRevision()
{
    const QString file = settingsFile(3);
    QVERIFY(!file.isEmpty());
    const QStringList asked = {QStringLiteral("VELCONFIG_REPORT_REVISION=1")};
    const Result first = velconfig({QStringLiteral("import"), file}, asked);
    // Proves that the first import did change the store; otherwise the second would not show what
    // a repeated import does.
    QVERIFY2(first.err.startsWith(QStringLiteral("velconfig: note: recorded as revision ")),
             qPrintable(first.err));
    const size_t before = revisions().size();
    const Result again = velconfig({QStringLiteral("import"), file}, asked);
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(again.err, QString());
    QCOMPARE(revisions().size(), before);
}

void tst_velconfigHistory::failedImportNamesNoRevision()
{
    const QString broken = QDir(m_store->dirPath()).filePath(QStringLiteral("broken.xml"));
    QFile file(broken);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The text ends inside an open element, so it is not well-formed XML and the import has to
    // fail.
    file.write("<clsVelEngine Object=\"True\"><m_lPriority>");
    file.close();
    const size_t before = revisions().size();
    const Result r = velconfig({QStringLiteral("import"), broken},
                               {QStringLiteral("VELCONFIG_REPORT_REVISION=1")});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith(QStringLiteral("velconfig: import from ")), qPrintable(r.err));
    QVERIFY2(!r.err.contains(QStringLiteral("revision")), qPrintable(r.err));
    QCOMPARE(revisions().size(), before);
}

QTEST_GUILESS_MAIN(tst_velconfigHistory)
#include "tst_velconfigHistory.moc"
