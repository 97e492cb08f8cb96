#pragma once

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include "clsRegFile.h"
#include "clsSqliteStore.h"

// Points the settings store at a new, empty database in a temporary folder for as long as it
// lives, and puts the previous VELCONFIG_STORE back afterwards. Link the test with velstore.
//
//     TempStore store;
//     QVERIFY(store.Load(R"(
//         [HKEY_CLASSES_ROOT\CLSID\{...}\Option]
//         "LogType"=dword:00000004
//     )"));
class TempStore
{
public:
    TempStore()
        : m_bHadPrevious(qEnvironmentVariableIsSet("VELCONFIG_STORE")),
          m_previous(qgetenv("VELCONFIG_STORE"))
    {
        m_strPath = m_dir.filePath(QStringLiteral("registry.db"));
        qputenv("VELCONFIG_STORE", QFile::encodeName(m_strPath));
        clsSqliteStore::Instance().Reopen();
    }
    ~TempStore()
    {
        clsSqliteStore::Instance().Reopen();
        if (m_bHadPrevious)
            qputenv("VELCONFIG_STORE", m_previous);
        else
            qunsetenv("VELCONFIG_STORE");
    }
    TempStore(const TempStore &) = delete;
    TempStore &operator=(const TempStore &) = delete;

    bool isValid() const { return m_dir.isValid(); }
    // The database file (it exists once something was written).
    QString path() const { return m_strPath; }
    // The temporary folder, for other files of the test.
    QString dirPath() const { return m_dir.path(); }

    // Imports .reg text (the "Windows Registry Editor Version 5.00" line may be left out), all
    // or nothing; on failure says why on the test log and in *error.
    bool Load(const QString &regText, QString *error = nullptr)
    {
        QString why;
        const bool ok = clsRegFile::Import(regText.toUtf8(), &why, true);
        if (!ok)
            qWarning().noquote() << "TempStore::Load:" << why;
        if (error)
            *error = why;
        return ok;
    }
    // The key and everything below it as .reg text ("" when it cannot be read).
    QString Dump(const QString &keyPath = QStringLiteral("HKEY_CLASSES_ROOT")) const
    {
        QByteArray text;
        QString why;
        if (!clsRegFile::Export(keyPath, &text, &why)) {
            qWarning().noquote() << "TempStore::Dump:" << why;
            return QString();
        }
        return QString::fromUtf8(text);
    }

private:
    QTemporaryDir m_dir;
    bool m_bHadPrevious;
    QByteArray m_previous;
    QString m_strPath;
};
