// What the page checksums cost: the same work on a store with them (this version's layout) and
// on one without (the layout before them), by turns in one run.
//
//     bench_checksums [KEYS [REGISTRATIONS [PROVIDERS]]]   (default 1000000 100000 10000)
//
// - velreg import and export: a .reg file of KEYS keys (class keys with a default value and
//   their InprocServer32 keys with two values) imported into a new store and exported again,
//   through the code velreg runs (clsRegFile), in this process.
// - ReadInfo: clsVelEngine::ReadInfo on a store of REGISTRATIONS class registrations, 20 of
//   them providers.
// - export and import of PROVIDERS providers, the store's part of them: the load that an
//   export reads (ReadInfo), and the Save an import ends with (every provider's Parameter
//   changed, WriteInfo in one write unit).
// Each figure is the median of its rounds (3 for imports and Saves, 5 for reads, 101 for
// ReadInfo), the two layouts taking turns; the page cache is warm for both. The file sizes are
// after the import, and for the providers also after the Saves (each grows every Parameter in
// place, which splits the value pages that the import packed full: the figure that packing moves
// most). Both layouts
// are made the same way (a new store, the same writer, history on, 4096-byte pages, no VACUUM).

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "BenchSupport.h"
#include "clsRegFile.h"
#include "clsSqliteStore.h"
#include "clsStoreWriteUnit.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"

namespace {

constexpr int kWriteRounds = 3;
constexpr int kReadRounds = 5;
// ReadInfo at REGISTRATIONS takes half a millisecond, where one round swings by a tenth: enough
// rounds for a steady median.
constexpr int kShortReadRounds = 101;

QByteArray classId(int i)
{
    const quint32 mixed = quint32(i) * 2654435761u;
    return "{" + QByteArray::number(mixed, 16).rightJustified(8, '0') + "-0000-4000-8000-" +
           QByteArray::number(i, 16).rightJustified(12, '0') + "}";
}

QByteArray optionReg()
{
    return "[HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option]\n"
           "\"Priority\"=dword:00000001\n\"LogType\"=dword:00000004\n"
           "\"LogLevel\"=dword:00000002\n\"LocaleID\"=dword:00000411\n"
           "\"LogTxtFile\"=\"/var/log/vel.log\"\n\"Preload\"=dword:00000000\n"
           "\"PMXFile\"=\"\"\n\n"
           "[HKEY_CLASSES_ROOT\\Software\\Pelta2SDK]\n\"ProductVersion\"=\"2.4\"\n"
           "\"ProductType\"=\"PRO\"\n\n";
}

QByteArray providerReg(int i)
{
    const QByteArray key = "[HKEY_CLASSES_ROOT\\CLSID\\" + classId(i);
    const QByteArray n = QByteArray::number(i);
    return key + "]\n@=\"Provider " + n + " class\"\n\n" + key +
           "\\VersionIndependentProgID]\n@=\"Prov" + n + ".Class\"\n\n" + key +
           "\\VEL Provider]\n@=\"Provider " + n +
           "\"\n\"Enabled\"=dword:ffffffff\n\"Writable\"=dword:00000000\n"
           "\"BindCmds\"=dword:00000000\n\"BindExec\"=dword:00000000\n"
           "\"RunAsLocal\"=dword:00000000\n\"LocaleID\"=dword:00000409\n"
           "\"Parameter\"=\"p" +
           n + "\"\n\"PMXFile\"=\"/srv/p" + n + ".pmx\"\n\n";
}

QByteArray classReg(int i)
{
    const QByteArray key = "[HKEY_CLASSES_ROOT\\CLSID\\" + classId(i);
    const QByteArray n = QByteArray::number(i);
    return key + "]\n@=\"Class " + n + "\"\n\n" + key + "\\InprocServer32]\n@=\"/usr/lib/class" +
           n + ".so\"\n\"ThreadingModel\"=\"Both\"\n\n";
}

bool writeFile(const QString &path, const std::function<QByteArray(int)> &part, int parts,
               const QByteArray &head)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray chunk = "Windows Registry Editor Version 5.00\n\n" + head;
    for (int i = 0; i < parts; ++i) {
        chunk += part(i);
        if (chunk.size() > (1 << 20)) {
            if (file.write(chunk) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return file.write(chunk) == chunk.size() && file.flush();
}

// The store file of one layout in the folder; made empty again by fresh().
struct Layout
{
    const char *name;
    bool checksums;
    QString path;
};

void use(const Layout &layout)
{
    clsSqliteStore::UsePageChecksums(layout.checksums);
    qputenv("VELCONFIG_STORE", QFile::encodeName(layout.path));
    clsSqliteStore::Instance().Reopen();
}

void fresh(const Layout &layout)
{
    clsSqliteStore::Instance().Reopen();
    QFile::remove(layout.path);
    use(layout);
}

// One line of the table: the median of each layout and their ratio.
void report(const char *what, const std::vector<double> &with, const std::vector<double> &without,
            const char *unit = "ms")
{
    const double a = Median(with);
    const double b = Median(without);
    std::printf("%-44s %12.1f %12.1f %s %8.3fx\n", what, a, b, unit, b > 0 ? a / b : 0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    const int keys = args.size() > 0 ? args[0].toInt() : 1000000;
    const int registrations = args.size() > 1 ? args[1].toInt() : 100000;
    const int providers = args.size() > 2 ? args[2].toInt() : 10000;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QDir folder(dir.path());
    std::vector<Layout> layouts = {{"checksums", true, folder.filePath(QStringLiteral("c.db"))},
                                   {"none", false, folder.filePath(QStringLiteral("n.db"))}};
    std::printf("%-44s %12s %12s    %9s\n", "", "checksums", "none", "ratio");

    // velreg import and export of KEYS keys.
    const QString keysReg = folder.filePath(QStringLiteral("keys.reg"));
    if (!writeFile(keysReg, classReg, keys / 2, QByteArray()))
        return 1;
    std::vector<double> in[2], out[2], size[2];
    for (int round = 0; round < kWriteRounds; ++round) {
        for (int l = 0; l < 2; ++l) {
            fresh(layouts[l]);
            in[l].push_back(TimeMs([&] { return ImportReg(keysReg); }));
            size[l].push_back(double(QFileInfo(layouts[l].path).size()) / 1048576.0);
        }
    }
    for (int round = 0; round < kReadRounds; ++round) {
        for (int l = 0; l < 2; ++l) {
            use(layouts[l]);
            QFile sink(QStringLiteral("/dev/null"));
            if (!sink.open(QIODevice::WriteOnly))
                return 1;
            QString error;
            out[l].push_back(TimeMs([&] {
                return clsRegFile::Export(QStringLiteral("HKEY_CLASSES_ROOT"), &sink, &error);
            }));
        }
    }
    const QByteArray n = QByteArray::number(keys);
    report(("velreg import, " + n + " keys").constData(), in[0], in[1]);
    report(("velreg export, " + n + " keys").constData(), out[0], out[1]);
    report(("store file, " + n + " keys").constData(), size[0], size[1], "MiB");

    // ReadInfo at REGISTRATIONS class registrations, 20 of them providers.
    const QString regsReg = folder.filePath(QStringLiteral("registrations.reg"));
    const int every = std::max(1, registrations / 20);
    if (!writeFile(
            regsReg,
            [&](int i) { return i % every == 0 && i / every < 20 ? providerReg(i) : classReg(i); },
            registrations, optionReg()))
        return 1;
    std::vector<double> read[2];
    for (int l = 0; l < 2; ++l) {
        fresh(layouts[l]);
        if (!ImportReg(regsReg))
            return 1;
    }
    for (int round = 0; round < kShortReadRounds; ++round) {
        for (int l = 0; l < 2; ++l) {
            use(layouts[l]);
            clsVelEngine engine;
            read[l].push_back(
                TimeMs([&] { return engine.ReadInfo() && engine.m_lProvCount == 20; }));
        }
    }
    report(("ReadInfo, " + QByteArray::number(registrations) + " registrations").constData(),
           read[0], read[1]);

    // The store's part of an export and an import of PROVIDERS providers.
    const QString provsReg = folder.filePath(QStringLiteral("providers.reg"));
    if (!writeFile(provsReg, providerReg, providers, optionReg()))
        return 1;
    std::vector<double> load[2], save[2], saved[2], imported[2];
    for (int l = 0; l < 2; ++l) {
        fresh(layouts[l]);
        if (!ImportReg(provsReg))
            return 1;
        imported[l].push_back(double(QFileInfo(layouts[l].path).size()) / 1048576.0);
    }
    for (int round = 0; round < kShortReadRounds; ++round) {
        for (int l = 0; l < 2; ++l) {
            use(layouts[l]);
            clsVelEngine engine;
            load[l].push_back(
                TimeMs([&] { return engine.ReadInfo() && engine.m_lProvCount == providers; }));
            if (round >= kWriteRounds)
                continue;
            QList<ObjectRef> items;
            engine.m_mapItem->Items(items);
            for (const ObjectRef &item : items)
                if (const auto prov = std::dynamic_pointer_cast<clsVelProvider>(item))
                    prov->m_strParameter = QStringLiteral("round %1").arg(round);
            save[l].push_back(TimeMs([&] {
                clsStoreWriteUnit unit;
                qint64 change = 0;
                return unit.Begin() == 0 && engine.WriteInfo() && unit.Commit(&change) == 0;
            }));
            saved[l].push_back(double(QFileInfo(layouts[l].path).size()) / 1048576.0);
        }
    }
    const QByteArray p = QByteArray::number(providers);
    report(("export (ReadInfo), " + p + " providers").constData(), load[0], load[1]);
    report(("import (Save), " + p + " providers").constData(), save[0], save[1]);
    report(("store file, " + p + " providers imported").constData(), imported[0], imported[1],
           "MiB");
    report(("store file, " + p + " providers saved").constData(), saved[0], saved[1], "MiB");
    return 0;
}
