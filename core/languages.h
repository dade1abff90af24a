#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvi {

// The translation languages a user can pick, by their display names, in the
// order the settings list shows them. The lookup function receives these
// names as "nativeLanguage".
const QStringList &translationLanguages();

bool isTranslationLanguage(const QString &name);

// The translation language a locale name stands for: "de_DE.UTF-8" gives
// "German", "zh_TW" gives "Chinese (Traditional)". Accepts the POSIX form
// language[_territory][.codeset][@modifier] and BCP 47 tags ("pt-BR",
// "zh-Hant"). Nothing for English (there is nothing to translate into),
// for "C" and "POSIX", and for a language that is not on the list.
std::optional<QString> translationLanguageForLocale(const QString &locale);

// The desktop's language as a translation language, as gettext would pick
// the language of messages: the first entry of LANGUAGE, then LC_ALL,
// LC_MESSAGES and LANG. LANGUAGE counts only when the locale itself is not
// "C"/"POSIX", because programs ignore it then and the desktop is English.
std::optional<QString>
desktopTranslationLanguage(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

} // namespace quorvi
