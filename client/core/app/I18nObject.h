/*
 * Wraps one Locale value for QML. The lang and tag properties and every invokable helper read the
 * same locale_, which only the constructor sets. That is why the properties are CONSTANT, and why
 * showing another locale means replacing the object.
 */
#pragma once

#include "i18n/Locale.h"

#include <QObject>
#include <QVariantMap>

namespace parlora {

// Translation and formatting for the views, in the locale the views observe.
class I18nObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString lang READ lang CONSTANT)
    Q_PROPERTY(QString tag READ tag CONSTANT)

public:
    explicit I18nObject(Locale locale, QObject* parent = nullptr) : QObject(parent), locale_(locale) {}

    Locale locale() const { return locale_; }
    QString lang() const { return localeCode(locale_); }
    QString tag() const { return localeTag(locale_); }

    // params defaults to an empty map, so QML may call t(key) with one argument.
    Q_INVOKABLE QString t(const QString& key, const QVariantMap& params = {}) const;
    Q_INVOKABLE QString relativeTime(const QString& value) const;
    Q_INVOKABLE QString date(const QString& value) const;
    Q_INVOKABLE QString time(const QString& value) const;
    Q_INVOKABLE QString dateTime(const QString& value) const;
    Q_INVOKABLE QString number(double value) const;
    Q_INVOKABLE QString lower(const QString& text) const;

private:
    // Never reassigned after construction.
    Locale locale_;
};

} // namespace parlora
