/*
 * Declares SettingsStore, the QObject that exposes Settings to the views through properties
 * sharing one changed signal and through invocable setters. All reads come from the private state_
 * and reducedMotion_. All writes to state_ go through the private replace. The constructor runs
 * load, and replace calls save.
 */
#pragma once

#include "settings/Settings.h"

#include <QObject>
#include <QVariantMap>

namespace parlora {

class KeyValueStorage;

// The user's device-local preferences. Loaded once at start, written back after every
// change of a stored field. Not reset at sign-out.
class SettingsStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString theme READ theme WRITE setTheme NOTIFY changed)
    Q_PROPERTY(QString performanceMode READ performanceMode WRITE setPerformanceMode NOTIFY changed)
    Q_PROPERTY(QString appliedPerformanceMode READ appliedPerformanceMode NOTIFY changed)
    Q_PROPERTY(QString localePreference READ localePreference WRITE setLocalePreference NOTIFY changed)
    Q_PROPERTY(int inputGain READ inputGain WRITE setInputGain NOTIFY changed)
    Q_PROPERTY(int outputVolume READ outputVolume WRITE setOutputVolume NOTIFY changed)
    Q_PROPERTY(int roomSoundEffectsVolume READ roomSoundEffectsVolume NOTIFY changed)
    Q_PROPERTY(QString voiceActivationMode READ voiceActivationMode WRITE setVoiceActivationMode NOTIFY changed)
    Q_PROPERTY(QString pushToTalkShortcut READ pushToTalkShortcut WRITE setPushToTalkShortcut NOTIFY changed)
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY changed)

public:
    // The key of the single entry, which holds a JSON object with state and version.
    static constexpr auto kStorageKey = "parlora-settings";
    // On load, an entry stored under a different numeric version is migrated and rewritten.
    static constexpr int kVersion = 1;

    // Reads storage immediately. storage may be null, in which case the defaults are used and
    // nothing is saved.
    explicit SettingsStore(KeyValueStorage* storage, QObject* parent = nullptr);

    // The whole current value, including fields with no property of their own, such as device ids
    // and the per-member maps.
    const Settings& state() const { return state_; }

    QString theme() const { return state_.theme; }
    QString performanceMode() const { return state_.performanceMode; }
    // The mode the views apply: `tam` becomes `dengeli` while the system asks for reduced motion.
    QString appliedPerformanceMode() const;
    QString localePreference() const { return state_.localePreference; }
    int inputGain() const { return state_.inputGain; }
    int outputVolume() const { return state_.outputVolume; }
    // Exposed without WRITE; changes go through setRoomSoundEffectsVolume, which takes a double
    // and clamps it to 0..100.
    int roomSoundEffectsVolume() const { return state_.roomSoundEffectsVolume; }
    QString voiceActivationMode() const { return state_.voiceActivationMode; }
    QString pushToTalkShortcut() const { return state_.pushToTalkShortcut; }
    // Not part of Settings, so it is never saved and replace never compares it.
    bool reducedMotion() const { return reducedMotion_; }

    // An unknown theme name is logged and ignored.
    Q_INVOKABLE void setTheme(const QString& theme);
    Q_INVOKABLE void setPerformanceMode(const QString& mode);
    Q_INVOKABLE void setLocalePreference(const QString& preference);
    Q_INVOKABLE void setMicDeviceId(const QString& id);
    Q_INVOKABLE void setOutputDeviceId(const QString& id);
    Q_INVOKABLE void setNoiseSuppressionEnabled(bool on);
    Q_INVOKABLE void setEchoCancellationEnabled(bool on);
    Q_INVOKABLE void setAutoGainControlEnabled(bool on);
    // Stored as given. No range is applied here, and on load stored numbers are only rounded.
    Q_INVOKABLE void setInputGain(int value);
    Q_INVOKABLE void setOutputVolume(int value);
    Q_INVOKABLE void setRoomSoundEffectsVolume(double value);
    Q_INVOKABLE void setMemberLocallyMuted(const QString& serverId, const QString& userId, bool muted);
    // Clamped to 0..200. A value of 100 or a non-finite value clears the member's entry.
    Q_INVOKABLE void setMemberVolume(const QString& serverId, const QString& userId, double volume);
    Q_INVOKABLE void setVoiceActivationMode(const QString& mode);
    Q_INVOKABLE void setPushToTalkShortcut(const QString& shortcut);
    // Runtime status only; it is never written to storage.
    Q_INVOKABLE void setPushToTalkRegistrationState(const QString& status, const QString& error = QString());

    // The platform's reduced-motion preference (false where the platform has none).
    void setReducedMotion(bool on);

    // Returns 100 when no volume is stored for the pair.
    Q_INVOKABLE int memberVolume(const QString& serverId, const QString& userId) const;
    Q_INVOKABLE bool isMemberLocallyMuted(const QString& serverId, const QString& userId) const;

Q_SIGNALS:
    // One signal for every property, so any change makes every property re-read.
    void changed();

private:
    void load();
    // persist false skips the write. It is used when loading an entry that is already current and
    // for the registration status.
    void replace(Settings next, bool persist = true);
    void save();

    // May be null; load and save then do nothing.
    KeyValueStorage* storage_;
    Settings state_;
    bool reducedMotion_ = false;
};

} // namespace parlora
