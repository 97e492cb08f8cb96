// The import of a settings file with many providers, all installed: `velconfig import` and
// `velconfig export` end to end, and inside one process the load, the file's reading and
// applying (ImportFile), the matching of imported to installed providers alone
// (ApplyImportedSettings) and the Save.
//
//     bench_import [PROVIDERS...]        (default 1000 10000 30000)
//
// Each measurement runs in a fresh process; the store and the file are made in a temporary
// folder (the file is the export of the store, so every provider of it is installed). The
// first import writes one value per provider that the seeded store lacks (RunAsLocal), so its
// Save records 1 change per provider in the store's history; the import run again changes
// nothing. The memory per provider is the slope of the peaks between the smallest and the
// largest count, so that what Qt and the process cost whatever the size is not counted in it.

#include <array>
#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "clsEngineRef.h"
#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "clsVelConfigController.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"

namespace {

const QString kOptionKey = QStringLiteral("CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option");

int populate(int count)
{
    clsSqliteStore &store = clsSqliteStore::Instance();
    if (store.BeginTransaction() != 0)
        return 1;
    bool ok = PutValue(kOptionKey, QStringLiteral("Priority"), Variant(qint32(1))) &&
              PutValue(kOptionKey, QStringLiteral("LogType"), Variant(qint32(4))) &&
              PutValue(kOptionKey, QStringLiteral("LogLevel"), Variant(qint32(1))) &&
              PutValue(kOptionKey, QStringLiteral("LocaleID"), Variant(qint32(1041))) &&
              PutValue(kOptionKey, QStringLiteral("Preload"), Variant(qint32(0)));
    for (int i = 0; ok && i < count; ++i) {
        const QString base =
            QStringLiteral("CLSID\\{%1-0000-4000-8000-000000000000}").arg(i, 8, 16, QChar(u'0'));
        ok = PutProvider(base, i);
    }
    if (!ok || store.CommitTransaction() != 0) {
        store.RollbackTransaction();
        return 1;
    }
    return 0;
}

// Load, ImportFile, ApplyImportedSettings alone, Save: times in ms, then the peak in KiB.
int phases(const QString &file)
{
    clsVelConfigController controller;
    QString error;
    QElapsedTimer timer;
    timer.start();
    if (!controller.Load(&error))
        return std::fprintf(stderr, "load: %s\n", qPrintable(error)), 1;
    const double load = MsSince(timer);
    const qint32 installed = g_cEngine->m_mapItem->Count();

    timer.restart();
    if (!controller.ImportFile(file, true, &error))
        return std::fprintf(stderr, "import: %s\n", qPrintable(error)), 1;
    const double import = MsSince(timer);

    // The same providers again, as copies, so the matching runs on its own.
    clsVelEngine copies;
    QList<ObjectRef> items;
    g_cEngine->m_mapItem->Items(items);
    for (const ObjectRef &item : std::as_const(items)) {
        auto prov =
            std::make_shared<clsVelProvider>(*std::dynamic_pointer_cast<clsVelProvider>(item));
        prov->m_strParameter = QStringLiteral("changed");
        copies.m_mapItem->Add(prov, prov->m_strCLSID);
    }
    timer.restart();
    controller.ApplyImportedSettings(copies, true);
    const double apply = MsSince(timer);

    timer.restart();
    if (!controller.SaveVelConfig(&error))
        return std::fprintf(stderr, "save: %s\n", qPrintable(error)), 1;
    const double save = MsSince(timer);
    std::printf("%.1f %.1f %.2f %.1f %d %ld\n", load, import, apply, save, installed,
                MaxRssKiB(RUSAGE_SELF));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A runtime folder of its own: velconfig's single-instance lock lives there, and another
    // velconfig of this user (a test, another benchmark) would make a run fail.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args.at(0) == QLatin1String("--populate"))
        return populate(args.at(1).toInt());
    if (args.size() == 2 && args.at(0) == QLatin1String("--phases"))
        return phases(args.at(1));
    if (args.size() >= 2 && args.at(0) == QLatin1String("--run"))
        return RunTimed(QStringLiteral(VELCONFIG_PATH), args.mid(1));

    QList<int> counts;
    for (const QString &a : args)
        counts << a.toInt();
    if (counts.isEmpty())
        counts = {1000, 10000, 30000};

    std::printf("%9s %11s %11s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "providers", "import ms",
                "again ms", "export ms", "load ms", "file ms", "match ms", "save ms", "imp MiB",
                "again MiB", "exp MiB", "us/prov");
    // Peaks in KiB by count: the first import, the import again, the export.
    QList<std::array<double, 3>> peaks;
    for (int count : counts) {
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("registry.db"));
        const QString file = dir.filePath(QStringLiteral("settings.xml"));
        QStringList filled, exported, imported, again, steps;
        if (!RunSelf({QStringLiteral("--populate"), QString::number(count)}, store, &filled) ||
            !RunSelf({QStringLiteral("--run"), QStringLiteral("export"), file}, store, &exported) ||
            !RunSelf({QStringLiteral("--run"), QStringLiteral("import"), file}, store, &imported) ||
            !RunSelf({QStringLiteral("--run"), QStringLiteral("import"), file}, store, &again) ||
            !RunSelf({QStringLiteral("--phases"), file}, store, &steps) || exported.size() != 2 ||
            imported.size() != 2 || again.size() != 2 || steps.size() != 6 ||
            steps.at(4).toInt() != count) {
            std::fprintf(stderr, "measurement of %d providers failed\n", count);
            return 1;
        }
        const double importMs = imported.at(0).toDouble();
        peaks.append(
            {imported.at(1).toDouble(), again.at(1).toDouble(), exported.at(1).toDouble()});
        std::printf("%9d %11.1f %11.1f %11.1f %9s %9s %9s %9s %9.1f %9.1f %9.1f %9.1f\n", count,
                    importMs, again.at(0).toDouble(), exported.at(0).toDouble(),
                    qPrintable(steps.at(0)), qPrintable(steps.at(1)), qPrintable(steps.at(2)),
                    qPrintable(steps.at(3)), peaks.last()[0] / 1024.0, peaks.last()[1] / 1024.0,
                    peaks.last()[2] / 1024.0, importMs * 1000.0 / count);
    }
    if (counts.size() > 1 && counts.last() != counts.first()) {
        const double providers = counts.last() - counts.first();
        const auto slope = [&](int i) { return (peaks.last()[i] - peaks.first()[i]) / providers; };
        std::printf("KiB per provider (peak(%d) - peak(%d)) / %d: import %.2f, import again %.2f, "
                    "export %.2f (goal for the import: under 1.5)\n",
                    counts.last(), counts.first(), int(providers), slope(0), slope(1), slope(2));
    }
    std::printf("import/again/export: `velconfig import|export FILE`, wall time of one run with "
                "its peak (again: the same file imported a second time, changing nothing);\n"
                "load/file/match/save: one run of each step in one process (file = "
                "ImportFile: reading the file and applying it)\n");
    return 0;
}
