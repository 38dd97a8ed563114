/*
 * Owns the current Settings value and keeps it in key-value storage as one JSON entry holding
 * state and version. Construction loads the entry once. Every setter copies state_, changes one
 * field and hands the copy to replace, which stores it, saves it unless told not to, and emits
 * changed only when the value differs. Reduced motion lives outside state_, is never saved, and
 * only affects appliedPerformanceMode. Setters for theme and performance mode reject unknown
 * names, the setters taking doubles clamp them, and the others store what they are given.
 */
#include "settings/SettingsStore.h"

#include "storage/KeyValueStorage.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcSettings)

namespace parlora {

// load runs inside the constructor, before any receiver can connect, so a changed emitted there
// reaches no one. Readers see the loaded value through the getters.
SettingsStore::SettingsStore(KeyValueStorage* storage, QObject* parent) : QObject(parent), storage_(storage) {
    load();
}

void SettingsStore::load() {
    if (!storage_)
        return;
    // A null string means there is no entry: the defaults stay and nothing is written back.
    const QString raw = storage_->getItem(QLatin1String(kStorageKey));
    if (raw.isNull())
        return;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(raw.toUtf8(), &err);
    // An unparseable or non-object entry also leaves the defaults in place, and the stored text is
    // not overwritten.
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcSettings) << "[settings] stored settings unreadable, using defaults";
        return;
    }
    const auto entry = doc.object();
    // A missing or non-object state gives an empty object, so mergeStored keeps every default.
    const auto state = entry.value(QStringLiteral("state")).toObject();
    const auto version = entry.value(QStringLiteral("version"));
    // Merging onto a fresh Settings rather than onto state_ means the stored fields are laid over
    // defaults only.
    Settings next;
    next.mergeStored(state);
    // A numeric version other than kVersion is migrated and saved at once under the current
    // version, e.g. version 0 forces automatic gain control on and is rewritten as version 1. A
    // matching or non-numeric version is taken as it is, with no write.
    if (version.isDouble() && version.toDouble() != kVersion) {
        if (version.toDouble() < 1)
            next.autoGainControlEnabled = true;
        replace(std::move(next));
        return;
    }
    replace(std::move(next), /*persist=*/false);
}

// The comparison also covers the non-stored push-to-talk registration fields, so changes to them
// emit too. With persist, the value is saved even when nothing differs.
void SettingsStore::replace(Settings next, bool persist) {
    const bool differs = !(next == state_);
    state_ = std::move(next);
    if (persist)
        save();
    if (differs)
        Q_EMIT changed();
}

// The write is attempted before available() is checked, so an unavailable storage only produces
// the warning. state_ stays in memory either way.
void SettingsStore::save() {
    if (!storage_)
        return;
    const QJsonObject entry{{QStringLiteral("state"), state_.toStoredJson()}, {QStringLiteral("version"), kVersion}};
    storage_->setItem(QLatin1String(kStorageKey),
                      QString::fromUtf8(QJsonDocument(entry).toJson(QJsonDocument::Compact)));
    if (!storage_->available())
        qCWarning(lcSettings) << "[settings] storage unavailable, settings kept in memory only";
}

// Only tam is mapped; dengeli and performans pass through unchanged.
QString SettingsStore::appliedPerformanceMode() const {
    if (state_.performanceMode == QLatin1String("tam") && reducedMotion_)
        return QStringLiteral("dengeli");
    return state_.performanceMode;
}

void SettingsStore::setTheme(const QString& theme) {
    if (!themeNames().contains(theme)) {
        qCWarning(lcSettings) << "[settings] unknown theme" << theme;
        return;
    }
    auto next = state_;
    next.theme = theme;
    replace(std::move(next));
}

void SettingsStore::setPerformanceMode(const QString& mode) {
    if (!performanceModeNames().contains(mode)) {
        qCWarning(lcSettings) << "[settings] unknown performance mode" << mode;
        return;
    }
    auto next = state_;
    next.performanceMode = mode;
    replace(std::move(next));
}

// Each generated setter stores the value without any check and saves it through replace.
#define PARLORA_SETTER(name, field, type)                                                                              \
    void SettingsStore::name(type value) {                                                                             \
        auto next = state_;                                                                                            \
        next.field = value;                                                                                            \
        replace(std::move(next));                                                                                      \
    }

PARLORA_SETTER(setLocalePreference, localePreference, const QString&)
PARLORA_SETTER(setMicDeviceId, micDeviceId, const QString&)
PARLORA_SETTER(setOutputDeviceId, outputDeviceId, const QString&)
PARLORA_SETTER(setNoiseSuppressionEnabled, noiseSuppressionEnabled, bool)
PARLORA_SETTER(setEchoCancellationEnabled, echoCancellationEnabled, bool)
PARLORA_SETTER(setAutoGainControlEnabled, autoGainControlEnabled, bool)
PARLORA_SETTER(setInputGain, inputGain, int)
PARLORA_SETTER(setOutputVolume, outputVolume, int)
PARLORA_SETTER(setVoiceActivationMode, voiceActivationMode, const QString&)
PARLORA_SETTER(setPushToTalkShortcut, pushToTalkShortcut, const QString&)
#undef PARLORA_SETTER

void SettingsStore::setRoomSoundEffectsVolume(double value) {
    auto next = state_;
    // Non-finite input falls back to 50. Other values are rounded and clamped, e.g. 73.6 becomes
    // 74 and 140 becomes 100.
    next.roomSoundEffectsVolume = std::isfinite(value) ? static_cast<int>(std::clamp(std::round(value), 0.0, 100.0)) : 50;
    replace(std::move(next));
}

// Muting appends the id only once, and unmuting removes every copy. A server whose list becomes
// empty is removed, so the map holds no empty lists, as mergeStored also ensures.
void SettingsStore::setMemberLocallyMuted(const QString& serverId, const QString& userId, bool muted) {
    auto next = state_;
    QStringList users = next.localMutedUsersByServer.value(serverId);
    if (muted && !users.contains(userId))
        users << userId;
    if (!muted)
        users.removeAll(userId);
    if (users.isEmpty())
        next.localMutedUsersByServer.remove(serverId);
    else
        next.localMutedUsersByServer.insert(serverId, users);
    replace(std::move(next));
}

void SettingsStore::setMemberVolume(const QString& serverId, const QString& userId, double volume) {
    // Non-finite input becomes 100, and 100 removes the entry, leaving memberVolume's default to
    // stand for it. Other values are rounded and clamped to 0..200.
    const int v = std::isfinite(volume) ? static_cast<int>(std::clamp(std::round(volume), 0.0, 200.0)) : 100;
    auto next = state_;
    auto perUser = next.memberVolumesByServer.value(serverId);
    if (v == 100)
        perUser.remove(userId);
    else
        perUser.insert(userId, v);
    if (perUser.isEmpty())
        next.memberVolumesByServer.remove(serverId);
    else
        next.memberVolumesByServer.insert(serverId, perUser);
    replace(std::move(next));
}

void SettingsStore::setPushToTalkRegistrationState(const QString& status, const QString& error) {
    auto next = state_;
    next.pushToTalkRegistrationStatus = status;
    next.pushToTalkRegistrationError = error;
    // Registration status is runtime only, so replace emits without saving.
    replace(std::move(next), /*persist=*/false);
}

// A repeated call with the same value emits nothing. A change emits changed even though state_ is
// untouched, so readers of appliedPerformanceMode refresh.
void SettingsStore::setReducedMotion(bool on) {
    if (reducedMotion_ == on)
        return;
    reducedMotion_ = on;
    Q_EMIT changed();
}

// A server or user without an entry reads as 100.
int SettingsStore::memberVolume(const QString& serverId, const QString& userId) const {
    return state_.memberVolumesByServer.value(serverId).value(userId, 100);
}

bool SettingsStore::isMemberLocallyMuted(const QString& serverId, const QString& userId) const {
    return state_.localMutedUsersByServer.value(serverId).contains(userId);
}

} // namespace parlora
