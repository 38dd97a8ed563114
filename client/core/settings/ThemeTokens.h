#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace parlora {

class SettingsStore;

// Colour tokens of one theme, by token name ("bg-base", "accent", ...), as "#rrggbb" or
// "#rrggbbaa" texts exactly as designed. Unknown themes give amber's.
QVariantMap themeColorTokens(const QString& theme);
const QStringList& colorTokenNames();

// Shared visual tokens (spacing, radii, type, durations, easings, shadows, blur) for a
// theme under an applied performance mode.
QVariantMap visualTokens(const QString& theme, const QString& appliedPerformanceMode);

// "#rrggbbaa" (design notation) to "#aarrggbb" (Qt notation); other texts pass through.
QString toQtColor(const QString& designHex);

// What the views bind to: colours (Qt notation, by role and by token), visual tokens.
class ThemeObject : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QVariantMap c READ colors NOTIFY changed)
    Q_PROPERTY(QVariantMap v READ tokens NOTIFY changed)
    Q_PROPERTY(bool light READ light NOTIFY changed)

public:
    explicit ThemeObject(SettingsStore* settings, QObject* parent = nullptr);

    QString name() const { return name_; }
    QVariantMap colors() const { return colors_; }
    QVariantMap tokens() const { return tokens_; }
    bool light() const { return name_ == QLatin1String("gunisigi"); }

Q_SIGNALS:
    void changed();

private:
    void refresh();

    SettingsStore* settings_;
    QString name_;
    QString mode_;
    QVariantMap colors_;
    QVariantMap tokens_;
};

} // namespace parlora
