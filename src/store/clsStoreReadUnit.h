#pragma once

#include <QtGlobal>

// One read snapshot of the settings store for as long as it lives. A load is one.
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
