/*
 * Runs the store's own check, prints each problem to stderr and turns the outcome into an exit
 * code: 0 when the check succeeds, 1 for anything else. On corruption modStoreDamage adds what the
 * damaged pages belong to and put at risk. An interrupted write that was rolled back on the way is
 * reported, but is no failure by itself.
 */
#include "modCheckCommand.h"

#include <cstdio>

#include <QString>

#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "modStoreDamage.h"

namespace modCheckCommand {

int Run()
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    QStringList problems;
    bool recovered = false;
    const qint32 rc = store.Check(&problems, &recovered);
    if (recovered)
        std::printf("velreg: an interrupted write was rolled back (store %s)\n",
                    qPrintable(store.Path()));
    // This is the check: its lines point past it.
    const auto pastCheck = [](QString text) {
        // A text such as: run "velreg check" to see what is affected, X becomes: run X. A text
        // without that phrase comes back unchanged.
        return text.replace(QLatin1String("run \"velreg check\" to see what is affected, "),
                            QLatin1String("run "));
    };
    for (const QString &problem : std::as_const(problems))
        std::fprintf(stderr, "velreg: check: %s\n", qPrintable(pastCheck(problem)));
    bool onlyFreePages = false;
    if (rc == ERROR_REGISTRY_CORRUPT) {
        // Each damaged page: what it belongs to and what it puts at risk.
        QList<quint32> bad;
        QStringList lines;
        QString error;
        if (!modStoreDamage::DescribeDamage(store.Path(), &bad, &lines, &error))
            std::fprintf(stderr, "velreg: check: what the damage puts at risk cannot be told: %s\n",
                         qPrintable(error));
        for (const QString &line : std::as_const(lines))
            std::fprintf(stderr, "velreg: check: %s\n", qPrintable(line));
        // Nothing found but pages of the free list, one checksum line each.
        onlyFreePages = !bad.isEmpty() && problems.size() == bad.size() &&
                        lines.filter(QStringLiteral(" is a free page")).size() == bad.size();
    }
    // Two damaged pages with two problems and two free page lines get here; a third problem or a
    // page in use makes the counts differ and leads to the general message below. The exit code is
    // 1 all the same.
    if (onlyFreePages) {
        std::fprintf(stderr,
                     "velreg: check: only free pages are damaged: unused space that holds no "
                     "settings, which is harmless; every reader still works (store %s)\n",
                     qPrintable(store.Path()));
        return 1;
    }
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "velreg: check: %s\n", qPrintable(pastCheck(store.FailureText(rc))));
        return 1;
    }
    if (store.CheckedWithoutChecksums()) {
        std::printf("velreg: the store is sound as far as SQLite can tell, but it has no page "
                    "checksums yet (it is from an earlier version), so no page of it could be "
                    "verified: \"sudo velreg check\" adds them (store %s)\n",
                    qPrintable(store.Path()));
        return 0;
    }
    std::printf("velreg: the store is healthy (store %s)\n", qPrintable(store.Path()));
    return 0;
}

} // namespace modCheckCommand
