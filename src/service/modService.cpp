#include "modService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "IServiceManager.h"
#include "clsSystemdManager.h"

namespace {
clsSystemdManager g_systemdManager;
IServiceManager *g_pServiceManager = &g_systemdManager;
} // namespace

IServiceManager &ServiceManager()
{
    return *g_pServiceManager;
}

IServiceManager *SetServiceManager(IServiceManager *manager)
{
    IServiceManager *previous = g_pServiceManager;
    g_pServiceManager = manager ? manager : &g_systemdManager;
    return previous;
}

bool StartNamedService(QString &name, clsServiceResult *result)
{
    const clsServiceResult answer = ServiceManager().Start(name);
    if (result)
        *result = answer;
    return answer.m_bAccepted;
}

bool StopNamedService(QString &name, clsServiceResult *result)
{
    const clsServiceResult answer = ServiceManager().Stop(name);
    if (result)
        *result = answer;
    return answer.m_bAccepted;
}

qint32 GetServiceState(QString &name)
{
    return ServiceManager().State(name);
}

QString EngineExecutablePath(const QString &strAppPath)
{
    const QString configured = qEnvironmentVariable("VELCONFIG_ENGINE");
    if (!configured.isEmpty())
        return configured;
    // Set when building (a package names its absolute place); a relative one is below ours.
    const QString builtIn = QStringLiteral(VELCONFIG_ENGINE_DEFAULT);
    return QDir::isAbsolutePath(builtIn) ? builtIn : strAppPath + builtIn;
}

bool LaunchEngine(const QString &strAppPath, const QString &strSwitch, QString *error)
{
    const QString path = EngineExecutablePath(strAppPath);
    const QFileInfo file(path);
    QString reason;
    if (!file.exists())
        reason = QCoreApplication::translate("modService", "The file does not exist.");
    else if (!file.isFile())
        reason = QCoreApplication::translate("modService", "It is not a file.");
    else if (!file.isExecutable())
        reason = QCoreApplication::translate("modService", "The file is not executable.");
    else {
        // The absolute path, so that the file checked is the one run (never one found on PATH).
        QProcess process;
        process.setProgram(file.absoluteFilePath());
        process.setArguments({strSwitch});
        process.setStandardInputFile(QProcess::nullDevice());
        if (process.startDetached())
            return true;
        reason = process.errorString();
        if (reason.isEmpty())
            reason = QCoreApplication::translate("modService", "The process could not be created.");
    }
    if (error)
        *error = QCoreApplication::translate("modService",
                                             "The engine could not be started:\r\n%1\r\n%2")
                     .arg(path, reason);
    return false;
}
