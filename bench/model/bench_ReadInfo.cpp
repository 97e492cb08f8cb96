// Provider discovery cost: clsVelEngine::ReadInfo on stores with many class registrations, of
// which 20 are providers, against a raw SQLite loop doing the same lookups on the same file.
//
//     bench_ReadInfo [COUNT...]        (default 10000 100000 300000)
//
// Every measurement runs in a fresh process of this program, so ru_maxrss is the peak of that
// one measurement: filling the store, ReadInfo and the raw loop never share a process.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"

namespace {

constexpr int kProviders = 20;
constexpr int kRuns = 5;

const QString kOptionKey = QStringLiteral("CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option");

long maxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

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

bool put(const QString &path, const QString &name, const Variant &value)
{
    clsRegKey cReg;
    return cReg.CreateKey(HKEY_CLASSES_ROOT, path) == 0 && cReg.SetValue(value, name) == 0;
}

int populate(int count)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    if (store.BeginTransaction() != 0)
        return 1;
    bool ok =
        put(kOptionKey, QStringLiteral("Priority"), Variant(qint32(1))) &&
        put(kOptionKey, QStringLiteral("LogType"), Variant(qint32(7))) &&
        put(kOptionKey, QStringLiteral("UDPLogParam"), Variant("10.0.0.1:514")) &&
        put(QStringLiteral("Software\\Pelta2SDK"), QStringLiteral("ProductVersion"),
            Variant("2.4")) &&
        put(QStringLiteral("Software\\Pelta2SDK"), QStringLiteral("ProductType"), Variant("pro"));
    const int every = count / kProviders;
    for (int i = 0; ok && i < count; ++i) {
        const QString base = QStringLiteral("CLSID\\") + classId(i);
        ok = put(base + QStringLiteral("\\InprocServer32"), QString(),
                 Variant(QStringLiteral("/usr/lib/class%1.so").arg(i)));
        if (ok && i % every == 0 && i / every < kProviders) {
            const QString prov = base + QStringLiteral("\\VEL Provider");
            ok = put(prov, QString(), Variant(QStringLiteral("Provider %1").arg(i))) &&
                 put(prov, QStringLiteral("Enabled"), Variant(true)) &&
                 put(prov, QStringLiteral("Writable"), Variant(true)) &&
                 put(prov, QStringLiteral("BindCmds"), Variant(false)) &&
                 put(prov, QStringLiteral("BindExec"), Variant(false)) &&
                 put(prov, QStringLiteral("LocaleID"), Variant(qint32(1041))) &&
                 put(prov, QStringLiteral("Parameter"), Variant("")) &&
                 put(prov, QStringLiteral("PMXFile"), Variant("/srv/p.pmx")) &&
                 put(base + QStringLiteral("\\VersionIndependentProgID"), QString(),
                     Variant(QStringLiteral("Prov%1.Class").arg(i)));
        }
    }
    if (!ok || store.CommitTransaction() != 0) {
        store.RollbackTransaction();
        return 1;
    }
    return 0;
}

template <class F> double bestMs(F run)
{
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!run())
            return -1;
        const std::chrono::duration<double, std::milli> took =
            std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

int measureModel()
{
    const long before = maxRssKiB();
    clsVelEngine engine;
    const double ms =
        bestMs([&] { return engine.ReadInfo() && engine.m_lProvCount == kProviders; });
    if (ms < 0) {
        std::fprintf(stderr, "ReadInfo failed or found %d providers\n", engine.m_lProvCount);
        return 1;
    }
    std::printf("%.2f %ld %ld\n", ms, before, maxRssKiB());
    return 0;
}

// The same lookups as discovery, straight on the database with prepared statements.
class RawReader
{
public:
    explicit RawReader(const QByteArray &path)
    {
        sqlite3_open_v2(path.constData(), &m_db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT id FROM regkey WHERE folded=?1", -1, &m_key, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT type, data FROM regvalue WHERE key=?1 AND folded=?2", -1,
                           &m_value, nullptr);
        sqlite3_prepare_v2(m_db, "SELECT name FROM regkey WHERE parent=?1 ORDER BY folded", -1,
                           &m_children, nullptr);
    }
    ~RawReader()
    {
        sqlite3_finalize(m_key);
        sqlite3_finalize(m_value);
        sqlite3_finalize(m_children);
        sqlite3_close(m_db);
    }

    qint64 Key(const QString &path)
    {
        const QByteArray folded = clsSqliteStore::FoldCase(path).toUtf8();
        sqlite3_reset(m_key);
        sqlite3_bind_text(m_key, 1, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
        const qint64 id = sqlite3_step(m_key) == SQLITE_ROW ? sqlite3_column_int64(m_key, 0) : -1;
        sqlite3_reset(m_key);
        return id;
    }
    bool Value(qint64 key, const char *name, QByteArray *data)
    {
        sqlite3_reset(m_value);
        sqlite3_bind_int64(m_value, 1, key);
        const QByteArray folded = clsSqliteStore::FoldCase(QString::fromLatin1(name)).toUtf8();
        sqlite3_bind_text(m_value, 2, folded.constData(), int(folded.size()), SQLITE_TRANSIENT);
        const bool found = sqlite3_step(m_value) == SQLITE_ROW;
        if (found)
            *data = QByteArray(static_cast<const char *>(sqlite3_column_blob(m_value, 1)),
                               sqlite3_column_bytes(m_value, 1));
        sqlite3_reset(m_value);
        return found;
    }
    QStringList Children(qint64 key)
    {
        QStringList names;
        sqlite3_reset(m_children);
        sqlite3_bind_int64(m_children, 1, key);
        while (sqlite3_step(m_children) == SQLITE_ROW)
            names << QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(m_children, 0)));
        sqlite3_reset(m_children);
        return names;
    }

    // Like discovery: the walk over the class registrations in one read transaction.
    int Discover()
    {
        QByteArray data;
        const qint64 option = Key(kOptionKey);
        for (const char *name :
             {"Priority", "LogType", "LogLevel", "LocaleID", "UDPLogParam", "Preload"})
            Value(option, name, &data);
        int found = 0;
        sqlite3_exec(m_db, "BEGIN", nullptr, nullptr, nullptr);
        const QStringList names = Children(Key(QStringLiteral("CLSID")));
        for (const QString &name : names) {
            const QString base = QStringLiteral("CLSID\\") + name;
            const qint64 prov = Key(base + QStringLiteral("\\VEL Provider"));
            if (prov < 0)
                continue;
            for (const char *value : {"", "", "Enabled", "Writable", "BindCmds", "BindExec",
                                      "LocaleID", "Parameter", "PMXFile", "RunAsLocal"})
                Value(prov, value, &data);
            Value(Key(base + QStringLiteral("\\VersionIndependentProgID")), "", &data);
            Value(Key(base + QStringLiteral("\\InprocServer32")), "", &data);
            ++found;
        }
        sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
        const qint64 product = Key(QStringLiteral("Software\\Pelta2SDK"));
        Value(product, "ProductVersion", &data);
        Value(product, "ProductType", &data);
        return found;
    }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_key = nullptr;
    sqlite3_stmt *m_value = nullptr;
    sqlite3_stmt *m_children = nullptr;
};

int measureRaw(const QByteArray &path)
{
    const long before = maxRssKiB();
    RawReader reader(path);
    const double ms = bestMs([&] { return reader.Discover() == kProviders; });
    if (ms < 0)
        return 1;
    std::printf("%.2f %ld %ld\n", ms, before, maxRssKiB());
    return 0;
}

// Runs this program in one mode; false when it failed. Its output words go to *words.
bool child(const QString &mode, const QString &arg, const QString &store, QStringList *words)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELCONFIG_STORE"), store);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {mode, arg});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    *words = QString::fromUtf8(p.readAllStandardOutput()).simplified().split(u' ');
    return true;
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
    if (args.size() == 2 && args.at(0) == QLatin1String("--raw"))
        return measureRaw(qgetenv("VELCONFIG_STORE"));

    QList<int> counts;
    for (const QString &a : args)
        counts << a.toInt();
    if (counts.isEmpty())
        counts = {10000, 100000, 300000};

    std::printf("%9s %12s %12s %7s %14s %14s %14s\n", "classes", "ReadInfo ms", "raw loop ms",
                "ratio", "us/class", "peak MiB", "raw peak MiB");
    for (int count : counts) {
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("registry.db"));
        QStringList filled, model, raw;
        if (!child(QStringLiteral("--populate"), QString::number(count), store, &filled) ||
            !child(QStringLiteral("--model"), QStringLiteral("-"), store, &model) ||
            !child(QStringLiteral("--raw"), QStringLiteral("-"), store, &raw) ||
            model.size() != 3 || raw.size() != 3) {
            std::fprintf(stderr, "measurement of %d classes failed\n", count);
            return 1;
        }
        const double modelMs = model.at(0).toDouble();
        const double rawMs = raw.at(0).toDouble();
        std::printf("%9d %12.1f %12.1f %7.2f %14.2f %14.1f %14.1f\n", count, modelMs, rawMs,
                    modelMs / rawMs, modelMs * 1000.0 / count, model.at(2).toDouble() / 1024.0,
                    raw.at(2).toDouble() / 1024.0);
        std::printf("%9s %12s %12s %7s %14s %14.1f %14.1f   (before the read)\n", "", "", "", "",
                    "", model.at(1).toDouble() / 1024.0, raw.at(1).toDouble() / 1024.0);
    }
    std::printf("best of %d reads each; peak = ru_maxrss of the measuring process\n", kRuns);
    return 0;
}
