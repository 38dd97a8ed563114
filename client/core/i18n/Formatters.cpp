/*
 * Provides locale-aware text comparison, lowercasing, and date, time, number and relative-time
 * formatting on top of ICU. Each public function resolves its locale with pick(), so an explicit
 * argument overrides currentLocale(). It converts between QString and ICU strings and fetches its
 * formatter from a function-local static cache keyed by locale and options, so each ICU object is
 * built only the first time its combination is seen. The date helpers share formatWith(), which
 * parses an ISO 8601 instant and returns the input unchanged when parsing or formatter creation
 * fails.
 */
#include "i18n/Formatters.h"

#include "i18n/Translate.h"

#include <QTimeZone>
#include <cmath>
#include <memory>
#include <unicode/coll.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/numfmt.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>
#include <unordered_map>

namespace parlora {
namespace {

// Both types hold UTF-16, so code units pass through directly and the size counts code units.
icu::UnicodeString toIcu(const QString& s) {
    return icu::UnicodeString(reinterpret_cast<const UChar*>(s.utf16()), int32_t(s.size()));
}

QString fromIcu(const icu::UnicodeString& s) {
    return QString(reinterpret_cast<const QChar*>(s.getBuffer()), s.length());
}

// Every locale other than En maps to Turkish.
icu::Locale icuLocale(Locale l) { return l == Locale::En ? icu::Locale("en", "US") : icu::Locale("tr", "TR"); }

Locale pick(std::optional<Locale> l) { return l ? *l : currentLocale(); }

// Formatter caches: every (locale, options) pair is built once. The client runs on one
// event loop, so the caches need no locking.
template <typename T>
using Cache = std::unordered_map<std::string, std::unique_ptr<T>>;

// QVariantMap iterates in key order, so equal options give equal keys whatever their insertion
// order. Example: En with sensitivity "accent" gives "en|sensitivity=accent".
std::string cacheKey(Locale l, const QVariantMap& options) {
    std::string key = l == Locale::En ? "en" : "tr";
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        key += '|' + it.key().toStdString() + '=' + it.value().toString().toStdString();
    return key;
}

icu::Collator* collator(Locale l, const QVariantMap& options) {
    static Cache<icu::Collator> cache;
    // operator[] inserts an empty slot on first sight of a key; an empty slot means the collator
    // has not been built yet.
    auto& slot = cache[cacheKey(l, options)];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(icu::Collator::createInstance(icuLocale(l), status));
        if (U_FAILURE(status) || !slot)
            return nullptr;
        // The default "base" sets primary strength, which ignores case and accents; "case" adds a
        // case level on top of primary, and any unrecognised value gets tertiary strength.
        const QString sensitivity = options.value(QStringLiteral("sensitivity"), QStringLiteral("base")).toString();
        if (sensitivity == QLatin1String("base")) {
            slot->setStrength(icu::Collator::PRIMARY);
        } else if (sensitivity == QLatin1String("accent")) {
            slot->setStrength(icu::Collator::SECONDARY);
        } else if (sensitivity == QLatin1String("case")) {
            slot->setStrength(icu::Collator::PRIMARY);
            slot->setAttribute(UCOL_CASE_LEVEL, UCOL_ON, status);
        } else {
            slot->setStrength(icu::Collator::TERTIARY);
        }
        // Numeric collation is on unless disabled, so "item 2" sorts before "item 10".
        const bool numeric = options.value(QStringLiteral("numeric"), true).toBool();
        slot->setAttribute(UCOL_NUMERIC_COLLATION, numeric ? UCOL_ON : UCOL_OFF, status);
    }
    return slot.get();
}

icu::DateFormat::EStyle styleOf(const QString& s) {
    if (s == QLatin1String("full"))
        return icu::DateFormat::kFull;
    if (s == QLatin1String("long"))
        return icu::DateFormat::kLong;
    if (s == QLatin1String("short"))
        return icu::DateFormat::kShort;
    if (s == QLatin1String("medium"))
        return icu::DateFormat::kMedium;
    // Unrecognised or missing values give kNone, which leaves that half of the date-time out.
    return icu::DateFormat::kNone;
}

// Builds an ICU skeleton from field options ("2-digit" day → "dd", long month → "MMMM", ...).
icu::UnicodeString skeletonOf(const QVariantMap& o) {
    QString sk;
    // A missing or unrecognised value adds nothing for that field; "short" and "long" differ only
    // for the month, and the hour uses ICU's "j", the locale's preferred hour cycle.
    const auto field = [&](const char* name, const char* numeric, const char* twoDigit, const char* shortName,
                           const char* longName) {
        const QString v = o.value(QLatin1String(name)).toString();
        if (v == QLatin1String("numeric"))
            sk += QLatin1String(numeric);
        else if (v == QLatin1String("2-digit"))
            sk += QLatin1String(twoDigit);
        else if (v == QLatin1String("short"))
            sk += QLatin1String(shortName);
        else if (v == QLatin1String("long"))
            sk += QLatin1String(longName);
    };
    // Fields are appended in a fixed order. Example: formatDate's defaults give "yMMMMdd", which
    // the pattern generator then orders for the locale.
    field("year", "y", "yy", "y", "y");
    field("month", "M", "MM", "MMM", "MMMM");
    field("day", "d", "dd", "d", "d");
    field("hour", "j", "jj", "j", "j");
    field("minute", "m", "mm", "m", "m");
    field("second", "s", "ss", "s", "s");
    return toIcu(sk);
}

icu::DateFormat* dateFormat(Locale l, const QVariantMap& options) {
    static Cache<icu::DateFormat> cache;
    auto& slot = cache[cacheKey(l, options)];
    if (!slot) {
        const auto dateStyle = styleOf(options.value(QStringLiteral("dateStyle")).toString());
        const auto timeStyle = styleOf(options.value(QStringLiteral("timeStyle")).toString());
        // A date or time style takes precedence, and the field options are then ignored.
        if (dateStyle != icu::DateFormat::kNone || timeStyle != icu::DateFormat::kNone) {
            slot.reset(icu::DateFormat::createDateTimeInstance(dateStyle, timeStyle, icuLocale(l)));
        } else {
            UErrorCode status = U_ZERO_ERROR;
            std::unique_ptr<icu::DateTimePatternGenerator> gen(
                icu::DateTimePatternGenerator::createInstance(icuLocale(l), status));
            // Returns without caching anything, so the next call tries to build the formatter
            // again.
            if (U_FAILURE(status))
                return nullptr;
            const auto pattern = gen->getBestPattern(skeletonOf(options), status);
            slot = std::make_unique<icu::SimpleDateFormat>(pattern, icuLocale(l), status);
            if (U_FAILURE(status))
                slot.reset();
        }
    }
    return slot.get();
}

QString formatWith(const QString& value, const QVariantMap& options, Locale l) {
    // Unparsable input comes back unchanged instead of as an empty string.
    const QDateTime dt = parseInstant(value);
    if (!dt.isValid())
        return value;
    icu::DateFormat* fmt = dateFormat(l, options);
    if (!fmt)
        return value;
    icu::UnicodeString out;
    fmt->format(static_cast<UDate>(dt.toMSecsSinceEpoch()), out);
    return fromIcu(out);
}

// Rounds halves upward: 2.5 becomes 3 and -1.5 becomes -1.
double roundHalfUp(double x) { return std::floor(x + 0.5); }

} // namespace

QDateTime parseInstant(const QString& value) {
    // Tries the millisecond form first, then plain ISO dates.
    QDateTime dt = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(value, Qt::ISODate);
    return dt;
}

int compareText(const QString& a, const QString& b, std::optional<Locale> locale, const QVariantMap& options) {
    icu::Collator* c = collator(pick(locale), options);
    // Without a collator the comparison is a plain case-insensitive one that ignores locale and
    // options.
    if (!c)
        return QString::compare(a, b, Qt::CaseInsensitive);
    UErrorCode status = U_ZERO_ERROR;
    const auto r = c->compare(toIcu(a), toIcu(b), status);
    // Normalises ICU's result to -1, 0 or 1.
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

QString lowerText(const QString& text, std::optional<Locale> locale) {
    icu::UnicodeString s = toIcu(text);
    s.toLower(icuLocale(pick(locale)));
    return fromIcu(s);
}

QString formatDate(const QString& value, const QVariantMap& options, std::optional<Locale> locale) {
    static const QVariantMap defaults{{QStringLiteral("day"), QStringLiteral("2-digit")},
                                      {QStringLiteral("month"), QStringLiteral("long")},
                                      {QStringLiteral("year"), QStringLiteral("numeric")}};
    // Non-empty options replace the defaults entirely rather than merging with them.
    return formatWith(value, options.isEmpty() ? defaults : options, pick(locale));
}

QString formatTime(const QString& value, const QVariantMap& options, std::optional<Locale> locale) {
    static const QVariantMap defaults{{QStringLiteral("hour"), QStringLiteral("2-digit")},
                                      {QStringLiteral("minute"), QStringLiteral("2-digit")}};
    return formatWith(value, options.isEmpty() ? defaults : options, pick(locale));
}

QString formatDateTime(const QString& value, const QVariantMap& options, std::optional<Locale> locale) {
    static const QVariantMap defaults{{QStringLiteral("dateStyle"), QStringLiteral("medium")},
                                      {QStringLiteral("timeStyle"), QStringLiteral("short")}};
    return formatWith(value, options.isEmpty() ? defaults : options, pick(locale));
}

QString formatNumber(double value, std::optional<Locale> locale) {
    static Cache<icu::NumberFormat> cache;
    const Locale l = pick(locale);
    // Empty options reduce the key to the locale alone, "en" or "tr".
    auto& slot = cache[cacheKey(l, {})];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(icu::NumberFormat::createInstance(icuLocale(l), status));
        if (U_FAILURE(status))
            slot.reset();
    }
    // Without a formatter the number is written in Qt's unlocalised form.
    if (!slot)
        return QString::number(value);
    icu::UnicodeString out;
    slot->format(value, out);
    return fromIcu(out);
}

QString formatRelativeTime(const QString& value, std::optional<Locale> locale, const QDateTime& now) {
    const Locale l = pick(locale);
    const QDateTime dt = parseInstant(value);
    // An unparsable timestamp is shown as "just now" rather than echoed back.
    if (!dt.isValid())
        return translateIn(l, QStringLiteral("notifications.time.justNow"));
    // Positive for instants in the future and negative for the past, so the sign picks between
    // "ago" and "in".
    const double diffMs = double(now.msecsTo(dt));
    // m is 0 for differences from -30 s up to but not including +30 s, and these read as "just
    // now". Example: 150 minutes ago gives m = -150 and h = -2, so the output is two hours ago.
    const double m = roundHalfUp(diffMs / 60000.0);
    if (std::abs(m) < 1)
        return translateIn(l, QStringLiteral("notifications.time.justNow"));

    double amount = 0;
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_MINUTE;
    if (std::abs(m) < 60) {
        amount = m;
    } else {
        const double h = roundHalfUp(m / 60);
        if (std::abs(h) < 24) {
            amount = h;
            unit = UDAT_REL_UNIT_HOUR;
        } else {
            const double days = roundHalfUp(h / 24);
            // At a week or more away, in either direction, a short day-and-month date is shown
            // instead of a relative phrase.
            if (std::abs(days) >= 7)
                return formatDate(value, {{QStringLiteral("day"), QStringLiteral("2-digit")},
                                          {QStringLiteral("month"), QStringLiteral("short")}},
                                  l);
            amount = days;
            unit = UDAT_REL_UNIT_DAY;
        }
    }

    // Cached per locale alone; a failed construction is not cached and returns the raw value.
    static std::unordered_map<int, std::unique_ptr<icu::RelativeDateTimeFormatter>> cache;
    auto& slot = cache[int(l)];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot = std::make_unique<icu::RelativeDateTimeFormatter>(icuLocale(l), status);
        if (U_FAILURE(status)) {
            slot.reset();
            return value;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out;
    slot->format(amount, unit, out, status); // "auto" numeric style: yesterday, tomorrow, ...
    return U_FAILURE(status) ? value : fromIcu(out);
}

} // namespace parlora
