#pragma once

#include <QString>
#include <functional>

namespace parlora {

enum class Locale { En, Tr };

// `en` and `tr` are taken as they are; `system` follows the system language: English when
// it starts with "en" (after trimming and lower-casing), Turkish in every other case.
Locale resolveLocale(const QString& preference, const QString& systemLanguage);
// "en-US" or "tr-TR": the tag every formatter uses.
QString localeTag(Locale locale);
QString localeCode(Locale locale); // "en" or "tr"

// The locale in force now: the stored preference (via the registered source) and the
// system language at this moment.
Locale currentLocale();

// Where currentLocale() reads the preference; the settings store registers itself here.
void setLocalePreferenceSource(std::function<QString()> source);
// The system's preferred language tag; tests may pin it. An empty override means "ask the system".
QString systemLanguage();
void setSystemLanguageOverride(const QString& tag);

} // namespace parlora
