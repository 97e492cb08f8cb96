#include "clsVelEngine.h"

#include <limits>
#include <utility>
#include <vector>

#include "VelError.h"
#include "clsDeferredMessages.h"
#include "clsRegKey.h"
#include "clsVelProvider.h"
#include "modEngineValues.h"
#include "modSettingsStore.h"
#include "modStoreUnit.h"

namespace {

const QString kOptionKey = QStringLiteral("CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option");
const QString kProductKey = QStringLiteral("Software\\Pelta2SDK");
const QString kClassesKey = QStringLiteral("CLSID");
// The class registrations the walk holds at once.
constexpr int kWalkPage = 1024;
// The subkey that makes a class registration a provider.
const QString kProviderKey = QStringLiteral("VEL Provider");

// From UDP on, the store numbers the log types one higher than the member does.
constexpr qint32 kFirstShiftedLogType = modEngineValues::vltUdp;

// The SDK editions: stored key (lower case) and display name.
const struct
{
    const char *key;
    const char *displayName;
} kProductTypes[] = {
    {"std", "Standard Edition"},  {"pro", "Professional Edition"}, {"ent", "Enterprise Edition"},
    {"dev", "Developer Edition"}, {"eval", "Evaluation Edition"},  {"rt", "Runtime Edition"},
};

} // namespace

const clsMemberTable<clsVelEngine> &clsVelEngine::MemberTable()
{
    static const clsMemberTable<clsVelEngine> table = [] {
        using E = clsVelEngine;
        clsMemberTable<E> t;
        t.Setting("m_lPriority", &E::m_lPriority)
            .Setting("m_lLogType", &E::m_lLogType)
            .Setting("m_lLogLevel", &E::m_lLogLevel)
            .Setting("m_lLocaleID", &E::m_lLocaleID)
            .Setting("m_strLogTxtFile", &E::m_strLogTxtFile)
            .Setting("m_strSysLogParam", &E::m_strSysLogParam)
            .Setting("m_strUDPLogParam", &E::m_strUDPLogParam)
            .Setting("m_lPreload", &E::m_lPreload)
            .Setting("m_strPMXFile", &E::m_strPMXFile)
            .Field("m_lProvCount", &E::m_lProvCount)
            .Object(
                "m_mapItem", [](const E &o) -> ObjectRef { return o.m_mapItem; },
                [](E &o, const ObjectRef &obj) {
                    // The engine always holds a collection: anything else is refused.
                    auto map = std::dynamic_pointer_cast<clsCollection>(obj);
                    if (!map)
                        return false;
                    o.m_mapItem = std::move(map);
                    return true;
                })
            .Field("m_strProductVersion", &E::m_strProductVersion)
            .Field("m_strProductType", &E::m_strProductType)
            .Method("Cleanup", 1, vbEmpty)
            .Method("Initialize", 0, vbBoolean)
            .Method("ReadInfo", 0, vbBoolean)
            .Method("WriteInfo", 0, vbBoolean)
            .Method("AddItem", 1, vbObject,
                    [](E &o, const QList<Variant> &args, ObjectRef &result) {
                        if (args.size() != 1 || !args.at(0).IsObject())
                            return false;
                        auto prov =
                            std::dynamic_pointer_cast<clsVelProvider>(args.at(0).toObject());
                        if (!prov)
                            return false;
                        result = o.AddItem(prov);
                        return true;
                    })
            .Method("GetProductType", 0, vbString);
        return t;
    }();
    return table;
}

const QList<clsVelEngine::clsNumericOption> &clsVelEngine::NumericOptions()
{
    static const QList<clsNumericOption> options = {
        {QStringLiteral("m_lPriority"), QStringLiteral("Priority"), &clsVelEngine::m_lPriority,
         modEngineValues::vpCount},
        {QStringLiteral("m_lLogType"), QStringLiteral("LogType"), &clsVelEngine::m_lLogType,
         modEngineValues::vltCount},
        {QStringLiteral("m_lLogLevel"), QStringLiteral("LogLevel"), &clsVelEngine::m_lLogLevel,
         modEngineValues::vllCount},
        {QStringLiteral("m_lLocaleID"), QStringLiteral("LocaleID"), &clsVelEngine::m_lLocaleID, 0},
        {QStringLiteral("m_lPreload"), QStringLiteral("Preload"), &clsVelEngine::m_lPreload, 0},
    };
    return options;
}

clsVelEngine::~clsVelEngine()
{
    Cleanup(false);
}

void clsVelEngine::Cleanup(bool bEngineOnly)
{
    m_lPriority = modEngineValues::vpHigh;
    m_lLogType = modEngineValues::vltEventViewer;
    m_lLogLevel = modEngineValues::vllInfo;
    m_lLocaleID = 0x0400;
    m_strLogTxtFile = QString();
    m_strSysLogParam = QStringLiteral("Conn=UDP:127.0.0.1");
    m_strUDPLogParam = QStringLiteral("127.0.0.1:5196");
    m_lPreload = 0;
    m_strPMXFile = QString();
    if (!bEngineOnly) {
        m_lProvCount = 0;
        m_mapItem->Clear();
    }
}

bool clsVelEngine::Initialize()
{
    if (!ReadInfo()) {
        Cleanup(false);
        return false;
    }
    return true;
}

bool clsVelEngine::ReadInfo(qint32 *result, qint64 *change)
{
    Cleanup(false);
    // The whole read is one snapshot, so the model is a state the store really held; a box the
    // read raises waits until the snapshot is released, so no user keeps writers waiting.
    clsDeferredMessages deferred;
    qint32 code = 0;
    try {
        clsStoreReadUnit snapshot;
        code = snapshot.Result();
        if (code == 0)
            code = ReadEngineInfo();
        // Settings that are missing are a state of the store too: a Save over it must still
        // notice another program's write after it.
        if ((code == 0 || code == ERROR_FILE_NOT_FOUND) && change) {
            const qint32 counter = StoreChangeCounter(change);
            if (counter != 0)
                *change = -1;
            if (code == 0)
                code = counter;
        }
        const qint32 end = snapshot.End();
        if (code == 0 || end == ERROR_REGISTRY_CORRUPT)
            code = end;
    } catch (...) {
        // A stored value that cannot be converted: the caller shows the error; the model must
        // not look like a valid, half-read one meanwhile.
        Cleanup(false);
        throw;
    }
    deferred.Replay();
    if (result)
        *result = code;
    return code == 0;
}

bool clsVelEngine::WriteInfo(qint32 *result)
{
    const qint32 code = WriteEngineInfo();
    if (result)
        *result = code;
    return code == 0;
}

std::shared_ptr<clsVelProvider>
clsVelEngine::AddItem(const std::shared_ptr<clsVelProvider> &clsProv)
{
    if (!clsProv || !m_mapItem->Add(clsProv, clsProv->m_strProvider))
        return {};
    return clsProv;
}

QString clsVelEngine::GetProductType() const
{
    const QString productKey = m_strProductType.toLower();
    for (const auto &type : kProductTypes)
        if (productKey == QLatin1String(type.key))
            return QString::fromLatin1(type.displayName);
    return m_strProductType;
}

qint32 clsVelEngine::WriteEngineInfo()
{
    clsRegKey reg;
    qint32 result = reg.OpenReg(HKEY_CLASSES_ROOT, kOptionKey, KEY_ALL_ACCESS);
    if (result != 0)
        return result;

    qint64 storedLogType = m_lLogType;
    if (storedLogType >= kFirstShiftedLogType)
        ++storedLogType;
    if (storedLogType > std::numeric_limits<qint32>::max())
        throw VelError(QStringLiteral("Overflow"));

    QList<std::pair<QString, Variant>> values = {
        {QStringLiteral("Priority"), Variant(m_lPriority)},
        {QStringLiteral("LogType"), Variant(static_cast<qint32>(storedLogType))},
        {QStringLiteral("LogLevel"), Variant(m_lLogLevel)},
        {QStringLiteral("LocaleID"), Variant(m_lLocaleID)},
    };
    // Only the chosen destination's text is written; the others stay as they are in the store.
    if (m_lLogType == modEngineValues::vltTextFile)
        values.append({QStringLiteral("LogTxtFile"), Variant(m_strLogTxtFile)});
    else if (m_lLogType == modEngineValues::vltSyslog)
        values.append({QStringLiteral("SysLogParam"), Variant(m_strSysLogParam)});
    else if (m_lLogType == modEngineValues::vltUdp)
        values.append({QStringLiteral("UDPLogParam"), Variant(m_strUDPLogParam)});
    values.append({QStringLiteral("Preload"), Variant(m_lPreload)});
    values.append({QStringLiteral("PMXFile"), Variant(m_lPreload != 0 ? m_strPMXFile : QString())});

    for (const auto &[name, vntValue] : values) {
        result = reg.SetValue(vntValue, name);
        if (result != 0)
            return result;
    }

    QList<ObjectRef> providers;
    m_mapItem->Items(providers);
    for (const ObjectRef &item : providers) {
        // An entry without a provider has nothing to write.
        const auto prov = std::dynamic_pointer_cast<clsVelProvider>(item);
        if (prov && !prov->WriteInfo(&result))
            return result != 0 ? result : srValueNotWritten;
    }
    reg.CloseReg();
    return 0;
}

qint32 clsVelEngine::ReadEngineInfo()
{
    clsRegKey reg;
    const qint32 result = reg.OpenReg(HKEY_CLASSES_ROOT, kOptionKey, KEY_READ);
    if (result != 0)
        return result;

    // Missing values keep their defaults.
    modSettingsStore::ReadLong(reg, kOptionKey, QStringLiteral("Priority"), m_lPriority);
    modSettingsStore::ReadLong(reg, kOptionKey, QStringLiteral("LogType"), m_lLogType);
    modSettingsStore::ReadLong(reg, kOptionKey, QStringLiteral("LogLevel"), m_lLogLevel);
    modSettingsStore::ReadLong(reg, kOptionKey, QStringLiteral("LocaleID"), m_lLocaleID);
    if (m_lLogType >= kFirstShiftedLogType)
        --m_lLogType;
    if (m_lLogType == modEngineValues::vltTextFile)
        modSettingsStore::ReadString(reg, kOptionKey, QStringLiteral("LogTxtFile"),
                                     m_strLogTxtFile);
    else if (m_lLogType == modEngineValues::vltSyslog)
        modSettingsStore::ReadString(reg, kOptionKey, QStringLiteral("SysLogParam"),
                                     m_strSysLogParam);
    else if (m_lLogType == modEngineValues::vltUdp)
        modSettingsStore::ReadString(reg, kOptionKey, QStringLiteral("UDPLogParam"),
                                     m_strUDPLogParam);
    modSettingsStore::ReadLong(reg, kOptionKey, QStringLiteral("Preload"), m_lPreload);
    if (m_lPreload != 0)
        modSettingsStore::ReadString(reg, kOptionKey, QStringLiteral("PMXFile"), m_strPMXFile);

    qint32 enumResult = 0;
    if (!EnumProviders(&enumResult)) {
        // Without the class registrations there is no valid model: reset and say so.
        Cleanup(false);
        reg.CloseReg();
        return enumResult != 0 ? enumResult : ERROR_FILE_NOT_FOUND;
    }

    reg.CloseReg();
    if (reg.OpenReg(HKEY_CLASSES_ROOT, kProductKey, KEY_READ) == 0) {
        modSettingsStore::ReadString(reg, kProductKey, QStringLiteral("ProductVersion"),
                                     m_strProductVersion);
        modSettingsStore::ReadString(reg, kProductKey, QStringLiteral("ProductType"),
                                     m_strProductType);
    }
    reg.CloseReg();
    return 0;
}

bool clsVelEngine::EnumProviders(qint32 *result)
{
    // Discovery runs inside the read's snapshot, like everything ReadInfo reads. The providers
    // read and validate themselves after it, in the same order.
    struct Found
    {
        std::shared_ptr<clsVelProvider> prov;
        clsRegKey key; // its "VEL Provider" key, handed on to its ReadInfo
        bool bProviderRead;
    };
    std::vector<Found> found;
    {
        QStringList names;
        const qint32 code = ProviderClassNames(&names);
        if (result)
            *result = code;
        if (code != 0)
            return false;

        found.reserve(size_t(names.size()));
        clsRegKey reg;
        const QString prefix = kClassesKey + u'\\';
        for (const QString &name : names) {
            const QString markKey = prefix + name + u'\\' + kProviderKey;
            clsRegKey mark;
            if (mark.OpenReg(HKEY_CLASSES_ROOT, markKey, KEY_READ) != 0)
                continue; // not a provider

            auto prov = std::make_shared<clsVelProvider>();
            prov->m_strCLSID = name;
            const bool bProviderRead =
                modSettingsStore::ReadString(mark, markKey, QString(), prov->m_strProvider);

            const QString progIDKey = prefix + name + QStringLiteral("\\VersionIndependentProgID");
            reg.CloseReg();
            if (reg.OpenReg(HKEY_CLASSES_ROOT, progIDKey, KEY_READ) == 0)
                modSettingsStore::ReadString(reg, progIDKey, QString(), prov->m_strProgID);
            found.push_back({std::move(prov), std::move(mark), bProviderRead});
        }
    }

    for (Found &entry : found) {
        if (entry.prov->ReadInfo(entry.key, entry.bProviderRead) &&
            m_mapItem->Add(entry.prov, entry.prov->m_strCLSID))
            ++m_lProvCount;
        entry.key.CloseReg();
    }
    return true;
}

qint32 clsVelEngine::ProviderClassNames(QStringList *names, bool walk)
{
    clsRegKey reg;
    qint32 result = reg.OpenReg(HKEY_CLASSES_ROOT, kClassesKey, KEY_READ);
    if (result != 0)
        return result;
    if (!walk) {
        result = reg.FindSubKeysHolding(kProviderKey, *names);
        // The walk hands out names only up to the name buffer, cut at a NUL: a name it would
        // refuse fails the same way, one it would cut is left to the walk itself.
        for (const QString &name : std::as_const(*names)) {
            if (result != 0)
                break;
            if (name.size() > clsRegKey::kNameBufferChars)
                result = ERROR_MORE_DATA;
            else if (name.contains(QChar(u'\0')))
                result = ERROR_NOT_SUPPORTED;
        }
        if (result != ERROR_NOT_SUPPORTED)
            return result;
    }

    // The walk: a store without the name index (one from before it, read by a user who may
    // not upgrade it) costs one open per class registration. Its names come a page at a time
    // (a million of them held at once took 174 MiB), all pages from one snapshot.
    clsStoreReadUnit snapshot;
    if (snapshot.Result() != 0)
        return snapshot.Result();
    names->clear();
    const QString prefix = kClassesKey + u'\\';
    clsRegKey mark;
    QByteArray cursor;
    for (;;) {
        QStringList page;
        result = reg.EnumSubKeyNamesPage(cursor, kWalkPage, page);
        if (result != 0 || page.isEmpty())
            break;
        for (const QString &name : std::as_const(page)) {
            if (mark.OpenReg(HKEY_CLASSES_ROOT, prefix + name + u'\\' + kProviderKey, KEY_READ) ==
                0)
                names->append(name);
            mark.CloseReg();
        }
    }
    const qint32 end = snapshot.End();
    return result != 0 ? result : end;
}
