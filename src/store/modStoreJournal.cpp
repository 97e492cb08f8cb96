/*
 * Turns one saved revision into a single structured journal entry, a readable sentence plus
 * separate fields to filter on, and reports nothing back to the caller.
 */
#include "modStoreJournal.h"

#include <systemd/sd-journal.h>

namespace modStoreJournal {

void LogRevision(const clsStoreHistory::Revision &revision, const QString &storePath)
{
    // Each arg() call fills the lowest-numbered markers still left, so the calls must keep the
    // order of the numbers; the two-argument call fills %3 and %4 together. With 3 changes and the
    // comment "tidy" the text ends in "3 changes: tidy", without a comment in "3 changes".
    const QByteArray message =
        QStringLiteral("%1: revision %2 of %3 written for %4 (uid %5), %6 changes%7")
            .arg(revision.program)
            .arg(revision.rev)
            .arg(storePath, revision.user)
            .arg(revision.uid)
            .arg(revision.changes)
            .arg(revision.comment.isEmpty() ? QString() : QStringLiteral(": ") + revision.comment)
            .toUtf8();
    // The %s fields below take plain char pointers, so these UTF-8 buffers must live until the
    // send returns.
    const QByteArray program = revision.program.toUtf8();
    const QByteArray user = revision.user.toUtf8();
    // Unlike in the message, an empty comment is not left out here: VEL_COMMENT is then sent with
    // an empty value.
    const QByteArray comment = revision.comment.toUtf8();
    const QByteArray store = storePath.toUtf8();
    // The journal's answer is not the write's: a host without journald still saves.
    sd_journal_send("MESSAGE=%s", message.constData(), "PRIORITY=%d", 6, "VEL_REVISION=%lld",
                    static_cast<long long>(revision.rev), "VEL_UID=%lld",
                    static_cast<long long>(revision.uid), "VEL_USER=%s", user.constData(),
                    "VEL_PROGRAM=%s", program.constData(), "VEL_COMMENT=%s", comment.constData(),
                    "VEL_CHANGES=%lld", static_cast<long long>(revision.changes), "VEL_STORE=%s",
                    store.constData(), nullptr);
}

} // namespace modStoreJournal
