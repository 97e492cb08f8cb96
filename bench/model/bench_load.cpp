// The load of many providers against what SQLite can do, in one run and by turns:
//   - the whole `velconfig export FILE` (a process, start and exit included) against writing
//     and fdatasync-ing the same bytes into a new file;
//   - clsVelEngine::ReadInfo alone against one set query (two joined SELECTs, through the same
//     checksum layer) that reads the same values into QStrings and QByteArrays;
//   - where the export's time goes: the process alone (`velconfig --version`: start, libraries,
//     exit), the load, the writing (SerializeFile of the loaded model: the XML, the file and
//     its sync), and the rest (QCoreApplication, the instance lock, freeing the model). The
//     floor is what an export costs whose load is the set query: start + query + writing.
//
//     bench_load [PROVIDERS...]        (default 1000 10000)
//
// Each figure is the best of kRuns; the four works run one after the other in every round, so a
// slow spell of the shared machine falls on all of them alike and the ratios compare runs made
// side by side. The store is made in a temporary folder.

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "BenchSupport.h"
#include "clsNodesSerializer.h"
#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "clsVelEngine.h"
#include "modChecksumVfs.h"

namespace {

constexpr int kRuns = 7;

const QString kOptionKey = QStringLiteral("CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option");
const QString kProductKey = QStringLiteral("Software\\Pelta2SDK");

bool populate(int count)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    if (store.BeginTransaction() != 0)
        return false;
    bool ok = PutValue(kOptionKey, QStringLiteral("Priority"), Variant(qint32(1))) &&
              PutValue(kOptionKey, QStringLiteral("LogType"), Variant(qint32(4))) &&
              PutValue(kOptionKey, QStringLiteral("LogLevel"), Variant(qint32(1))) &&
              PutValue(kOptionKey, QStringLiteral("LocaleID"), Variant(qint32(1041))) &&
              PutValue(kOptionKey, QStringLiteral("LogTxtFile"), Variant("/var/log/vel.log")) &&
              PutValue(kOptionKey, QStringLiteral("Preload"), Variant(qint32(0))) &&
              PutValue(kProductKey, QStringLiteral("ProductVersion"), Variant("2.4")) &&
              PutValue(kProductKey, QStringLiteral("ProductType"), Variant("pro"));
    for (int i = 0; ok && i < count; ++i) {
        const QString base =
            QStringLiteral("CLSID\\{%1-0000-4000-8000-000000000000}").arg(i, 8, 16, QChar(u'0'));
        ok = PutValue(base + QStringLiteral("\\InprocServer32"), QString(),
                      Variant(QStringLiteral("/usr/lib/vel/prov%1.so").arg(i))) &&
             PutProvider(base, i);
    }
    if (!ok || store.CommitTransaction() != 0) {
        store.RollbackTransaction();
        return false;
    }
    return true;
}

struct Row
{
    QString key;
    QString name;
    quint32 type;
    QByteArray data;
};

// The values the load reads, by two joined SELECTs on a connection of its own.
class clsSetQuery
{
public:
    explicit clsSetQuery(const QByteArray &path)
    {
        m_bOk = sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READONLY,
                                modChecksumVfs::Register()) == SQLITE_OK &&
                prepare("SELECT c.name, k.name, v.name, v.type, v.data FROM regkey c"
                        " CROSS JOIN regkey m ON m.parent=c.id AND m.leaf='VEL PROVIDER'"
                        " CROSS JOIN regkey k ON k.parent=c.id AND k.leaf IN"
                        " ('VEL PROVIDER', 'VERSIONINDEPENDENTPROGID', 'INPROCSERVER32')"
                        " CROSS JOIN regvalue v ON v.key=k.id"
                        " WHERE c.parent=(SELECT id FROM regkey WHERE folded='CLSID')"
                        " ORDER BY c.folded",
                        &m_providers) &&
                prepare("SELECT k.name, v.name, v.type, v.data FROM regkey k"
                        " JOIN regvalue v ON v.key=k.id WHERE k.folded IN (?1, ?2)"
                        " ORDER BY k.id, v.id",
                        &m_options);
    }
    ~clsSetQuery()
    {
        sqlite3_finalize(m_providers);
        sqlite3_finalize(m_options);
        sqlite3_close_v2(m_db);
    }
    clsSetQuery(const clsSetQuery &) = delete;
    clsSetQuery &operator=(const clsSetQuery &) = delete;

    // The number of values read, -1 on failure.
    qsizetype Run()
    {
        if (!m_bOk || sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
            return -1;
        std::vector<Row> rows;
        const QByteArray option = clsSqliteStore::FoldCase(kOptionKey).toUtf8();
        const QByteArray product = clsSqliteStore::FoldCase(kProductKey).toUtf8();
        sqlite3_bind_text(m_options, 1, option.constData(), int(option.size()), SQLITE_STATIC);
        sqlite3_bind_text(m_options, 2, product.constData(), int(product.size()), SQLITE_STATIC);
        bool ok = collect(m_options, 0, &rows) && collect(m_providers, 1, &rows);
        ok = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
        return ok ? qsizetype(rows.size()) : -1;
    }

private:
    bool prepare(const char *sql, sqlite3_stmt **s)
    {
        return sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, s, nullptr) ==
               SQLITE_OK;
    }
    static QString text(sqlite3_stmt *s, int col)
    {
        return clsSqliteStore::FromUtf8(
            QByteArrayView(reinterpret_cast<const char *>(sqlite3_column_text(s, col)),
                           sqlite3_column_bytes(s, col)));
    }
    // first: the column of the key's name (the provider query has the class name before it).
    static bool collect(sqlite3_stmt *s, int first, std::vector<Row> *rows)
    {
        int rc;
        while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
            const QString key = first == 0 ? text(s, 0) : text(s, 0) + u'\\' + text(s, 1);
            rows->push_back(
                {key, text(s, first + 1), quint32(sqlite3_column_int64(s, first + 2)),
                 QByteArray(static_cast<const char *>(sqlite3_column_blob(s, first + 3)),
                            sqlite3_column_bytes(s, first + 3))});
        }
        sqlite3_reset(s);
        return rc == SQLITE_DONE;
    }

    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_providers = nullptr;
    sqlite3_stmt *m_options = nullptr;
    bool m_bOk = false;
};

bool runExport(const QString &store, const QString &file)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELCONFIG_STORE"), store);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(VELCONFIG_PATH), {QStringLiteral("export"), file});
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool runProcessAlone()
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral(VELCONFIG_PATH), {QStringLiteral("--version")});
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool syncedWrite(const QString &path, const QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool ok = ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size() &&
                    ::fdatasync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

double msOf(const std::function<bool()> &work, bool *ok)
{
    const auto start = std::chrono::steady_clock::now();
    *ok = work() && *ok;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A runtime folder of its own: velconfig's single-instance lock lives there, and another
    // velconfig of this user (a test, another benchmark) would make a run fail.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    QList<int> sizes;
    for (const QString &arg : app.arguments().mid(1))
        sizes.append(arg.toInt());
    if (sizes.isEmpty())
        sizes = {1000, 10000};

    QList<std::array<double, 7>> parts; // n, start, load, write, rest, floor, w+sync
    std::printf("%9s %9s | %10s %10s %6s | %9s %9s %6s\n", "providers", "file KB", "export ms",
                "w+sync ms", "ratio", "load ms", "query ms", "ratio");
    for (int n : sizes) {
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("store.db"));
        qputenv("VELCONFIG_STORE", QFile::encodeName(store));
        clsSqliteStore::Instance().Reopen();
        if (!populate(n))
            return std::fprintf(stderr, "cannot fill the store\n"), 1;
        const QString first = dir.filePath(QStringLiteral("first.xml"));
        QFile f(first);
        if (!runExport(store, first) || !f.open(QIODevice::ReadOnly))
            return std::fprintf(stderr, "the first export failed\n"), 1;
        const QByteArray bytes = f.readAll();
        clsSetQuery query(QFile::encodeName(store));
        const qsizetype values = query.Run();
        if (values < 9 * n)
            return std::fprintf(stderr, "the set query failed\n"), 1;

        // The model the writing writes, loaded once.
        auto loaded = std::make_shared<clsVelEngine>();
        if (!loaded->ReadInfo())
            return std::fprintf(stderr, "the load failed\n"), 1;
        clsNodesSerializer serializer;
        serializer.SetIgnoreList(QStringLiteral("m_strProductVersion;m_strProductType"));

        // export, w+sync, load, query, process alone, writing
        double best[6] = {1e300, 1e300, 1e300, 1e300, 1e300, 1e300};
        bool ok = true;
        for (int run = 0; run < kRuns; ++run) {
            // A new file each time: replacing one would also time the freeing of its blocks.
            const QString exported = dir.filePath(QStringLiteral("export-%1.xml").arg(run));
            const QString raw = dir.filePath(QStringLiteral("raw-%1.xml").arg(run));
            QFile::remove(dir.filePath(QStringLiteral("export-%1.xml").arg(run - 1)));
            QFile::remove(dir.filePath(QStringLiteral("raw-%1.xml").arg(run - 1)));
            best[0] = std::min(best[0], msOf([&] { return runExport(store, exported); }, &ok));
            best[1] = std::min(best[1], msOf([&] { return syncedWrite(raw, bytes); }, &ok));
            best[2] =
                std::min(best[2], msOf(
                                      [&] {
                                          clsVelEngine engine;
                                          return engine.ReadInfo() && engine.m_lProvCount == n;
                                      },
                                      &ok));
            best[3] = std::min(best[3], msOf([&] { return query.Run() == values; }, &ok));
            best[4] = std::min(best[4], msOf(runProcessAlone, &ok));
            const QString written = dir.filePath(QStringLiteral("written-%1.xml").arg(run));
            QFile::remove(dir.filePath(QStringLiteral("written-%1.xml").arg(run - 1)));
            best[5] = std::min(
                best[5], msOf([&] { return serializer.SerializeFile(loaded, written); }, &ok));
        }
        parts.append({double(n), best[4], best[2], best[5], best[0] - best[4] - best[2] - best[5],
                      best[4] + best[3] + best[5], best[1]});
        std::printf("%9d %9lld | %10.1f %10.2f %6.2f | %9.1f %9.1f %6.2f %s\n", n,
                    static_cast<long long>(bytes.size() / 1024), best[0], best[1],
                    best[0] / best[1], best[2], best[3], best[2] / best[3], ok ? "" : "FAILED");
    }
    std::printf("best of %d runs by turns; export: wall time of the whole process; load: "
                "clsVelEngine::ReadInfo in this process; query: two joined SELECTs reading the "
                "same values\n\n",
                kRuns);
    std::printf("%9s | %9s %9s %9s %9s | %9s %11s\n", "providers", "start ms", "load ms",
                "write ms", "rest ms", "floor ms", "floor ratio");
    for (const auto &row : std::as_const(parts))
        std::printf("%9.0f | %9.1f %9.1f %9.1f %9.1f | %9.1f %11.2f\n", row[0], row[1], row[2],
                    row[3], row[4], row[5], row[5] / row[6]);
    std::printf("start: `velconfig --version` as a whole process; write: SerializeFile of the "
                "loaded model; rest: export - start - load - write; floor: start + query + "
                "write, and its ratio to w+sync\n");
    return 0;
}
