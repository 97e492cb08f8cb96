/*
 * Holds a store read from construction until End() or destruction; m_bOpen makes later End() calls
 * just repeat the result.
 */
#include "clsStoreReadUnit.h"

#include "clsSqliteStore.h"

clsStoreReadUnit::clsStoreReadUnit() : m_lResult(clsSqliteStore::Instance().BeginRead())
{
    m_bOpen = m_lResult == 0;
}

clsStoreReadUnit::~clsStoreReadUnit()
{
    End();
}

qint32 clsStoreReadUnit::End()
{
    if (m_bOpen) {
        m_bOpen = false;
        m_lResult = clsSqliteStore::Instance().EndRead();
    }
    return m_lResult;
}
