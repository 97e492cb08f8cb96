// A Save's cost: the values of N providers (8 each), every one changed, written through
// clsRegKey either as one store transaction (BeginTransaction..CommitTransaction, as a Save
// makes them) or with a commit per value (as every write was its own transaction before).
//
//   bench_save [ROUNDS] [PROVIDERS...]      (defaults 3, and 20 and 1000 providers)
//
// Builds a store of the providers in a temporary folder; prints, per size, the best round of
// each way, its cost per value, and the ratio.

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include "clsRegKey.h"
#include "clsSqliteStore.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kValuesPerProvider = 8;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QString providerKey(int i)
{
    return QStringLiteral("CLSID\\{%1-0000-4000-8000-000000000000}\\VEL Provider")
        .arg(i, 8, 10, QLatin1Char('0'));
}

// Writes every value of every provider with text naming the round, so each one changes.
bool save(int providers, int round)
{
    for (int i = 0; i < providers; ++i) {
        clsRegKey key;
        if (key.OpenReg(HKEY_CLASSES_ROOT, providerKey(i), KEY_ALL_ACCESS) != ERROR_SUCCESS)
            return false;
        for (int v = 0; v < kValuesPerProvider; ++v) {
            const QString text =
                QStringLiteral("round %1 provider %2 value %3").arg(round).arg(i).arg(v);
            if (key.SetValue(Variant(text), QStringLiteral("Parameter%1").arg(v)) != ERROR_SUCCESS)
                return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? std::max(1, args[1].toInt()) : 3;
    QList<int> sizes;
    for (qsizetype i = 2; i < args.size(); ++i)
        sizes.append(args[i].toInt());
    if (sizes.isEmpty())
        sizes = {20, 1000};

    clsSqliteStore &store = clsSqliteStore::Instance();
    int round = 0;
    for (const int providers : sizes) {
        QTemporaryDir dir;
        qputenv("VELCONFIG_STORE", dir.filePath(QStringLiteral("registry.db")).toLocal8Bit());
        store.Reopen();
        // Class registrations around the providers, as on a real machine.
        if (store.BeginTransaction() != ERROR_SUCCESS) {
            std::fprintf(stderr, "bench_save: cannot write %s\n", qPrintable(store.Path()));
            return 1;
        }
        for (int i = 0; i < providers; ++i) {
            clsRegKey key;
            key.CreateKey(HKEY_CLASSES_ROOT, providerKey(i));
        }
        const bool built = save(providers, round++);
        if (store.CommitTransaction() != ERROR_SUCCESS || !built) {
            std::fprintf(stderr, "bench_save: cannot build the store\n");
            return 1;
        }

        double bestUnit = 1e9;
        double bestEach = 1e9;
        for (int r = 0; r < rounds; ++r) {
            auto start = Clock::now();
            const bool begun = store.BeginTransaction() == ERROR_SUCCESS;
            const bool written = begun && save(providers, round++);
            if (!written || store.CommitTransaction() != ERROR_SUCCESS) {
                std::fprintf(stderr, "bench_save: the one-transaction save failed\n");
                return 1;
            }
            bestUnit = std::min(bestUnit, seconds(start));
            start = Clock::now();
            if (!save(providers, round++)) {
                std::fprintf(stderr, "bench_save: the per-value save failed\n");
                return 1;
            }
            bestEach = std::min(bestEach, seconds(start));
        }
        const int values = providers * kValuesPerProvider;
        std::printf("%d providers (%d values), best of %d rounds:\n", providers, values, rounds);
        std::printf("  one transaction:      %8.3f s, %8.2f us per value\n", bestUnit,
                    bestUnit * 1e6 / values);
        std::printf("  a commit per value:   %8.3f s, %8.2f us per value\n", bestEach,
                    bestEach * 1e6 / values);
        std::printf("  ratio per-value/one:  %8.1f\n", bestEach / bestUnit);
    }
    return 0;
}
