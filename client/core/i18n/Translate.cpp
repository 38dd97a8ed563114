/*
 * Turns a dictionary key into display text. translateIn() looks the text up, then fill() replaces
 * each {name} placeholder with its parameter, with a localized "Someone" for a missing actor in
 * headline keys, with "0" for a missing count-like value in parameterised keys, or with nothing.
 * Two keys then get a suffix appended after filling.
 */
#include "i18n/Translate.h"

#include "i18n/Dictionary.h"

#include <QRegularExpression>

namespace parlora {
namespace {

bool isCountLike(QStringView name) {
    static const QStringList names{QStringLiteral("count"), QStringLiteral("onlineCount"),
                                   QStringLiteral("activeCount"), QStringLiteral("days"),
                                   QStringLiteral("hours"), QStringLiteral("minutes")};
    return names.contains(name);
}

bool valueDefaultsToZero(const QString& key) {
    static const QStringList keys{QStringLiteral("app.updater.metaProgress"), QStringLiteral("settings.audio.inputGain"),
                                  QStringLiteral("settings.audio.outputGain"),
                                  QStringLiteral("settings.audio.roomEffectsVolume")};
    return keys.contains(key);
}

bool isActorHeadline(const QString& key) {
    static const QStringList keys{QStringLiteral("notifications.headline.tag"), QStringLiteral("notifications.headline.reply"),
                                  QStringLiteral("notifications.headline.reaction"),
                                  QStringLiteral("notifications.headline.friendRequest"),
                                  QStringLiteral("notifications.headline.friendAccepted")};
    return keys.contains(key);
}

// Whole doubles print without a fraction, so 3.0 gives "3" and 2.5 gives "2.5"; other types use
// QVariant's own text conversion.
QString paramText(const QVariant& v) {
    if (!v.isValid() || v.isNull())
        return {};
    if (v.typeId() == QMetaType::Double) {
        const double d = v.toDouble();
        if (d == static_cast<double>(static_cast<long long>(d)))
            return QString::number(static_cast<long long>(d));
        return QString::number(d, 'g', 15);
    }
    return v.toString();
}

// A name mapped to an invalid or null QVariant counts as absent, so it falls through to the
// fallbacks in fill().
bool present(const QVariantMap& params, const QString& name) {
    const auto it = params.constFind(name);
    return it != params.cend() && it->isValid() && !it->isNull();
}

QString fill(const QString& text, const QString& key, const QVariantMap& params, bool parameterised, Locale locale) {
    static const QRegularExpression placeholder(QStringLiteral("\\{([A-Za-z0-9_]+)\\}"));
    QString out;
    out.reserve(text.size() + 16);
    qsizetype last = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        // Copies the literal text between the previous placeholder and this one; a placeholder
        // that gets no value and no fallback simply vanishes, so no braces survive.
        out += QStringView(text).mid(last, m.capturedStart() - last);
        last = m.capturedEnd();
        const QString name = m.captured(1);
        if (present(params, name)) {
            out += paramText(params.value(name));
        } else if (name == QLatin1String("actor") && isActorHeadline(key)) {
            out += locale == Locale::En ? QStringLiteral("Someone") : QStringLiteral("Birisi");
        } else if (parameterised && (isCountLike(name) || (name == QLatin1String("value") && valueDefaultsToZero(key)))) {
            out += QLatin1Char('0');
        }
    }
    out += QStringView(text).mid(last);
    return out;
}

} // namespace

QString translateIn(Locale locale, const QString& key, const QVariantMap& params, const Dictionary* dictionary) {
    const Dictionary& dict = dictionary ? *dictionary : Dictionary::builtIn();
    const QString text = dict.lookup(locale, key);
    if (text.isNull())
        return key;
    // The fallback words follow the language the text actually came from, so an English request
    // whose entry has no English text is filled as Turkish.
    const bool english = locale == Locale::En && dict.find(key) && !dict.find(key)->en.isNull();
    const Locale textLocale = english ? Locale::En : Locale::Tr;
    QString out = fill(text, key, params, dict.isParameterised(key) || isActorHeadline(key), textLocale);

    if (key == QLatin1String("app.updater.installingTitle")) {
        const QString version = paramText(params.value(QStringLiteral("version")));
        if (!version.isEmpty())
            out += QStringLiteral(" · v") + version;
    } else if (key == QLatin1String("serverSettings.invites.uses")) {
        // A missing or zero max means no limit: max 5 appends " / 5", and max 0 or no max appends
        // " / unlimited".
        const QVariant max = params.value(QStringLiteral("max"));
        if (present(params, QStringLiteral("max")) && max.toDouble() != 0)
            out += QStringLiteral(" / ") + paramText(max);
        else
            out += textLocale == Locale::En ? QStringLiteral(" / unlimited") : QStringLiteral(" / sınırsız");
    }
    return out;
}

QString translate(const QString& key, const QVariantMap& params) { return translateIn(currentLocale(), key, params); }

} // namespace parlora
