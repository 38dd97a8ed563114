#pragma once

// Tolerant readers and writers shared by every record: a missing key or a value of the wrong
// type reads as the field's default, never as an error.
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <limits>
#include <optional>

namespace parlora::json {

inline QString text(const QJsonObject& o, QLatin1String key, const QString& fallback = QString()) {
    const auto v = o.value(key);
    return v.isString() ? v.toString() : fallback;
}

// "string or null": absent, null or not a string → null QString.
inline QString nullableText(const QJsonObject& o, QLatin1String key) {
    const auto v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

inline bool flag(const QJsonObject& o, QLatin1String key, bool fallback = false) {
    const auto v = o.value(key);
    return v.isBool() ? v.toBool() : fallback;
}

inline double number(const QJsonObject& o, QLatin1String key, double fallback = 0) {
    const auto v = o.value(key);
    return v.isDouble() ? v.toDouble() : fallback;
}

inline std::optional<double> nullableNumber(const QJsonObject& o, QLatin1String key) {
    const auto v = o.value(key);
    return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

// Whole numbers: a fraction is cut off, a value beyond the range of I is clamped to it.
template <typename I = int>
std::optional<I> wholeNumber(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (d >= double(std::numeric_limits<I>::max()))
        return std::numeric_limits<I>::max();
    if (d <= double(std::numeric_limits<I>::min()))
        return std::numeric_limits<I>::min();
    return I(d);
}

template <typename I = int>
std::optional<I> nullableInteger(const QJsonObject& o, QLatin1String key) {
    return wholeNumber<I>(o.value(key));
}

template <typename I = int>
I integer(const QJsonObject& o, QLatin1String key, I fallback = 0) {
    return nullableInteger<I>(o, key).value_or(fallback);
}

// A text limited to a few known words; anything else reads as the first of them.
inline QString oneOf(const QJsonObject& o, QLatin1String key, std::initializer_list<QLatin1String> words) {
    const QString s = text(o, key);
    for (const auto& w : words)
        if (s == w)
            return s;
    return QString(*words.begin());
}

inline QStringList texts(const QJsonObject& o, QLatin1String key) {
    QStringList out;
    for (const auto& v : o.value(key).toArray())
        if (v.isString())
            out << v.toString();
    return out;
}

// A list of records; entries that are not objects are skipped.
template <typename T>
QList<T> list(const QJsonObject& o, QLatin1String key) {
    QList<T> out;
    for (const auto& v : o.value(key).toArray())
        if (v.isObject())
            out << T::fromJson(v.toObject());
    return out;
}

template <typename T>
std::optional<T> nullableRecord(const QJsonObject& o, QLatin1String key) {
    const auto v = o.value(key);
    return v.isObject() ? std::optional<T>(T::fromJson(v.toObject())) : std::nullopt;
}

inline QJsonValue orNull(const QString& s) { return s.isNull() ? QJsonValue() : QJsonValue(s); }
inline QJsonValue orNull(const std::optional<double>& d) { return d ? QJsonValue(*d) : QJsonValue(); }
inline QJsonValue orNull(const std::optional<int>& n) { return n ? QJsonValue(*n) : QJsonValue(); }

template <typename T>
QJsonValue orNull(const std::optional<T>& r) {
    return r ? QJsonValue(r->toJson()) : QJsonValue();
}

template <typename T>
QJsonArray array(const QList<T>& items) {
    QJsonArray out;
    for (const auto& item : items)
        out.append(item.toJson());
    return out;
}

// Presence values: anything but the four known words is offline.
inline QString presence(const QJsonObject& o, QLatin1String key = QLatin1String("status")) {
    const QString s = text(o, key);
    if (s == QLatin1String("online") || s == QLatin1String("idle") || s == QLatin1String("dnd"))
        return s;
    return QStringLiteral("offline");
}

} // namespace parlora::json
