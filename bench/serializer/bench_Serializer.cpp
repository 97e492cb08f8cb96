// Export and import of an engine with many providers, each against its raw counterpart in the
// same run: writing the same bytes with one buffered write, and expat parsing the same file
// with empty handlers. Run by hand: bench_Serializer [folder]  (default: a temporary folder).
#include <algorithm>
#include <cstdio>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <expat.h>

#include "SettingsFactory.h"
#include "clsNodesSerializer.h"

namespace {

constexpr int kRuns = 5;

// The best of kRuns, in milliseconds: the least disturbed run.
double bestOf(const std::function<void()> &work)
{
    double best = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, t.nsecsElapsed() / 1e6);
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

bool rawWrite(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : tmp.path();
    const QString path = folder + QStringLiteral("/bench-export.xml");
    const QString rawPath = folder + QStringLiteral("/bench-raw.xml");

    std::printf("%9s %9s | %10s %10s %6s | %10s %10s %6s\n", "providers", "file KB", "export ms",
                "write ms", "ratio", "import ms", "expat ms", "ratio");
    for (int n : {1000, 10000, 30000}) {
        auto engine = MakeEngine(n);
        clsSettingsFactory factory;
        clsNodesSerializer s;
        s.SetEventSink(&factory);
        s.SetIgnoreList(QStringLiteral("m_strProductVersion;m_strProductType"));

        bool ok = true;
        const double exportMs = bestOf([&] { ok = s.SerializeFile(engine, path) && ok; });
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        const QByteArray bytes = f.readAll();
        const double writeMs = bestOf([&] { ok = rawWrite(rawPath, bytes) && ok; });

        const double importMs = bestOf([&] {
            ObjectRef target = std::make_shared<clsVelEngine>();
            ok = s.DeserializeFile(target, path) && ok;
            ok = std::static_pointer_cast<clsVelEngine>(target)->m_mapItem->Count() == n && ok;
        });
        const double parseMs = bestOf([&] { ok = rawParse(path) && ok; });

        std::printf("%9d %9lld | %10.1f %10.1f %6.2f | %10.1f %10.1f %6.2f %s\n", n,
                    static_cast<long long>(bytes.size() / 1024), exportMs, writeMs,
                    exportMs / writeMs, importMs, parseMs, importMs / parseMs, ok ? "" : "FAILED");
    }
    return 0;
}
