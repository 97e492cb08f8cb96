#include "modPrivilegedSave.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QList>

namespace {

using PrivilegedSave::Reason;
using PrivilegedSave::Result;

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

// What the helper's store reasons are made of, in English since the helper has no translation:
// the window's words, with %1 for the store's path, and the store's own texts, each followed by
// " (store PATH)". Texts the store makes with more in them (which page is damaged) stay as sent.
struct Phrase
{
    const char *context;
    const char *source;
};

const Phrase kWindowPhrases[] = {
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController", "the settings store could not be read: ")},
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController", "the settings store could not be read")},
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController",
                       "; a new machine has none until the engine is registered: ")},
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController",
                       "register the engine (Action menu, as root), or load its registration with "
                       "\"sudo velreg import FILE.reg\"")},
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController",
                       "the engine is not registered in it (store %1): ")},
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController",
                       "the engine is not registered in the store, so its settings have no place "
                       "there (store %1): register the engine (Action menu, as root), or load its "
                       "registration with \"sudo velreg import FILE.reg\", then reload")},
    {"clsVelConfigController",
     QT_TRANSLATE_NOOP("clsVelConfigController",
                       "a key of the settings is missing from the store; reload them (store %1)")},
    {"clsVelConfigController", QT_TRANSLATE_NOOP("clsVelConfigController", " (store %1)")},
    {"clsPrivilegedSave", QT_TRANSLATE_NOOP("clsPrivilegedSave", "the store refused the write")},
};

// The store's texts for its result codes (a number in %1), and two it gives in their place.
const char *const kStoreTexts[] = {
    QT_TRANSLATE_NOOP("clsSqliteStore", "the key or value does not exist"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the folder of the store does not exist"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "writing it needs administrator rights"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store path names a folder, not a file"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "this user may not read it"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store is on a read-only file system"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "not enough memory"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store needs an upgrade for this: an administrator "
                                        "must run \"velreg check\""),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the disk is full"),
    QT_TRANSLATE_NOOP("clsSqliteStore",
                      "the store is busy (another program held it for longer than %1 seconds)"),
    QT_TRANSLATE_NOOP("clsSqliteStore",
                      "the store file is too short to be a settings store: restore it from a "
                      "backup, or remove it to start an empty store"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store file does not exist"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store needs recovery from an interrupted write: an "
                                        "administrator must run \"velreg check\""),
    QT_TRANSLATE_NOOP("clsSqliteStore",
                      "the store file could not be read or written (input/output error)"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the file is not a VelConfig settings store"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the store was written by a later version of VelConfig, "
                                        "which this one cannot read"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the key has been deleted"),
    QT_TRANSLATE_NOOP("clsSqliteStore", "the change was undone because a step of it failed"),
};

// Replaces in text each "BEFORE<digits>AFTER" of english by local with the digits for its %1.
QString swapWithNumber(const QString &text, const QString &english, const QString &local)
{
    const qsizetype at = english.indexOf(QLatin1String("%1"));
    const QString before = english.left(at);
    const QString after = english.mid(at + 2);
    QString result;
    qsizetype from = 0;
    qsizetype found = text.indexOf(before);
    while (found >= 0) {
        qsizetype end = found + before.size();
        while (end < text.size() && text.at(end).isDigit())
            ++end;
        if (end > found + before.size() && QStringView(text).mid(end).startsWith(after)) {
            result += text.mid(from, found - from) +
                      local.arg(text.mid(found + before.size(), end - found - before.size()));
            from = end + after.size();
            found = text.indexOf(before, from);
        } else {
            found = text.indexOf(before, found + 1);
        }
    }
    return result + text.mid(from);
}

QString withPath(const QString &text, const QString &path)
{
    return text.contains(QLatin1String("%1")) ? text.arg(path) : text;
}

// The detail of a store reason with the window's and the store's phrases it holds in the user's
// language; whatever else it says (a path, what the store says of a damaged page) stays as sent.
QString localStoreDetail(QString detail, const QStringList &stores)
{
    QList<std::pair<QString, QString>> swaps;
    for (const QString &path : stores) {
        // A store text is always followed by " (store PATH)", which is the window's phrase too.
        const QString english = QStringLiteral(" (store %1)").arg(path);
        const QString local =
            QCoreApplication::translate("clsVelConfigController", " (store %1)").arg(path);
        for (const char *source : kStoreTexts) {
            const QString text = QString::fromUtf8(source);
            const QString translated = QCoreApplication::translate("clsSqliteStore", source);
            // The number the store put in (the seconds it waited) is kept.
            if (text.contains(QLatin1String("%1")))
                detail = swapWithNumber(detail, text + english, translated + local);
            else
                swaps.append({text + english, translated + local});
        }
        for (const Phrase &phrase : kWindowPhrases)
            swaps.append(
                {withPath(QString::fromUtf8(phrase.source), path),
                 withPath(QCoreApplication::translate(phrase.context, phrase.source), path)});
    }
    // The longest first: a phrase inside a longer one goes with it.
    std::stable_sort(swaps.begin(), swaps.end(),
                     [](const auto &a, const auto &b) { return a.first.size() > b.first.size(); });
    for (const auto &[english, local] : swaps)
        detail.replace(english, local);
    return detail;
}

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
    if (at < 0)
        return message == english ? text : QString();
    // The detail (polkit's own words, a number) stays as sent, but for the store's reasons.
    const QString prefix = english.left(at);
    const QString suffix = english.mid(at + 2);
    if (message.size() < prefix.size() + suffix.size() || !message.startsWith(prefix) ||
        !message.endsWith(suffix))
        return QString();
    const QString detail =
        message.mid(prefix.size(), message.size() - prefix.size() - suffix.size());
    const bool bStore =
        known.reason == Reason::StoreUnread || known.reason == Reason::StoreUnwritten;
    return text.arg(bStore ? localStoreDetail(detail, stores) : detail);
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
    default:
        return strDetail;
    }
}

QString LocalReason(qint32 lResult, const QString &strMessage, const QStringList &strStores)
{
    for (const Known &known : kReasons) {
        if (qint32(known.result) != lResult)
            continue;
        const QString text = translated(known, strMessage, strStores);
        if (!text.isEmpty())
            return text;
    }
    return strMessage;
}

} // namespace PrivilegedSave
