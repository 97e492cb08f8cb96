#include "clsVelProvider.h"

#include <QCoreApplication>

#include "IUiServices.h"
#include "clsRegKey.h"
#include "modSettingsStore.h"

namespace {

QString providerKeyPath(const QString &strCLSID)
{
    return QStringLiteral("CLSID\\") + strCLSID + QStringLiteral("\\Vel Provider");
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
            .Field("m_bEnabled", &P::m_bEnabled)
            .Field("m_bWritable", &P::m_bWritable)
            .Field("m_lLocaleID", &P::m_lLocaleID)
            .Field("m_strParameter", &P::m_strParameter)
            .Field("m_strPMXFile", &P::m_strPMXFile)
            .Field("m_bBindCmds", &P::m_bBindCmds)
            .Field("m_bBindExec", &P::m_bBindExec)
            .Field("m_bRunAsLocal", &P::m_bRunAsLocal)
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

void clsVelProvider::Cleanup()
{
    m_bEnabled = true;
    m_bWritable = true;
    m_bBindCmds = false;
    m_bBindExec = false;
    m_bRunAsLocal = false;
    m_strParameter = QString();
}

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
        return ReadProviderInfo() == 0;
    } catch (...) {
        // A value that cannot be converted leaves no half-read provider behind.
        Cleanup();
        throw;
    }
}

bool clsVelProvider::WriteInfo(qint32 *plResult)
{
    const qint32 lResult = WriteProviderInfo();
    if (plResult)
        *plResult = lResult;
    return lResult == 0;
}

qint32 clsVelProvider::WriteProviderInfo()
{
    clsRegKey cReg;
    qint32 lResult = cReg.OpenReg(HKEY_CLASSES_ROOT, providerKeyPath(m_strCLSID), KEY_ALL_ACCESS);
    if (lResult != 0)
        return lResult;
    const std::pair<const char *, Variant> values[] = {
        {"Enabled", Variant(m_bEnabled)},       {"Writable", Variant(m_bWritable)},
        {"BindCmds", Variant(m_bBindCmds)},     {"BindExec", Variant(m_bBindExec)},
        {"RunAsLocal", Variant(m_bRunAsLocal)}, {"LocaleID", Variant(m_lLocaleID)},
        {"Parameter", Variant(m_strParameter)}, {"PMXFile", Variant(m_strPMXFile)},
    };
    for (const auto &[name, value] : values) {
        lResult = cReg.SetValue(value, QLatin1String(name));
        if (lResult != 0)
            return lResult;
    }
    cReg.CloseReg();
    return 0;
}

qint32 clsVelProvider::ReadProviderInfo()
{
    const QString strKeyPath = providerKeyPath(m_strCLSID);
    clsRegKey cReg;
    const qint32 lResult = cReg.OpenReg(HKEY_CLASSES_ROOT, strKeyPath, KEY_READ);
    if (lResult != 0)
        return lResult;

    QString strMissing;
    if (!ReadString(cReg, strKeyPath, QString(), m_strProvider))
        strMissing = QStringLiteral("Provider");
    else if (!ReadBoolean(cReg, strKeyPath, QStringLiteral("Enabled"), m_bEnabled))
        strMissing = QStringLiteral("Enabled");
    else if (!ReadBoolean(cReg, strKeyPath, QStringLiteral("Writable"), m_bWritable))
        strMissing = QStringLiteral("Writable");
    else if (!ReadBoolean(cReg, strKeyPath, QStringLiteral("BindCmds"), m_bBindCmds))
        strMissing = QStringLiteral("BindCmds");
    else if (!ReadBoolean(cReg, strKeyPath, QStringLiteral("BindExec"), m_bBindExec))
        strMissing = QStringLiteral("BindExec");
    else if (!ReadLongFromText(cReg, strKeyPath, QStringLiteral("LocaleID"), m_lLocaleID))
        strMissing = QStringLiteral("LocaleID");
    else if (!ReadString(cReg, strKeyPath, QStringLiteral("Parameter"), m_strParameter))
        strMissing = QStringLiteral("Parameter");
    else if (!ReadString(cReg, strKeyPath, QStringLiteral("PMXFile"), m_strPMXFile))
        strMissing = QStringLiteral("PMXFile");

    if (!strMissing.isEmpty()) {
        cReg.CloseReg();
        UiServices().MsgBox(
            QCoreApplication::translate(
                "clsVelProvider", "The %1 of the key '%2' was not found. This Provider is invalid.")
                .arg(strMissing, m_strProvider),
            MsgButtons::OK, MsgIcon::Exclamation, MsgDefault::First, AppTitle());
        return srProviderInvalid;
    }

    ReadBoolean(cReg, strKeyPath, QStringLiteral("RunAsLocal"), m_bRunAsLocal); // optional

    // The server path is optional: a class without it is still a valid provider.
    const QString strServerPath =
        QStringLiteral("CLSID\\") + m_strCLSID + QStringLiteral("\\InprocServer32");
    cReg.CloseReg();
    if (cReg.OpenReg(HKEY_CLASSES_ROOT, strServerPath, KEY_READ) == 0)
        ReadString(cReg, strServerPath, QString(), m_strPath);
    cReg.CloseReg();
    return 0;
}
