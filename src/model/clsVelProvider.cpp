#include "clsVelProvider.h"

#include <QCoreApplication>

#include "IUiServices.h"
#include "clsRegKey.h"
#include "modSettingsStore.h"

namespace {

QString providerKeyPath(const QString &clsid)
{
    return QStringLiteral("CLSID\\") + clsid + QStringLiteral("\\Vel Provider");
}

} // namespace

const clsMemberTable<clsVelProvider> &clsVelProvider::MemberTable()
{
    static const clsMemberTable<clsVelProvider> table = [] {
        using P = clsVelProvider;
        clsMemberTable<P> t;
        t.Field("m_strProgID", &P::m_strProgID)
            .Field("m_strCLSID", &P::m_strCLSID)
            .Field("m_strProvider", &P::m_strProvider)
            .Field("m_strPath", &P::m_strPath)
            .Setting("m_bEnabled", &P::m_bEnabled)
            .Setting("m_bWritable", &P::m_bWritable)
            .Setting("m_lLocaleID", &P::m_lLocaleID)
            .Setting("m_strParameter", &P::m_strParameter)
            .Setting("m_strPMXFile", &P::m_strPMXFile)
            .Setting("m_bBindCmds", &P::m_bBindCmds)
            .Setting("m_bBindExec", &P::m_bBindExec)
            .Setting("m_bRunAsLocal", &P::m_bRunAsLocal)
            // Data binding properties without data: no source object, an empty member name.
            .Object(
                "DataSource", [](const P &o) { return o.DataSource(); },
                [](P &o, const ObjectRef &obj) {
                    o.SetDataSource(obj);
                    return true;
                })
            .Value(
                "DataMember", vbString, [](const P &o) { return Variant(o.DataMember()); },
                [](P &o, const Variant &v) { o.SetDataMember(v.toString()); })
            .Method("Cleanup", 0, vbEmpty)
            .Method("Initialize", 0, vbBoolean)
            .Method("ReadInfo", 0, vbBoolean)
            .Method("WriteInfo", 0, vbBoolean);
        return t;
    }();
    return table;
}

// Resets the switches and the parameter only. m_strCLSID has to survive, since ReadInfo calls this
// just before the class ID is used to find the key.
void clsVelProvider::Cleanup()
{
    m_bEnabled = true;
    m_bWritable = true;
    m_bBindCmds = false;
    m_bBindExec = false;
    m_bRunAsLocal = false;
    m_strParameter = QString();
}

// ReadInfo can return false with some members already filled; the second Cleanup puts the switches
// and the parameter back to their defaults.
bool clsVelProvider::Initialize()
{
    if (!ReadInfo()) {
        Cleanup();
        return false;
    }
    return true;
}

bool clsVelProvider::ReadInfo()
{
    Cleanup();
    try {
        // Any nonzero code becomes false here, so callers learn that the read failed but not why.
        return ReadProviderInfo() == 0;
    } catch (...) {
        // A value that cannot be converted leaves no half-read provider behind.
        Cleanup();
        throw;
    }
}

bool clsVelProvider::ReadInfo(clsRegKey &providerKey, bool bProviderRead)
{
    Cleanup();
    try {
        return ReadProviderInfo(&providerKey, bProviderRead) == 0;
    } catch (...) {
        Cleanup();
        throw;
    }
}

bool clsVelProvider::WriteInfo(qint32 *result)
{
    const qint32 code = WriteProviderInfo();
    if (result)
        *result = code;
    return code == 0;
}

qint32 clsVelProvider::WriteProviderInfo()
{
    clsRegKey reg;
    qint32 result = reg.OpenReg(HKEY_CLASSES_ROOT, providerKeyPath(m_strCLSID), KEY_ALL_ACCESS);
    if (result != 0)
        return result;
    const std::pair<const char *, Variant> values[] = {
        {"Enabled", Variant(m_bEnabled)},       {"Writable", Variant(m_bWritable)},
        {"BindCmds", Variant(m_bBindCmds)},     {"BindExec", Variant(m_bBindExec)},
        {"RunAsLocal", Variant(m_bRunAsLocal)}, {"LocaleID", Variant(m_lLocaleID)},
        {"Parameter", Variant(m_strParameter)}, {"PMXFile", Variant(m_strPMXFile)},
    };
    for (const auto &[name, value] : values) {
        result = reg.SetValue(value, QLatin1String(name));
        if (result != 0)
            return result;
    }
    reg.CloseReg();
    return 0;
}

qint32 clsVelProvider::ReadProviderInfo(clsRegKey *providerKey, bool bProviderRead)
{
    const QString keyPath = providerKeyPath(m_strCLSID);
    clsRegKey own;
    clsRegKey &reg = providerKey ? *providerKey : own;
    if (!providerKey) {
        const qint32 result = reg.OpenReg(HKEY_CLASSES_ROOT, keyPath, KEY_READ);
        if (result != 0)
            return result;
    }

    QString missing;
    // Discovery read the default value in the same snapshot: reading it again gives the same.
    if (providerKey ? !bProviderRead
                    : !modSettingsStore::ReadString(reg, keyPath, QString(), m_strProvider))
        missing = QStringLiteral("Provider");
    else if (!modSettingsStore::ReadBoolean(reg, keyPath, QStringLiteral("Enabled"), m_bEnabled))
        missing = QStringLiteral("Enabled");
    else if (!modSettingsStore::ReadBoolean(reg, keyPath, QStringLiteral("Writable"), m_bWritable))
        missing = QStringLiteral("Writable");
    else if (!modSettingsStore::ReadBoolean(reg, keyPath, QStringLiteral("BindCmds"), m_bBindCmds))
        missing = QStringLiteral("BindCmds");
    else if (!modSettingsStore::ReadBoolean(reg, keyPath, QStringLiteral("BindExec"), m_bBindExec))
        missing = QStringLiteral("BindExec");
    else if (!modSettingsStore::ReadLongFromText(reg, keyPath, QStringLiteral("LocaleID"),
                                                 m_lLocaleID))
        missing = QStringLiteral("LocaleID");
    else if (!modSettingsStore::ReadString(reg, keyPath, QStringLiteral("Parameter"),
                                           m_strParameter))
        missing = QStringLiteral("Parameter");
    else if (!modSettingsStore::ReadString(reg, keyPath, QStringLiteral("PMXFile"), m_strPMXFile))
        missing = QStringLiteral("PMXFile");

    if (!missing.isEmpty()) {
        reg.CloseReg();
        UiServices().MsgBox(
            QCoreApplication::translate(
                "clsVelProvider", "The %1 of the key '%2' was not found. This Provider is invalid.")
                .arg(missing, m_strProvider),
            MsgButtons::OK, MsgIcon::Exclamation, MsgDefault::First, AppTitle());
        return srProviderInvalid;
    }

    modSettingsStore::ReadBoolean(reg, keyPath, QStringLiteral("RunAsLocal"),
                                  m_bRunAsLocal); // optional

    // The server path is optional: a class without it is still a valid provider.
    const QString serverPath =
        QStringLiteral("CLSID\\") + m_strCLSID + QStringLiteral("\\InprocServer32");
    reg.CloseReg();
    if (reg.OpenReg(HKEY_CLASSES_ROOT, serverPath, KEY_READ) == 0)
        modSettingsStore::ReadString(reg, serverPath, QString(), m_strPath);
    reg.CloseReg();
    return 0;
}
