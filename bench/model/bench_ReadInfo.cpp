// Provider discovery cost: clsVelEngine::ReadInfo on stores with many class registrations, of
// which 20 are providers; the discovery alone by the indexed query and by the walk; and the
// same query straight on the file with SQLite.
//
//     bench_ReadInfo [COUNT...]        (default 20 10000 100000 1000000)
//
// Every measurement runs in a fresh process of this program, so ru_maxrss is the peak of that
// one measurement: filling the store, ReadInfo, the walk and the raw query never share one.
// All stores are filled first; ReadInfo then runs on them by turns, so that its figures for
// two sizes come from the same minutes.
// The class registrations are bulk-inserted with SQLite (the rows CreateKey would write); the
// options and the providers go through clsRegKey.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "BenchSupport.h"
#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "modChecksumVfs.h"

namespace {

constexpr int kProviders = 20;
constexpr int kRuns = 5;
constexpr int kModelRounds = 5; // processes of ReadInfo per store, by turns

const QString kOptionKey = QStringLiteral("CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option");

QString classId(int i)
{
    // Spread over the name space like real identifiers, so providers do not sit together.
    const quint32 mixed = static_cast<quint32>(i) * 2654435761u;
    return QStringLiteral("{%1-%2-4000-8000-%3}")
        .arg(mixed, 8, 16, QChar(u'0'))
        .arg(static_cast<quint32>(i) & 0xFFFF, 4, 16, QChar(u'0'))
        .arg(static_cast<qulonglong>(i), 12, 16, QChar(u'0'))
        .toUpper();
}

// The class registrations that are not providers, as CreateKey writes them: the class key and
// its InprocServer32 key with a default value.
bool bulkInsert(const QByteArray &path, int count, int every)
{
    sqlite3 *db = nullptr;
    bool ok = sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE,
                              modChecksumVfs::Register()) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt *key = nullptr;
    sqlite3_stmt *value = nullptr;
    ok = ok &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO regkey(parent, name, folded, leaf) SELECT id, ?2, "
                            "folded || '\\' || ?3, ?3 FROM regkey WHERE folded=?1",
                            -1, &key, nullptr) == SQLITE_OK &&
         sqlite3_prepare_v2(db,
                            "INSERT INTO regvalue(key, name, folded, type, data) "
                            "VALUES(?1, '', '', 1, ?2)",
                            -1, &value, nullptr) == SQLITE_OK;
    const auto addKey = [&](const QByteArray &parent, const QByteArray &name) {
        const QByteArray folded = name.toUpper();
        sqlite3_bind_text(key, 1, parent.constData(), int(parent.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(key, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(key, 3, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
        const bool done = sqlite3_step(key) == SQLITE_DONE;
        sqlite3_reset(key);
        return done;
    };
    for (int i = 0; ok && i < count; ++i) {
        if (i % every == 0 && i / every < kProviders)
            continue;
        const QByteArray name = classId(i).toUtf8();
        const QByteArray folded = "CLSID\\" + name.toUpper();
        ok = addKey("CLSID", name) && addKey(folded, "InprocServer32");
        const QByteArray data = "/usr/lib/class" + QByteArray::number(i) + ".so";
        sqlite3_bind_int64(value, 1, sqlite3_last_insert_rowid(db));
        sqlite3_bind_blob(value, 2, data.constData(), int(data.size()), SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(value) == SQLITE_DONE;
        sqlite3_reset(value);
    }
    sqlite3_finalize(key);
    sqlite3_finalize(value);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

int populate(int count)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    if (store.BeginTransaction() != 0)
        return 1;
    bool ok = PutValue(kOptionKey, QStringLiteral("Priority"), Variant(qint32(1))) &&
              PutValue(kOptionKey, QStringLiteral("LogType"), Variant(qint32(7))) &&
              PutValue(kOptionKey, QStringLiteral("UDPLogParam"), Variant("10.0.0.1:514")) &&
              PutValue(QStringLiteral("Software\\Pelta2SDK"), QStringLiteral("ProductVersion"),
                       Variant("2.4")) &&
              PutValue(QStringLiteral("Software\\Pelta2SDK"), QStringLiteral("ProductType"),
                       Variant("pro"));
    const int every = std::max(1, count / kProviders);
    for (int i = 0; ok && i < count; ++i) {
        if (i % every != 0 || i / every >= kProviders)
            continue;
        const QString base = QStringLiteral("CLSID\\") + classId(i);
        ok = PutValue(base + QStringLiteral("\\InprocServer32"), QString(),
                      Variant(QStringLiteral("/usr/lib/class%1.so").arg(i)));
        ok = ok && PutProvider(base, i);
    }
    if (!ok || store.CommitTransaction() != 0) {
        store.RollbackTransaction();
        return 1;
    }
    store.Reopen();
    return bulkInsert(store.Path().toLocal8Bit(), count, every) ? 0 : 1;
}

template <class F> double bestMs(int runs, F run)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run())
            return -1;
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

int report(double ms, long before)
{
    if (ms < 0)
        return 1;
    std::printf("%.3f %ld %ld\n", ms, before, MaxRssKiB());
    return 0;
}

int measureModel()
{
    const long before = MaxRssKiB();
    clsVelEngine engine;
    const double ms =
        bestMs(kRuns, [&] { return engine.ReadInfo() && engine.m_lProvCount == kProviders; });
    if (ms < 0)
        std::fprintf(stderr, "ReadInfo failed or found %d providers\n", engine.m_lProvCount);
    return report(ms, before);
}

// Discovery alone, in one read view as ReadInfo runs it.
int measureDiscovery(bool bWalk)
{
    const long before = MaxRssKiB();
    clsSqliteStore &store = clsSqliteStore::Instance();
    const double ms = bestMs(bWalk ? 3 : kRuns, [&] {
        QStringList names;
        const bool ok = store.BeginRead() == 0 &&
                        clsVelEngine::ProviderClassNames(&names, bWalk) == 0 &&
                        names.size() == kProviders;
        return store.EndRead() == 0 && ok;
    });
    return report(ms, before);
}

// The discovery's query straight on the file: the floor for the indexed discovery.
int measureRaw(const QByteArray &path)
{
    const long before = MaxRssKiB();
    sqlite3 *db = nullptr;
    sqlite3_stmt *s = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT holder.name FROM regkey held CROSS JOIN regkey holder ON "
                           "holder.id=held.parent WHERE held.leaf='VEL PROVIDER' AND "
                           "holder.parent=(SELECT id FROM regkey WHERE folded='CLSID') "
                           "ORDER BY holder.folded",
                           -1, &s, nullptr) != SQLITE_OK)
        return 1;
    const double ms = bestMs(kRuns, [&] {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        QStringList names;
        while (sqlite3_step(s) == SQLITE_ROW)
            names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)));
        sqlite3_reset(s);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        return names.size() == kProviders;
    });
    sqlite3_finalize(s);
    sqlite3_close(db);
    return report(ms, before);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.at(0) == QLatin1String("--populate"))
        return populate(args.at(1).toInt());
    if (args.size() == 2 && args.at(0) == QLatin1String("--model"))
        return measureModel();
    if (args.size() == 2 && args.at(0) == QLatin1String("--indexed"))
        return measureDiscovery(false);
    if (args.size() == 2 && args.at(0) == QLatin1String("--walk"))
        return measureDiscovery(true);
    if (args.size() == 2 && args.at(0) == QLatin1String("--raw"))
        return measureRaw(qgetenv("VELCONFIG_STORE"));
    // `velconfig export` of the store: its wall time and peak memory.
    if (args.size() == 2 && args.at(0) == QLatin1String("--export"))
        return RunTimed(QStringLiteral(VELCONFIG_PATH), {QStringLiteral("export"), args.at(1)});

    QList<int> counts;
    for (const QString &a : args)
        counts << a.toInt();
    if (counts.isEmpty())
        counts = {20, 10000, 100000, 1000000};

    std::printf("%9s %12s %12s %12s %12s %12s %12s %12s %12s\n", "classes", "ReadInfo ms",
                "indexed ms", "walk ms", "raw query ms", "peak MiB", "walk peak", "export ms",
                "export MiB");
    // Every store is made first, and ReadInfo then runs on them by turns, its best taken per
    // store: the ratio of two sizes compares runs made side by side, not minutes apart with
    // other work between them.
    QTemporaryDir dir;
    QStringList stores;
    for (int count : counts) {
        stores << dir.filePath(QStringLiteral("registry-%1.db").arg(count));
        QStringList filled;
        if (!RunSelf({QStringLiteral("--populate"), QString::number(count)}, stores.last(),
                     &filled)) {
            std::fprintf(stderr, "filling a store of %d classes failed\n", count);
            return 1;
        }
    }
    // The new stores' pages on their way to the disk would slow the reads that meet them: at a
    // million registrations that is most of a gigabyte, written back for seconds.
    ::sync();
    QList<QStringList> models(counts.size());
    for (int round = 0; round < kModelRounds; ++round) {
        for (qsizetype i = 0; i < counts.size(); ++i) {
            QStringList model;
            if (!RunSelf({QStringLiteral("--model"), QStringLiteral("-")}, stores.at(i), &model) ||
                model.size() != 3) {
                std::fprintf(stderr, "ReadInfo of %d classes failed\n", counts.at(i));
                return 1;
            }
            if (models.at(i).isEmpty() || model.at(0).toDouble() < models.at(i).at(0).toDouble())
                models[i] = model;
        }
    }
    for (qsizetype i = 0; i < counts.size(); ++i) {
        const QString &store = stores.at(i);
        const QStringList &model = models.at(i);
        QStringList indexed, walk, raw, exported;
        if (!RunSelf({QStringLiteral("--indexed"), QStringLiteral("-")}, store, &indexed) ||
            !RunSelf({QStringLiteral("--walk"), QStringLiteral("-")}, store, &walk) ||
            !RunSelf({QStringLiteral("--raw"), QStringLiteral("-")}, store, &raw) ||
            !RunSelf({QStringLiteral("--export"), dir.filePath(QStringLiteral("settings.xml"))},
                     store, &exported) ||
            exported.size() != 2 || indexed.size() != 3 || walk.size() != 3 || raw.size() != 3) {
            std::fprintf(stderr, "measurement of %d classes failed\n", counts.at(i));
            return 1;
        }
        std::printf("%9d %12.3f %12.3f %12.1f %12.3f %12.1f %12.1f %12.1f %12.1f\n", counts.at(i),
                    model.at(0).toDouble(), indexed.at(0).toDouble(), walk.at(0).toDouble(),
                    raw.at(0).toDouble(), model.at(2).toDouble() / 1024.0,
                    walk.at(2).toDouble() / 1024.0, exported.at(0).toDouble(),
                    exported.at(1).toDouble() / 1024.0);
    }
    std::printf("ReadInfo: best of %d processes by turns, %d reads each; the others: best of %d "
                "reads (the walk: of 3); peak = ru_maxrss of the measuring process; export: one "
                "run of `velconfig export`\n",
                kModelRounds, kRuns, kRuns);
    return 0;
}
