#include "clsVelEngine.h"

#include <limits>

#include "VelError.h"
#include "clsRegKey.h"
#include "clsSqliteStore.h"
#include "clsVelProvider.h"
#include "modSettingsStore.h"

namespace {

const QString kOptionKey = QStringLiteral("CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option");
const QString kProductKey = QStringLiteral("Software\\Pelta2SDK");
const QString kClassesKey = QStringLiteral("CLSID");

// From UDP (6) on, the store numbers the log types one higher than the member does.
constexpr qint32 kFirstShiftedLogType = 6;

// The SDK editions: stored key (lower case) and display name.
const struct
{
    const char *key;
    const char *displayName;
} kProductTypes[] = {
    {"std", "Standard Edition"},  {"pro", "Professional Edition"}, {"ent", "Enterprise Edition"},
    {"dev", "Developer Edition"}, {"eval", "Evaluation Edition"},  {"rt", "Runtime Edition"},
};

// One read transaction of the store for as long as it lives.
class StoreReadScope
{
public:
    StoreReadScope() { m_bHeld = clsSqliteStore::Instance().BeginRead() == 0; }
    ~StoreReadScope()
    {
        if (m_bHeld)
            clsSqliteStore::Instance().EndRead();
    }
    StoreReadScope(const StoreReadScope &) = delete;
    StoreReadScope &operator=(const StoreReadScope &) = delete;

private:
    bool m_bHeld = false;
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
    m_lPriority = 2;
    m_lLogType = 2;
    m_lLogLevel = 1;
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

bool clsVelEngine::ReadInfo()
{
    Cleanup(false);
    try {
        return ReadEngineInfo() == 0;
    } catch (...) {
        // A stored value that cannot be converted: the caller shows the error; the model must
        // not look like a valid, half-read one meanwhile.
        Cleanup(false);
        throw;
    }
}

bool clsVelEngine::WriteInfo()
{
    return WriteEngineInfo() == 0;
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
    if (m_lLogType == 4)
        values.append({QStringLiteral("LogTxtFile"), Variant(m_strLogTxtFile)});
    else if (m_lLogType == 5)
        values.append({QStringLiteral("SysLogParam"), Variant(m_strSysLogParam)});
    else if (m_lLogType == 6)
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
        if (prov && !prov->WriteInfo())
            return -1;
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
    if (m_lLogType == 4)
        ReadString(cReg, kOptionKey, QStringLiteral("LogTxtFile"), m_strLogTxtFile);
    else if (m_lLogType == 5)
        ReadString(cReg, kOptionKey, QStringLiteral("SysLogParam"), m_strSysLogParam);
    else if (m_lLogType == 6)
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
    // The walk over every class registration runs in one read transaction: one consistent view
    // of the store and no lock round trip per lookup. The providers read and validate themselves
    // after it, in the same order, because an invalid one shows a message and no lock may be
    // held while the user looks at it.
    QList<std::shared_ptr<clsVelProvider>> found;
    {
        const StoreReadScope scope;
        clsRegKey cReg;
        qint32 lResult = cReg.OpenReg(HKEY_CLASSES_ROOT, kClassesKey, KEY_READ);
        Variant vntNames;
        if (lResult == 0)
            lResult = cReg.EnumSubKeyNames(vntNames);
        if (plResult)
            *plResult = lResult;
        if (lResult != 0)
            return false;

        // The names are fetched once, in full, before the walk.
        const QStringList names = vntNames.toStringList();
        const QString strPrefix = kClassesKey + u'\\';
        for (const QString &strName : names) {
            const QString strMarkKey = strPrefix + strName + QStringLiteral("\\VEL Provider");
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
