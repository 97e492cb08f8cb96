#include "modSettingsStore.h"

#include "VelError.h"

namespace modSettingsStore {

namespace {

template <class Member, class Convert>
bool readInto(clsRegKey &cReg, const QString &strKeyPath, const QString &strName, const char *what,
              Member &member, Convert convert)
{
    Variant vnt;
    if (cReg.QueryValue(vnt, strName) != 0)
        return false;
    try {
        member = convert(vnt);
    } catch (const VelError &e) {
        throw VelError(QStringLiteral("The value \"%1\" of the key \"%2\" cannot be read as %3: %4")
                           .arg(strName, strKeyPath, QLatin1String(what), e.Description()));
    }
    return true;
}

} // namespace

bool ReadLong(clsRegKey &cReg, const QString &strKeyPath, const QString &strName, qint32 &lMember)
{
    return readInto(cReg, strKeyPath, strName, "a number", lMember,
                    [](const Variant &v) { return v.toLong(); });
}

bool ReadString(clsRegKey &cReg, const QString &strKeyPath, const QString &strName,
                QString &strMember)
{
    return readInto(cReg, strKeyPath, strName, "text", strMember,
                    [](const Variant &v) { return v.toString(); });
}

bool ReadBoolean(clsRegKey &cReg, const QString &strKeyPath, const QString &strName, bool &bMember)
{
    return readInto(cReg, strKeyPath, strName, "a Boolean", bMember,
                    [](const Variant &v) { return v.toBool(); });
}

bool ReadLongFromText(clsRegKey &cReg, const QString &strKeyPath, const QString &strName,
                      qint32 &lMember)
{
    return readInto(cReg, strKeyPath, strName, "a number", lMember,
                    [](const Variant &v) { return Variant(v.toString()).toLong(); });
}

} // namespace modSettingsStore
