#include "clsVelEngine.h"

#include <limits>
#include <utility>

#include "VelError.h"
#include "clsDeferredMessages.h"
#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "clsVelProvider.h"
#include "modEngineValues.h"
#include "modSettingsStore.h"
#include "modStoreUnit.h"

namespace {

const QString kOptionKey = QStringLiteral("CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option");
const QString kProductKey = QStringLiteral("Software\\Pelta2SDK");
const QString kClassesKey = QStringLiteral("CLSID");
// The subkey that makes a class registration a provider.
const QString kProviderKey = QStringLiteral("VEL Provider");

// From UDP on, the store numbers the log types one higher than the member does.
constexpr qint32 kFirstShiftedLogType = vltUdp;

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
        t.Field("m_lPriority", &E::m_lPriority)
            .Field("m_lLogType", &E::m_lLogType)
            .Field("m_lLogLevel", &E::m_lLogLevel)
            .Field("m_lLocaleID", &E::m_lLocaleID)
            .Field("m_strLogTxtFile", &E::m_strLogTxtFile)
            .Field("m_strSysLogParam", &E::m_strSysLogParam)
            .Field("m_strUDPLogParam", &E::m_strUDPLogParam)
            .Field("m_lPreload", &E::m_lPreload)
            .Field("m_strPMXFile", &E::m_strPMXFile)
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

clsVelEngine::~clsVelEngine()
{
    Cleanup(false);
}

void clsVelEngine::Cleanup(bool bEngineOnly)
{
    m_lPriority = vpHigh;
    m_lLogType = vltEventViewer;
    m_lLogLevel = vllInfo;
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

bool clsVelEngine::ReadInfo(qint32 *plResult, qint64 *plChange)
{
    Cleanup(false);
    // The whole read is one snapshot, so the model is a state the store really held; a box the
    // read raises waits until the snapshot is released, so no user keeps writers waiting.
    clsDeferredMessages deferred;
    qint32 lResult = 0;
    try {
        clsStoreReadUnit snapshot;
        lResult = snapshot.Result();
        if (lResult == 0)
            lResult = ReadEngineInfo();
        // Settings that are missing are a state of the store too: a Save over it must still
        // notice another program's write after it.
        if ((lResult == 0 || lResult == ERROR_FILE_NOT_FOUND) && plChange) {
            const qint32 lCounter = StoreChangeCounter(plChange);
            if (lCounter != 0)
                *plChange = -1;
            if (lResult == 0)
                lResult = lCounter;
        }
        const qint32 lEnd = snapshot.End();
        if (lResult == 0 || lEnd == ERROR_REGISTRY_CORRUPT)
            lResult = lEnd;
    } catch (...) {
        // A stored value that cannot be converted: the caller shows the error; the model must
        // not look like a valid, half-read one meanwhile.
        Cleanup(false);
        throw;
    }
    deferred.Replay();
    if (plResult)
        *plResult = lResult;
    return lResult == 0;
}

bool clsVelEngine::WriteInfo(qint32 *plResult)
{
    const qint32 lResult = WriteEngineInfo();
    if (plResult)
        *plResult = lResult;
    return lResult == 0;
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
    const QString strKey = m_strProductType.toLower();
    for (const auto &type : kProductTypes)
        if (strKey == QLatin1String(type.key))
            return QString::fromLatin1(type.displayName);
    return m_strProductType;
}

qint32 clsVelEngine::WriteEngineInfo()
{
    clsRegKey cReg;
    qint32 lResult = cReg.OpenReg(HKEY_CLASSES_ROOT, kOptionKey, KEY_ALL_ACCESS);
    if (lResult != 0)
        return lResult;

    qint64 lStoredLogType = m_lLogType;
    if (lStoredLogType >= kFirstShiftedLogType)
        ++lStoredLogType;
    if (lStoredLogType > std::numeric_limits<qint32>::max())
        throw VelError(QStringLiteral("Overflow"));

    QList<std::pair<QString, Variant>> values = {
        {QStringLiteral("Priority"), Variant(m_lPriority)},
        {QStringLiteral("LogType"), Variant(static_cast<qint32>(lStoredLogType))},
        {QStringLiteral("LogLevel"), Variant(m_lLogLevel)},
        {QStringLiteral("LocaleID"), Variant(m_lLocaleID)},
    };
    // Only the chosen destination's text is written; the others stay as they are in the store.
    if (m_lLogType == vltTextFile)
        values.append({QStringLiteral("LogTxtFile"), Variant(m_strLogTxtFile)});
    else if (m_lLogType == vltSyslog)
        values.append({QStringLiteral("SysLogParam"), Variant(m_strSysLogParam)});
    else if (m_lLogType == vltUdp)
        values.append({QStringLiteral("UDPLogParam"), Variant(m_strUDPLogParam)});
    values.append({QStringLiteral("Preload"), Variant(m_lPreload)});
    values.append({QStringLiteral("PMXFile"), Variant(m_lPreload != 0 ? m_strPMXFile : QString())});

    for (const auto &[strName, vntValue] : values) {
        lResult = cReg.SetValue(vntValue, strName);
        if (lResult != 0)
            return lResult;
    }

    QList<ObjectRef> providers;
    m_mapItem->Items(providers);
    for (const ObjectRef &item : providers) {
        // An entry without a provider has nothing to write.
        const auto prov = std::dynamic_pointer_cast<clsVelProvider>(item);
        if (prov && !prov->WriteInfo(&lResult))
            return lResult != 0 ? lResult : -1;
    }
    cReg.CloseReg();
    return 0;
}

qint32 clsVelEngine::ReadEngineInfo()
{
    clsRegKey cReg;
    const qint32 lResult = cReg.OpenReg(HKEY_CLASSES_ROOT, kOptionKey, KEY_READ);
    if (lResult != 0)
        return lResult;

    // Missing values keep their defaults.
    ReadLong(cReg, kOptionKey, QStringLiteral("Priority"), m_lPriority);
    ReadLong(cReg, kOptionKey, QStringLiteral("LogType"), m_lLogType);
    ReadLong(cReg, kOptionKey, QStringLiteral("LogLevel"), m_lLogLevel);
    ReadLong(cReg, kOptionKey, QStringLiteral("LocaleID"), m_lLocaleID);
    if (m_lLogType >= kFirstShiftedLogType)
        --m_lLogType;
    if (m_lLogType == vltTextFile)
        ReadString(cReg, kOptionKey, QStringLiteral("LogTxtFile"), m_strLogTxtFile);
    else if (m_lLogType == vltSyslog)
        ReadString(cReg, kOptionKey, QStringLiteral("SysLogParam"), m_strSysLogParam);
    else if (m_lLogType == vltUdp)
        ReadString(cReg, kOptionKey, QStringLiteral("UDPLogParam"), m_strUDPLogParam);
    ReadLong(cReg, kOptionKey, QStringLiteral("Preload"), m_lPreload);
    if (m_lPreload != 0)
        ReadString(cReg, kOptionKey, QStringLiteral("PMXFile"), m_strPMXFile);

    qint32 lEnumResult = 0;
    if (!EnumProviders(&lEnumResult)) {
        // Without the class registrations there is no valid model: reset and say so.
        Cleanup(false);
        cReg.CloseReg();
        return lEnumResult != 0 ? lEnumResult : ERROR_FILE_NOT_FOUND;
    }

    cReg.CloseReg();
    if (cReg.OpenReg(HKEY_CLASSES_ROOT, kProductKey, KEY_READ) == 0) {
        ReadString(cReg, kProductKey, QStringLiteral("ProductVersion"), m_strProductVersion);
        ReadString(cReg, kProductKey, QStringLiteral("ProductType"), m_strProductType);
    }
    cReg.CloseReg();
    return 0;
}

bool clsVelEngine::EnumProviders(qint32 *plResult)
{
    // Discovery runs inside the read's snapshot, like everything ReadInfo reads. The providers
    // read and validate themselves after it, in the same order.
    QList<std::shared_ptr<clsVelProvider>> found;
    {
        QStringList names;
        const qint32 lResult = ProviderClassNames(&names);
        if (plResult)
            *plResult = lResult;
        if (lResult != 0)
            return false;

        clsRegKey cReg;
        const QString strPrefix = kClassesKey + u'\\';
        for (const QString &strName : names) {
            const QString strMarkKey = strPrefix + strName + u'\\' + kProviderKey;
            cReg.CloseReg();
            if (cReg.OpenReg(HKEY_CLASSES_ROOT, strMarkKey, KEY_READ) != 0)
                continue; // not a provider

            auto prov = std::make_shared<clsVelProvider>();
            prov->m_strCLSID = strName;
            ReadString(cReg, strMarkKey, QString(), prov->m_strProvider);

            const QString strProgIDKey =
                strPrefix + strName + QStringLiteral("\\VersionIndependentProgID");
            cReg.CloseReg();
            if (cReg.OpenReg(HKEY_CLASSES_ROOT, strProgIDKey, KEY_READ) == 0)
                ReadString(cReg, strProgIDKey, QString(), prov->m_strProgID);
            found.append(std::move(prov));
        }
    }

    for (const auto &prov : found)
        if (prov->ReadInfo() && m_mapItem->Add(prov, prov->m_strCLSID))
            ++m_lProvCount;
    return true;
}

qint32 clsVelEngine::ProviderClassNames(QStringList *pNames, bool bWalk)
{
    clsRegKey cReg;
    qint32 lResult = cReg.OpenReg(HKEY_CLASSES_ROOT, kClassesKey, KEY_READ);
    if (lResult != 0)
        return lResult;
    if (!bWalk) {
        lResult = clsSqliteStore::Instance().FindSubKeysHolding(cReg.m_hKey, kProviderKey, pNames);
        // The walk hands out names only up to the name buffer, cut at a NUL: a name it would
        // refuse fails the same way, one it would cut is left to the walk itself.
        for (const QString &strName : std::as_const(*pNames)) {
            if (lResult != 0)
                break;
            if (strName.size() > clsRegKey::kNameBufferChars)
                lResult = ERROR_MORE_DATA;
            else if (strName.contains(QChar(u'\0')))
                lResult = ERROR_NOT_SUPPORTED;
        }
        if (lResult != ERROR_NOT_SUPPORTED)
            return lResult;
    }

    // The walk: a store without the name index (one from before it, read by a user who may
    // not upgrade it) costs one open per class registration.
    Variant vntNames;
    lResult = cReg.EnumSubKeyNames(vntNames);
    if (lResult != 0)
        return lResult;
    pNames->clear();
    const QString strPrefix = kClassesKey + u'\\';
    clsRegKey cMark;
    for (const QString &strName : vntNames.toStringList()) {
        if (cMark.OpenReg(HKEY_CLASSES_ROOT, strPrefix + strName + u'\\' + kProviderKey,
                          KEY_READ) == 0)
            pNames->append(strName);
        cMark.CloseReg();
    }
    return 0;
}
