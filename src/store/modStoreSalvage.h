#pragma once

#include <QString>
#include <QStringList>

class QIODevice;

// Saves what can still be read from a damaged settings store: every key and value whose pages
// pass their checksums is copied, row by row, into a new temporary store, which is then
// exported as a .reg file exactly as velreg export writes one. For velreg salvage.
namespace modStoreSalvage {

// Writes the .reg text of what could be read from the store VELCONFIG_STORE names to out and
// lists in *lost, one line each, what could not be (empty when nothing was lost: the text is
// then the store's export). False with *error, and nothing written, when the file cannot be
// salvaged at all (missing, not a store of ours, from a later version, no page readable). A
// journal a killed writer left is rolled back first where this process may write the store
// (*recovered then true, and what is saved is the store before that write); where it may not,
// that is the error, which says who must.
bool Salvage(QIODevice *out, QStringList *lost, bool *recovered, QString *error);

} // namespace modStoreSalvage
