#pragma once

#include <QString>
#include <QtGlobal>

// The privileged save's names on the system bus, shared by velconfig-helper and its client.
namespace PrivilegedSave {

inline const QString kBusName = QStringLiteral("org.vel.VelConfig1");
inline const QString kObjectPath = QStringLiteral("/org/vel/VelConfig1");
inline const QString kInterface = QStringLiteral("org.vel.VelConfig1");
// Save(ay document, x loadedChange) -> (i result, s message, x change): the document is an
// exported settings file; loadedChange the store's change counter when the caller read the
// settings (-1: do not compare); change the counter the save left (-1 when unknown).
inline const QString kSaveMethod = QStringLiteral("Save");
// Store() -> (s path): the store file the helper writes. Asked before a save, so that settings
// read from another store (VELCONFIG_STORE) are never written over this one; no right needed.
inline const QString kStoreMethod = QStringLiteral("Store");
// The polkit action that authorizes a save.
inline const QString kAction = QStringLiteral("org.vel.velconfig.save");

// Far above any real settings file (10,000 providers take about 6.5 MB) and within the system
// bus's own message limit (32 MiB).
constexpr qsizetype kMaxDocumentBytes = 24 * 1024 * 1024;

// The helper's answer; the message says it in the user's words.
enum class Result : qint32 {
    Unreachable = -2, // the client's own: the system bus or the helper could not be reached
    Saved = 0,
    NotAuthorized = 1,
    DocumentRefused = 2,
    StoreFailed = 3,
    AuthorityFailed = 4, // polkit could not be asked
    StoreChanged = 5,    // another program wrote the store after the caller read it
    Busy = 6,            // other saves are waiting for polkit; nothing was read, try again
    // Not authorized, told apart for the user; older clients show the message as before.
    NoAgent = 7,   // polkit could have asked for a password, but no authentication agent runs
    Dismissed = 8, // the user closed the password dialog
};

// The reason the helper sends with result, in English (the message older clients show): the
// source text of ReasonText, with %1 for a detail; nullptr when the result has none of its own.
const char *ReasonSource(Result result);
// The reason for result in the user's language, with its detail.
QString ReasonText(Result result, const QString &strDetail = QString());
// The reason as the helper sends it, in English whatever translation the process has.
QString SentReason(Result result, const QString &strDetail = QString());
// The helper's message in the user's language where it is the helper's own reason for result
// (its detail kept as sent), else as sent: a helper of another version may say otherwise.
QString LocalReason(qint32 lResult, const QString &strMessage);

} // namespace PrivilegedSave
