#pragma once

#include <QString>
#include <QStringList>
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

// The reasons the helper gives in words of its own, each with one result; the client shows them
// in the user's language.
enum class Reason {
    NotAuthorized,    // NotAuthorized
    NoAgent,          // NoAgent
    Dismissed,        // Dismissed
    AuthorityFailed,  // AuthorityFailed: %1 polkit's error
    DocumentTooLarge, // DocumentRefused: %1 the limit in MB
    OwnSaveWaiting,   // Busy: this caller's earlier save still waits for polkit
    HelperBusy,       // Busy: other callers' saves take the room
    StoreUnread,      // StoreFailed: %1 why the store could not be read (the window's words)
    StoreUnwritten,   // StoreFailed: %1 why the store took no write (the window's words)
};

// The reason as the helper sends it, in English (the message older clients show) whatever
// translation the process has, with strDetail for its %1.
QString SentReason(Reason reason, const QString &strDetail = QString());
// The same for a result that has a reason of its own; strDetail alone for any other.
QString SentReason(Result result, const QString &strDetail = QString());
// The helper's message in the user's language where it is one of the helper's own reasons for
// that result, else as sent: a helper of another version may say otherwise. A detail is kept as
// sent, but for the store's reasons, whose texts of the window and the store (the store named by
// one of strStores) are put in the user's language where they are known.
QString LocalReason(qint32 lResult, const QString &strMessage,
                    const QStringList &strStores = QStringList());

} // namespace PrivilegedSave
