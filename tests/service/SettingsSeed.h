#pragma once

#include <QByteArray>
#include <QString>

#include "SettingsFixture.h"

// The privileged save's tests on the shared test store (Alpha, Beta and Gamma installed) and
// the documents an export of such settings gives.
namespace SettingsSeed {

inline const QString kStore = StandardReg();

inline const QByteArray kDeclaration =
    QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n");

inline QByteArray Provider(const QString &progId, const QString &name, const QString &parameter)
{
    return importedProvider(1, progId, name, parameter).toUtf8();
}

// A settings document with that engine priority and that provider (by default Alpha with the
// parameter "Rate=900").
inline QByteArray Document(int priority = 2,
                           const QByteArray &provider = Provider(QStringLiteral("Test.Alpha"),
                                                                 QStringLiteral("Alpha"),
                                                                 QStringLiteral("Rate=900")))
{
    return importDocument(QString::fromUtf8(provider), priority).toUtf8();
}

} // namespace SettingsSeed
