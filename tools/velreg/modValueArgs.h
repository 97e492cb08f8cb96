#pragma once

#include <QByteArray>
#include <QString>

// The TYPE and DATA of `velreg set`, written as in a .reg file.
namespace modValueArgs {

// sz, expand_sz, multi_sz (pieces separated by "\0"), dword and qword (decimal or 0x...),
// binary and hex(N) (bytes as "xx,xx,..."): the type and the data as the store keeps them.
bool Parse(const QString &typeName, const QString &text, quint32 *type, QByteArray *data,
           QString *error);

} // namespace modValueArgs
