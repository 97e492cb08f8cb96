#pragma once

#include <QList>
#include <QStringList>

namespace modLocales {

// The installed locales for the locale picker, in the order ICU reports them: one entry per
// Windows-style locale identifier (its language part, the low 16 bits), each the display name,
// in the user's language, of the identifier's canonical locale, the identifier in decimal and
// its four uppercase hexadecimal digits. Locales without such an identifier and language-only
// (neutral) ones are left out, as the system's list of installed locales has neither.
QList<QStringList> EnumInstalledLocales();

// The display name of an ICU locale ("ja_JP" -> "Japanese (Japan)"), or "" when ICU has none.
QString GetLocaleText(const char *localeName);

// The display name of the canonical locale of a Windows-style identifier (1033 -> "English
// (United States)"), or "" when ICU maps the identifier to no locale.
QString GetLocaleTextForLcid(quint32 lcid);

} // namespace modLocales
