/*
 * Turns the reasons and results of a privileged save into English messages for sending, and turns
 * such messages back into text in the user's language. Both directions read one table, kReasons:
 * sending fills a row's English template, while receiving looks for a row with the same result
 * whose template fits the message. A message that fits no row passes through unchanged. Since the
 * match is made on the English text, changing a template's wording on one end alone makes the
 * other end show that message untranslated.
 */
#include "modPrivilegedSave.h"

#include <QCoreApplication>

#include "modTranslations.h"

namespace {

using PrivilegedSave::Reason;
using PrivilegedSave::Result;

// One row ties a reason to its result and English template. Several rows may share a result, as
// the two for Busy do, so a result alone does not identify a row.
struct Known
{
    Reason reason;
    Result result;
    const char *source; // English, with %1 for a detail
};

// In QT_TRANSLATE_NOOP, so that lupdate finds them for the client's translation.
const Known kReasons[] = {
    {Reason::NotAuthorized, Result::NotAuthorized,
     QT_TRANSLATE_NOOP("clsPrivilegedSave", "Saving the settings was not authorized.")},
    {Reason::NoAgent, Result::NoAgent,
     QT_TRANSLATE_NOOP("clsPrivilegedSave",
                       "Saving the settings was not authorized: no password could be asked, "
                       "since no polkit authentication agent runs for this session. Save again "
                       "once one runs (a desktop session starts one; in a terminal, pkttyagent).")},
    {Reason::Dismissed, Result::Dismissed,
     QT_TRANSLATE_NOOP("clsPrivilegedSave", "Saving the settings was not authorized: the password "
                                            "dialog was closed without authenticating.")},
    {Reason::AuthorityFailed, Result::AuthorityFailed,
     QT_TRANSLATE_NOOP("clsPrivilegedSave", "Saving the settings could not be authorized: %1")},
    {Reason::DocumentTooLarge, Result::DocumentRefused,
     QT_TRANSLATE_NOOP("clsPrivilegedSave",
                       "The settings were not saved: the document is larger than %1 MB.")},
    {Reason::OwnSaveWaiting, Result::Busy,
     QT_TRANSLATE_NOOP("clsPrivilegedSave",
                       "The settings were not saved: an earlier save of this program is still "
                       "waiting for authorization. Try again once it is answered.")},
    {Reason::HelperBusy, Result::Busy,
     QT_TRANSLATE_NOOP("clsPrivilegedSave", "The settings were not saved: the helper is busy with "
                                            "other saves. Try again in a moment.")},
    {Reason::StoreUnread, Result::StoreFailed,
     QT_TRANSLATE_NOOP("clsPrivilegedSave", "The settings could not be saved: %1.")},
    {Reason::StoreUnwritten, Result::StoreFailed,
     QT_TRANSLATE_NOOP("clsPrivilegedSave", "The settings could not be saved to the store: %1.")},
};

// The check for %1 comes first because QString::arg logs a warning when the text has no place
// marker.
QString fill(const QString &text, const QString &detail)
{
    return text.contains(QLatin1String("%1")) ? text.arg(detail) : text;
}

// The known reason's text in the user's language when message is its English, else "".
QString translated(const Known &known, const QString &message, const QStringList &stores)
{
    const QString english = QString::fromUtf8(known.source);
    const QString text = QCoreApplication::translate("clsPrivilegedSave", known.source);
    const qsizetype at = english.indexOf(QLatin1String("%1"));
    // Without a place marker there is no detail to cut out, so the whole message must equal the
    // English.
    if (at < 0)
        return message == english ? text : QString();
    // The detail (polkit's own words, a number) stays as sent, but for the store's reasons.
    const QString prefix = english.left(at);
    const QString suffix = english.mid(at + 2);
    // The size check keeps prefix and suffix from claiming the same characters, which would make
    // the detail's length negative. For "larger than %1 MB." the suffix is " MB.", so a message
    // ending in "larger than 24 MB." yields the detail "24".
    if (message.size() < prefix.size() + suffix.size() || !message.startsWith(prefix) ||
        !message.endsWith(suffix))
        return QString();
    const QString detail =
        message.mid(prefix.size(), message.size() - prefix.size() - suffix.size());
    const bool bStore =
        known.reason == Reason::StoreUnread || known.reason == Reason::StoreUnwritten;
    return text.arg(bStore ? modTranslations::LocalStoreReason(detail, stores) : detail);
}

} // namespace

namespace PrivilegedSave {

QString SentReason(Reason reason, const QString &strDetail)
{
    for (const Known &known : kReasons)
        if (known.reason == reason)
            return fill(QString::fromUtf8(known.source), strDetail);
    return strDetail;
}

QString SentReason(Result result, const QString &strDetail)
{
    switch (result) {
    case Result::NotAuthorized:
        return SentReason(Reason::NotAuthorized, strDetail);
    case Result::NoAgent:
        return SentReason(Reason::NoAgent, strDetail);
    case Result::Dismissed:
        return SentReason(Reason::Dismissed, strDetail);
    case Result::AuthorityFailed:
        return SentReason(Reason::AuthorityFailed, strDetail);
    // Busy and StoreFailed each cover two reasons, so no template can be picked from the result
    // alone; strDetail must then already be the whole message.
    default:
        return strDetail;
    }
}

QString LocalReason(qint32 lResult, const QString &strMessage, const QStringList &strStores)
{
    for (const Known &known : kReasons) {
        // Only rows of the received result are tried, in table order. An empty text means the row
        // did not fit, so a Busy message is compared with OwnSaveWaiting first and HelperBusy
        // next.
        if (qint32(known.result) != lResult)
            continue;
        const QString text = translated(known, strMessage, strStores);
        if (!text.isEmpty())
            return text;
    }
    return strMessage;
}

} // namespace PrivilegedSave
