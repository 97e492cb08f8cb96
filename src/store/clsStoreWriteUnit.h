#pragma once

#include <QtGlobal>

// One write transaction of the settings store for as long as it lives; rolled back unless
// committed. A Save is one.
class clsStoreWriteUnit
{
public:
    clsStoreWriteUnit() = default;
    ~clsStoreWriteUnit();
    clsStoreWriteUnit(const clsStoreWriteUnit &) = delete;
    clsStoreWriteUnit &operator=(const clsStoreWriteUnit &) = delete;

    qint32 Begin();
    // Makes every write of the unit durable; *plChange gets the change counter it leaves.
    qint32 Commit(qint64 *plChange);

private:
    bool m_bOpen = false;
};
