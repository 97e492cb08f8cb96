#pragma once

#include <functional>

#include <QString>

// Control of the engine's service and launch of the engine executable.

// The states GetServiceState reports, with the numbers of the service control manager's
// states from 1 on; the ones below 1 say why no state could be read.
enum VelServiceState : qint32 {
    vssNotInstalled = -2,
    vssUnreachable = -1,
    vssQueryFailed = 0,
    vssStopped = 1,
    vssStartPending = 2,
    vssStopPending = 3,
    vssRunning = 4,
    vssContinuePending = 5,
    vssPausePending = 6,
    vssPaused = 7
};

struct clsServiceResult;

// True when the start was accepted and its job did not fail; *result (may be nullptr) then
// holds the manager's answer, with its reason when it is False.
bool StartNamedService(QString &name, clsServiceResult *result = nullptr);
// True when the stop was accepted and the service then left its running and stopping states
// (or its state could no longer be read); waits for that, bounded, and is False after the bound.
bool StopNamedService(QString &name, clsServiceResult *result = nullptr);
// One of VelServiceState.
qint32 GetServiceState(QString &name);

// The engine executable: $VELCONFIG_ENGINE, else the build's VELCONFIG_ENGINE_DEFAULT, taken
// below strAppPath when relative (by default "../../../Engine/Bin/VEL.EXE").
QString EngineExecutablePath(const QString &strAppPath);
// Starts the engine without a shell, with strSwitch ("/Regserver" or "/Service") as its one
// argument, and returns once it runs. False with a message for the user when it could not be
// started. When it later ends with an error, failed (if given) is called on this thread with a
// message for the user; success is silent. An engine still running outlives this program.
bool LaunchEngine(const QString &strAppPath, const QString &strSwitch, QString *error,
                  const std::function<void(const QString &)> &failed = {});
// Whether an engine LaunchEngine started is still being watched.
bool EngineLaunchPending();
