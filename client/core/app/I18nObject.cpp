/*
 * Each method hands its argument, together with the stored locale, to a free translation or
 * formatting function, so every result follows the locale fixed when the object was built.
 */
#include "app/I18nObject.h"

#include "i18n/Formatters.h"
#include "i18n/Translate.h"

namespace parlora {

QString I18nObject::t(const QString& key, const QVariantMap& params) const { return translateIn(locale_, key, params); }
QString I18nObject::relativeTime(const QString& value) const { return formatRelativeTime(value, locale_); }
// The empty second argument leaves the formatter's own defaults in effect, as in time() and
// dateTime().
QString I18nObject::date(const QString& value) const { return formatDate(value, {}, locale_); }
QString I18nObject::time(const QString& value) const { return formatTime(value, {}, locale_); }
QString I18nObject::dateTime(const QString& value) const { return formatDateTime(value, {}, locale_); }
QString I18nObject::number(double value) const { return formatNumber(value, locale_); }
QString I18nObject::lower(const QString& text) const { return lowerText(text, locale_); }

} // namespace parlora
