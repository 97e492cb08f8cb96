#pragma once

#include <QLocale>

class QCoreApplication;

namespace modTranslations {

// The translations of the window's texts, built into the program (":/i18n/velconfig_LANG.qm").

// Installs on app the translation for the first of the locale's interface languages that has
// one, with Qt's own for its standard buttons and dialogs where the system has it. True when
// one of ours was installed; English, the source language, needs none.
bool InstallTranslations(QCoreApplication &app, const QLocale &locale = QLocale());

} // namespace modTranslations
