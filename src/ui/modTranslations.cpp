#include "modTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallTranslations(QCoreApplication &app, const QLocale &locale)
{
    // The translators live as long as the application, which owns them.
    auto *own = new QTranslator(&app);
    if (!own->load(locale, QStringLiteral("velconfig"), QStringLiteral("_"),
                   QStringLiteral(":/i18n"))) {
        delete own;
        return false;
    }
    app.installTranslator(own);
    // Yes, No, Cancel and the file dialog come from Qt; without its file they stay English.
    auto *qt = new QTranslator(&app);
    if (qt->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(qt);
    else
        delete qt;
    return true;
}
