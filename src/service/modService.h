#pragma once

#include <QString>

// Control of the engine's service and launch of the engine executable.
// Service states: -1 manager unreachable, -2 service not installed, 0 status query failed,
// 1 stopped, 2 start pending, 3 stop pending, 4 running (5..7 continue/pause pending, paused).
bool StartNamedService(QString &name);
// True when the stop was accepted and the service then left its running and stopping states
// (or its state could no longer be read); waits for that, bounded, and is False after the bound.
bool StopNamedService(QString &name);
qint32 GetServiceState(QString &name);

// The engine executable: $VELCONFIG_ENGINE, else the build's VELCONFIG_ENGINE_DEFAULT, taken
// below strAppPath when relative (by default "../../../Engine/Bin/VEL.EXE").
QString EngineExecutablePath(const QString &strAppPath);
// Starts the engine detached, without a shell, with strSwitch ("/Regserver" or "/Service") as
// its one argument. False with a message for the user when it could not be started.
bool LaunchEngine(const QString &strAppPath, const QString &strSwitch, QString *error);
