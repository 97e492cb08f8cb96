#pragma once

#include <QString>

#include "clsMemberTable.h"

class clsRegKey;

// The settings of one provider: a registered class marked by a "VEL Provider" key. Reads and
// validates itself from that key (an incomplete provider is reported and refused) and writes
// back only its editable values.
class clsVelProvider : public clsTableDescribed<clsVelProvider>
{
public:
    // Public members in their declared order (the order of the XML elements).
    QString m_strProgID;
    QString m_strCLSID;
    QString m_strProvider;
    QString m_strPath;
    bool m_bEnabled = false;
    bool m_bWritable = false;
    qint32 m_lLocaleID = 0;
    QString m_strParameter;
    QString m_strPMXFile;
    bool m_bBindCmds = false;
    bool m_bBindExec = false;
    bool m_bRunAsLocal = false;

    void Cleanup();
    bool Initialize();
    bool ReadInfo();
    // ReadInfo with the provider key discovery opened (its default value already read into
    // m_strProvider when bProviderRead), so neither is read again.
    bool ReadInfo(clsRegKey &providerKey, bool bProviderRead);
    // *result: the store's code of the first write that failed.
    bool WriteInfo(qint32 *result = nullptr);
    ObjectRef DataSource() const { return {}; }
    void SetDataSource(const ObjectRef &) {}
    QString DataMember() const { return QString(); }
    void SetDataMember(const QString &) {}

    QString TypeName() const override { return QStringLiteral("clsVelProvider"); }
    // The members in declared order and how each is read and set.
    static const clsMemberTable<clsVelProvider> &MemberTable();

private:
    qint32 WriteProviderInfo();
    qint32 ReadProviderInfo(clsRegKey *providerKey = nullptr, bool bProviderRead = false);
};
