/*
 * Exercises the service functions against a fake systemd on a bus, and the engine launch against a
 * script that records its arguments. A service test starts the fake, sets the unit's state and,
 * where needed, its job times or refusals, calls the function and then compares the return value,
 * the clsServiceResult and the fake's own record. The fake has to be started before it is
 * configured. Both groups depend on environment variables of the test process: the bus address
 * leads to the fake, and VELCONFIG_ENGINE overrides where the engine is looked for.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "IServiceManager.h"
#include "ManagerScope.h"
#include "clsEngineRecorder.h"
#include "clsFakeSystemd.h"
#include "clsSystemdManager.h"
#include "modService.h"

namespace {

// The unit that the service name "Vel" leads to: the name in lower case with ".service" added.
// unitNameAndStopLimit checks this, and the other service tests rely on it.
const QString kUnit = QStringLiteral("vel.service");

} // namespace

class tst_modService : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void unitNameAndStopLimit();
    void stateOfUnit_data();
    void stateOfUnit();
    void unreachableBus();
    void managerNotOnBus();
    void busAddressReadAtEveryCall();
    void startAccepted();
    void stopWaitsWhileStopping_data();
    void stopWaitsWhileStopping();
    void stopOfStoppedUnitSucceeds();
    void refusedRequestFails_data();
    void refusedRequestFails();
    void failedJobGivesItsResult_data();
    void failedJobGivesItsResult();
    void stopBoundReportsFailure();

    void enginePath();
    void launchPassesSwitchAsOneArgument_data();
    void launchPassesSwitchAsOneArgument();
    void launchFromProgramFolder();
    void launchFailureNamesPath_data();
    void launchFailureNamesPath();
};

// launchFromProgramFolder and the first half of enginePath need the variable unset, so a path left
// by another launch test would send them to the wrong engine.
void tst_modService::cleanup()
{
    qunsetenv("VELCONFIG_ENGINE");
}

void tst_modService::unitNameAndStopLimit()
{
    QCOMPARE(clsSystemdManager::UnitName(QStringLiteral("Vel")), kUnit);
    // The default limit in milliseconds, one minute. stopBoundReportsFailure sets a shorter one on
    // its own manager.
    QCOMPARE(clsSystemdManager().StopLimit(), 60000);
}

// The expected numbers 1 to 4 are states of the service, 0 means that the state could not be read
// and -2 that the unit does not exist. The remaining code, -1 for a manager that cannot be
// reached, is covered by unreachableBus and managerNotOnBus.
void tst_modService::stateOfUnit_data()
{
    QTest::addColumn<QString>("fakeState");
    QTest::addColumn<int>("expected");
    QTest::newRow("inactive -> stopped") << "inactive" << 1;
    QTest::newRow("failed -> stopped") << "failed" << 1;
    QTest::newRow("activating -> start pending") << "activating" << 2;
    QTest::newRow("deactivating -> stop pending") << "deactivating" << 3;
    QTest::newRow("active -> running") << "active" << 4;
    QTest::newRow("reloading -> running") << "reloading" << 4;
    QTest::newRow("not loaded, LoadState not-found -> not installed") << "missing" << -2;
    QTest::newRow("NoSuchUnit from LoadUnit too -> not installed") << "gone" << -2;
    QTest::newRow("properties unreadable -> query failed") << "broken" << 0;
    QTest::newRow("unknown ActiveState -> query failed") << "bewildered" << 0;
}

void tst_modService::stateOfUnit()
{
    QFETCH(QString, fakeState);
    QFETCH(int, expected);
    clsFakeSystemd systemd;
    QVERIFY2(systemd.Start(), qPrintable(systemd.Error()));
    QVERIFY(systemd.SetUnit(kUnit, fakeState));
    QString name = QStringLiteral("Vel");
    QCOMPARE(GetServiceState(name), expected);
    // The unit name is derived from this string, so the check makes sure that the caller's own
    // copy keeps its capital letter.
    QCOMPARE(name, QStringLiteral("Vel"));
}

void tst_modService::unreachableBus()
{
    QTemporaryDir dir;
    const QByteArray previous = qgetenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The folder was just created and holds no socket, so connecting to this path fails.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + QFile::encodeName(dir.filePath("no-bus")));
    QString name = QStringLiteral("Vel");
    const qint32 state = GetServiceState(name);
    clsServiceResult startResult;
    clsServiceResult stopResult;
    const bool started = StartNamedService(name, &startResult);
    const bool stopped = StopNamedService(name, &stopResult);
    // Put back before the first check, because a failed check returns from the function at once
    // and would leave the dead address to the tests that follow.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", previous);
    QCOMPARE(state, -1);
    QVERIFY(!started);
    QVERIFY(!stopped);
    // The bus library's own reason, for the second line of the box.
    for (const clsServiceResult &result : {startResult, stopResult}) {
        QVERIFY(!result.m_bAccepted);
        // Only the common prefix is compared, so the test does not depend on which error the bus
        // library picks for a missing socket.
        QVERIFY(result.m_strErrorName.startsWith(QLatin1String("org.freedesktop.DBus.Error.")));
        QVERIFY(!result.m_strMessage.isEmpty());
    }
}

void tst_modService::managerNotOnBus()
{
    clsFakeSystemd systemd;
    QVERIFY2(systemd.Start(), qPrintable(systemd.Error()));
    QVERIFY(systemd.SetUnit(kUnit, "active"));
    // The bus itself keeps running, unlike in unreachableBus, and only the manager's name is gone.
    // The state is -1 in both cases; the error name ServiceUnknown tells them apart.
    systemd.StopManager();
    QString name = QStringLiteral("Vel");
    QCOMPARE(GetServiceState(name), -1);
    clsServiceResult result;
    QVERIFY(!StartNamedService(name, &result));
    QCOMPARE(result.m_strErrorName, QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));
    QVERIFY(!StopNamedService(name, &result));
    QCOMPARE(result.m_strErrorName, QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"));
}

// The first fake ends with its block, before the second starts. A connection or address kept from
// the first call could not reach the second fake, and the two unit states differ, 4 for active and
// 1 for failed, so an old answer would show as well.
void tst_modService::busAddressReadAtEveryCall()
{
    QString name = QStringLiteral("Vel");
    {
        clsFakeSystemd first;
        QVERIFY2(first.Start(), qPrintable(first.Error()));
        QVERIFY(first.SetUnit(kUnit, "active"));
        QCOMPARE(GetServiceState(name), 4);
    }
    clsFakeSystemd second;
    QVERIFY2(second.Start(), qPrintable(second.Error()));
    QVERIFY(second.SetUnit(kUnit, "failed"));
    QCOMPARE(GetServiceState(name), 1);
}

void tst_modService::startAccepted()
{
    clsFakeSystemd systemd;
    QVERIFY2(systemd.Start(), qPrintable(systemd.Error()));
    QVERIFY(systemd.SetUnit(kUnit, "inactive"));
    QVERIFY(systemd.SetTimes(-1, 0, 0)); // stays activating: the start does not wait for it
    // Empties the record so that the whole list can be compared below: the start must send this
    // one request and nothing else.
    QVERIFY(systemd.ClearCalls());
    clsSystemdManager manager;
    // The start job does not end, so this limit decides how long the start waits: after 200 ms it
    // reports success with the unit still activating.
    manager.SetStartLimit(200);
    // Puts this manager in force for the service functions until the end of the test. It is
    // declared after the manager, so it is destroyed first and does not outlive it.
    const ManagerScope scope(&manager);
    QString name = QStringLiteral("Vel");
    clsServiceResult result;
    QVERIFY(StartNamedService(name, &result));
    QVERIFY(result.m_bAccepted);
    // Empty because the job has not ended yet; failedJobGivesItsResult covers jobs that end badly.
    QCOMPARE(result.m_strJobResult, QString());
    QCOMPARE(systemd.Calls(), QStringList{"StartUnit vel.service replace [interactive]"});
    QCOMPARE(GetServiceState(name), 2);
}

void tst_modService::stopWaitsWhileStopping_data()
{
    QTest::addColumn<int>("beginMs");
    QTest::addColumn<int>("deactivatingMs");
    QTest::newRow("deactivating for 400 ms") << 0 << 400;
    // Both rows add up to 400 ms. Here the unit stays active for the first 200 ms, so a wait that
    // ends as soon as the unit is not deactivating would return too early.
    QTest::newRow("stop job begins after 200 ms, then 200 ms deactivating") << 200 << 200;
}

void tst_modService::stopWaitsWhileStopping()
{
    QFETCH(int, beginMs);
    QFETCH(int, deactivatingMs);
    clsFakeSystemd systemd;
    QVERIFY2(systemd.Start(), qPrintable(systemd.Error()));
    QVERIFY(systemd.SetUnit(kUnit, "active"));
    QVERIFY(systemd.SetTimes(0, beginMs, deactivatingMs));
    QVERIFY(systemd.ClearCalls());
    QString name = QStringLiteral("Vel");
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(StopNamedService(name));
    // Returns only once the unit has left the stopping state, so a start may follow at once.
    QCOMPARE(systemd.UnitState(kUnit), QStringLiteral("inactive"));
    // The 50 ms allow for timers that fire slightly early: with 400 ms in total, at least 350 must
    // have passed.
    QVERIFY2(elapsed.elapsed() >= beginMs + deactivatingMs - 50,
             qPrintable(QString::number(elapsed.elapsed())));
    // Only the first call is compared, since the waiting may send further ones. value(0) gives an
    // empty string for an empty list, so a missing call fails the comparison without an index
    // error.
    QCOMPARE(systemd.Calls().value(0),
             QStringLiteral("StopUnit vel.service replace [interactive]"));
    QCOMPARE(GetServiceState(name), 1);
}

// A unit that is already stopped counts as success, so a caller can ask for a stop without
// checking the state first.
void tst_modService::stopOfStoppedUnitSucceeds()
{
    clsFakeSystemd systemd;
    QVERIFY2(systemd.Start(), qPrintable(systemd.Error()));
    QVERIFY(systemd.SetUnit(kUnit, "inactive"));
    QString name = QStringLiteral("Vel");
    QVERIFY(StopNamedService(name));
    QCOMPARE(systemd.UnitState(kUnit), QStringLiteral("inactive"));
}

// The refuse column is false in the "not installed" rows because there the missing unit causes the
// error by itself. Start and stop must report the same error for the same cause.
void tst_modService::refusedRequestFails_data()
{
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QString>("fakeState");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    const QString denied = "org.freedesktop.DBus.Error.AccessDenied";
    const QString noUnit = "org.freedesktop.systemd1.NoSuchUnit";
    const QString notFound = "Unit vel.service not found.";
    QTest::newRow("start: access denied")
        << false << "inactive" << true << denied << "Access denied";
    QTest::newRow("start: not installed") << false << "missing" << false << noUnit << notFound;
    QTest::newRow("stop: access denied") << true << "active" << true << denied << "Access denied";
    QTest::newRow("stop: not installed") << true << "missing" << false << noUnit << notFound;
}

void tst_modService::refusedRequestFails()
{
    QFETCH(bool, stop);
    QFETCH(QString, fakeState);
    QFETCH(bool, refuse);
    QFETCH(QString, error);
    QFETCH(QString, message);
    clsFakeSystemd systemd;
    QVERIFY2(systemd.Start(), qPrintable(systemd.Error()));
    QVERIFY(systemd.SetUnit(kUnit, fakeState));
    // The first argument refuses starts, the second stops. For a refused stop this gives (false,
    // true), so only the request under test is turned down.
    QVERIFY(systemd.SetRefuse(refuse && !stop, refuse && stop));
    QString name = QStringLiteral("Vel");
    clsServiceResult result;
    QVERIFY(!(stop ? StopNamedService(name, &result) : StartNamedService(name, &result)));
    QCOMPARE(systemd.UnitState(kUnit), fakeState);
    // systemd's own error, as it came.
    QCOMPARE(result.m_strErrorName, error);
    QCOMPARE(result.m_strMessage, message);
    // A refused request creates no job, so there is no job result. failedJobGivesItsResult shows
    // the reverse: a job result and no error name.
    QCOMPARE(result.m_strJobResult, QString());
}

void tst_modService::failedJobGivesItsResult_data()
{
    QTest::addColumn<bool>("stop");
    QTest::addColumn<QString>("jobResult");
    QTest::addColumn<int>("jobMs"); // how long the job runs
    QTest::newRow("start job failed at once") << false << "failed" << 0;
    QTest::newRow("start job timed out after 200 ms") << false << "timeout" << 200;
    QTest::newRow("start job's dependency failed") << false << "dependency" << 0;
    QTest::newRow("stop job canceled after 200 ms") << true << "canceled" << 200;
}

void tst_modService::failedJobGivesItsResult()
{
    QFETCH(bool, stop);
    QFETCH(QString, jobResult);
    QFETCH(int, jobMs);
    clsFakeSystemd systemd;
    QVERIFY2(systemd.Start(), qPrintable(systemd.Error()));
    QVERIFY(systemd.SetUnit(kUnit, stop ? "active" : "inactive"));
    // The same time goes into the start slot and the deactivating slot, so one column serves both
    // directions: jobMs is how long the job runs, whichever way the row goes.
    QVERIFY(systemd.SetTimes(jobMs, 0, jobMs));
    QVERIFY(systemd.SetJobResult(jobResult));
    QString name = QStringLiteral("Vel");
    clsServiceResult result;
    // The request was accepted: only the job's end tells that it failed.
    QVERIFY(!(stop ? StopNamedService(name, &result) : StartNamedService(name, &result)));
    QCOMPARE(result.m_strJobResult, jobResult);
    QCOMPARE(result.m_strErrorName, QString());
    // One job call shows that a failed job is reported and not tried again.
    QCOMPARE(systemd.JobCalls().size(), 1);
    if (!stop)
        QCOMPARE(systemd.UnitState(kUnit), QStringLiteral("failed"));
}

void tst_modService::stopBoundReportsFailure()
{
    clsFakeSystemd systemd;
    QVERIFY2(systemd.Start(), qPrintable(systemd.Error()));
    QVERIFY(systemd.SetUnit(kUnit, "active"));
    QVERIFY(systemd.SetTimes(0, 0, -1)); // never leaves "deactivating"
    clsSystemdManager manager;
    manager.SetStopLimit(300);
    ManagerScope scope(&manager);
    QString name = QStringLiteral("Vel");
    QElapsedTimer elapsed;
    elapsed.start();
    clsServiceResult result;
    QVERIFY(!StopNamedService(name, &result));
    // Tells a stop that ran out of time from one that was refused or whose job failed.
    QVERIFY(result.m_bStillStopping);
    QVERIFY2(elapsed.elapsed() >= 300, qPrintable(QString::number(elapsed.elapsed())));
    // The lower bound shows that the whole limit was waited out. The upper one lies far below the
    // default of 60000 ms, so it shows that the 300 ms set here were in force.
    QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QString::number(elapsed.elapsed())));
    QCOMPARE(systemd.UnitState(kUnit), QStringLiteral("deactivating"));
}

void tst_modService::enginePath()
{
    // The three ".." lead from /opt/vel/Tools/Config/bin up to /opt/vel, so the engine is
    // /opt/vel/Engine/Bin/VEL.EXE. The path is returned unresolved. Once the variable is set, its
    // value is returned as it is and the program folder plays no part.
    QCOMPARE(EngineExecutablePath("/opt/vel/Tools/Config/bin/"),
             QStringLiteral("/opt/vel/Tools/Config/bin/../../../Engine/Bin/VEL.EXE"));
    qputenv("VELCONFIG_ENGINE", "/srv/other engine/vel");
    QCOMPARE(EngineExecutablePath("/opt/vel/Tools/Config/bin/"),
             QStringLiteral("/srv/other engine/vel"));
}

void tst_modService::launchPassesSwitchAsOneArgument_data()
{
    QTest::addColumn<QString>("engineSwitch");
    QTest::newRow("local server") << "/Regserver";
    QTest::newRow("service") << "/Service";
}

void tst_modService::launchPassesSwitchAsOneArgument()
{
    QFETCH(QString, engineSwitch);
    QTemporaryDir dir;
    // The folder name holds spaces and a semicolon followed by a command. A shell would split the
    // path there and run the rest, so the launch works only if the path goes to the system as one
    // piece.
    const clsEngineRecorder engine(dir.filePath("Engine Folder/Bin; touch pwned/VEL.EXE"),
                                   dir.filePath("args.txt"));
    QVERIFY(engine.Write());
    qputenv("VELCONFIG_ENGINE", QFile::encodeName(engine.ScriptPath()));
    QString error;
    QVERIFY2(LaunchEngine(dir.filePath("app/"), engineSwitch, &error), qPrintable(error));
    // The launch returns without waiting for the engine to finish, so the script's record is
    // polled for up to ten seconds.
    QTRY_VERIFY_WITH_TIMEOUT(engine.HasRun(), 10000);
    // The record holds the number of arguments first and then the arguments, so "1" proves that
    // the switch arrived whole and alone.
    QCOMPARE(engine.Recorded(), (QStringList{"1", engineSwitch}));
    QVERIFY(!QFile::exists(dir.filePath("Engine Folder/Bin; touch pwned/pwned")));
    QVERIFY(!QFile::exists("pwned"));
}

void tst_modService::launchFromProgramFolder()
{
    QTemporaryDir dir;
    const clsEngineRecorder engine(dir.filePath("Engine/Bin/VEL.EXE"), dir.filePath("args.txt"));
    QVERIFY(engine.Write());
    const QString appPath = dir.filePath("Vel Tools/Config/bin/");
    // The folder has to exist although nothing is put in it: the engine's path climbs out of it
    // with "..", and the system resolves that only through real folders.
    QVERIFY(QDir().mkpath(appPath));
    QString error;
    QVERIFY2(LaunchEngine(appPath, "/Regserver", &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(engine.HasRun(), 10000);
    QCOMPARE(engine.Recorded(), (QStringList{"1", "/Regserver"}));
}

// The first two reasons can be found by looking at the file. In the third row the file exists and
// is executable, but the interpreter named in its first line does not exist, so the system answers
// "No such file" only when it is started.
void tst_modService::launchFailureNamesPath_data()
{
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("executable");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing file") << false << false << QByteArray() << "does not exist";
    QTest::newRow("not executable")
        << true << false << QByteArray("#!/bin/sh\n") << "not executable";
    // Only the start itself can tell.
    QTest::newRow("interpreter missing")
        << true << true << QByteArray("#!/nonexistent/interpreter\n") << "No such file";
}

void tst_modService::launchFailureNamesPath()
{
    QFETCH(bool, create);
    QFETCH(bool, executable);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString engine = dir.filePath("Engine Bin/VEL.EXE");
    if (create) {
        QVERIFY(QDir().mkpath(dir.filePath("Engine Bin")));
        QFile file(engine);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        // Closed before the launch so that the content is on disk; Linux also refuses to run a
        // file that is still open for writing.
        file.close();
        if (executable)
            QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
    }
    qputenv("VELCONFIG_ENGINE", QFile::encodeName(engine));
    QString error;
    QVERIFY(!LaunchEngine(dir.path() + "/", "/Service", &error));
    // The message has a fixed layout: a sentence, the engine's path on a line of its own and then
    // the reason. The reason is only searched for, as its full wording can come from the system.
    QVERIFY2(error.startsWith("The engine could not be started:\r\n" + engine + "\r\n"),
             qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_modService)
#include "tst_modService.moc"
