#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

// A stand-in engine executable: a shell script that writes its argument count and its arguments,
// one a line, to a record file (whole, through a rename, so a reader never sees half of it).
class clsEngineRecorder
{
public:
    clsEngineRecorder(const QString &scriptPath, const QString &recordPath)
        : m_script(scriptPath), m_record(recordPath)
    {
    }

    // Writes the script (and its folders), executable by its owner.
    bool Write() const
    {
        QDir().mkpath(QFileInfo(m_script).path());
        QFile script(m_script);
        if (!script.open(QIODevice::WriteOnly))
            return false;
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1.tmp'\n"
                                    "mv '%1.tmp' '%1'\n")
                         .arg(m_record)
                         .toUtf8());
        script.close();
        return script.setPermissions(script.permissions() | QFile::ExeOwner);
    }

    QString ScriptPath() const { return m_script; }
    bool HasRun() const { return QFile::exists(m_record); }
    // The count followed by the arguments, as the last run recorded them.
    QStringList Recorded() const
    {
        QFile file(m_record);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QString m_script;
    QString m_record;
};
