/*
 * Supplies the serializer tests with an object factory and with ready-made engines and providers.
 * The factory answers the serializer's requests for new objects, and the makers give the same
 * values for the same number, so two calls can stand for one engine in a comparison.
 */
#pragma once

#include <memory>

#include "ISerializerEvents.h"
#include "clsCollection.h"
#include "clsVelEngine.h"
#include "clsVelProvider.h"
#include "modSettingsFactory.h"

// The main window's object factory: exactly these three type names, nothing else.
class clsSettingsFactory : public ISerializerEvents
{
public:
    void CreateObjectByName(const QString &ObjectName, ObjectRef &NewObject) override
    {
        // A name that gives no object leaves NewObject as the caller set it.
        if (ObjectRef made = modSettingsFactory::CreateSettingsObject(ObjectName))
            NewObject = std::move(made);
    }
};

// A provider with every value set from one seed, so that providers differ from each other.
inline std::shared_ptr<clsVelProvider> MakeProvider(int n, const QString &strName = QString())
{
    auto p = std::make_shared<clsVelProvider>();
    p->m_strProgID = QStringLiteral("Vendor.Provider%1").arg(n);
    // The number is padded to twelve decimal digits, so 7 ends in 000000000007.
    p->m_strCLSID = QStringLiteral("{00000000-0000-0000-0000-%1}").arg(n, 12, 10, QChar(u'0'));
    p->m_strProvider = strName.isEmpty() ? QStringLiteral("Provider %1").arg(n) : strName;
    p->m_strPath = QStringLiteral("/opt/vel/providers/p%1.so").arg(n);
    // The flags follow different remainders, so they vary from one provider to the next: 1 has the
    // three last ones set, 2 only Enabled.
    p->m_bEnabled = n % 2 == 0;
    p->m_bWritable = n % 3 == 0;
    p->m_lLocaleID = 1041 + n;
    p->m_strParameter = QStringLiteral("-x %1 & <y>").arg(n);
    p->m_strPMXFile = n % 2 ? QString() : QStringLiteral("p%1.pmx").arg(n);
    p->m_bBindCmds = n % 2 == 1;
    p->m_bBindExec = n % 4 == 1;
    p->m_bRunAsLocal = n % 5 == 1;
    return p;
}

inline std::shared_ptr<clsVelEngine> MakeEngine(int providers)
{
    auto e = std::make_shared<clsVelEngine>();
    e->m_lPriority = 3;
    e->m_lLogType = 4;
    e->m_lLogLevel = -1;
    e->m_lLocaleID = 1041;
    e->m_strLogTxtFile = QStringLiteral("/var/log/vel.log");
    // Spaces at the ends, and "007" below, show a loss if text is trimmed or read as a number.
    e->m_strSysLogParam = QStringLiteral("  spaced  ");
    e->m_strUDPLogParam = QStringLiteral("127.0.0.1:514");
    e->m_lPreload = 1;
    e->m_strPMXFile = QStringLiteral("007");
    e->m_lProvCount = providers;
    e->m_mapItem->Clear();
    for (int i = 1; i <= providers; ++i) {
        auto p = MakeProvider(i);
        // Keyed by the provider's name, which differs for each number.
        e->m_mapItem->Add(p, p->m_strProvider);
    }
    return e;
}
