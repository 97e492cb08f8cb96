// What the store's history records of a Save in the window: one revision, under the window's
// program name and the user's uid, holding the values the Save changed.

#include <pwd.h>
#include <unistd.h>
#include <vector>

#include <QTest>

#include "VelWindowFixture.h"
#include "clsStoreHistory.h"
#include "modStoreUnit.h"

class tst_frmVelConfigHistory : public QObject
{
    Q_OBJECT

private slots:
    // The writer is the store's, for the whole process.
    void cleanup() { SetStoreWriter(QString()); }
    void saveRecordsOneRevisionOfTheWindow();
};

void tst_frmVelConfigHistory::saveRecordsOneRevisionOfTheWindow()
{
    VelWindowFixture f;
    QVERIFY(f.Start());
    std::vector<clsStoreHistory::Revision> before;
    QCOMPARE(clsStoreHistory::Revisions(&before), 0);
    // The program the interactive run names its writes by (modMain's runInteractive).
    SetStoreWriter(QStringLiteral("velconfig"));
    f.combo(QStringLiteral("cmbPriority"))->setCurrentIndex(3);
    f.ui.answers.enqueue(MsgResult::Yes);
    f.window->mnuFileItem_Click(0);
    QCOMPARE(f.storedOption(QStringLiteral("Priority")), QStringLiteral("dword:00000003"));

    std::vector<clsStoreHistory::Revision> after;
    QCOMPARE(clsStoreHistory::Revisions(&after), 0);
    QCOMPARE(after.size(), before.size() + 1);
    const clsStoreHistory::Revision &saved = after.front();
    qint64 counter = 0;
    QCOMPARE(StoreChangeCounter(&counter), 0);
    QCOMPARE(saved.rev, counter);
    QCOMPARE(saved.program, QStringLiteral("velconfig"));
    QCOMPARE(saved.uid, qint64(getuid()));
    const passwd *account = getpwuid(getuid());
    QVERIFY(account);
    QCOMPARE(saved.user, QString::fromLocal8Bit(account->pw_name));
    QVERIFY(saved.comment.isEmpty());

    // Only what the user changed: Priority, from 1 to 3.
    clsStoreHistory::Revision shown;
    std::vector<clsStoreHistory::Change> changes;
    QCOMPARE(clsStoreHistory::Changes(saved.rev, &shown, &changes), 0);
    QCOMPARE(qint64(changes.size()), saved.changes);
    QCOMPARE(changes.size(), size_t(1));
    const clsStoreHistory::Change &change = changes.front();
    QCOMPARE(change.kind, int(clsStoreHistory::chgValue));
    QCOMPARE(change.path.toLower(),
             QStringLiteral("clsid\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\option"));
    QCOMPARE(change.name, QStringLiteral("Priority"));
    QVERIFY(change.hadOld && change.hasNew);
    const auto dword = [](quint32 value) {
        return QByteArray(reinterpret_cast<const char *>(&value), sizeof value);
    };
    QCOMPARE(change.oldData, dword(1));
    QCOMPARE(change.newData, dword(3));
}

QTEST_MAIN(tst_frmVelConfigHistory)
#include "tst_frmVelConfigHistory.moc"
