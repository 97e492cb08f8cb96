#pragma once

#include <QString>

// The store work the settings model does as one unit: a Save is one write transaction, a load
// one read snapshot, and each notes the store's change counter so that a Save can tell whether
// another program wrote after the load.

// The result of a Save that found the store changed since the model was read.
inline constexpr qint32 kStoreChangedMeanwhile = -2;

// One write transaction for as long as it lives; rolled back unless committed.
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

// One read snapshot for as long as it lives.
class clsStoreReadUnit
{
public:
    clsStoreReadUnit();
    ~clsStoreReadUnit();
    clsStoreReadUnit(const clsStoreReadUnit &) = delete;
    clsStoreReadUnit &operator=(const clsStoreReadUnit &) = delete;
    // 0 when the snapshot is held; else the store's code.
    qint32 Result() const { return m_lResult; }
    // Releases the snapshot: 0 when every read in it succeeded, else the first hard failure
    // (corruption, I/O, busy) a read met, which a missing value would otherwise hide.
    qint32 End();

private:
    qint32 m_lResult;
    bool m_bOpen = false;
};

// The store's change counter in the current transaction; 0 for a store that does not exist.
qint32 StoreChangeCounter(qint64 *plChange);

// The store file in use.
QString StorePath();
// A store failure in a few words, with the store's path ("disk full (store /var/...)").
QString StoreFailureText(qint32 lResult);
