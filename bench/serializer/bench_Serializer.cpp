// Export and import of an engine with many providers, each against its raw counterpart in the
// same run: writing the same bytes with one buffered write (without and with fdatasync, since
// the export syncs its file for durability), and expat parsing the same file with empty
// handlers. A second table splits the export into its phases.
// Every timed write goes to a file of its own name: replacing the file of the run before would
// also time the freeing of that file's disk blocks (some milliseconds on a disk mounted with
// "discard"), a cost of the file system that depends on what was there, not on the writer. The
// files of earlier runs are removed between runs, outside the timing. The export and the raw
// writes run by turns, so that each ratio compares runs made side by side.
// Run by hand: bench_Serializer [--export-only] [--providers N]... [folder]
// (default: 1,000, 10,000 and 30,000 providers in a temporary folder).
#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>

#include <expat.h>

#include "SettingsFactory.h"
#include "clsNodesSerializer.h"
#include "modTextEncoding.h"

namespace {

constexpr int kRuns = 9;

// The best of kRuns, in milliseconds: the least disturbed run. prepare runs before each run,
// outside the timing.
double bestOf(const std::function<void()> &work, const std::function<void()> &prepare = {})
{
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        if (prepare)
            prepare();
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// The same for works that write a file, run by turns (one run of each, then the next round), so
// that a slow spell of the machine or its disk falls on all of them alike. Each run gets a new
// path "<stem>-<run>.xml", and the file of the run before is removed first, outside the timing.
// Then the disk is let finish what earlier runs left it (writing back, freeing blocks), so that
// no run waits for another's work. The last file of each stays. The best time of each work.
QList<double>
bestOfFreshByTurns(const QList<std::pair<QString, std::function<void(const QString &)>>> &works)
{
    QList<double> best(works.size(), 1e300);
    QList<QString> last(works.size());
    for (int run = 1; run <= kRuns; ++run) {
        for (qsizetype i = 0; i < works.size(); ++i) {
            if (!last.at(i).isEmpty())
                QFile::remove(last.at(i));
            last[i] = works.at(i).first + QStringLiteral("-%1.xml").arg(run);
            ::sync();
            QElapsedTimer t;
            t.start();
            works.at(i).second(last.at(i));
            best[i] = std::min(best.at(i), t.nsecsElapsed() / 1e6);
        }
    }
    return best;
}

void noStart(void *, const XML_Char *, const XML_Char **) {}
void noEnd(void *, const XML_Char *) {}
void noText(void *, const XML_Char *, int) {}

bool rawParse(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetElementHandler(p, noStart, noEnd);
    XML_SetCharacterDataHandler(p, noText);
    const bool ok = XML_Parse(p, bytes.constData(), int(bytes.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

// One buffered write of the bytes; with bSync, made durable as the export makes its file.
bool rawWrite(const QString &path, const QByteArray &bytes, bool bSync)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size() ||
        !f.flush())
        return false;
    return !bSync || ::fdatasync(f.handle()) == 0;
}

// The file step of the export on its own: the same atomic, synced write.
bool savedWrite(const QString &path, const QByteArray &bytes)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

struct Figures
{
    int providers = 0;
    qint64 bytes = 0;
    double exportMs = 0, writeMs = 0, syncMs = 0, importMs = 0, parseMs = 0;
    double textMs = 0, encodeMs = 0, saveMs = 0;
    bool ok = true;
};

Figures measure(int n, const QString &folder, bool bImport)
{
    const QString exportStem = folder + QStringLiteral("/bench-export");
    const QString rawStem = folder + QStringLiteral("/bench-raw");
    Figures r;
    r.providers = n;
    auto engine = MakeEngine(n);
    clsSettingsFactory factory;
    clsNodesSerializer s;
    s.SetEventSink(&factory);
    s.SetIgnoreList(QStringLiteral("m_strProductVersion;m_strProductType"));
    bool &ok = r.ok;

    // The bytes the raw writes write: the export's own, from a first export.
    const QString first = folder + QStringLiteral("/bench-first.xml");
    ok = s.SerializeFile(engine, first) && ok;
    QFile f(first);
    ok = f.open(QIODevice::ReadOnly) && ok;
    const QByteArray bytes = f.readAll();
    f.close();
    QFile::remove(first);
    r.bytes = bytes.size();
    QString path;
    const QList<std::pair<QString, std::function<void(const QString &)>>> works = {
        {exportStem,
         [&](const QString &p) {
             ok = s.SerializeFile(engine, p) && ok;
             path = p;
         }},
        {rawStem + QStringLiteral("-plain"),
         [&](const QString &p) { ok = rawWrite(p, bytes, false) && ok; }},
        {rawStem + QStringLiteral("-synced"),
         [&](const QString &p) { ok = rawWrite(p, bytes, true) && ok; }},
        {rawStem + QStringLiteral("-saved"),
         [&](const QString &p) { ok = savedWrite(p, bytes) && ok; }},
    };
    const QList<double> best = bestOfFreshByTurns(works);
    r.exportMs = best.at(0);
    r.writeMs = best.at(1);
    r.syncMs = best.at(2);
    r.saveMs = best.at(3);

    QString text;
    r.textMs = bestOf([&] { ok = s.Serialize(engine, text) && ok; });
    QByteArray encoded;
    r.encodeMs = bestOf([&] {
        encoded.clear();
        ok = modTextEncoding::AppendShiftJis(text, encoded) && ok;
    });
    ok = encoded == bytes && ok;

    if (bImport) {
        r.importMs = bestOf([&] {
            ObjectRef target = std::make_shared<clsVelEngine>();
            ok = s.DeserializeFile(target, path) && ok;
            ok = std::static_pointer_cast<clsVelEngine>(target)->m_mapItem->Count() == n && ok;
        });
        r.parseMs = bestOf([&] { ok = rawParse(path) && ok; });
    }
    // The last files of each kind, so that the folder holds no more than one run's worth.
    for (const auto &work : works)
        QFile::remove(work.first + QStringLiteral("-%1.xml").arg(kRuns));
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool bImport = !args.removeAll(QStringLiteral("--export-only"));
    QList<int> sizes;
    for (qsizetype i = args.indexOf(QStringLiteral("--providers")); i >= 0 && i + 1 < args.size();
         i = args.indexOf(QStringLiteral("--providers"))) {
        sizes.append(args.at(i + 1).toInt());
        args.remove(i, 2);
    }
    if (sizes.isEmpty())
        sizes = {1000, 10000, 30000};
    QTemporaryDir tmp;
    const QString folder = !args.isEmpty() ? args.first() : tmp.path();

    // One untimed round first: the first work of a process meets cold caches and a processor
    // that has yet to speed up, which would count against whichever size came first.
    measure(sizes.first(), folder, bImport);

    QList<Figures> all;
    std::printf("%9s %9s | %10s %10s %6s | %10s %10s %6s | %10s %6s\n", "providers", "file KB",
                "export ms", "write ms", "ratio", "import ms", "expat ms", "ratio", "w+sync ms",
                "ratio");
    for (int n : sizes) {
        const Figures r = measure(n, folder, bImport);
        all.append(r);
        std::printf("%9d %9lld | %10.1f %10.1f %6.2f | %10.1f %10.1f %6.2f | %10.1f %6.2f %s\n", n,
                    static_cast<long long>(r.bytes / 1024), r.exportMs, r.writeMs,
                    r.exportMs / r.writeMs, r.importMs, r.parseMs,
                    bImport ? r.importMs / r.parseMs : 0.0, r.syncMs, r.exportMs / r.syncMs,
                    r.ok ? "" : "FAILED");
    }
    // Where the export's time goes: the text, its Shift_JIS bytes, the atomic synced file. Here
    // Serialize builds the text whole in memory, so a large one also pays for fresh pages; the
    // export makes it in pieces that it encodes and writes as it goes.
    std::printf("\n%9s | %10s %10s %10s | %12s\n", "providers", "text ms", "encode ms", "save ms",
                "text us/prov");
    for (const Figures &r : all)
        std::printf("%9d | %10.1f %10.1f %10.1f | %12.2f\n", r.providers, r.textMs, r.encodeMs,
                    r.saveMs, r.textMs * 1000 / r.providers);
    return 0;
}
