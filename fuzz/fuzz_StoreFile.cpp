#include <cstdint>

#include <QBuffer>
#include <QDir>
#include <QFile>

#include "FuzzScratchStore.h"
#include "FuzzSupport.h"
#include "clsRegFile.h"
#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "modStoreDamage.h"
#include "modStoreSalvage.h"

// A store file as it may be found on a disk (damaged, from an earlier version, of another
// program, with rows no VelConfig writes) opened, checked, exported, salvaged and written to,
// which upgrades an earlier layout. No crash, no hang; a store called healthy exports, and its
// salvage is its export with nothing lost; one whose key tree is broken does not export; a
// write that fails leaves the file as it was.

namespace {

const QString kRoot = QStringLiteral("HKEY_CLASSES_ROOT");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Salvage builds its store in the temporary folder: in memory too, where there is one.
    static const bool bTempInMemory = QDir(QStringLiteral("/dev/shm")).exists() &&
                                      qputenv("TMPDIR", QByteArrayLiteral("/dev/shm"));
    Q_UNUSED(bTempInMemory);
    ScratchStore().Clear();
    clsSqliteStore &store = clsSqliteStore::Instance();
    const QString path = store.Path();
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            FuzzFail("the input cannot be written to the scratch store");
    }

    QByteArray exported;
    QString error;
    const bool bExported = clsRegFile::Export(kRoot, &exported, &error);

    QStringList problems;
    bool recovered = false;
    const qint32 lCheck = store.Check(&problems, &recovered);
    if (lCheck == ERROR_REGISTRY_CORRUPT) {
        QList<quint32> bad;
        QStringList lines;
        modStoreDamage::DescribeDamage(path, &bad, &lines, &error);
        // A key tree that breaks its rules never exports: the keys would land below other
        // keys. Damage the export does not read (a free page, a page of an index or table the
        // walk does not use) may leave it whole; the flip tests check what it then holds.
        store.Reopen();
        QStringList findings;
        if (store.VerifyTree(&findings) == ERROR_REGISTRY_CORRUPT)
            FUZZ_CHECK(!bExported, QLatin1String("a store with a broken key tree exports: ") +
                                       findings.join(QLatin1Char('\n')));
    }
    store.Reopen();

    QByteArray salvaged;
    QBuffer out(&salvaged);
    out.open(QIODevice::WriteOnly);
    QStringList lost;
    bool rolledBack = false;
    const bool bSalvaged = modStoreSalvage::Salvage(&out, &lost, &rolledBack, &error);
    store.Reopen();
    if (lCheck == ERROR_SUCCESS) {
        // A healthy store reads whole, by every reader.
        QByteArray again;
        FUZZ_CHECK(clsRegFile::Export(kRoot, &again, &error),
                   QLatin1String("a store called healthy does not export: ") + error);
        FUZZ_CHECK(bSalvaged && lost.isEmpty(),
                   QLatin1String("a store called healthy does not salvage whole: ") + error +
                       lost.join(QLatin1Char('\n')));
        FUZZ_CHECK(salvaged == again, QLatin1String("the salvage of a healthy store is not its "
                                                    "export at ") +
                                          FirstDifference(again, salvaged));
    }

    // A write: upgrades an earlier layout first. All or nothing.
    const QByteArray before = readFile(path);
    store.Reopen();
    if (!clsRegFile::SetValue(QStringLiteral("HKEY_CLASSES_ROOT\\Fuzz\\Key"), QStringLiteral("V"),
                              REG_SZ, QByteArray("x"), &error)) {
        store.Reopen();
        FUZZ_CHECK(readFile(path) == before || recovered,
                   QLatin1String("a failed write changed the store: ") + error);
    } else if (bExported) {
        // A write into a store that read whole keeps it whole (one that did not stays broken).
        store.Reopen();
        QByteArray after;
        FUZZ_CHECK(clsRegFile::Export(kRoot, &after, &error),
                   QLatin1String("a store just written does not export: ") + error);
        FUZZ_CHECK(after.contains("[HKEY_CLASSES_ROOT\\Fuzz\\Key]"),
                   QLatin1String("the write is not in the export"));
    }
    store.Reopen();
    return 0;
}
