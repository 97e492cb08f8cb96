#pragma once

#include <QString>
#include <QtGlobal>

// What the controller's files share.
namespace clsVelConfigControllerPrivate {

// Translated where shown: a translation is installed only after static initialisation.
inline const char *const kXmlFilter =
    QT_TRANSLATE_NOOP("clsVelConfigController", "XML File(*.xml)|*.xml|All Files (*.*)|*.*");
inline const char *const kReadFailed =
    QT_TRANSLATE_NOOP("clsVelConfigController", "Failed in reading the registry.");

// Results of a Save besides the store's own codes.
// The user declined when asked whether to overwrite another program's settings.
constexpr qint32 kSaveDeclined = -3;
// The privileged helper did not save; its message says why.
constexpr qint32 kHelperSaveFailed = -4;
// The privileged helper, or the bus to it, could not be reached.
constexpr qint32 kHelperUnreachable = -5;

inline void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace clsVelConfigControllerPrivate
