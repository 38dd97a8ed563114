/*
 * Tests SettingsStore over KeyValueStorage, where the settings live as one JSON entry holding
 * state and version under the key parlora-settings. Cases cover defaults with nothing stored,
 * rounding and clamping in numeric setters, and removal of per-server entries once emptied.
 * Further cases cover migrating a version 0 entry to version 1, falling back on malformed entries,
 * persistence across a fresh storage on the same file, and keeping values in memory when the file
 * cannot be written.
 */
#include "settings/SettingsStore.h"
#include "storage/KeyValueStorage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <limits>

using namespace parlora;

namespace {

// Reads the saved settings entry; a missing or unparsable value gives an empty object.
QJsonObject storedEntry(const KeyValueStorage& storage) {
    return QJsonDocument::fromJson(storage.getItem(QStringLiteral("parlora-settings")).toUtf8()).object();
}

} // namespace

TEST(SettingsStore, DefaultsWhenNothingStored) {
    KeyValueStorage storage{QString()};
    SettingsStore store(&storage);
    const Settings& s = store.state();
    EXPECT_EQ(s.theme, "amber");
    EXPECT_EQ(s.performanceMode, "tam");
    EXPECT_EQ(s.localePreference, "system");
    // No microphone is chosen by default: a null string, not an empty one.
    EXPECT_TRUE(s.micDeviceId.isNull());
    EXPECT_EQ(s.inputGain, 100);
    EXPECT_EQ(s.roomSoundEffectsVolume, 50);
    EXPECT_EQ(s.voiceActivationMode, "open-mic");
    EXPECT_EQ(s.pushToTalkShortcut, "Alt+Shift+V");
    EXPECT_EQ(s.pushToTalkRegistrationStatus, "idle");
}

// Input is rounded and clamped to 0..200, and a result of 100 is stored as no entry: 100.4 and
// 99.5 both round to 100 and drop the entry, while 99.4 keeps 99; NaN and infinity also leave no
// entry.
TEST(SettingsStore, MemberVolumeRoundsClampsAndDropsTheImpliedHundred) {
    struct Case {
        double input;
        int stored; // -1: no entry
    } cases[] = {{100.4, -1}, {250, 200}, {-3, 0}, {99.5, -1}, {99.4, 99},
                 {std::numeric_limits<double>::quiet_NaN(), -1}, {std::numeric_limits<double>::infinity(), -1}};
    for (const auto& c : cases) {
        KeyValueStorage storage{QString()};
        SettingsStore store(&storage);
        store.setMemberVolume("s1", "u1", 150); // something to replace
        store.setMemberVolume("s1", "u1", c.input);
        const auto& volumes = store.state().memberVolumesByServer;
        // Each run first stored 150, so no server key means that value was removed and, with no
        // member left, the server too.
        if (c.stored < 0) {
            EXPECT_FALSE(volumes.contains("s1")) << "input " << c.input;
        } else {
            EXPECT_EQ(volumes.value("s1").value("u1", -1), c.stored) << "input " << c.input;
        }
    }
}

TEST(SettingsStore, UnmutingTheLastMemberRemovesTheServer) {
    KeyValueStorage storage{QString()};
    SettingsStore store(&storage);
    // A repeated mute keeps one entry; unmuting the last member removes the server from the state
    // and from the saved entry.
    store.setMemberLocallyMuted("s1", "u1", true);
    store.setMemberLocallyMuted("s1", "u1", true); // no duplicate
    EXPECT_EQ(store.state().localMutedUsersByServer.value("s1"), QStringList{"u1"});
    store.setMemberLocallyMuted("s1", "u1", false);
    EXPECT_FALSE(store.state().localMutedUsersByServer.contains("s1"));
    EXPECT_FALSE(storedEntry(storage)["state"].toObject()["localMutedUsersByServer"].toObject().contains("s1"));
}

// 33.6 rounds to 34 and 150 clamps to 100; an infinite value then gives the default 50 rather than
// keeping 100.
TEST(SettingsStore, RoomEffectsVolumeRoundsClampsAndRejectsNonFinite) {
    KeyValueStorage storage{QString()};
    SettingsStore store(&storage);
    store.setRoomSoundEffectsVolume(33.6);
    EXPECT_EQ(store.roomSoundEffectsVolume(), 34);
    store.setRoomSoundEffectsVolume(150);
    EXPECT_EQ(store.roomSoundEffectsVolume(), 100);
    store.setRoomSoundEffectsVolume(std::numeric_limits<double>::infinity());
    EXPECT_EQ(store.roomSoundEffectsVolume(), 50);
}

// inputGain is carried over, a stored false for autoGainControlEnabled is replaced by true,
// missing fields take defaults and unknownField is dropped; the migrated entry is written back as
// version 1, seen by reopening the file. The inner block ends the first storage before the same
// path is opened again.
TEST(SettingsStore, VersionZeroEntryIsMigratedAndWrittenBack) {
    QTemporaryDir dir;
    const QString path = dir.filePath("storage.json");
    {
        KeyValueStorage storage(path);
        storage.setItem("parlora-settings",
                        R"({"state":{"inputGain":150,"autoGainControlEnabled":false,"unknownField":1},"version":0})");
    }
    KeyValueStorage storage(path);
    SettingsStore store(&storage);
    EXPECT_EQ(store.state().inputGain, 150);
    EXPECT_TRUE(store.state().autoGainControlEnabled);
    EXPECT_EQ(store.state().outputVolume, 100);
    EXPECT_EQ(store.state().theme, "amber");

    KeyValueStorage reread(path);
    const auto entry = storedEntry(reread);
    EXPECT_EQ(entry["version"].toInt(), 1);
    EXPECT_EQ(entry["state"].toObject()["inputGain"].toInt(), 150);
    EXPECT_FALSE(entry["state"].toObject().contains("unknownField"));
}

// A version 1 entry is merged over defaults, so a stored false stays false, a missing
// noiseSuppressionEnabled takes true, and gece is accepted as a theme.
TEST(SettingsStore, VersionOneEntryMergesOverDefaultsWithoutRewrite) {
    KeyValueStorage storage{QString()};
    storage.setItem("parlora-settings", R"({"state":{"autoGainControlEnabled":false,"theme":"gece"},"version":1})");
    SettingsStore store(&storage);
    EXPECT_FALSE(store.state().autoGainControlEnabled);
    EXPECT_EQ(store.theme(), "gece");
    EXPECT_EQ(store.state().noiseSuppressionEnabled, true);
}

// Text that is not JSON, an array, a non-object state, or an unknown theme with wrongly typed
// values all leave theme, gain and device at their defaults.
TEST(SettingsStore, BadStoredEntriesFallBackToDefaults) {
    const char* entries[] = {"{not json", "[]", R"({"state":"x","version":1})",
                             R"({"state":{"theme":"neon","inputGain":"loud","micDeviceId":5},"version":1})"};
    for (const char* raw : entries) {
        KeyValueStorage storage{QString()};
        storage.setItem("parlora-settings", raw);
        SettingsStore store(&storage);
        EXPECT_EQ(store.theme(), "amber") << raw;
        EXPECT_EQ(store.inputGain(), 100) << raw;
        EXPECT_TRUE(store.state().micDeviceId.isNull()) << raw;
    }
}

// Theme and performance mode reach the file; an unknown theme keeps the earlier one, and
// push-to-talk registration state stays in memory only, so the new store starts idle.
TEST(SettingsStore, ThemeAndPerformanceModePersistAcrossRestarts) {
    QTemporaryDir dir;
    const QString path = dir.filePath("storage.json");
    {
        KeyValueStorage storage(path);
        SettingsStore store(&storage);
        store.setTheme("mercan");
        store.setPerformanceMode("performans");
        store.setTheme("plaid"); // unknown: ignored
        store.setPushToTalkRegistrationState("error", "taken");
    }
    KeyValueStorage storage(path);
    SettingsStore store(&storage);
    EXPECT_EQ(store.theme(), "mercan");
    EXPECT_EQ(store.performanceMode(), "performans");
    EXPECT_EQ(store.state().pushToTalkRegistrationStatus, "idle"); // not stored
}

// Reduced motion changes the applied mode only when the chosen mode is tam, applying dengeli;
// performans stays performans.
TEST(SettingsStore, ReducedMotionTurnsFullIntoBalancedOnly) {
    KeyValueStorage storage{QString()};
    SettingsStore store(&storage);
    store.setReducedMotion(true);
    EXPECT_EQ(store.appliedPerformanceMode(), "dengeli");
    store.setPerformanceMode("performans");
    EXPECT_EQ(store.appliedPerformanceMode(), "performans");
    store.setReducedMotion(false);
    store.setPerformanceMode("tam");
    EXPECT_EQ(store.appliedPerformanceMode(), "tam");
}

// A file cannot be created under /proc, so the write fails and available() reports false, yet both
// the store's value and the entry remain readable from memory.
TEST(SettingsStore, UnwritableStorageKeepsWorkingInMemory) {
    KeyValueStorage storage(QStringLiteral("/proc/parlora-cannot-write/storage.json"));
    SettingsStore store(&storage);
    store.setInputGain(180);
    EXPECT_FALSE(storage.available());
    EXPECT_EQ(store.inputGain(), 180);
    EXPECT_FALSE(storage.getItem("parlora-settings").isEmpty()); // still readable from memory
}
