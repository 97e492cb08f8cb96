// What a page checksum costs: the candidates on 4 KiB pages, then the shim in a store-like
// SQLite workload against the plain unix VFS.
//
//   bench_PageChecksum [ROWS] [ROUNDS]      (defaults 100000 and 5)
//
// First every candidate over the same pages, twice: a set that stays in the CPU cache and one of
// 64 MiB that comes from memory, as pages read from the file do. Then ROWS rows written in one
// transaction, read back by a full scan and by one indexed lookup per row (in a random order,
// on a fresh connection with SQLite's default cache, so pages are read again and again), once
// through "unix" on a file without reserved bytes and once through the shim with checksums.
// Each figure is the best of ROUNDS; the two ways alternate within a round.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>
#include <xxhash.h>
#if defined(__x86_64__)
// Both the plain and the dispatching XXH3 are measured: keep the header from renaming one.
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
#endif
#include <zlib.h>

#include "modChecksumVfs.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPageSize = 4096;
constexpr int kSum = kPageSize - modChecksumVfs::kReserveBytes;

double seconds(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Candidate
{
    const char *name;
    quint64 (*sum)(const unsigned char *page);
};

const Candidate kCandidates[] = {
    {"XXH3_64bits (libxxhash, SSE2)",
     [](const unsigned char *p) { return quint64(XXH3_64bits(p, kSum)); }},
#if defined(__x86_64__)
    {"XXH3_64bits_dispatch (libxxhash, AVX2 where present)",
     [](const unsigned char *p) { return quint64(XXH3_64bits_dispatch(p, kSum)); }},
#endif
    {"crc32 (zlib)", [](const unsigned char *p) { return quint64(crc32(0, p, kSum)); }},
    {"crc32_z (zlib)", [](const unsigned char *p) { return quint64(crc32_z(0, p, kSum)); }},
};

// Nanoseconds per page, best of rounds; *sink keeps the sums from being optimised away.
double perPage(const Candidate &c, const std::vector<unsigned char> &pages, int rounds,
               quint64 *sink)
{
    const size_t count = pages.size() / kPageSize;
    // Enough passes over the small set that one round lasts milliseconds, not microseconds.
    const int passes = int(std::max<size_t>(1, 16384 / count));
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        for (int pass = 0; pass < passes; ++pass)
            for (size_t i = 0; i < count; ++i)
                *sink += c.sum(pages.data() + i * kPageSize);
        best = std::min(best, seconds(start) * 1e9 / double(count * passes));
    }
    return best;
}

struct Workload
{
    double write = 1e9;
    double scan = 1e9;
    double lookup = 1e9;
    int lookupReads = 0;
    qint64 size = 0;
    QString digest;
};

bool check(int rc, sqlite3 *db, const char *what)
{
    if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW)
        return true;
    std::fprintf(stderr, "bench_PageChecksum: %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
    return false;
}

QByteArray keyPath(int i)
{
    return QStringLiteral("CLSID\\{%1-5d04-4e6b-9a1c-7b2e8d40f6a5}\\VEL Provider")
        .arg(uint(i) * 2654435761u, 8, 16, QLatin1Char('0'))
        .toUpper()
        .toUtf8();
}

// The store's shape in small: a unique index on the folded path and a value per key.
bool writeStore(const QString &path, const char *vfs, int reserve, int rows)
{
    QFile::remove(path);
    sqlite3 *db = nullptr;
    bool ok = check(sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs),
                    db, "open");
    if (ok && reserve)
        ok = check(sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &reserve), db,
                   "reserve");
    ok = ok &&
         check(sqlite3_exec(db,
                            "BEGIN; CREATE TABLE regkey(id INTEGER PRIMARY KEY, folded TEXT NOT "
                            "NULL UNIQUE, type INTEGER NOT NULL, data BLOB NOT NULL);"
                            "COMMIT; BEGIN",
                            nullptr, nullptr, nullptr),
               db, "schema");
    sqlite3_stmt *stmt = nullptr;
    ok = ok && check(sqlite3_prepare_v2(db,
                                        "INSERT INTO regkey(folded, type, data) VALUES(?1, 1, "
                                        "?2)",
                                        -1, &stmt, nullptr),
                     db, "prepare");
    for (int i = 0; ok && i < rows; ++i) {
        const QByteArray key = keyPath(i);
        const QByteArray data =
            QByteArray("Provider ").append(QByteArray::number(i)).repeated(1 + i % 12);
        sqlite3_bind_text(stmt, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(stmt, 2, data.constData(), int(data.size()), SQLITE_TRANSIENT);
        ok = check(sqlite3_step(stmt), db, "insert");
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    ok = ok && check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db, "commit");
    sqlite3_close(db);
    return ok;
}

bool readStore(const QString &path, const char *vfs, const std::vector<int> &order, Workload *w)
{
    sqlite3 *db = nullptr;
    bool ok =
        check(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, vfs),
              db, "open");
    sqlite3_stmt *stmt = nullptr;
    auto start = Clock::now();
    ok = ok &&
         check(sqlite3_prepare_v2(db,
                                  "SELECT count(*), sum(length(folded)), "
                                  "sum(length(data)) FROM regkey",
                                  -1, &stmt, nullptr),
               db, "prepare") &&
         check(sqlite3_step(stmt), db, "scan");
    if (ok)
        w->digest = QStringLiteral("%1 %2 %3")
                        .arg(sqlite3_column_int64(stmt, 0))
                        .arg(sqlite3_column_int64(stmt, 1))
                        .arg(sqlite3_column_int64(stmt, 2));
    sqlite3_finalize(stmt);
    w->scan = std::min(w->scan, seconds(start));
    sqlite3_close(db);

    // The lookups on a connection of their own, so they start from an empty cache too.
    db = nullptr;
    ok = ok &&
         check(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, vfs),
               db, "open");
    start = Clock::now();
    stmt = nullptr;
    ok = ok && check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db, "begin") &&
         check(sqlite3_prepare_v2(db, "SELECT type, data FROM regkey WHERE folded = ?1", -1, &stmt,
                                  nullptr),
               db, "prepare");
    qint64 found = 0;
    for (size_t i = 0; ok && i < order.size(); ++i) {
        const QByteArray key = keyPath(order[i]);
        sqlite3_bind_text(stmt, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        const int rc = sqlite3_step(stmt);
        ok = check(rc, db, "lookup");
        found += rc == SQLITE_ROW ? sqlite3_column_bytes(stmt, 1) > 0 : 0;
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    w->lookup = std::min(w->lookup, seconds(start));
    int misses = 0;
    int highwater = 0;
    sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highwater, 0);
    w->lookupReads = misses;
    sqlite3_close(db);
    return ok && found == qint64(order.size());
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rows = args.size() > 1 ? args[1].toInt() : 100000;
    const int rounds = args.size() > 2 ? std::max(1, args[2].toInt()) : 5;

    std::mt19937_64 random(21);
    quint64 sink = 0;
    std::printf("checksum of one 4 KiB page (%d bytes summed), best of %d rounds:\n", kSum, rounds);
    for (const size_t count : {size_t(64), size_t(16384)}) {
        std::vector<unsigned char> pages(count * kPageSize);
        for (unsigned char &b : pages)
            b = static_cast<unsigned char>(random());
        std::printf("  %zu pages (%s):\n", count, count == 64 ? "in the CPU cache" : "64 MiB");
        for (const Candidate &c : kCandidates) {
            const double ns = perPage(c, pages, rounds, &sink);
            std::printf("    %-55s %8.1f ns/page %6.2f GB/s\n", c.name, ns, kSum / ns);
        }
    }

    const char *shim = modChecksumVfs::Register();
    QTemporaryDir dir;
    if (!shim || !dir.isValid()) {
        std::fprintf(stderr, "bench_PageChecksum: no shim or no temporary folder\n");
        return 1;
    }
    std::vector<int> order(static_cast<size_t>(rows));
    for (int i = 0; i < rows; ++i)
        order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), random);

    struct Way
    {
        const char *name;
        const char *vfs;
        int reserve;
        Workload w;
        QString path;
    };
    std::vector<Way> ways = {
        {"unix VFS, no reserve", "unix", 0, {}, {}},
        {"unix VFS, 4 bytes reserved", "unix", modChecksumVfs::kReserveBytes, {}, {}},
        {"shim, no reserve (passes through)", shim, 0, {}, {}},
        {"shim with checksums", shim, modChecksumVfs::kReserveBytes, {}, {}},
    };
    for (size_t i = 0; i < ways.size(); ++i)
        ways[i].path = dir.filePath(QStringLiteral("store%1.db").arg(i));
    for (int r = 0; r < rounds; ++r) {
        // Each round in another order, so no way always runs first or last.
        for (size_t k = 0; k < ways.size(); ++k) {
            Way &way = ways[(k + size_t(r)) % ways.size()];
            const auto start = Clock::now();
            if (!writeStore(way.path, way.vfs, way.reserve, rows))
                return 1;
            way.w.write = std::min(way.w.write, seconds(start));
            if (!readStore(way.path, way.vfs, order, &way.w))
                return 1;
            way.w.size = QFileInfo(way.path).size();
        }
    }
    QList<quint32> bad;
    QString error;
    const Way &plain = ways.front();
    const Way &checked = ways.back();
    if (!modChecksumVfs::VerifyFile(checked.path, &bad, &error) || !bad.isEmpty() ||
        plain.w.digest != checked.w.digest) {
        std::fprintf(stderr, "bench_PageChecksum: the checksummed store is not whole: %s\n",
                     qPrintable(error));
        return 1;
    }

    std::printf("\n%d rows, best of %d rounds; in brackets the ratio to the unix VFS without "
                "reserve\n",
                rows, rounds);
    std::printf("  %-36s %18s %18s %18s %16s\n", "", "write (1 transaction)", "full scan",
                "indexed lookups", "file size");
    for (const Way &way : ways) {
        std::printf("  %-36s %8.1f ms (%.3f) %8.1f ms (%.3f) %8.1f ms (%.3f) %7lld KiB (%.3f)\n",
                    way.name, way.w.write * 1e3, way.w.write / plain.w.write, way.w.scan * 1e3,
                    way.w.scan / plain.w.scan, way.w.lookup * 1e3, way.w.lookup / plain.w.lookup,
                    static_cast<long long>(way.w.size / 1024),
                    double(way.w.size) / double(plain.w.size));
    }
    std::printf("  pages read by the lookups: %d (unix), %d (shim with checksums)\n",
                plain.w.lookupReads, checked.w.lookupReads);
    return sink == 42 ? 2 : 0;
}
