/*
 * Runs the salvage of a damaged store into a file, or into the standard output when the name is
 * "-", and reports the result on the standard error. The data are finished first, by a flush or a
 * commit, and only then are the losses listed. The exit code is 0 only when the output is complete
 * and nothing was lost.
 */
#include "modSalvageCommand.h"

#include <cstdio>

#include <QFile>
#include <QString>

#include "clsSafeFile.h"
#include "clsSqliteStore.h"
#include "modStoreSalvage.h"

namespace modSalvageCommand {
namespace {

int fail(const QString &fileName, const QString &why)
{
    std::fprintf(stderr, "velreg: salvage %s: %s\n", qPrintable(fileName), qPrintable(why));
    return 1;
}

} // namespace

int Run(const QString &fileName)
{
    QStringList lost;
    QString error;
    bool recovered = false;
    bool ok = false;
    if (fileName == QLatin1String("-")) {
        QFile out;
        if (!out.open(stdout, QIODevice::WriteOnly))
            return fail(fileName, QStringLiteral("cannot write to the standard output"));
        ok = modStoreSalvage::Salvage(&out, &lost, &recovered, &error);
        // QFile buffers what it is given, so a failed write may show only here. Without the flush
        // it would be found after success had been reported.
        if (ok && !out.flush())
            return fail(fileName, QStringLiteral("cannot write to the standard output"));
    } else {
        // Written whole or not at all, as an export is.
        clsSafeFile out(fileName);
        if (!out.Open(&error))
            return fail(fileName, error);
        ok = modStoreSalvage::Salvage(&out, &lost, &recovered, &error);
        // When writing was what failed, the file's own error names the cause better than the
        // salvage's.
        if (!ok && !out.WriteError().isEmpty())
            error = out.WriteError();
        // Closing without Commit gives up the new content, so a failed salvage does not put a
        // partial file under the name.
        if (!ok)
            out.close();
        else if (!out.Commit(&error))
            return fail(fileName, error);
    }
    // Told even when the salvage failed, since the rollback has changed the store either way.
    if (recovered)
        std::fprintf(stderr,
                     "velreg: salvage: an interrupted write was rolled back first (store %s)\n",
                     qPrintable(clsSqliteStore::Instance().Path()));
    if (!ok)
        return fail(fileName, error + QStringLiteral(" (nothing was written)"));
    for (const QString &line : std::as_const(lost))
        std::fprintf(stderr, "velreg: salvage: lost: %s\n", qPrintable(line));
    if (lost.isEmpty())
        return 0;
    std::fprintf(stderr,
                 "velreg: salvage: what is listed above could not be read; everything else is in "
                 "%s (rebuild the store from it with \"velreg import\")\n",
                 qPrintable(fileName));
    // The output is in place, but a script must not take it for the whole store.
    return 1;
}

} // namespace modSalvageCommand
