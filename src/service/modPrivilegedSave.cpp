#include "modPrivilegedSave.h"

#include <QCoreApplication>

namespace {

QString fill(const QString &text, const QString &detail)
{
    return text.contains(QLatin1String("%1")) ? text.arg(detail) : text;
}

} // namespace

namespace PrivilegedSave {

const char *ReasonSource(Result result)
{
    switch (result) {
    case Result::NotAuthorized:
        return QT_TRANSLATE_NOOP("clsPrivilegedSave", "Saving the settings was not authorized.");
    case Result::NoAgent:
        return QT_TRANSLATE_NOOP("clsPrivilegedSave",
                                 "Saving the settings was not authorized: no password could be "
                                 "asked, since no polkit authentication agent runs for this "
                                 "session. Save again once one runs (a desktop session starts "
                                 "one; in a terminal, pkttyagent).");
    case Result::Dismissed:
        return QT_TRANSLATE_NOOP("clsPrivilegedSave",
                                 "Saving the settings was not authorized: the password dialog was "
                                 "closed without authenticating.");
    case Result::AuthorityFailed:
        return QT_TRANSLATE_NOOP("clsPrivilegedSave",
                                 "Saving the settings could not be authorized: %1");
    default:
        return nullptr;
    }
}

QString ReasonText(Result result, const QString &strDetail)
{
    const char *source = ReasonSource(result);
    if (!source)
        return strDetail;
    return fill(QCoreApplication::translate("clsPrivilegedSave", source), strDetail);
}

QString SentReason(Result result, const QString &strDetail)
{
    const char *source = ReasonSource(result);
    if (!source)
        return strDetail;
    return fill(QString::fromUtf8(source), strDetail);
}

QString LocalReason(qint32 lResult, const QString &strMessage)
{
    const auto result = Result(lResult);
    const char *source = ReasonSource(result);
    if (!source)
        return strMessage;
    const QString english = QString::fromUtf8(source);
    const qsizetype at = english.indexOf(QLatin1String("%1"));
    if (at < 0)
        return strMessage == english ? ReasonText(result) : strMessage;
    // The detail (polkit's own words) stays as sent.
    const QString prefix = english.left(at);
    const QString suffix = english.mid(at + 2);
    if (!strMessage.startsWith(prefix) || !strMessage.endsWith(suffix) ||
        strMessage.size() < prefix.size() + suffix.size())
        return strMessage;
    return ReasonText(
        result, strMessage.mid(prefix.size(), strMessage.size() - prefix.size() - suffix.size()));
}

} // namespace PrivilegedSave
