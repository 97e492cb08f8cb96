#pragma once

#include <memory>

#include <QString>
#include <QStringList>

#include "clsCollection.h"
#include "clsMemberTable.h"

class clsVelProvider;

// The engine's settings model: every engine option with its default, the providers installed
// on the machine (discovered at every read), and the installed SDK's version and edition.
class clsVelEngine : public clsTableDescribed<clsVelEngine>
{
public:
    // Public members in their declared order (the order of the XML elements).
    qint32 m_lPriority = 0;
    qint32 m_lLogType = 0;
    qint32 m_lLogLevel = 0;
    qint32 m_lLocaleID = 0;
    QString m_strLogTxtFile;
    QString m_strSysLogParam;
    QString m_strUDPLogParam;
    qint32 m_lPreload = 0;
    QString m_strPMXFile;
    qint32 m_lProvCount = 0;
    std::shared_ptr<clsCollection> m_mapItem = std::make_shared<clsCollection>();
    QString m_strProductVersion;
    QString m_strProductType;

    // A numeric option: its member, its name in the store, and how many numbers its list has
    // (0 to count - 1; 0 when any number goes, as Preload, a Boolean to the window).
    struct clsNumericOption
    {
        QString m_strMember;
        QString m_strName;
        qint32 clsVelEngine::*m_pField;
        qint32 m_lCount;
    };
    // Every numeric option, in declared order; every exported document carries each.
    static const QList<clsNumericOption> &NumericOptions();
    // The number the store holds for an option's value in the model (the log types from UDP
    // on are kept one higher in the store).
    static qint64 StoredNumber(qint32 clsVelEngine::*field, qint32 value);

    ~clsVelEngine() override;

    void Cleanup(bool bEngineOnly = false);
    bool Initialize();
    // *result: the store's code when the read failed; *change: the store's change counter in
    // the snapshot the model was read from, also when its settings were missing (-1 when
    // unknown).
    bool ReadInfo(qint32 *result = nullptr, qint64 *change = nullptr);
    // *result: the store's code of the first write that failed.
    bool WriteInfo(qint32 *result = nullptr);
    // Adds under the provider's name; an empty reference (nothing added) when that key is used.
    std::shared_ptr<clsVelProvider> AddItem(const std::shared_ptr<clsVelProvider> &clsProv);
    QString GetProductType() const;

    QString TypeName() const override { return QStringLiteral("clsVelEngine"); }
    // The members in declared order and how each is read and set.
    static const clsMemberTable<clsVelEngine> &MemberTable();
    // The class registrations (names below CLSID) that hold a "VEL Provider" key, in the
    // store's order: one indexed query, or with walk (or on a store without the index) one
    // open per registration. 0, or the store's code.
    static qint32 ProviderClassNames(QStringList *names, bool walk = false);

private:
    qint32 WriteEngineInfo();
    qint32 ReadEngineInfo();
    // False when the class registrations cannot be opened or listed; *result gets that code.
    bool EnumProviders(qint32 *result = nullptr);
};
