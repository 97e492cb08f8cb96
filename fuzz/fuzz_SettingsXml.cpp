#include <cstdint>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "FuzzScratchStore.h"
#include "FuzzSupport.h"
#include "FuzzUiServices.h"
#include "ISerializerEvents.h"
#include "IVelConfigController.h"
#include "clsNodesSerializer.h"
#include "clsRegFile.h"
#include "clsVelEngine.h"
#include "modSettingsFactory.h"

// A settings XML file read as `velconfig import` reads it, and in every reading mode of the
// serializer, and what was read written back: a read that succeeds must write, and the
// written document must read back to the same document. Through the controller, an import
// that reads must also save, and the saved store then saves and loads to the same settings.

namespace {

enum class ReadMode { Text, ShiftJis, Unicode, Utf8 };
constexpr ReadMode kModes[] = {ReadMode::Text, ReadMode::ShiftJis, ReadMode::Unicode,
                               ReadMode::Utf8};

const char *modeName(ReadMode mode)
{
    switch (mode) {
    case ReadMode::Text:
        return "text";
    case ReadMode::ShiftJis:
        return "Shift_JIS";
    case ReadMode::Unicode:
        return "UTF-16";
    case ReadMode::Utf8:
        return "UTF-8";
    }
    return "?";
}

// The import's own object factory.
class clsFactoryEvents : public ISerializerEvents
{
public:
    void CreateObjectByName(const QString &ObjectName, ObjectRef &NewObject) override
    {
        if (ObjectRef made = modSettingsFactory::CreateSettingsObject(ObjectName))
            NewObject = std::move(made);
    }
};

struct Folder
{
    Folder() : dir(FuzzTempTemplate())
    {
        if (!dir.isValid())
            FuzzFail("no temporary folder");
    }
    QString Path(const char *name) const { return dir.filePath(QLatin1String(name)); }
    QTemporaryDir dir;
};

const Folder &folder()
{
    static const Folder f;
    return f;
}

// The serializer as the controller sets it up, for the reading modes the controller does not
// offer.
struct Transfer
{
    explicit Transfer(ReadMode mode)
    {
        serializer.SetIgnoreList(QStringLiteral("m_strProductVersion;m_strProductType"));
        serializer.SetEventSink(&events);
        serializer.SetUnicode(mode == ReadMode::Unicode || mode == ReadMode::Utf8);
        serializer.SetUTF8(mode == ReadMode::Utf8);
    }
    clsFactoryEvents events;
    clsNodesSerializer serializer;
};

bool writeFile(const QString &strPath, const QByteArray &bytes)
{
    QFile file(strPath);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::ReadOnly))
        FuzzFail("cannot read back", strPath);
    return file.readAll();
}

// The document in a mode's own form: text for the text mode, file bytes otherwise.
bool importDocument(ReadMode mode, const QByteArray &document, ObjectRef &target, QString *error)
{
    Transfer t(mode);
    target = std::make_shared<clsVelEngine>();
    bool ok;
    if (mode == ReadMode::Text) {
        ok = t.serializer.Deserialize(target, QString::fromUtf8(document), {}, error);
    } else {
        const QString strIn = folder().Path("in.xml");
        if (!writeFile(strIn, document))
            FuzzFail("cannot write the input file");
        ok = t.serializer.DeserializeFile(target, strIn, {}, error);
    }
    return ok;
}

bool exportDocument(ReadMode mode, const ObjectRef &source, QByteArray *document, QString *error)
{
    Transfer t(mode);
    bool ok;
    if (mode == ReadMode::Text) {
        QString strXml;
        ok = t.serializer.Serialize(source, strXml, error);
        *document = strXml.toUtf8();
    } else {
        // A failed export must leave the earlier file as it was.
        const QString strOut = folder().Path("out.xml");
        const QByteArray earlier("earlier file");
        if (!writeFile(strOut, earlier))
            FuzzFail("cannot write the output file");
        ok = t.serializer.SerializeFile(source, strOut, error);
        *document = readFile(strOut);
        if (!ok)
            FUZZ_CHECK(*document == earlier, QLatin1String("a failed export changed the file"));
    }
    return ok;
}

void roundTrip(ReadMode mode, const QByteArray &input)
{
    ObjectRef read;
    QString strError;
    if (!importDocument(mode, input, read, &strError))
        return;
    const QString strMode = QLatin1String(modeName(mode));
    QByteArray written;
    if (!exportDocument(mode, read, &written, &strError)) {
        // Text read through a character reference may hold what Shift_JIS cannot write.
        FUZZ_CHECK(mode == ReadMode::ShiftJis &&
                       strError.startsWith(QLatin1String("the character \"")),
                   strMode + QLatin1String(" read, export failed: ") + strError);
        return;
    }
    ObjectRef again;
    FUZZ_CHECK(importDocument(mode, written, again, &strError),
               strMode + QLatin1String(": the written document does not read: ") + strError +
                   QLatin1Char('\n') + QString::fromUtf8(written.left(2000)));
    QByteArray rewritten;
    FUZZ_CHECK(exportDocument(mode, again, &rewritten, &strError),
               strMode + QLatin1String(": the document read back does not write: ") + strError);
    FUZZ_CHECK(rewritten == written, strMode +
                                         QLatin1String(": read back, the document changed at ") +
                                         FirstDifference(written, rewritten));
}

// The store of an installed engine with one provider, which an import applies to.
const char kInstalledStore[] =
    "Windows Registry Editor Version 5.00\r\n\r\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option]\r\n"
    "\"Priority\"=dword:00000002\r\n\"LogType\"=dword:00000004\r\n"
    "\"LogLevel\"=dword:00000001\r\n\"LocaleID\"=dword:00000411\r\n"
    "\"LogTxtFile\"=\"/var/log/vel/engine.log\"\r\n\"Preload\"=dword:00000001\r\n\r\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{0b6d3e52-8a41-4c7f-b2d9-61e0f4a3c115}\\InprocServer32]\r\n"
    "@=\"/opt/vel/providers/opcbridge.so\"\r\n\r\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{0b6d3e52-8a41-4c7f-b2d9-61e0f4a3c115}\\VEL Provider]\r\n"
    "@=\"OPC Bridge\"\r\n\"Enabled\"=dword:ffffffff\r\n\"LocaleID\"=dword:00000409\r\n"
    "\"PMXFile\"=\"/opt/vel/models/opc.xml\"\r\n\r\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{0b6d3e52-8a41-4c7f-b2d9-61e0f4a3c115}"
    "\\VersionIndependentProgID]\r\n"
    "@=\"Demo.OpcBridge\"\r\n";

// A controller loaded from the store, as the headless run makes it.
std::unique_ptr<IVelConfigController> loadedController()
{
    std::unique_ptr<IVelConfigController> controller = CreateController();
    QString strError;
    FUZZ_CHECK(controller->Load(&strError, nullptr),
               QLatin1String("the installed store does not load: ") + strError);
    return controller;
}

// `velconfig import FILE`, which must save what it read and export it; then the saved store
// loaded, saved and loaded again.
void importThroughController(const QByteArray &input)
{
    ScratchStore().Clear();
    QString strError;
    if (!clsRegFile::Import(kInstalledStore, &strError))
        FuzzFail("the installed store does not import", strError);
    clsQuietUiServices ui; // boxes take their default answer, as in a headless run
    UiServicesScope scope(&ui);
    const QString strIn = folder().Path("import.xml");
    const QString strOut = folder().Path("export.xml");
    if (!writeFile(strIn, input))
        FuzzFail("cannot write the input file");

    std::unique_ptr<IVelConfigController> controller = loadedController();
    if (!controller->ImportFile(strIn, true, &strError)) {
        controller->Unload();
        return;
    }
    FUZZ_CHECK(controller->SaveVelConfig(&strError),
               QLatin1String("an import that read does not save: ") + strError);
    if (!controller->ExportFile(strOut, &strError)) {
        // Text read through a character reference may hold what Shift_JIS cannot write.
        FUZZ_CHECK(strError.startsWith(QLatin1String("the character \"")),
                   QLatin1String("an import that read does not export: ") + strError);
        controller->Unload();
        return;
    }
    controller->Unload();

    // The store keeps only the chosen log destination's text, so the import's own export may
    // differ from what loads; a store once loaded must save and load to the same settings.
    std::unique_ptr<IVelConfigController> loaded = loadedController();
    FUZZ_CHECK(loaded->ExportFile(strOut, &strError),
               QLatin1String("the saved store does not export: ") + strError);
    const QByteArray exported = readFile(strOut);
    FUZZ_CHECK(loaded->SaveVelConfig(&strError),
               QLatin1String("the saved store, loaded, does not save: ") + strError);
    loaded->Unload();
    std::unique_ptr<IVelConfigController> again = loadedController();
    FUZZ_CHECK(again->ExportFile(strOut, &strError),
               QLatin1String("the store saved twice does not export: ") + strError);
    again->Unload();
    const QByteArray reexported = readFile(strOut);
    FUZZ_CHECK(reexported == exported,
               QLatin1String("loaded, saved and loaded again, the settings changed at ") +
                   FirstDifference(exported, reexported));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzBytes(data, size);
    importThroughController(input);
    for (ReadMode mode : kModes)
        roundTrip(mode, input);
    return 0;
}
