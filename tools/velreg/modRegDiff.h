#pragma once

#include <QByteArray>
#include <QString>

// What importing a .reg file would change, without writing anything.
namespace modRegDiff {

// The changes importing file makes to base (another .reg text; the store when base is null):
// "+" lines for what it adds or sets, "-" lines for what it removes or replaces, a " [KEY]" line
// before the changes to a key that stays. False with *error when a text cannot be read.
bool Diff(const QByteArray &file, const QByteArray *base, QString *changes, QString *error);

// How the settings after differ from before, both whole .reg texts, in the notation of Diff.
bool Compare(const QByteArray &before, const QByteArray &after, QString *changes, QString *error);

} // namespace modRegDiff
