#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace parlora {

// Device-local preferences. Plain value; SettingsStore replaces it on every change.
struct Settings {
    QString theme = QStringLiteral("amber");
    QString performanceMode = QStringLiteral("tam");
    QString localePreference = QStringLiteral("system");
    QString micDeviceId;    // null = system default input
    QString outputDeviceId; // null = system default output
    bool noiseSuppressionEnabled = true;
    bool echoCancellationEnabled = true;
    bool autoGainControlEnabled = true;
    int inputGain = 100;
    int outputVolume = 100;
    int roomSoundEffectsVolume = 50;
    QMap<QString, QStringList> localMutedUsersByServer;
    QMap<QString, QMap<QString, int>> memberVolumesByServer;
    QString voiceActivationMode = QStringLiteral("open-mic");
    QString pushToTalkShortcut = QStringLiteral("Alt+Shift+V");
    // Not stored.
    QString pushToTalkRegistrationStatus = QStringLiteral("idle");
    QString pushToTalkRegistrationError;

    // The stored fields as JSON (the `state` of the stored entry).
    QJsonObject toStoredJson() const;
    // Overlays the known stored fields of `state` onto this value; fields with a wrong
    // type or an unknown enumeration value keep their current value.
    void mergeStored(const QJsonObject& state);

    bool operator==(const Settings&) const = default;
};

inline const QStringList& themeNames() {
    static const QStringList names{QStringLiteral("amber"), QStringLiteral("mercan"), QStringLiteral("zumrut"),
                                   QStringLiteral("gece"),  QStringLiteral("mor"),    QStringLiteral("gunisigi")};
    return names;
}

inline const QStringList& performanceModeNames() {
    static const QStringList names{QStringLiteral("tam"), QStringLiteral("dengeli"), QStringLiteral("performans")};
    return names;
}

} // namespace parlora
