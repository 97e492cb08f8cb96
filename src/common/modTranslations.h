#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

class QCoreApplication;

namespace modTranslations {

// The translations of the program's texts, the window's and the headless run's, built into it
// (":/i18n/velconfig_LANG.qm").

// Installs on app the translation for the first of the locale's interface languages that has
// one, with Qt's own for its standard buttons and dialogs where the system has it. True when
// one of ours was installed; English, the source language, needs none.
bool InstallTranslations(QCoreApplication &app, const QLocale &locale = QLocale());

// A reason about the store with the window's phrases and the store's own texts in it (each
// naming its store by one of the paths in stores) in the user's language: the store makes its
// texts in English, and velconfig-helper all of them. Whatever else it says (a path, what the
// store says of a damaged page) stays as it is.
QString LocalStoreReason(QString reason, const QStringList &stores);

} // namespace modTranslations
