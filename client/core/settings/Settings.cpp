/*
 * Converts Settings to and from the JSON object kept as the stored entry's state. toStoredJson
 * writes each stored field, writing nested maps as JSON objects and null device ids as JSON null.
 * mergeStored reads the same keys back through small helpers that overwrite a field only when the
 * stored value has the expected JSON type. The per-server maps are normalised on read, so empty
 * lists, duplicate user ids and default volumes of 100 are not kept, matching what SettingsStore's
 * setters keep. The lcSettings logging category defined here is also used by SettingsStore.cpp.
 */
#include "settings/Settings.h"

#include <QJsonArray>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSettings, "parlora.settings")

namespace parlora {
namespace {

// A null QString becomes JSON null, which takeNullableText turns back into a null string. An empty
// but non-null id is written as an empty string instead.
QJsonValue nullable(const QString& s) { return s.isNull() ? QJsonValue() : QJsonValue(s); }

// There are three outcomes. A missing key keeps out silently. A string from allowed replaces it.
// Anything else, whether a wrong type or an unknown name, keeps the current value and logs a
// warning.
void takeChoice(const QJsonObject& o, const char* key, const QStringList& allowed, QString& out) {
    const auto v = o.value(QLatin1String(key));
    if (v.isUndefined())
        return;
    if (v.isString() && allowed.contains(v.toString()))
        out = v.toString();
    else
        qCWarning(lcSettings) << "[settings] ignoring stored" << key << v;
}

// A missing key gives an undefined value, not null, so out is kept. Only an explicit JSON null
// resets it to a null string, the system-default marker.
void takeNullableText(const QJsonObject& o, const char* key, QString& out) {
    const auto v = o.value(QLatin1String(key));
    if (v.isNull())
        out = QString();
    else if (v.isString())
        out = v.toString();
}

void takeText(const QJsonObject& o, const char* key, QString& out) {
    const auto v = o.value(QLatin1String(key));
    if (v.isString())
        out = v.toString();
}

void takeBool(const QJsonObject& o, const char* key, bool& out) {
    const auto v = o.value(QLatin1String(key));
    if (v.isBool())
        out = v.toBool();
}

// JSON numbers arrive as doubles and are rounded, e.g. 87.5 becomes 88. No range is enforced here.
void takeInt(const QJsonObject& o, const char* key, int& out) {
    const auto v = o.value(QLatin1String(key));
    if (v.isDouble())
        out = qRound(v.toDouble());
}

} // namespace

QJsonObject Settings::toStoredJson() const {
    // Each server's user list becomes a JSON array keyed by server id.
    QJsonObject muted;
    for (auto it = localMutedUsersByServer.cbegin(); it != localMutedUsersByServer.cend(); ++it)
        muted.insert(it.key(), QJsonArray::fromStringList(it.value()));
    QJsonObject volumes;
    for (auto it = memberVolumesByServer.cbegin(); it != memberVolumesByServer.cend(); ++it) {
        QJsonObject perUser;
        for (auto u = it.value().cbegin(); u != it.value().cend(); ++u)
            perUser.insert(u.key(), u.value());
        volumes.insert(it.key(), perUser);
    }
    return QJsonObject{
        {QStringLiteral("theme"), theme},
        {QStringLiteral("performanceMode"), performanceMode},
        {QStringLiteral("localePreference"), localePreference},
        {QStringLiteral("micDeviceId"), nullable(micDeviceId)},
        {QStringLiteral("outputDeviceId"), nullable(outputDeviceId)},
        {QStringLiteral("noiseSuppressionEnabled"), noiseSuppressionEnabled},
        {QStringLiteral("echoCancellationEnabled"), echoCancellationEnabled},
        {QStringLiteral("autoGainControlEnabled"), autoGainControlEnabled},
        {QStringLiteral("inputGain"), inputGain},
        {QStringLiteral("outputVolume"), outputVolume},
        {QStringLiteral("roomSoundEffectsVolume"), roomSoundEffectsVolume},
        {QStringLiteral("localMutedUsersByServer"), muted},
        {QStringLiteral("memberVolumesByServer"), volumes},
        {QStringLiteral("voiceActivationMode"), voiceActivationMode},
        {QStringLiteral("pushToTalkShortcut"), pushToTalkShortcut},
    };
}

void Settings::mergeStored(const QJsonObject& o) {
    takeChoice(o, "theme", themeNames(), theme);
    takeChoice(o, "performanceMode", performanceModeNames(), performanceMode);
    takeChoice(o, "localePreference", {QStringLiteral("system"), QStringLiteral("en"), QStringLiteral("tr")},
               localePreference);
    takeNullableText(o, "micDeviceId", micDeviceId);
    takeNullableText(o, "outputDeviceId", outputDeviceId);
    takeBool(o, "noiseSuppressionEnabled", noiseSuppressionEnabled);
    takeBool(o, "echoCancellationEnabled", echoCancellationEnabled);
    takeBool(o, "autoGainControlEnabled", autoGainControlEnabled);
    takeInt(o, "inputGain", inputGain);
    takeInt(o, "outputVolume", outputVolume);
    takeInt(o, "roomSoundEffectsVolume", roomSoundEffectsVolume);
    takeChoice(o, "voiceActivationMode", {QStringLiteral("open-mic"), QStringLiteral("push-to-talk")},
               voiceActivationMode);
    takeText(o, "pushToTalkShortcut", pushToTalkShortcut);

    // The map is replaced as a whole only when the stored value is an object; otherwise the
    // current map is kept. Non-string entries and duplicate ids are dropped, and servers left with
    // no users are omitted, e.g. ["a", 3, "a"] becomes ["a"].
    if (const auto v = o.value(QStringLiteral("localMutedUsersByServer")); v.isObject()) {
        localMutedUsersByServer.clear();
        const auto obj = v.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            QStringList users;
            for (const auto& u : it.value().toArray())
                if (u.isString() && !users.contains(u.toString()))
                    users << u.toString();
            if (!users.isEmpty())
                localMutedUsersByServer.insert(it.key(), users);
        }
    }
    if (const auto v = o.value(QStringLiteral("memberVolumesByServer")); v.isObject()) {
        memberVolumesByServer.clear();
        const auto obj = v.toObject();
        for (auto it = obj.begin(); it != obj.end(); ++it) {
            // Volumes are rounded and clamped to 0..200, and the default 100 is not kept, e.g.
            // 250.4 gives 200, and 99.6 rounds to 100 and is dropped. Non-number values are
            // skipped, and so are servers with no remaining entries.
            QMap<QString, int> perUser;
            const auto users = it.value().toObject();
            for (auto u = users.begin(); u != users.end(); ++u)
                if (u.value().isDouble()) {
                    const int vol = qBound(0, qRound(u.value().toDouble()), 200);
                    if (vol != 100)
                        perUser.insert(u.key(), vol);
                }
            if (!perUser.isEmpty())
                memberVolumesByServer.insert(it.key(), perUser);
        }
    }
}

} // namespace parlora
