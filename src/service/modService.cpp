#include "modService.h"

#include <cstring>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryFile>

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

// Ownership stays with the caller: the manager must outlive its use here, and the returned one can
// be passed back to restore it.
IServiceManager *SetServiceManager(IServiceManager *manager)
{
    IServiceManager *previous = g_pServiceManager;
    // Null selects the systemd manager, so ServiceManager() can dereference the pointer unchecked.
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
    // Plain concatenation, so strAppPath must end with a separator: "/a/b/" and "../x" give
    // "/a/b/../x".
    return QDir::isAbsolutePath(builtIn) ? builtIn : strAppPath + builtIn;
}

namespace {

int g_lWatchedLaunches = 0;

// The last line of what the engine wrote to stderr, without its line break.
QString lastLine(QFile &file)
{
    constexpr qint64 kTailBytes = 4096;
    if (!file.seek(qMax<qint64>(0, file.size() - kTailBytes)))
        return QString();
    const QStringList lines =
        QString::fromLocal8Bit(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.constLast().trimmed();
}

// Why the engine's run failed, for the user; "" when it succeeded.
QString endFailure(const QProcess &process, QFile &errors)
{
    QString reason;
    if (process.exitStatus() == QProcess::CrashExit) {
        // On Linux, Qt keeps the signal's number as the exit code of a crashed process.
        const int signal = process.exitCode();
        reason = QCoreApplication::translate("modService", "it was ended by signal %1 (%2)")
                     .arg(signal)
                     .arg(QString::fromLocal8Bit(::strsignal(signal)));
    } else if (process.exitCode() != 0) {
        reason = QCoreApplication::translate("modService", "exit code %1").arg(process.exitCode());
    } else {
        return QString();
    }
    const QString line = lastLine(errors);
    if (!line.isEmpty())
        reason = QCoreApplication::translate("modService", "%1; its last error line: %2")
                     .arg(reason, line);
    return reason;
}

} // namespace

bool LaunchEngine(const QString &strAppPath, const QString &strSwitch, QString *error,
                  const std::function<void(const QString &)> &failed)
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
        // Not owned by anything that ends with the window: an engine still running when this
        // program ends goes on (a QProcess destroyed would kill it). Its stderr goes to a file,
        // where it may go on writing when nobody reads a pipe any more.
        auto *process = new QProcess;
        auto *errors = new QTemporaryFile(process);
        // The absolute path, so that the file checked is the one run (never one found on PATH).
        process->setProgram(file.absoluteFilePath());
        process->setArguments({strSwitch});
        process->setStandardInputFile(QProcess::nullDevice());
        process->setStandardOutputFile(QProcess::nullDevice());
        if (errors->open())
            process->setStandardErrorFile(errors->fileName());
        else
            process->setStandardErrorFile(QProcess::nullDevice());
        process->start();
        if (process->waitForStarted()) {
            ++g_lWatchedLaunches;
            QObject::connect(
                process, &QProcess::finished, process,
                [process, errors, failed, shown = path + QLatin1Char(' ') + strSwitch] {
                    const QString why = endFailure(*process, *errors);
                    --g_lWatchedLaunches;
                    process->deleteLater();
                    if (!why.isEmpty() && failed)
                        failed(QCoreApplication::translate(
                                   "modService", "The engine ended with an error:\r\n%1\r\n%2")
                                   .arg(shown, why));
                });
            // Its stderr file goes when this program ends; an engine still writing keeps it
            // open, unnamed, until it ends too.
            if (QCoreApplication::instance())
                QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                 errors, [errors] { errors->remove(); });
            return true;
        }
        reason = process->errorString();
        delete process;
        if (reason.isEmpty())
            reason = QCoreApplication::translate("modService", "The process could not be created.");
    }
    if (error)
        *error = QCoreApplication::translate("modService",
                                             "The engine could not be started:\r\n%1\r\n%2")
                     .arg(path, reason);
    return false;
}

bool EngineLaunchPending()
{
    return g_lWatchedLaunches > 0;
}
