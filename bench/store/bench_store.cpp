// Provider discovery's cost: one open of "CLSID\{id}\VEL Provider" per class registration,
// through clsRegKey against the same lookups as bare indexed SQLite queries.
//
//   bench_store [REGISTRATIONS] [ROUNDS]      (defaults 100000 and 5)
//
// Builds a store of REGISTRATIONS keys under CLSID, one in 200 of them with a "VEL Provider"
// subkey, in a temporary folder; prints the best round of each way and their ratio, and the
// cost of the same opens inside one read view (BeginRead), as provider discovery makes them.

#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

#include <sqlite3.h>

#include "clsRegKey.h"
#include "clsSqliteStore.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

QString providerPath(const QString &id)
{
    return QStringLiteral("CLSID\\") + id + QStringLiteral("\\VEL Provider");
}

int throughRegKey(const QStringList &ids)
{
    int found = 0;
    for (const QString &id : ids) {
        clsRegKey key;
        if (key.OpenReg(HKEY_CLASSES_ROOT, providerPath(id), KEY_READ) == ERROR_SUCCESS)
            ++found;
    }
    return found;
}

// The same lookups as one would write them directly: fold, bind, step, reset.
int throughSqlite(sqlite3_stmt *stmt, const QStringList &ids)
{
    int found = 0;
    for (const QString &id : ids) {
        const QByteArray folded = providerPath(id).toUpper().toUtf8();
        sqlite3_bind_text(stmt, 1, folded.constData(), int(folded.size()), SQLITE_STATIC);
        if (sqlite3_step(stmt) == SQLITE_ROW)
            ++found;
        sqlite3_reset(stmt);
    }
    return found;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args[1].toInt() : 100000;
    const int rounds = args.size() > 2 ? args[2].toInt() : 5;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("registry.db"));
    qputenv("VELCONFIG_STORE", path.toLocal8Bit());
    clsSqliteStore &store = clsSqliteStore::Instance();
    store.Reopen();

    QStringList ids;
    ids.reserve(count);
    auto start = Clock::now();
    if (store.BeginTransaction() != ERROR_SUCCESS) {
        std::fprintf(stderr, "bench_store: cannot write %s\n", qPrintable(path));
        return 1;
    }
    for (int i = 0; i < count; ++i) {
        ids.append(QUuid::createUuid().toString(QUuid::WithBraces));
        clsRegKey key;
        const QString keyPath =
            i % 200 == 0 ? providerPath(ids.last()) : QStringLiteral("CLSID\\") + ids.last();
        key.CreateKey(HKEY_CLASSES_ROOT, keyPath);
        key.SetValue(Variant(QStringLiteral("Class %1").arg(i)), QString());
    }
    store.CommitTransaction();
    std::printf("store of %d registrations built in %.2f s\n", count, seconds(start));

    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toLocal8Bit().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM regkey WHERE folded=?1", -1, &stmt, nullptr);

    double bestKey = 1e9;
    double bestRaw = 1e9;
    double bestView = 1e9;
    double bestRawView = 1e9;
    int foundKey = 0;
    int foundRaw = 0;
    int foundView = 0;
    for (int round = 0; round < rounds; ++round) {
        start = Clock::now();
        foundKey = throughRegKey(ids);
        bestKey = std::min(bestKey, seconds(start));
        start = Clock::now();
        foundRaw = throughSqlite(stmt, ids);
        bestRaw = std::min(bestRaw, seconds(start));
        // As discovery runs: inside one read view, so the file is locked once, not per open.
        start = Clock::now();
        store.BeginRead();
        foundView = throughRegKey(ids);
        store.EndRead();
        bestView = std::min(bestView, seconds(start));
        start = Clock::now();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        throughSqlite(stmt, ids);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        bestRawView = std::min(bestRawView, seconds(start));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);

    std::printf("clsRegKey::OpenReg:  %.3f s per discovery, %.2f us per registration (%d found)\n",
                bestKey, bestKey * 1e6 / count, foundKey);
    std::printf("raw indexed SQLite:  %.3f s per discovery, %.2f us per registration (%d found)\n",
                bestRaw, bestRaw * 1e6 / count, foundRaw);
    std::printf("ratio clsRegKey/raw: %.2f (best of %d rounds)\n", bestKey / bestRaw, rounds);
    std::printf("clsRegKey::OpenReg inside one BeginRead view: %.3f s, %.2f us per registration "
                "(%d found)\n",
                bestView, bestView * 1e6 / count, foundView);
    std::printf("raw indexed SQLite inside one transaction: %.3f s, %.2f us per registration\n",
                bestRawView, bestRawView * 1e6 / count);
    std::printf("ratio inside a view: %.2f\n", bestView / bestRawView);
    return foundKey == foundRaw && foundView == foundRaw ? 0 : 1;
}
