// velreg: loads and dumps the settings store in the text format of regedit and `reg export`.

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryFile>

#include "clsRegFile.h"
#include "clsSafeFile.h"
#include "clsSqliteStore.h"
#include "modCheckCommand.h"
#include "modHistoryCommands.h"
#include "modProtectedFiles.h"
#include "modRegDiff.h"
#include "modSalvageCommand.h"
#include "modValueArgs.h"

namespace {

// --help prints this to stdout and exits with 0; usageError() prints it to stderr after its
// message and exits with 2. A change to a command's arguments has to be made here as well as in
// the code that counts them.
const char kUsage[] =
    "Usage: velreg import FILE          merge a .reg file into the store (\"-\" = stdin)\n"
    "       velreg export [--format=utf8|windows] FILE [KEY]\n"
    "                                   write KEY (default HKEY_CLASSES_ROOT) and everything\n"
    "                                   below it as a .reg file (\"-\" = stdout)\n"
    "       velreg delete KEY [NAME]    remove KEY with everything below it, or its value NAME\n"
    "       velreg query [--subkeys] KEY [NAME]\n"
    "                                   show the values of KEY (or one) in .reg syntax, or\n"
    "                                   list its subkeys\n"
    "       velreg set KEY NAME TYPE DATA\n"
    "                                   set one value (TYPE: sz, expand_sz, multi_sz, dword,\n"
    "                                   qword, binary, hex(N)), creating KEY when missing\n"
    "       velreg diff FILE [BASE]     what importing FILE into BASE (a .reg file, default the\n"
    "                                   store) would change; exit 0 when nothing, 1 when\n"
    "                                   something, 2 on trouble\n"
    "       velreg diff @REV [@REV|FILE]\n"
    "                                   how the store right after REV differs from the other\n"
    "                                   (default the store now)\n"
    "       velreg log [--json] [KEY]   the revisions of the store, newest first (with KEY:\n"
    "                                   those that changed KEY or below it)\n"
    "       velreg show [--json] REV    the changes of one revision\n"
    "       velreg rollback REV [KEY]   make the store (or KEY) as it was right after REV, in\n"
    "                                   one write recorded as a revision of its own\n"
    "       velreg history-limit [REVISIONS [BYTES|auto]]\n"
    "                                   show or set how much history the store keeps\n"
    "       velreg check                recover an interrupted write and check the store\n"
    "                                   (exit 0 when it is healthy)\n"
    "       velreg salvage FILE         write what can still be read from a damaged store as a\n"
    "                                   .reg file (exit 1 when anything was lost)\n"
    "       velreg --help               show this text\n"
    "       velreg --version            show the version\n"
    "\n"
    "The writing commands (import, delete, set, rollback, history-limit) take --comment TEXT\n"
    "(or -m TEXT) for their revision.\n"
    "KEY is HKEY_CLASSES_ROOT\\path or HKCR\\path; NAME \"\" is the key's default value. Files\n"
    "are read as \"Windows Registry Editor Version 5.00\" (UTF-16LE or UTF-8) or \"REGEDIT4\"\n"
    "text and written as Version 5.00 in UTF-8 (--format=windows: UTF-16LE, as regedit writes\n"
    "it). The store is the file VELCONFIG_STORE names (default /var/lib/vel/registry.db).\n";

// For diff 1 is a result, not a failure: it means that something would change, so diff reports its
// own troubles with 2.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// What velreg keeps of a standard input that is no file (a REGEDIT4 text is read twice), and
// what diff holds of a file: far above any real .reg file.
constexpr qint64 kMaxSpoolBytes = qint64(1) << 30;
// Applies to each of up to two texts that diff holds whole in memory. 256 << 20 is 268435456
// bytes, and the messages shift it back by 20 to say 256 MiB.
constexpr qint64 kMaxDiffBytes = qint64(256) << 20;

int fail(const QString &message)
{
    std::fprintf(stderr, "velreg: %s\n", qPrintable(message));
    return kExitFailure;
}

// Also handed to modHistoryCommands as a callback, so its signature has to fit there too, and bad
// arguments to those commands can end in the same text and exit code.
int usageError(const QString &message)
{
    std::fprintf(stderr, "velreg: %s\n%s", qPrintable(message), kUsage);
    return kExitUsage;
}

// The file to read, "-" for the standard input: opened without blocking (a FIFO would wait for
// a writer) and refused unless it is a regular file; a standard input that is none is copied
// into a temporary file of at most kMaxSpoolBytes first, which a seek back needs.
std::unique_ptr<QIODevice> openInput(const QString &fileName, qint64 maxSpool, QString *error)
{
    const bool useStdin = fileName == QLatin1String("-");
    // The standard input is duplicated because the QFile below closes its descriptor when it goes;
    // descriptor 0 itself stays open. O_NOCTTY keeps a terminal given by name from becoming the
    // controlling terminal before it is refused.
    const int fd = useStdin ? ::dup(STDIN_FILENO)
                            : ::open(QFile::encodeName(fileName).constData(),
                                     O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A standard input may be a pipe or a terminal, never a device such as /dev/zero.
    const bool stream = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(fd);
    // A named file must be regular; the standard input may be a stream as well. So "import
    // /dev/zero" is refused, and so is "import -" with /dev/zero redirected into it, while a pipe
    // goes on to be spooled.
    if (!regular && (!useStdin || !stream)) {
        ::close(fd);
        *error = useStdin ? QStringLiteral("the standard input is not a file, a pipe or a terminal")
                          : QStringLiteral("it is not a regular file");
        return nullptr;
    }
    // O_NONBLOCK was needed only for the open. For the standard input the flags are left alone:
    // dup() shares them with descriptor 0 and with other processes that hold the same open file.
    if (!useStdin)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto file = std::make_unique<QFile>();
    // Once this open succeeds the QFile owns the descriptor; until then each way out has to close
    // it by hand.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *error = file->errorString();
        return nullptr;
    }
    if (regular)
        return file;
    // The temporary file is removed when the returned pointer is destroyed, so the caller must
    // keep it for as long as it reads.
    auto spool = std::make_unique<QTemporaryFile>();
    if (!spool->open()) {
        *error = spool->errorString();
        return nullptr;
    }
    char chunk[64 * 1024];
    qint64 n;
    // read() gives 0 at the end and a negative value on an error; both end the loop, and the test
    // after it tells them apart.
    while ((n = file->read(chunk, sizeof chunk)) > 0) {
        // Tested before the write, so the spool does not grow past maxSpool, and exactly maxSpool
        // still passes: with 256 MiB the 4096th full chunk of 64 KiB fills it, and one byte more
        // is refused.
        if (spool->size() + n > maxSpool) {
            *error =
                QStringLiteral("the standard input holds more than %1 MiB").arg(maxSpool >> 20);
            return nullptr;
        }
        if (spool->write(chunk, n) != n) {
            *error = spool->errorString();
            return nullptr;
        }
    }
    // The spool stands at its end after the writes; without the seek the caller would read
    // nothing.
    if (n < 0 || !spool->seek(0)) {
        *error = n < 0 ? file->errorString() : spool->errorString();
        return nullptr;
    }
    return spool;
}

int runImport(const QString &fileName)
{
    QString error;
    const std::unique_ptr<QIODevice> in = openInput(fileName, kMaxSpoolBytes, &error);
    if (!in)
        return fail(QStringLiteral("import %1: %2").arg(fileName, error));
    if (!clsRegFile::Import(in.get(), &error))
        return fail(QStringLiteral("import %1: %2 (nothing was imported)").arg(fileName, error));
    return 0;
}

// Writes the export into fileName, replacing it in one step: a failed export leaves an earlier
// file as it was.
int writeExportFile(const QString &fileName, const QString &keyPath, modRegFormat::Format format)
{
    QString error;
    clsSafeFile file(fileName);
    if (!file.Open(&error))
        return fail(QStringLiteral("export %1: %2").arg(fileName, error));
    if (!clsRegFile::Export(keyPath, &file, &error, format)) {
        // The export can fail on either side. When the file has a write error the message names
        // the file and that error; otherwise it names the key and gives the error from Export().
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

int runExport(const QString &fileName, const QString &keyPath, modRegFormat::Format format)
{
    QString error;
    QString subPath;
    // Only a check: subPath is not used afterwards, but a key that does not parse is refused here,
    // before an output file is opened.
    if (!clsRegFile::ParseKeyPath(keyPath, &subPath, &error))
        return fail(QStringLiteral("export %1: %2").arg(keyPath, error));
    // A backup of a store that is not there must fail, not write an empty file.
    clsSqliteStore &store = clsSqliteStore::Instance();
    if (const qint32 rc = store.CheckFileExists())
        return fail(QStringLiteral("export %1: %2").arg(keyPath, store.FailureText(rc)));
    if (fileName != QLatin1String("-"))
        return writeExportFile(fileName, keyPath, format);
    // Streamed: on a failure part of the text may be out, and the exit code says so.
    QFile out;
    if (!out.open(stdout, QIODevice::WriteOnly))
        return fail(QStringLiteral("export: cannot write to the standard output"));
    if (!clsRegFile::Export(keyPath, &out, &error, format))
        return fail(QStringLiteral("export %1: %2").arg(keyPath, error));
    // What Export() wrote may still sit in the buffer, so a full disk or a closed pipe may show up
    // only here.
    if (!out.flush())
        return fail(QStringLiteral("export: cannot write to the standard output"));
    return 0;
}

// export [--format=utf8|windows] FILE [KEY]
int runExportCommand(QStringList args)
{
    modRegFormat::Format format = modRegFormat::Format::Utf8;
    if (!args.isEmpty() && args[0].startsWith(QLatin1String("--format="))) {
        // "--format=" is 9 characters long, so "--format=windows" leaves "windows", and
        // "--format=" alone leaves an empty name, which is refused as unknown. The option counts
        // only in first place: after FILE it would be taken as KEY.
        const QString name = args.takeFirst().mid(9);
        if (name == QLatin1String("windows"))
            format = modRegFormat::Format::Windows;
        else if (name != QLatin1String("utf8"))
            return usageError(QStringLiteral("unknown format \"%1\" (utf8 or windows)").arg(name));
    }
    if (args.size() != 1 && args.size() != 2)
        return usageError(QStringLiteral("export needs FILE and at most one KEY"));
    return runExport(args[0], args.size() == 2 ? args[1] : modRegFormat::kRootName, format);
}

int runDelete(const QStringList &args)
{
    QString error;
    // The count decides, not the content: delete KEY "" has two arguments and removes the default
    // value, while delete KEY removes the key with everything below it.
    if (args.size() == 2 ? !clsRegFile::DeleteValue(args[0], args[1], &error)
                         : !clsRegFile::Delete(args[0], &error))
        return fail(QStringLiteral("delete %1: %2").arg(args.join(u' '), error));
    return 0;
}

int runQuery(QStringList args)
{
    // Removed wherever it stands, before the arguments are counted, so "query KEY --subkeys" works
    // like "query --subkeys KEY".
    const bool subkeys = args.removeAll(QStringLiteral("--subkeys")) > 0;
    if (args.isEmpty() || args.size() > 2 || (subkeys && args.size() == 2))
        return usageError(QStringLiteral("query needs KEY and at most one NAME (no NAME with "
                                         "--subkeys)"));
    QString text, error;
    // A null pointer asks for all values, a pointer to an empty string for the default value, so
    // the two cases must not be merged into one QString.
    if (!clsRegFile::Query(args[0], args.size() == 2 ? &args[1] : nullptr, subkeys, &text, &error))
        return fail(QStringLiteral("query %1: %2").arg(args.join(u' '), error));
    std::fputs(text.toUtf8().constData(), stdout);
    return std::fflush(stdout) == 0 ? 0 : fail(QStringLiteral("query: cannot write the output"));
}

int runSet(const QStringList &args)
{
    quint32 type = 0;
    QByteArray data;
    QString error;
    // Type and data are parsed before SetValue() is called, so a mistake in them changes nothing.
    // It exits with 2 like a usage error, but prints just the reason, not the whole usage text.
    if (!modValueArgs::Parse(args[2], args[3], &type, &data, &error)) {
        std::fprintf(stderr, "velreg: set: %s\n", qPrintable(error));
        return kExitUsage;
    }
    if (!clsRegFile::SetValue(args[0], args[1], type, data, &error))
        return fail(QStringLiteral("set %1: %2").arg(args[0], error));
    return 0;
}

// Exit codes as diff(1) has them.
int runDiff(const QStringList &args)
{
    QByteArray texts[2];
    // texts has two places and run() lets only one or two arguments through, so i stays below 2.
    // Place 0 is FILE, place 1 is BASE.
    for (qsizetype i = 0; i < args.size(); ++i) {
        QString error;
        const std::unique_ptr<QIODevice> in = openInput(args[i], kMaxDiffBytes, &error);
        // A piped input was capped while it was spooled; a regular file is measured here, before
        // readAll() takes it into memory.
        if (in && in->size() > kMaxDiffBytes)
            error = QStringLiteral("the file holds more than %1 MiB").arg(kMaxDiffBytes >> 20);
        else if (in)
            texts[i] = in->readAll();
        if (!in || !error.isEmpty()) {
            // fail() is called for its message alone: the 1 it returns would read as "there are
            // differences".
            fail(QStringLiteral("diff %1: %2").arg(args[i], error));
            return kExitUsage;
        }
    }
    QString changes, error;
    // With one argument the base is passed as null, which stands for the store. An empty BASE file
    // is a different case: its pointer is not null, only its text is empty.
    if (!modRegDiff::Diff(texts[0], args.size() == 2 ? &texts[1] : nullptr, &changes, &error)) {
        fail(QStringLiteral("diff %1: %2").arg(args.join(u' '), error));
        return kExitUsage;
    }
    std::fputs(changes.toUtf8().constData(), stdout);
    std::fflush(stdout);
    return changes.isEmpty() ? 0 : 1;
}

int run(const QStringList &args)
{
    if (args.isEmpty())
        return usageError(QStringLiteral("a command is missing"));
    const QString command = args.first();
    // A copy, so that TakeComment() can take the comment out of it; the counts below then see just
    // the operands.
    QStringList rest = args.mid(1);
    if (command == QLatin1String("--help") || command == QLatin1String("-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == QLatin1String("--version")) {
        std::printf("velreg %d.%d.%d\n", VELCONFIG_VERSION_MAJOR, VELCONFIG_VERSION_MINOR,
                    VELCONFIG_VERSION_PATCH);
        return 0;
    }
    static const QStringList kWriting = {QStringLiteral("import"), QStringLiteral("delete"),
                                         QStringLiteral("set"), QStringLiteral("rollback"),
                                         QStringLiteral("history-limit")};
    // Writer and comment have to be in place before the command makes its write. In set -m "why"
    // KEY NAME sz x the six arguments shrink to the four that set asks for. For the other commands
    // such an option stays in the list as a plain argument.
    if (kWriting.contains(command)) {
        QString comment, error;
        if (!modHistoryCommands::TakeComment(&rest, &comment, &error))
            return usageError(error);
        clsSqliteStore::Instance().SetWriter(QStringLiteral("velreg ") + command, comment);
    }
    if (command == QLatin1String("log"))
        return modHistoryCommands::RunLog(rest, usageError);
    if (command == QLatin1String("show"))
        return modHistoryCommands::RunShow(rest, usageError);
    if (command == QLatin1String("rollback"))
        return modHistoryCommands::RunRollback(rest, usageError);
    if (command == QLatin1String("history-limit"))
        return modHistoryCommands::RunHistoryLimit(rest, usageError);
    if (command == QLatin1String("diff")) {
        // "@" starts a revision; a file of such a name is still taken when there is one.
        for (const QString &arg : std::as_const(rest))
            if (arg.startsWith(u'@') && !modHistoryCommands::IsRevision(arg) &&
                !QFileInfo::exists(arg))
                return usageError(
                    QStringLiteral("%1 is not a revision number (@REV, REV as velreg log lists "
                                   "it), nor a file")
                        .arg(arg));
    }
    // One revision among the arguments is enough to choose this form; a diff of files alone passes
    // on to runDiff() further down. The "@" test above comes first, so a mistyped revision gets a
    // message of its own instead of a failed open.
    if (command == QLatin1String("diff") &&
        std::any_of(rest.cbegin(), rest.cend(), modHistoryCommands::IsRevision))
        return modHistoryCommands::RunDiff(rest, usageError);
    if (command == QLatin1String("import")) {
        if (rest.size() != 1)
            return usageError(QStringLiteral("import needs one FILE"));
        return runImport(rest[0]);
    }
    if (command == QLatin1String("export"))
        return runExportCommand(rest);
    if (command == QLatin1String("delete")) {
        // runDelete(), runSet() and runDiff() index their arguments without a check of their own,
        // so the counts have to be settled in this function.
        if (rest.size() != 1 && rest.size() != 2)
            return usageError(QStringLiteral("delete needs KEY and at most one NAME"));
        return runDelete(rest);
    }
    if (command == QLatin1String("query"))
        return runQuery(rest);
    if (command == QLatin1String("set")) {
        if (rest.size() != 4)
            return usageError(QStringLiteral("set needs KEY NAME TYPE DATA"));
        return runSet(rest);
    }
    if (command == QLatin1String("diff")) {
        if (rest.size() != 1 && rest.size() != 2)
            return usageError(QStringLiteral("diff needs FILE and at most one BASE"));
        return runDiff(rest);
    }
    if (command == QLatin1String("check")) {
        if (rest.size() != 0)
            return usageError(QStringLiteral("check takes no arguments"));
        return modCheckCommand::Run();
    }
    if (command == QLatin1String("salvage")) {
        if (rest.size() != 1)
            return usageError(QStringLiteral("salvage needs one FILE"));
        return modSalvageCommand::Run(rest[0]);
    }
    return usageError(QStringLiteral("unknown command \"%1\"").arg(command));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    try {
        // No export or salvage may write over the store it reads.
        modProtectedFiles::ProtectStore(clsSqliteStore::Instance().Path());
        // arguments() starts with the program name, which mid(1) drops, so a bare velreg reaches
        // run() with an empty list and gets the usage text.
        return run(app.arguments().mid(1));
    } catch (const std::bad_alloc &) {
        // Inputs are capped; what is left is a machine short of memory: say so, never abort.
        std::fputs("velreg: not enough memory (nothing was written)\n", stderr);
        return kExitFailure;
    }
}
