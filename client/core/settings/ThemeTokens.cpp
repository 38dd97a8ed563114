/*
 * Builds theme colour tokens and visual tokens for the views from static tables. Each colour row
 * holds one value per theme, indexed by the theme's position in themeNames. ThemeObject converts
 * these colours to Qt's notation and adds role aliases. visualTokens derives radii, durations,
 * shadows and blur from the theme and the applied performance mode. ThemeObject listens to
 * SettingsStore::changed and rebuilds its maps only when the theme or the applied mode actually
 * changed.
 */
#include "settings/ThemeTokens.h"

#include "settings/SettingsStore.h"

#include <QVariantList>
#include <array>

namespace parlora {
namespace {

// One token name with its value for each theme.
struct TokenRow {
    const char* name;
    // The column order must match themeNames(), because themeIndex looks columns up by their index
    // in that list.
    std::array<const char*, 6> values; // amber, mercan, zumrut, gece, mor, gunisigi
};

// clang-format off
constexpr TokenRow kColors[] = {
    {"bg-base",        {"#1b1d21", "#1c1a1d", "#171b1a", "#10141a", "#1a1622", "#f4f2ee"}},
    {"bg-rail",        {"#141619", "#151315", "#111413", "#0c1018", "#120f18", "#e3e1dc"}},
    {"bg-side",        {"#202328", "#221f23", "#1c2120", "#181c22", "#1b1725", "#efede8"}},
    {"bg-panel",       {"#26292e", "#282429", "#212726", "#1c2026", "#201c2c", "#f8f7f4"}},
    {"bg-input",       {"#31353b", "#332e34", "#2b3230", "#262a31", "#2b2439", "#fff"}},
    {"bg-hover",       {"#282c33", "#2b272c", "#232927", "#1e2632", "#241e31", "#e6e3dd"}},
    {"bg-active",      {"#2e3239", "#3a3239", "#243330", "#394968", "#2c2440", "#dcd8d0"}},
    {"bg-overlay",     {"#08090b9e", "#0a080aa3", "#070a099e", "#04070c9e", "#09070d9e", "#1c1a1761"}},
    {"fg-primary",     {"#eceff4", "#f2ecef", "#e8f1ed", "#dfe2eb", "#efe9f7", "#1c1a17"}},
    {"fg-secondary",   {"#c3c9d4", "#cdc3ca", "#bdc9c4", "#b6c7eb", "#c9bfd9", "#4a463f"}},
    {"fg-muted",       {"#868e9c", "#8d818a", "#7f8f88", "#9aa3b7", "#867a99", "#7d7669"}},
    {"fg-on-accent",   {"#1b1d21", "#fff", "#0f1413", "#0c1018", "#17111f", "#fff"}},
    {"accent",         {"#f0b429", "#ff6b4a", "#2ee6a0", "#4b8eff", "#b57bff", "#c2410c"}},
    {"accent-soft",    {"#f6cf72", "#ff9b83", "#7cefc4", "#adc6ff", "#d3b1ff", "#9a3412"}},
    {"accent-hover",   {"#ffc84a", "#ff8163", "#4df0b2", "#6ba2ff", "#c495ff", "#a83a0b"}},
    {"accent-subtle",  {"#f0b42929", "#ff6b4a2e", "#2ee6a029", "#4b8eff29", "#b57bff2e", "#c2410c1f"}},
    {"status-online",  {"#4ade80", "#4ade80", "#2ee6a0", "#4ade80", "#4ade80", "#15803d"}},
    {"status-idle",    {"#f0b429", "#ffc94a", "#ffd166", "#f0b429", "#ffc94a", "#b45309"}},
    {"status-dnd",     {"#f4685c", "#ff5470", "#ff6b6b", "#ffb4ab", "#ff6b8a", "#b91c1c"}},
    {"status-offline", {"#5b6270", "#5f5560", "#4d5a55", "#414c5e", "#4b4359", "#a8a49b"}},
    {"danger",         {"#ff9a8f", "#ff8095", "#ff9b9b", "#ffb4ab", "#ff8fb0", "#b91c1c"}},
    {"danger-fg",      {"#2a1210", "#2c1015", "#26100f", "#2a100c", "#2a0f1a", "#fff"}},
    {"warning",        {"#f0b429", "#ffc94a", "#ffd166", "#f0b429", "#ffc94a", "#b45309"}},
    {"success",        {"#4ade80", "#4ade80", "#2ee6a0", "#4ade80", "#4ade80", "#15803d"}},
    {"info",           {"#5ec2ff", "#7cc4ff", "#7cc4ff", "#adc6ff", "#8fb8ff", "#0369a1"}},
    {"border-subtle",  {"#c7cdda24", "#e2d9df24", "#c7dad224", "#c1c6d724", "#d6cbe724", "#1c1a1724"}},
    {"border-faint",   {"#c7cdda12", "#e2d9df12", "#c7dad212", "#c1c6d714", "#d6cbe712", "#1c1a1712"}},
    {"border-strong",  {"#c7cdda47", "#e2d9df47", "#c7dad247", "#c1c6d747", "#d6cbe747", "#1c1a1742"}},
};
// clang-format on

// Role names the views use, mapped onto tokens.
constexpr std::pair<const char*, const char*> kRoles[] = {
    {"surface", "bg-base"},       {"surfaceLow", "bg-rail"},    {"panel", "bg-side"},
    {"high", "bg-panel"},         {"highest", "bg-input"},      {"bright", "bg-hover"},
    {"text", "fg-primary"},       {"muted", "fg-muted"},        {"strongMuted", "fg-secondary"},
    {"primary", "accent-soft"},   {"strongPrimary", "accent"},  {"focus", "accent"},
};

// An unknown theme name falls back to column 0, the first name in themeNames.
int themeIndex(const QString& theme) {
    const int i = themeNames().indexOf(theme);
    return i < 0 ? 0 : i;
}

// One shadow layer, as a map of y offset, blur radius and colour.
QVariantMap shadow(int y, int blur, const QString& color) {
    return {{QStringLiteral("y"), y}, {QStringLiteral("blur"), blur}, {QStringLiteral("color"), color}};
}

} // namespace

// Token names in table order, built once on the first call.
const QStringList& colorTokenNames() {
    static const QStringList names = [] {
        QStringList out;
        for (const auto& row : kColors)
            out << QLatin1String(row.name);
        return out;
    }();
    return names;
}

// An eight-digit hex value with alpha last is reordered to Qt's alpha-first form, e.g. #11223344
// becomes #44112233. Short forms such as #fff and six-digit values pass through unchanged.
QString toQtColor(const QString& hex) {
    if (hex.size() == 9 && hex.startsWith(QLatin1Char('#')))
        return QLatin1Char('#') + hex.mid(7, 2) + hex.mid(1, 6);
    return hex;
}

// Values keep the table's hex form; ThemeObject converts them.
QVariantMap themeColorTokens(const QString& theme) {
    const int idx = themeIndex(theme);
    QVariantMap out;
    for (const auto& row : kColors)
        out.insert(QLatin1String(row.name), QLatin1String(row.values[static_cast<size_t>(idx)]));
    return out;
}

QVariantMap visualTokens(const QString& theme, const QString& mode) {
    // flat covers dengeli and performans, and still covers performans only. Any other mode, such
    // as tam, gets neither.
    const bool flat = mode == QLatin1String("dengeli") || mode == QLatin1String("performans");
    const bool still = mode == QLatin1String("performans");
    // mercan scales every radius, e.g. 8 becomes 9.2 and 24 becomes 27.6.
    const double radiusScale = theme == QLatin1String("mercan") ? 1.15 : 1.0;

    QVariantList radii;
    for (int r : {4, 8, 12, 16, 24})
        radii << r * radiusScale;
    QVariantList durations;
    // Under performans all four durations become 0.
    for (int d : {80, 140, 220, 320})
        durations << (still ? 0 : d);

    QVariantList shadows;
    // There are always three layers. gunisigi has its own set unless flat, flat modes share one
    // set across all themes, and every other case uses the default set.
    if (theme == QLatin1String("gunisigi") && !flat) {
        shadows << shadow(1, 3, QStringLiteral("#1a1c1a17")) << shadow(8, 20, QStringLiteral("#1f1c1a17"))
                << shadow(20, 44, QStringLiteral("#291c1a17"));
    } else if (flat) {
        shadows << shadow(1, 3, QStringLiteral("#4d000000")) << shadow(4, 10, QStringLiteral("#52000000"))
                << shadow(8, 20, QStringLiteral("#61000000"));
    } else {
        shadows << shadow(2, 8, QStringLiteral("#38000000")) << shadow(12, 28, QStringLiteral("#4d000000"))
                << shadow(28, 64, QStringLiteral("#6b000000"));
    }

    // blur and decorativeAnimations follow flat, giving 0 and false under dengeli or performans.
    // The other scales are the same for every theme.
    return {
        {QStringLiteral("spacing"), QVariantList{4, 8, 12, 16, 20, 24, 32, 40, 48}},
        {QStringLiteral("radii"), radii},
        {QStringLiteral("radiusFull"), 999},
        {QStringLiteral("radiusScale"), radiusScale},
        {QStringLiteral("textSizes"), QVariantList{10, 11.5, 13, 14, 16, 20, 28, 36}},
        {QStringLiteral("lineHeights"), QVariantList{1.25, 1.5, 1.65}},
        {QStringLiteral("displayFont"), QStringLiteral("Manrope")},
        {QStringLiteral("bodyFont"), QStringLiteral("Inter")},
        {QStringLiteral("monoFont"), QStringLiteral("monospace")},
        {QStringLiteral("durations"), durations},
        {QStringLiteral("easeOut"), QVariantList{0.2, 0.7, 0.3, 1.0}},
        {QStringLiteral("easeInOut"), QVariantList{0.5, 0.0, 0.3, 1.0}},
        {QStringLiteral("easeSpring"), QVariantList{0.34, 1.4, 0.5, 1.0}},
        {QStringLiteral("shadows"), shadows},
        {QStringLiteral("blur"), flat ? 0 : 28},
        {QStringLiteral("decorativeAnimations"), !flat},
    };
}

// The first refresh fills colors_ and tokens_ before anything reads them, because the early-return
// check lets an empty colour map through.
ThemeObject::ThemeObject(SettingsStore* settings, QObject* parent) : QObject(parent), settings_(settings) {
    connect(settings_, &SettingsStore::changed, this, &ThemeObject::refresh);
    refresh();
}

void ThemeObject::refresh() {
    const QString theme = settings_->theme();
    const QString mode = settings_->appliedPerformanceMode();
    // Settings changes unrelated to the theme or the applied mode, such as a volume change, end
    // here without emitting. colors_ is empty only on the first call, which forces the initial
    // build.
    if (theme == name_ && mode == mode_ && !colors_.isEmpty())
        return;
    name_ = theme;
    mode_ = mode;
    QVariantMap colors;
    const auto tokens = themeColorTokens(theme);
    for (auto it = tokens.cbegin(); it != tokens.cend(); ++it)
        colors.insert(it.key(), toQtColor(it.value().toString()));
    // Roles are added after conversion, so each copies its token's converted value, e.g. surface
    // takes bg-base's value.
    for (const auto& [role, token] : kRoles)
        colors.insert(QLatin1String(role), colors.value(QLatin1String(token)));
    colors_ = colors;
    tokens_ = visualTokens(theme, mode);
    // The applied mode is added under performance, so views can read it along with the other
    // tokens.
    tokens_.insert(QStringLiteral("performance"), mode);
    Q_EMIT changed();
}

} // namespace parlora
