#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// What a finished run of one of the built programs gave.
struct Run
{
    int exitCode = -1; // -1: did not finish normally within the bound
    QByteArray out;
    QByteArray err;
};

// Runs program with args in env from folder, for at most a minute.
inline Run RunProgram(const QString &program, const QStringList &args,
                      const QProcessEnvironment &env, const QString &folder)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.exitCode = process.exitCode();
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// Makes the folder path for the programs' runtime files: Qt takes XDG_RUNTIME_DIR only when
// it is its user's alone (0700), else every run would share one fallback and its lock.
inline bool MakeRuntimeFolder(const QString &path)
{
    return QDir().mkdir(path) &&
           QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner);
}

// The environment of a headless run against store: no display, a runtime folder of its own.
inline QProcessEnvironment HeadlessEnvironment(const QString &store, const QString &runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELCONFIG_STORE"), store);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM")); // the headless run must choose on its own
    return env;
}
