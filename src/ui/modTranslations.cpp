#include "modTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace modTranslations {

namespace {

const QString kTranslatorName = QStringLiteral("velconfigTranslator");

} // namespace

bool InstallTranslations(QCoreApplication &app, const QLocale &locale)
{
    // A second call (a test starting the program again) replaces what the first installed.
    for (QTranslator *previous : app.findChildren<QTranslator *>(kTranslatorName)) {
        QCoreApplication::removeTranslator(previous);
        delete previous;
    }
    // The translators live as long as the application, which owns them.
    auto *own = new QTranslator(&app);
    own->setObjectName(kTranslatorName);
    if (!own->load(locale, QStringLiteral("velconfig"), QStringLiteral("_"),
                   QStringLiteral(":/i18n"))) {
        delete own;
        return false;
    }
    app.installTranslator(own);
    // Yes, No, Cancel and the file dialog come from Qt; without its file they stay English.
    auto *qt = new QTranslator(&app);
    qt->setObjectName(kTranslatorName);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt);
    else
        delete qt;
    return true;
}

} // namespace modTranslations
