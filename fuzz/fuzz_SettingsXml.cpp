#include <cstdint>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "FuzzSupport.h"
#include "ISerializerEvents.h"
#include "clsNodesSerializer.h"
#include "clsVelEngine.h"
#include "modSettingsFactory.h"

// A settings XML file read as `velconfig import` reads it, in every reading mode of the
// serializer, and what was read written back: a read that succeeds must write, and the
// written document must read back to the same document.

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
        if (ObjectRef made = CreateSettingsObject(ObjectName))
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

// The serializer as the import sets it up. Transfer, importDocument and exportDocument are all
// that changes when the window's controller owns the import: they then call its file transfer.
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
        ok = t.serializer.Deserialize(target, QString::fromUtf8(document));
    } else {
        const QString strIn = folder().Path("in.xml");
        if (!writeFile(strIn, document))
            FuzzFail("cannot write the input file");
        ok = t.serializer.DeserializeFile(target, strIn);
    }
    *error = t.serializer.LastError();
    return ok;
}

bool exportDocument(ReadMode mode, const ObjectRef &source, QByteArray *document, QString *error)
{
    Transfer t(mode);
    bool ok;
    if (mode == ReadMode::Text) {
        QString strXml;
        ok = t.serializer.Serialize(source, strXml);
        *document = strXml.toUtf8();
    } else {
        // A failed export must leave the earlier file as it was.
        const QString strOut = folder().Path("out.xml");
        const QByteArray earlier("earlier file");
        if (!writeFile(strOut, earlier))
            FuzzFail("cannot write the output file");
        ok = t.serializer.SerializeFile(source, strOut);
        *document = readFile(strOut);
        if (!ok)
            FUZZ_CHECK(*document == earlier, QLatin1String("a failed export changed the file"));
    }
    *error = t.serializer.LastError();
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = FuzzBytes(data, size);
    for (ReadMode mode : kModes)
        roundTrip(mode, input);
    return 0;
}
