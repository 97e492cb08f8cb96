#pragma once

#include <QString>

#include "clsRegKey.h"

namespace modSettingsStore {

// Reading one stored option into a member of the settings model. Each returns true when the
// value was found (the member then holds it) and false when it is missing or of an unreadable
// type (the member is unchanged). Data that cannot be converted to the member's type raises
// VelError with a description that names the value and its key, so the window can say which.
bool ReadLong(clsRegKey &reg, const QString &keyPath, const QString &name, qint32 &member);
bool ReadString(clsRegKey &reg, const QString &keyPath, const QString &name, QString &member);
bool ReadBoolean(clsRegKey &reg, const QString &keyPath, const QString &name, bool &member);
// Takes the value as text first, so a number stored as REG_DWORD or as decimal text both read.
bool ReadLongFromText(clsRegKey &reg, const QString &keyPath, const QString &name, qint32 &member);

} // namespace modSettingsStore
