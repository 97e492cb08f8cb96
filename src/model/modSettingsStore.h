#pragma once

#include <QString>

#include "clsRegKey.h"

namespace modSettingsStore {

// Reading one stored option into a member of the settings model. Each returns true when the
// value was found (the member then holds it) and false when it is missing or of an unreadable
// type (the member is unchanged). Data that cannot be converted to the member's type raises
// VelError with a description that names the value and its key, so the window can say which.
bool ReadLong(clsRegKey &cReg, const QString &strKeyPath, const QString &strName, qint32 &lMember);
bool ReadString(clsRegKey &cReg, const QString &strKeyPath, const QString &strName,
                QString &strMember);
bool ReadBoolean(clsRegKey &cReg, const QString &strKeyPath, const QString &strName, bool &bMember);
// Takes the value as text first, so a number stored as REG_DWORD or as decimal text both read.
bool ReadLongFromText(clsRegKey &cReg, const QString &strKeyPath, const QString &strName,
                      qint32 &lMember);

} // namespace modSettingsStore
