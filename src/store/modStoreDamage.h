#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// What the damaged pages of a store file held: the table or index of each page and the keys
// and values it puts at risk, for velreg check. Reads the file without the page checksums,
// so it can name what a damaged page held; nothing it reads is ever taken for settings.
namespace modStoreDamage {

// Checks every page of the store file at path against its checksum and, for each that fails,
// appends lines to *lines: the page's number, what it belongs to and what is at risk. *bad
// gets the damaged page numbers. False with *error when the file cannot be checked at all.
bool DescribeDamage(const QString &path, QList<quint32> *bad, QStringList *lines, QString *error);

} // namespace modStoreDamage
