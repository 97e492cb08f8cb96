// velreg at scale: `velreg import` and `velreg export` of stores of many keys against the raw
// SQLite work each stands for (a bulk insert of the same rows in one transaction; one ordered
// SELECT of the same rows), each with its peak memory.
//
//     bench_velreg [KEYS...]        (default 10000 100000 1000000)
//
// With VELREG_BASELINE naming another velreg (an earlier build), its import of the same file
// runs by turns with this one's and the two are compared ("before/after" in one run).
//
// The .reg file has KEYS keys: half of them class keys with a default value, half their
// InprocServer32 keys with two values. Every measurement runs in a fresh process; the file and
// the stores live in a temporary folder that is removed afterwards. The imports and the raw
// insert run three times by turns, each into a new store, the exports and the raw SELECT five
// times; their medians are shown. The SELECT is also timed as the wall time of its whole process
// ("raw run"), taken as velreg's is, start and exit included. A third insert ("bare") leaves out
// the indexes of provider discovery and of the export's order: what those cost a write.

#include <algorithm>
#include <cstdio>
#include <utility>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "BenchSupport.h"
#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "modChecksumVfs.h"

namespace {

constexpr int kImportRounds = 3;
constexpr int kReadRounds = 5;

QByteArray classId(int i)
{
    return "{" + QByteArray::number(i, 16).rightJustified(8, '0') + "-0000-4000-8000-00000000abcd}";
}

bool writeReg(const QString &path, int keys)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk = "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; i < keys / 2; ++i) {
        const QByteArray key = "[HKEY_CLASSES_ROOT\\CLSID\\" + classId(i);
        chunk += key + "]\n@=\"Class " + QByteArray::number(i) + "\"\n\n";
        chunk += key + "\\InprocServer32]\n@=\"/usr/lib/vel/class" + QByteArray::number(i) +
                 ".so\"\n\"ThreadingModel\"=\"Both\"\n\n";
        if (chunk.size() > (1 << 20)) {
            if (file.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return file.write(chunk) == chunk.size() && file.flush();
}

// The rows velreg import writes for the file, straight into a store of the same layout; with
// bBare, without the indexes of provider discovery (regkey_leaf) and of the export's order
// (regkey_order), so that the difference is what those two cost a write.
int rawImport(int keys, bool bBare)
{
    {
        // The layout (tables, indexes, the root and CLSID), as the store makes it.
        clsRegKey key;
        if (key.CreateKey(HKEY_CLASSES_ROOT, QStringLiteral("CLSID")) != 0)
            return 1;
    }
    clsSqliteStore::Instance().Reopen();
    sqlite3 *db = nullptr;
    sqlite3_stmt *addKey = nullptr;
    sqlite3_stmt *addValue = nullptr;
    if (bBare) {
        if (sqlite3_open_v2(qgetenv("VELCONFIG_STORE").constData(), &db, SQLITE_OPEN_READWRITE,
                            modChecksumVfs::Register()) != SQLITE_OK ||
            sqlite3_exec(db, "DROP INDEX regkey_leaf; DROP INDEX regkey_order", nullptr, nullptr,
                         nullptr) != SQLITE_OK)
            return 1;
        sqlite3_close(db);
        db = nullptr;
    }
    QElapsedTimer timer;
    timer.start();
    if (sqlite3_open_v2(qgetenv("VELCONFIG_STORE").constData(), &db, SQLITE_OPEN_READWRITE,
                        modChecksumVfs::Register()) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO regkey(parent, name, folded, leaf) VALUES(?1, ?2, ?3, ?4)",
                           -1, &addKey, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "INSERT INTO regvalue(key, name, folded, type, data) "
                           "VALUES(?1, ?2, ?3, 1, ?4)",
                           -1, &addValue, nullptr) != SQLITE_OK)
        return 1;
    const auto key = [&](qint64 parent, const QByteArray &name, const QByteArray &folded) {
        const QByteArray leaf = name.toUpper();
        sqlite3_bind_int64(addKey, 1, parent);
        sqlite3_bind_text(addKey, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(addKey, 3, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(addKey, 4, leaf.constData(), int(leaf.size()), SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(addKey) == SQLITE_DONE;
        sqlite3_reset(addKey);
        return ok ? sqlite3_last_insert_rowid(db) : -1;
    };
    const auto value = [&](qint64 owner, const QByteArray &name, const QByteArray &data) {
        const QByteArray folded = name.toUpper();
        sqlite3_bind_int64(addValue, 1, owner);
        sqlite3_bind_text(addValue, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(addValue, 3, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(addValue, 4, data.constData(), int(data.size()), SQLITE_TRANSIENT);
        const bool ok = sqlite3_step(addValue) == SQLITE_DONE;
        sqlite3_reset(addValue);
        return ok;
    };
    sqlite3_stmt *clsid = nullptr;
    sqlite3_prepare_v2(db, "SELECT id FROM regkey WHERE folded='CLSID'", -1, &clsid, nullptr);
    const qint64 parent = sqlite3_step(clsid) == SQLITE_ROW ? sqlite3_column_int64(clsid, 0) : -1;
    sqlite3_finalize(clsid);
    bool ok = parent > 0;
    for (int i = 0; ok && i < keys / 2; ++i) {
        const QByteArray name = classId(i);
        const QByteArray folded = "CLSID\\" + name.toUpper();
        const qint64 cls = key(parent, name, folded);
        const qint64 server = key(cls, "InprocServer32", folded + "\\INPROCSERVER32");
        ok = cls > 0 && server > 0 && value(cls, "", "Class " + QByteArray::number(i)) &&
             value(server, "", "/usr/lib/vel/class" + QByteArray::number(i) + ".so") &&
             value(server, "ThreadingModel", "Both");
    }
    sqlite3_finalize(addKey);
    sqlite3_finalize(addValue);
    ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    if (!ok)
        return 1;
    std::printf("%.1f %ld\n", MsSince(timer), MaxRssKiB(RUSAGE_SELF));
    return 0;
}

// Every key with its values, in path order, each column read.
int rawExport()
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *s = nullptr;
    QElapsedTimer timer;
    timer.start();
    if (sqlite3_open_v2(qgetenv("VELCONFIG_STORE").constData(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db,
                           "SELECT k.name, v.name, v.type, v.data FROM regkey k LEFT JOIN "
                           "regvalue v ON v.key=k.id ORDER BY k.folded, v.id",
                           -1, &s, nullptr) != SQLITE_OK)
        return 1;
    qint64 bytes = 0;
    qint64 rows = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        bytes += sqlite3_column_bytes(s, 0) + sqlite3_column_bytes(s, 1) +
                 sqlite3_column_bytes(s, 3) + sqlite3_column_int(s, 2);
        ++rows;
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    std::printf("%.1f %ld %lld %lld\n", MsSince(timer), MaxRssKiB(RUSAGE_SELF), rows, bytes);
    return 0;
}

// Each of the runs, by turns, rounds times: the run of median time of each, so a burst of other
// work on the machine (or of the disk's) does not decide a ratio. A run's store is its path with
// "%1" made the round's number, so that each import gets a store of its own; the reads share
// one, which they leave as it is.
bool medianOfRuns(int rounds, const QList<std::pair<QStringList, QString>> &runs,
                  const QList<QStringList *> &medians)
{
    QList<QList<QStringList>> results(runs.size());
    for (int round = 0; round < rounds; ++round) {
        for (qsizetype i = 0; i < runs.size(); ++i) {
            const auto &[args, store] = runs.at(i);
            QStringList words;
            if (!RunSelf(args, QString(store).replace(QStringLiteral("%1"), QString::number(round)),
                         &words, 2))
                return false;
            results[i].append(words);
        }
    }
    for (qsizetype i = 0; i < runs.size(); ++i) {
        std::sort(results[i].begin(), results[i].end(),
                  [](const QStringList &a, const QStringList &b) {
                      return a.at(0).toDouble() < b.at(0).toDouble();
                  });
        *medians.at(i) = results.at(i).at(rounds / 2);
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() >= 2 && args.at(0) == QLatin1String("--raw-import"))
        return rawImport(args.at(1).toInt(),
                         args.size() == 3 && args.at(2) == QLatin1String("bare"));
    if (args.size() == 1 && args.at(0) == QLatin1String("--raw-export"))
        return rawExport();
    if (args.size() >= 2 && args.at(0) == QLatin1String("--run"))
        return RunTimed(QStringLiteral(VELREG_PATH), args.mid(1));
    if (args.size() >= 2 && args.at(0) == QLatin1String("--run-baseline"))
        return RunTimed(qEnvironmentVariable("VELREG_BASELINE"), args.mid(1));
    if (args.size() == 1 && args.at(0) == QLatin1String("--run-raw-export"))
        return RunTimed(QCoreApplication::applicationFilePath(), {QStringLiteral("--raw-export")});

    QList<int> counts;
    for (const QString &a : args)
        counts << a.toInt();
    if (counts.isEmpty())
        counts = {10000, 100000, 1000000};

    std::printf("%8s %8s | %10s %10s %6s %8s %8s | %10s %10s %6s %8s %8s | %10s %6s | %10s %6s\n",
                "keys", "file MiB", "import ms", "raw ms", "ratio", "MiB", "raw MiB", "export ms",
                "raw ms", "ratio", "MiB", "raw MiB", "raw run ms", "ratio", "bare ms", "index");
    for (int count : counts) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("in.reg"));
        const QString out = dir.filePath(QStringLiteral("out.reg"));
        const QString store = dir.filePath(QStringLiteral("registry-%1.db"));
        const QString raw = dir.filePath(QStringLiteral("raw-%1.db"));
        const QString bare = dir.filePath(QStringLiteral("bare-%1.db"));
        const QString readStore = QString(store).replace(QStringLiteral("%1"), QStringLiteral("0"));
        QStringList imported, rawImported, bareImported, exported, rawExported, rawExportRun;
        if (!writeReg(file, count) ||
            !medianOfRuns(
                kImportRounds,
                {{{QStringLiteral("--run"), QStringLiteral("import"), file}, store},
                 {{QStringLiteral("--raw-import"), QString::number(count)}, raw},
                 {{QStringLiteral("--raw-import"), QString::number(count), QStringLiteral("bare")},
                  bare}},
                {&imported, &rawImported, &bareImported}) ||
            !medianOfRuns(kReadRounds,
                          {{{QStringLiteral("--run"), QStringLiteral("export"), out}, readStore},
                           {{QStringLiteral("--raw-export")}, readStore},
                           {{QStringLiteral("--run-raw-export")}, readStore}},
                          {&exported, &rawExported, &rawExportRun})) {
            std::fprintf(stderr, "measurement of %d keys failed\n", count);
            return 1;
        }
        const auto ms = [](const QStringList &w) { return w.at(0).toDouble(); };
        if (qEnvironmentVariableIsSet("VELREG_BASELINE")) {
            QStringList now, before;
            const QString baseStore = dir.filePath(QStringLiteral("base-%1.db"));
            if (!medianOfRuns(kImportRounds,
                              {{{QStringLiteral("--run"), QStringLiteral("import"), file},
                                dir.filePath(QStringLiteral("now-%1.db"))},
                               {{QStringLiteral("--run-baseline"), QStringLiteral("import"), file},
                                baseStore}},
                              {&now, &before})) {
                std::fprintf(stderr, "baseline measurement of %d keys failed\n", count);
                return 1;
            }
            std::printf("%8d keys: import %.1f ms, baseline %.1f ms, ratio %.3f\n", count, ms(now),
                        ms(before), ms(now) / ms(before));
        }
        const auto mib = [](const QStringList &w) { return w.at(1).toDouble() / 1024.0; };
        std::printf("%8d %8.1f | %10.1f %10.1f %6.2f %8.1f %8.1f | %10.1f %10.1f %6.2f %8.1f "
                    "%8.1f | %10.1f %6.2f | %10.1f %5.0f%%\n",
                    count, double(QFileInfo(file).size()) / (1 << 20), ms(imported),
                    ms(rawImported), ms(imported) / ms(rawImported), mib(imported),
                    mib(rawImported), ms(exported), ms(rawExported), ms(exported) / ms(rawExported),
                    mib(exported), mib(rawExported), ms(rawExportRun),
                    ms(exported) / ms(rawExportRun), ms(bareImported),
                    100.0 * (ms(rawImported) / ms(bareImported) - 1.0));
    }
    std::printf("imports: median of %d runs, exports: of %d; velreg: wall time of the process; "
                "raw: the SQLite work alone in a process of its own; raw run: the wall time of "
                "that process, as velreg's is "
                "taken; MiB: peak (ru_maxrss); bare: the raw import without the indexes of "
                "discovery and export order, index: what they add to it\n",
                kImportRounds, kReadRounds);
    return 0;
}
