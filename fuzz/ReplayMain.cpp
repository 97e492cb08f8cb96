#include <cstdint>
#include <cstdio>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>

// Runs a fuzz target without libFuzzer on every file named, and on every file below every
// folder named, so the corpora are regression tests of the normal build.

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

bool replay(const QString &strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(strPath));
        return false;
    }
    const QByteArray bytes = file.readAll();
    std::fprintf(stderr, "%s\n", qPrintable(strPath));
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()),
                           static_cast<size_t>(bytes.size()));
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    int count = 0;
    bool ok = true;
    for (int i = 1; i < argc; ++i) {
        const QString strArg = QFile::decodeName(argv[i]);
        if (!QFileInfo(strArg).isDir()) {
            ok = replay(strArg) && ok;
            ++count;
            continue;
        }
        QStringList files;
        QDirIterator it(strArg, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext())
            files.append(it.next());
        files.sort(); // the same order on every run
        for (const QString &strFile : files) {
            ok = replay(strFile) && ok;
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "no input files\n");
        return 1;
    }
    std::fprintf(stderr, "replayed %d inputs\n", count);
    return ok ? 0 : 1;
}
