#include <cstdint>

#include "FuzzScratchStore.h"
#include "FuzzSupport.h"
#include "clsRegFile.h"

// A .reg file imported into a new temporary store and the store exported back: an import is
// all or nothing, and what an import wrote exports to text that imports to the same store.

namespace {

const QString kRoot = QStringLiteral("HKEY_CLASSES_ROOT");

// What a store holds that no import changed: "" when there is no store to export.
QByteArray dump()
{
    QByteArray text;
    QString strError;
    if (!clsRegFile::Export(kRoot, &text, &strError))
        return QByteArray();
    return text;
}

const QByteArray &emptyDump()
{
    static const QByteArray text = [] {
        ScratchStore().Clear();
        QString strError;
        if (!clsRegFile::Import("Windows Registry Editor Version 5.00\r\n", &strError))
            FuzzFail("an empty .reg file does not import", strError);
        return dump();
    }();
    return text;
}

void importAndExport(const QByteArray &input, bool headerOptional)
{
    const QByteArray &empty = emptyDump();
    ScratchStore().Clear();
    QString strError;
    if (!clsRegFile::Import(input, &strError, headerOptional)) {
        const QByteArray left = dump();
        FUZZ_CHECK(left.isEmpty() || left == empty,
                   QLatin1String("a failed import (") + strError +
                       QLatin1String(") left this in the store:\n") + QString::fromUtf8(left));
        return;
    }
    QByteArray exported;
    FUZZ_CHECK(clsRegFile::Export(kRoot, &exported, &strError),
               QLatin1String("the imported store does not export: ") + strError);
    ScratchStore().Clear();
    FUZZ_CHECK(clsRegFile::Import(exported, &strError),
               QLatin1String("the export does not import: ") + strError + QLatin1Char('\n') +
                   QString::fromUtf8(exported.left(4000)));
    QByteArray again;
    FUZZ_CHECK(clsRegFile::Export(kRoot, &again, &strError),
               QLatin1String("the store imported from an export does not export: ") + strError);
    FUZZ_CHECK(again == exported, QLatin1String("export, import, export changed the text at ") +
                                      FirstDifference(exported, again));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzBytes(data, size);
    importAndExport(input, false);
    importAndExport(input, true);
    return 0;
}
