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

// The text as the import decodes it, near enough to find the characters below.
QString decoded(const QByteArray &input)
{
    if (input.startsWith("\xFF\xFE"))
        return QString::fromUtf16(reinterpret_cast<const char16_t *>(input.constData() + 2),
                                  (input.size() - 2) / 2);
    return QString::fromUtf8(input); // drops a byte-order mark at the start
}

// U+FEFF anywhere but as the byte-order mark of the file.
bool holdsByteOrderMark(const QByteArray &input)
{
    return decoded(input).contains(QChar(0xFEFF));
}

// A key named U+FEFF alone.
bool namesKeyByteOrderMark(const QByteArray &input)
{
    const QString text = decoded(input);
    return text.contains(QStringLiteral("\\\uFEFF\\")) ||
           text.contains(QStringLiteral("\\\uFEFF]"));
}

// A block line of an export whose key name ends with white space.
bool endsKeyWithSpace(const QByteArray &exported)
{
    for (const QString &line : QString::fromUtf8(exported).split(u'\n'))
        if (line.size() > 2 && line.startsWith(u'[') && line.endsWith(u']') &&
            line.at(line.size() - 2).isSpace())
            return true;
    return false;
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
    // Known, in the store code: a key named U+FEFF alone is read back as "", the same key again,
    // and the export recurses until the stack overflows (findings/regfile-bom-key-crash.reg).
    if (namesKeyByteOrderMark(input))
        return;
    QByteArray exported;
    if (!clsRegFile::Export(kRoot, &exported, &strError)) {
        // Known, in the store code: a lone carriage return in a key or value name imports, and
        // the export then refuses the name; a name that begins with U+FEFF is stored, but read
        // back without it, so the export does not find it
        // (corpus/fuzz_RegFile/finding-*.reg). Anything else is new.
        FUZZ_CHECK(strError.endsWith(QLatin1String(" holds a line break")) ||
                       (holdsByteOrderMark(input) &&
                        strError.startsWith(QLatin1String("the key or value does not exist"))),
                   QLatin1String("the imported store does not export: ") + strError);
        return;
    }
    ScratchStore().Clear();
    FUZZ_CHECK(clsRegFile::Import(exported, &strError),
               QLatin1String("the export does not import: ") + strError + QLatin1Char('\n') +
                   QString::fromUtf8(exported.left(4000)));
    QByteArray again;
    FUZZ_CHECK(clsRegFile::Export(kRoot, &again, &strError),
               QLatin1String("the store imported from an export does not export: ") + strError);
    // Known, in the store code: a key line is trimmed, so a key whose name ends with white
    // space comes back as another key (corpus/fuzz_RegFile/finding-key-name-ends-with-space.reg).
    if (!endsKeyWithSpace(exported))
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
