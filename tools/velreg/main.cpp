// velreg: loads and dumps the settings store in the text format of regedit and `reg export`.

#include <cstdio>

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryFile>
#include <QStringList>

#include "clsRegFile.h"
#include "clsSafeFile.h"
#include "clsSqliteStore.h"

namespace {

const char kUsage[] =
    "Usage: velreg import FILE          merge a .reg file into the store (\"-\" = stdin)\n"
    "       velreg export FILE [KEY]    write KEY (default HKEY_CLASSES_ROOT) and everything\n"
    "                                   below it as a .reg file (\"-\" = stdout)\n"
    "       velreg delete KEY           remove KEY with everything below it\n"
    "       velreg check                recover an interrupted write and check the store\n"
    "                                   (exit 0 when it is healthy)\n"
    "       velreg --help               show this text\n"
    "       velreg --version            show the version\n"
    "\n"
    "KEY is HKEY_CLASSES_ROOT\\path or HKCR\\path. Files are read as \"Windows Registry Editor\n"
    "Version 5.00\" (UTF-16LE or UTF-8) or \"REGEDIT4\" text and written as Version 5.00 in\n"
    "UTF-8. The store is the file VELCONFIG_STORE names (default /var/lib/vel/registry.db).\n";

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int fail(const QString &message)
{
    std::fprintf(stderr, "velreg: %s\n", qPrintable(message));
    return kExitFailure;
}

int usageError(const QString &message)
{
    std::fprintf(stderr, "velreg: %s\n%s", qPrintable(message), kUsage);
    return kExitUsage;
}

int runImport(const QString &fileName)
{
    QFile file;
    const bool useStdin = fileName == QLatin1String("-");
    const bool opened = useStdin ? file.open(stdin, QIODevice::ReadOnly)
                                 : (file.setFileName(fileName), file.open(QIODevice::ReadOnly));
    if (!opened)
        return fail(QStringLiteral("import %1: %2").arg(fileName, file.errorString()));
    // Read as it is applied; the standard input is kept in a temporary file first, as a
    // REGEDIT4 text in its code page is read twice.
    QTemporaryFile spool;
    QIODevice *in = &file;
    if (useStdin || file.isSequential()) {
        if (!spool.open())
            return fail(QStringLiteral("import %1: %2").arg(fileName, spool.errorString()));
        char chunk[64 * 1024];
        qint64 n;
        while ((n = file.read(chunk, sizeof chunk)) > 0) {
            if (spool.write(chunk, n) != n)
                return fail(QStringLiteral("import %1: %2").arg(fileName, spool.errorString()));
        }
        if (n < 0 || !spool.seek(0))
            return fail(QStringLiteral("import %1: %2").arg(fileName, file.errorString()));
        in = &spool;
    }
    QString error;
    if (!clsRegFile::Import(in, &error))
        return fail(QStringLiteral("import %1: %2 (nothing was imported)").arg(fileName, error));
    return 0;
}

int runExport(const QString &fileName, const QString &keyPath)
{
    QString error;
    QString subPath;
    if (!clsRegFile::ParseKeyPath(keyPath, &subPath, &error))
        return fail(QStringLiteral("export %1: %2").arg(keyPath, error));
    // A backup of a store that is not there must fail, not write an empty file.
    clsSqliteStore &store = clsSqliteStore::Instance();
    if (const qint32 rc = store.CheckFileExists())
        return fail(QStringLiteral("export %1: %2").arg(keyPath, store.FailureText(rc)));
    if (fileName == QLatin1String("-")) {
        // Streamed: on a failure part of the text may be out, and the exit code says so.
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly))
            return fail(QStringLiteral("export: cannot write to the standard output"));
        if (!clsRegFile::Export(keyPath, &out, &error))
            return fail(QStringLiteral("export %1: %2").arg(keyPath, error));
        if (!out.flush())
            return fail(QStringLiteral("export: cannot write to the standard output"));
        return 0;
    }
    // Written whole or not at all: a failed export leaves an earlier file as it was.
    clsSafeFile file(fileName);
    if (!file.Open(&error))
        return fail(QStringLiteral("export %1: %2").arg(fileName, error));
    if (!clsRegFile::Export(keyPath, &file, &error)) {
        const QString strWriteError = file.WriteError();
        file.close();
        return fail(strWriteError.isEmpty()
                        ? QStringLiteral("export %1: %2").arg(keyPath, error)
                        : QStringLiteral("export %1: %2").arg(fileName, strWriteError));
    }
    if (!file.Commit(&error))
        return fail(QStringLiteral("export %1: %2").arg(fileName, error));
    return 0;
}

int runDelete(const QString &keyPath)
{
    QString error;
    if (!clsRegFile::Delete(keyPath, &error))
        return fail(QStringLiteral("delete %1: %2").arg(keyPath, error));
    return 0;
}

int runCheck()
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    QStringList problems;
    bool recovered = false;
    const qint32 rc = store.Check(&problems, &recovered);
    if (recovered)
        std::printf("velreg: an interrupted write was rolled back (store %s)\n",
                    qPrintable(store.Path()));
    for (const QString &problem : problems)
        std::fprintf(stderr, "velreg: check: %s\n", qPrintable(problem));
    if (rc != 0)
        return fail(QStringLiteral("check: %1").arg(store.FailureText(rc)));
    std::printf("velreg: the store is healthy (store %s)\n", qPrintable(store.Path()));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return usageError(QStringLiteral("a command is missing"));
    const QString command = args.first();
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == QLatin1String("--version")) {
        std::printf("velreg %d.%d.%d\n", VELCONFIG_VERSION_MAJOR, VELCONFIG_VERSION_MINOR,
                    VELCONFIG_VERSION_PATCH);
        return 0;
    }
    if (command == QLatin1String("import")) {
        if (args.size() != 2)
            return usageError(QStringLiteral("import needs one FILE"));
        return runImport(args[1]);
    }
    if (command == QLatin1String("export")) {
        if (args.size() != 2 && args.size() != 3)
            return usageError(QStringLiteral("export needs FILE and at most one KEY"));
        return runExport(args[1], args.size() == 3 ? args[2] : QStringLiteral("HKEY_CLASSES_ROOT"));
    }
    if (command == QLatin1String("delete")) {
        if (args.size() != 2)
            return usageError(QStringLiteral("delete needs one KEY"));
        return runDelete(args[1]);
    }
    if (command == QLatin1String("check")) {
        if (args.size() != 1)
            return usageError(QStringLiteral("check takes no arguments"));
        return runCheck();
    }
    return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
}
