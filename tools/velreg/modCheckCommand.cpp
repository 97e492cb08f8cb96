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
    for (const QString &problem : std::as_const(problems))
        std::fprintf(stderr, "velreg: check: %s\n", qPrintable(problem));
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
    }
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "velreg: check: %s\n", qPrintable(store.FailureText(rc)));
        return 1;
    }
    std::printf("velreg: the store is healthy (store %s)\n", qPrintable(store.Path()));
    return 0;
}

} // namespace modCheckCommand
