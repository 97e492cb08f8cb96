#include <cstdint>

#include "FuzzScratchStore.h"
#include "FuzzSupport.h"
#include "FuzzUiServices.h"
#include "VelError.h"
#include "clsNodesSerializer.h"
#include "clsRegFile.h"
#include "clsVelEngine.h"

// Whatever the store holds (a .reg file imported into a new store), reading it into the model
// gives the model or a conversion error, and a model that was read saves, and reads back as the
// same model.

namespace {

// The model as a document, to compare two models; false when the model holds a character no
// XML document can carry (a control character), which the export refuses with that reason.
bool describe(const ObjectRef &engine, QString *strXml)
{
    clsNodesSerializer serializer;
    serializer.SetIgnoreList(QStringLiteral("m_strProductVersion;m_strProductType"));
    QString strError;
    if (serializer.Serialize(engine, *strXml, &strError))
        return true;
    FUZZ_CHECK(strError.endsWith(QLatin1String(" cannot be written in an XML document")),
               QLatin1String("a model read from the store does not write: ") + strError);
    return false;
}

// True with the model read; false when the store could not be read or a value not converted.
bool read(const std::shared_ptr<clsVelEngine> &engine)
{
    try {
        return engine->ReadInfo();
    } catch (const VelError &) {
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    ScratchStore().Clear();
    QString strError;
    if (!clsRegFile::Import(FuzzBytes(data, size), &strError, true))
        return 0;
    clsQuietUiServices ui; // the boxes of a read (an invalid provider) are not shown
    UiServicesScope scope(&ui);
    auto engine = std::make_shared<clsVelEngine>();
    if (!read(engine))
        return 0;
    QString strRead;
    if (!describe(engine, &strRead) || !engine->WriteInfo())
        return 0;
    auto again = std::make_shared<clsVelEngine>();
    FUZZ_CHECK(read(again), QLatin1String("the store saved from a model does not read"));
    QString strAgain;
    FUZZ_CHECK(describe(again, &strAgain), QLatin1String("the model read back does not write"));
    FUZZ_CHECK(strAgain == strRead, QLatin1String("saved and read back, the model changed at ") +
                                        FirstDifference(strRead.toUtf8(), strAgain.toUtf8()));
    return 0;
}
