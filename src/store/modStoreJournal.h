#pragma once

#include <QString>

#include "clsStoreHistory.h"

// The system journal's record of a write: so journalctl answers "who saved" even when the
// store is lost. Where no journal runs, nothing happens.
namespace modStoreJournal {

// One entry with the fields VEL_REVISION, VEL_UID, VEL_USER, VEL_PROGRAM, VEL_COMMENT,
// VEL_CHANGES and VEL_STORE.
void LogRevision(const clsStoreHistory::Revision &revision, const QString &storePath);

} // namespace modStoreJournal
