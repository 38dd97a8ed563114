/*
 * Resolves which of the two locales is in force from a stored preference and the system language.
 * currentLocale() asks the registered preference source, treats a missing source or an empty
 * answer as "system", and lets systemLanguage() supply either the pinned override or the system's
 * first UI language.
 */
#include "i18n/Locale.h"

#include <QLocale>
#include <QStringList>

namespace parlora {
namespace {
std::function<QString()>& preferenceSource() {
    static std::function<QString()> source;
    return source;
}
QString& languageOverride() {
    static QString tag;
    return tag;
}
} // namespace

Locale resolveLocale(const QString& preference, const QString& systemLanguage) {
    if (preference == QLatin1String("en"))
        return Locale::En;
    if (preference == QLatin1String("tr"))
        return Locale::Tr;
    // Example: " EN-gb" trims and lower-cases to "en-gb" and gives En, while an empty language
    // gives Tr.
    return systemLanguage.trimmed().toLower().startsWith(QLatin1String("en")) ? Locale::En : Locale::Tr;
}

QString localeTag(Locale locale) { return locale == Locale::En ? QStringLiteral("en-US") : QStringLiteral("tr-TR"); }
QString localeCode(Locale locale) { return locale == Locale::En ? QStringLiteral("en") : QStringLiteral("tr"); }

void setLocalePreferenceSource(std::function<QString()> source) { preferenceSource() = std::move(source); }

void setSystemLanguageOverride(const QString& tag) { languageOverride() = tag; }

QString systemLanguage() {
    // Only a null override falls through to the system; a non-null empty tag is returned as is and
    // resolves to Turkish.
    if (!languageOverride().isNull())
        return languageOverride();
    const QStringList langs = QLocale::system().uiLanguages();
    return langs.isEmpty() ? QString() : langs.first();
}

Locale currentLocale() {
    const auto& source = preferenceSource();
    const QString pref = source ? source() : QString();
    return resolveLocale(pref.isEmpty() ? QStringLiteral("system") : pref, systemLanguage());
}

} // namespace parlora
