// What the store's history costs: the same work with it (every write records a revision) and
// without, by turns in one run, through the code velreg and velconfig run, in this process.
//
//     bench_history [KEYS [REGISTRATIONS [PROVIDERS,...]]]   (default 1000000 100000 20,1000)
//
// - velreg import of a .reg file of KEYS keys (class keys with a default value and their
//   InprocServer32 keys with two values) into a new store, and into a store that already holds
//   CLSID (each class key is then a key created below one that existed: one entry each).
//   With each, the history that import recorded, against the store file's size.
// - ReadInfo: clsVelEngine::ReadInfo on a store of REGISTRATIONS class registrations, 20 of
//   them providers, whose history holds the import.
// - Save of PROVIDERS providers (each count of the list), the store's part of it as the window
//   does it: ReadInfo, then WriteInfo in one write unit, timed; once with one value changed
//   (the engine's Priority), once with every provider's Parameter changed.
//   For the first count, once more with Priority changed after 1,000 writes of one value, so
//   the history is at its bound and every Save also drops its oldest revision.
// Each figure is the median of its rounds (3 for imports, 5 for reads, 9 for Saves), with and
// without taking turns; the page cache is warm for both. Goals: Save within 1.2x.

#include <algorithm>
#include <cstdio>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "clsRegFile.h"
#include "clsSqliteStore.h"
#include "clsStoreHistory.h"
#include "clsStoreWriteUnit.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"

namespace {

constexpr int kImportRounds = 3;
constexpr int kReadRounds = 5;
constexpr int kSaveRounds = 9;

QByteArray guid(int i)
{
    return "{" + QByteArray::number(quint32(i) * 2246822519u, 16).rightJustified(8, '0') +
           "-1111-4000-8000-" + QByteArray::number(i, 16).rightJustified(12, '0') + "}";
}

// The .reg text of class i, a provider when it is one of the 20.
QByteArray classText(int i, bool provider)
{
    const QByteArray key = "[HKEY_CLASSES_ROOT\\CLSID\\" + guid(i);
    const QByteArray n = QByteArray::number(i);
    if (!provider)
        return key + "]\n@=\"Class " + n + "\"\n\n" + key + "\\InprocServer32]\n@=\"/usr/lib/c" +
               n + ".so\"\n\"ThreadingModel\"=\"Both\"\n\n";
    return key + "]\n@=\"P" + n + "\"\n\n" + key + "\\VersionIndependentProgID]\n@=\"P" + n +
           ".Class\"\n\n" + key + "\\VEL Provider]\n@=\"P" + n +
           "\"\n\"Enabled\"=dword:ffffffff\n\"Writable\"=dword:00000000\n"
           "\"BindCmds\"=dword:00000000\n\"BindExec\"=dword:00000000\n"
           "\"RunAsLocal\"=dword:00000000\n\"LocaleID\"=dword:00000409\n\"Parameter\"="
           "\"p\"\n\"PMXFile\"=\"/srv/p.pmx\"\n\n";
}

// Every providerEvery-th class is a provider, the first `providers` of them.
bool writeReg(const QString &path, int classes, int providerEvery, int providers = 20)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray text = "Windows Registry Editor Version 5.00\n\n";
    if (providerEvery > 0)
        text += "[HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option]\n"
                "\"Priority\"=dword:00000001\n\"LogType\"=dword:00000004\n"
                "\"LogLevel\"=dword:00000002\n\"LocaleID\"=dword:00000411\n\n"
                "[HKEY_CLASSES_ROOT\\Software\\Pelta2SDK]\n\"ProductVersion\"=\"2.4\"\n\n";
    for (int i = 0; i < classes; ++i) {
        text += classText(i, providerEvery > 0 && i % providerEvery == 0 &&
                                 i / providerEvery < providers);
        if (text.size() > (1 << 20)) {
            if (file.write(text) != text.size())
                return false;
            text.clear();
        }
    }
    return file.write(text) == text.size() && file.flush();
}

// Points the store at path, history on or off; empty first when fresh.
void use(const QString &path, bool history, bool fresh)
{
    clsSqliteStore::Instance().Reopen();
    if (fresh)
        QFile::remove(path);
    clsStoreHistory::UseHistory(history);
    qputenv("VELCONFIG_STORE", QFile::encodeName(path));
    clsSqliteStore::Instance().Reopen();
}

void report(const QByteArray &what, const std::vector<double> &with,
            const std::vector<double> &without, const char *unit = "ms")
{
    const double a = Median(with);
    const double b = Median(without);
    std::printf("%-52s %11.1f %11.1f %s %7.3fx\n", what.constData(), a, b, unit, b > 0 ? a / b : 0);
}

// The history's bytes (the newest revision's) and the file's, in MiB.
void historyShare(const QByteArray &what, const QString &path)
{
    std::vector<clsStoreHistory::Revision> revisions;
    if (clsStoreHistory::Revisions(&revisions) != 0 || revisions.empty())
        return;
    const double history = double(revisions.front().bytes) / 1048576.0;
    const double file = double(QFileInfo(path).size()) / 1048576.0;
    std::printf("%-52s %11.2f %11.1f MiB %6.2f%%\n", what.constData(), history, file,
                file > 0 ? 100.0 * history / file : 0);
}

// One Save round of the store at path: load, change, then the timed WriteInfo in a write unit.
double saveRound(const QString &path, bool history, int providers, int round, bool all)
{
    use(path, history, false);
    clsVelEngine engine;
    if (!engine.ReadInfo() || engine.m_lProvCount != providers)
        return -1;
    // Values that differ from the store's in every round, so every Save writes.
    if (all) {
        QList<ObjectRef> items;
        engine.m_mapItem->Items(items);
        for (const ObjectRef &item : items)
            if (const auto prov = std::dynamic_pointer_cast<clsVelProvider>(item))
                prov->m_strParameter = QStringLiteral("round %1").arg(round);
    } else {
        engine.m_lPriority = 2 + round % 2;
    }
    return TimeMs([&] {
        clsStoreWriteUnit unit;
        qint64 change = 0;
        return unit.Begin() == 0 && engine.WriteInfo() && unit.Commit(&change) == 0;
    });
}

// count writes of one value each, as many small Saves make.
bool fillHistory(int count)
{
    QString error;
    for (int i = 0; i < count; ++i) {
        if (!clsRegFile::SetValue(QStringLiteral("HKEY_CLASSES_ROOT\\Bench"), QStringLiteral("n"),
                                  REG_DWORD, QByteArray(reinterpret_cast<const char *>(&i), 4),
                                  &error)) {
            std::fprintf(stderr, "write failed: %s\n", qPrintable(error));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int keys = args.size() > 0 ? args[0].toInt() : 1000000;
    const int registrations = args.size() > 1 ? args[1].toInt() : 100000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QDir folder(dir.path());
    const QString paths[2] = {folder.filePath(QStringLiteral("h.db")),
                              folder.filePath(QStringLiteral("n.db"))};
    const QString keysReg = folder.filePath(QStringLiteral("keys.reg"));
    const QString seedReg = folder.filePath(QStringLiteral("seed.reg"));
    if (!writeReg(keysReg, keys / 2, 0) || !writeReg(seedReg, 0, 0))
        return 1;
    {
        QFile seed(seedReg);
        if (!seed.open(QIODevice::Append) || seed.write("[HKEY_CLASSES_ROOT\\CLSID]\n\n") < 0)
            return 1;
    }
    std::printf("%-52s %11s %11s    %8s\n", "", "history", "none", "ratio");
    const QByteArray n = QByteArray::number(keys);
    for (const bool below : {false, true}) {
        std::vector<double> in[2];
        for (int round = 0; round < kImportRounds; ++round) {
            for (int h = 0; h < 2; ++h) {
                use(paths[h], h == 0, true);
                if (below && !ImportReg(seedReg))
                    return 1;
                in[h].push_back(TimeMs([&] { return ImportReg(keysReg); }));
            }
        }
        const QByteArray what = "velreg import, " + n + " keys" +
                                (below ? " below an existing CLSID" : " into a new store");
        report(what, in[0], in[1]);
        use(paths[0], true, false);
        historyShare("  its history / the store file", paths[0]);
    }

    const QString regsReg = folder.filePath(QStringLiteral("registrations.reg"));
    if (!writeReg(regsReg, registrations, std::max(1, registrations / 20)))
        return 1;
    for (int h = 0; h < 2; ++h) {
        use(paths[h], h == 0, true);
        if (!ImportReg(regsReg))
            return 1;
    }
    std::vector<double> read[2];
    for (int round = 0; round < kReadRounds; ++round) {
        for (int h = 0; h < 2; ++h) {
            use(paths[h], h == 0, false);
            clsVelEngine engine;
            read[h].push_back(
                TimeMs([&] { return engine.ReadInfo() && engine.m_lProvCount == 20; }));
        }
    }
    report("ReadInfo, " + QByteArray::number(registrations) + " registrations", read[0], read[1]);

    const QStringList counts =
        (args.size() > 2 ? args[2] : QStringLiteral("20,1000")).split(u',', Qt::SkipEmptyParts);
    for (const QString &count : counts) {
        const int providers = count.toInt();
        const QString provsReg = folder.filePath(QStringLiteral("providers.reg"));
        if (providers <= 0 || !writeReg(provsReg, providers, 1, providers))
            return 1;
        for (int h = 0; h < 2; ++h) {
            use(paths[h], h == 0, true);
            if (!ImportReg(provsReg))
                return 1;
        }
        const auto saves = [&](bool all, const QByteArray &what) {
            std::vector<double> save[2];
            for (int round = 0; round < kSaveRounds; ++round)
                for (int h = 0; h < 2; ++h) {
                    save[h].push_back(saveRound(paths[h], h == 0, providers, round, all));
                    if (save[h].back() < 0)
                        return false;
                }
            report("Save, " + count.toLatin1() + " providers, " + what, save[0], save[1]);
            return true;
        };
        if (!saves(false, "Priority changed") || !saves(true, "every Parameter changed"))
            return 1;
        // Where history stays: at its bound, each write also drops the oldest revision.
        if (&count == &counts.first()) {
            for (int h = 0; h < 2; ++h) {
                use(paths[h], h == 0, false);
                if (!fillHistory(int(clsStoreHistory::kDefaultRevisions)))
                    return 1;
            }
            if (!saves(false, "Priority changed, history full"))
                return 1;
        }
    }
    return 0;
}
