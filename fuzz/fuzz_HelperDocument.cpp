#include <cstdint>

#include <QFile>

#include "FuzzScratchStore.h"
#include "FuzzSupport.h"
#include "SettingsFixture.h"
#include "clsRegFile.h"
#include "clsSqliteStore.h"
#include "modDocumentSave.h"

// A settings document as velconfig-helper saves it for a caller polkit authorized, onto the
// tests' usual store (three installed providers): a refused document leaves the store file byte
// for byte as it was and says why; a saved one, saved again, saves and changes nothing.

namespace {

QByteArray readStoreFile()
{
    QFile file(clsSqliteStore::Instance().Path());
    if (!file.open(QIODevice::ReadOnly))
        FuzzFail("the store file cannot be read");
    return file.readAll();
}

void writeStoreFile(const QByteArray &bytes)
{
    QFile file(clsSqliteStore::Instance().Path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        FuzzFail("the store file cannot be written");
}

QByteArray dump()
{
    QByteArray text;
    QString strError;
    FUZZ_CHECK(clsRegFile::Export(QStringLiteral("HKEY_CLASSES_ROOT"), &text, &strError),
               QLatin1String("the store does not export: ") + strError);
    return text;
}

// As the helper saves: the store is opened for the save and closed after it.
PrivilegedSave::Result save(const QByteArray &document, QString *error)
{
    qint64 lChange = -1;
    const PrivilegedSave::Result result = SaveSettingsDocument(document, -1, &lChange, error);
    clsSqliteStore::Instance().Reopen();
    return result;
}

// The seeded store file, made once.
const QByteArray &seededStore()
{
    static const QByteArray bytes = [] {
        ScratchStore().Clear();
        QString strError;
        if (!clsRegFile::Import(StandardReg().toUtf8(), &strError, true))
            FuzzFail("the seed does not import", strError);
        clsSqliteStore::Instance().Reopen();
        return readStoreFile();
    }();
    return bytes;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray &seeded = seededStore();
    ScratchStore().Clear();
    writeStoreFile(seeded);
    const QByteArray document = FuzzBytes(data, size);
    QString strError;
    if (save(document, &strError) != PrivilegedSave::Result::Saved) {
        FUZZ_CHECK(!strError.isEmpty(), QLatin1String("a refused document is not said why"));
        FUZZ_CHECK(readStoreFile() == seeded,
                   QLatin1String("a refused document changed the store: ") + strError);
        return 0;
    }
    const QByteArray saved = dump();
    FUZZ_CHECK(save(document, &strError) == PrivilegedSave::Result::Saved,
               QLatin1String("a saved document does not save again: ") + strError);
    const QByteArray again = dump();
    FUZZ_CHECK(again == saved,
               QLatin1String("saved again, the store changed at ") + FirstDifference(saved, again));
    return 0;
}
