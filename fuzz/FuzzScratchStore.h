#pragma once

#include <QFile>
#include <QTemporaryDir>

#include "FuzzSupport.h"
#include "clsSqliteStore.h"

// The settings store of a fuzz target: a database in a temporary folder that Clear() makes
// empty again (no file), so every input starts from the same store. Link with velstore.
class clsScratchStore
{
public:
    clsScratchStore() : m_dir(FuzzTempTemplate())
    {
        if (!m_dir.isValid())
            FuzzFail("no temporary folder");
        m_strPath = m_dir.filePath(QStringLiteral("registry.db"));
        qputenv("VELCONFIG_STORE", QFile::encodeName(m_strPath));
    }
    void Clear()
    {
        clsSqliteStore::Instance().Reopen();
        QFile::remove(m_strPath);
        QFile::remove(m_strPath + QLatin1String("-journal"));
    }

private:
    QTemporaryDir m_dir;
    QString m_strPath;
};

inline clsScratchStore &ScratchStore()
{
    static clsScratchStore store;
    return store;
}
