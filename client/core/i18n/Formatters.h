#pragma once

#include "i18n/Locale.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace parlora {

// Collation with base sensitivity (case and accents ignored) and numeric ordering of digit
// runs; options {"sensitivity": "base"|"accent"|"case"|"variant", "numeric": bool} override.
int compareText(const QString& a, const QString& b, std::optional<Locale> locale = {}, const QVariantMap& options = {});
QString lowerText(const QString& text, std::optional<Locale> locale = {});

// Options use the names of the usual date-format options: day, month, year, hour, minute,
// second ("numeric", "2-digit", "long", "short"), or dateStyle/timeStyle ("full", "long",
// "medium", "short"). A value that is not a valid instant is returned as its own text.
QString formatDate(const QString& value, const QVariantMap& options = {}, std::optional<Locale> locale = {});
QString formatTime(const QString& value, const QVariantMap& options = {}, std::optional<Locale> locale = {});
QString formatDateTime(const QString& value, const QVariantMap& options = {}, std::optional<Locale> locale = {});
QString formatNumber(double value, std::optional<Locale> locale = {});

// "Just now", "5 minutes ago", "yesterday", ... or a short date beyond a week.
QString formatRelativeTime(const QString& value, std::optional<Locale> locale = {},
                           const QDateTime& now = QDateTime::currentDateTimeUtc());

// Parses an ISO-8601 instant; invalid when the text is not one.
QDateTime parseInstant(const QString& value);

} // namespace parlora
