#pragma once

#include <QString>
#include <QStringList>

#include "VelError.h"
#include "clsRegKey.h"

// Store helpers shared by the model tests: building .reg text for class registrations and
// reading back what the model wrote.
namespace ModelTestStore {

inline const QString kOptionKey =
    QStringLiteral("CLSID\\{3f7c2a91-5d04-4e6b-9a1c-7b2e8d40f6a5}\\Option");

// A provider's class registration as .reg text. values: the lines under its "VEL Provider" key.
inline QString ProviderReg(const QString &clsid, const QString &values,
                           const QString &progId = QStringLiteral("Sample.Provider"),
                           const QString &path = QStringLiteral("/opt/sample/libsample.so"))
{
    QString text = QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\%1]\n").arg(clsid);
    text += QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\%1\\VEL Provider]\n%2\n").arg(clsid, values);
    if (!progId.isNull())
        text +=
            QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\%1\\VersionIndependentProgID]\n@=\"%2\"\n")
                .arg(clsid, progId);
    if (!path.isNull())
        text += QStringLiteral("[HKEY_CLASSES_ROOT\\CLSID\\%1\\InprocServer32]\n@=\"%2\"\n")
                    .arg(clsid, path);
    return text;
}

// Every required value of a valid provider named name.
inline QString ValidValues(const QString &name = QStringLiteral("Sample"))
{
    return QStringLiteral("@=\"%1\"\n"
                          "\"Enabled\"=dword:00000000\n"
                          "\"Writable\"=dword:ffffffff\n"
                          "\"BindCmds\"=dword:ffffffff\n"
                          "\"BindExec\"=dword:00000000\n"
                          "\"LocaleID\"=dword:00000411\n"
                          "\"Parameter\"=\"p=1\"\n"
                          "\"PMXFile\"=\"/srv/model.pmx\"\n")
        .arg(name);
}

// The stored value as the model would read it, its type in *type; an empty Variant when it is
// missing.
inline Variant Stored(const QString &keyPath, const QString &name, quint32 *type = nullptr)
{
    clsRegKey cReg;
    Variant value;
    if (cReg.OpenReg(HKEY_CLASSES_ROOT, keyPath, KEY_READ) != 0)
        return value;
    QByteArray raw;
    quint32 dwType = REG_NONE;
    if (type && cReg.QueryValueRaw(dwType, raw, name) == 0)
        *type = dwType;
    cReg.QueryValue(value, name);
    return value;
}

inline QStringList ValueNames(const QString &keyPath)
{
    clsRegKey cReg;
    Variant names;
    if (cReg.OpenReg(HKEY_CLASSES_ROOT, keyPath, KEY_READ) != 0 || cReg.EnumValueNames(names) != 0)
        return {};
    return names.toStringList();
}

} // namespace ModelTestStore
