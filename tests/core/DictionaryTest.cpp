/*
 * Checks the built-in translation dictionary and the TSV parser behind it. The built-in tests
 * check the total key count and that there are no duplicate rows. They also check that every key
 * has Turkish text, that the only keys without English are six slow-mode ones, the key count per
 * family, and exact English texts for selected keys. The fromTsv test checks escape decoding,
 * skipping of rows without tabs, and that a later duplicate row replaces an earlier one.
 */
#include "i18n/Dictionary.h"

#include <QMap>
#include <gtest/gtest.h>

using namespace parlora;

TEST(Dictionary, HoldsEveryKeyOnceWithCompleteTurkish) {
    const Dictionary& dict = Dictionary::builtIn();
    // Every key of the product's list, plus the keychain notice.
    EXPECT_EQ(dict.size(), 1584);
    EXPECT_EQ(dict.duplicateRows(), 0);

    QStringList noEnglish;
    for (const auto& key : dict.keys()) {
        const auto* e = dict.find(key);
        ASSERT_NE(e, nullptr);
        EXPECT_FALSE(e->tr.isEmpty()) << "no Turkish text for " << key.toStdString();
        // A null English text marks a key with no English entry at all.
        if (e->en.isNull())
            noEnglish << key;
    }
    // The collected keys are sorted because the comparison list is written in sorted order and the
    // order of keys() is not relied on.
    noEnglish.sort();
    const QStringList slowMode{"channelSidebar.modal.slowmodeHint",    "channelSidebar.modal.slowmodeHours",
                               "channelSidebar.modal.slowmodeLabel",   "channelSidebar.modal.slowmodeMinutes",
                               "channelSidebar.modal.slowmodeOff",     "channelSidebar.modal.slowmodeSeconds"};
    EXPECT_EQ(noEnglish, slowMode);
}

// The family counts add up to 1584, the total asserted in the first test.
TEST(Dictionary, FamilySizes) {
    // QMap equality compares key sets as well as counts, so any family missing from this list
    // makes the test fail.
    const QMap<QString, int> expected{
        {"serverSettings", 273}, {"social", 240}, {"chat", 175}, {"settings", 149}, {"errors", 99},
        {"channelSidebar", 98},  {"voice", 71},   {"moderation", 65}, {"serverPermissions", 52}, {"app", 45},
        {"login", 43},           {"screenShare", 32}, {"profile", 30}, {"notifications", 29}, {"reactionRoles", 26},
        {"common", 25},          {"members", 23}, {"inviteModal", 18}, {"createServer", 17}, {"serverManage", 15},
        {"quickSwitcher", 11},   {"pushToTalk", 7}, {"serverSidebar", 6}, {"externalLink", 7}, {"connection", 6},
        {"presence", 5},         {"mentions", 5}, {"empty", 4}, {"typing", 3}, {"signalr", 3}, {"invite", 2}};
    QMap<QString, int> actual;
    for (const auto& key : Dictionary::builtIn().keys())
        ++actual[key.section('.', 0, 0)];
    EXPECT_EQ(actual, expected);
    int errorsApi = 0;
    for (const auto& key : Dictionary::builtIn().keys())
        errorsApi += key.startsWith("errors.api.");
    EXPECT_EQ(errorsApi, 96);
}

TEST(Dictionary, QuotedTextsAreExact) {
    const QMap<QString, QString> quoted{
        {"connection.reconnectingTitle", "Reconnecting"},
        {"connection.disconnectedTitle", "Connection lost"},
        {"connection.reconnect", "Reconnect"},
        {"connection.connecting", "Connecting..."},
        {"connection.disconnectedBody",
         "Messages and realtime presence are paused. Automatic retries are still running, or you can reconnect now."},
        {"empty.kicker", "Mission deck"},
        {"empty.title", "You do not have a workspace yet"},
        {"empty.addServer", "Add server"},
        {"app.page.channelPlaceholder.kicker", "Navigation"},
        {"app.page.channelPlaceholder.title", "Channel area is waiting"},
        {"app.page.memberPlaceholder.title", "Standing by"},
        {"app.page.memberPlaceholder.body", "Team view opens here when an active server is selected."},
        {"app.page.loading.title", "Preparing the control layer"},
        {"app.page.channelContent.waitingTitle", "Waiting for channel selection"},
        {"app.page.groupModal.confirm", "Create group"},
        {"notifications.time.justNow", "Just now"},
        {"errors.common.network", "The server could not be reached. Check your connection and try again."},
        {"errors.common.unexpected", "An unexpected error occurred."},
        {"errors.api.common.rate_limited", "You are going too fast. Try again in {retryAfterSeconds} seconds."},
        {"errors.api.messages.slowmode_rate_limited", "Slowmode is on. Try again in {retryAfterSeconds} seconds."},
        {"errors.api.auth.platform_banned", "This account is restricted across the platform."},
        {"errors.api.invites.already_member", "You are already a member of this server."},
        {"settings.appearance.theme.mercan", "Coral"},
        {"settings.appearance.theme.gunisigi", "Daylight"},
        {"settings.appearance.performance.dengeli.body", "Blur and decorative animations off; feedback animations stay on."},
        {"settings.appearance.themeSubtitle", "Pick the app's colour identity. Your choice is remembered on this device."},
        {"app.updater.installingTitle", "Updating Parlora"},
        {"serverSettings.invites.uses", "Uses: {used}"},
    };
    const Dictionary& dict = Dictionary::builtIn();
    for (auto it = quoted.cbegin(); it != quoted.cend(); ++it) {
        const auto* e = dict.find(it.key());
        // ASSERT stops the test before a missing entry is dereferenced.
        ASSERT_NE(e, nullptr) << it.key().toStdString();
        EXPECT_EQ(e->en, it.value()) << it.key().toStdString();
    }
    // This find is not null-checked because the loop above already asserted that this key exists.
    EXPECT_EQ(dict.find("app.updater.installingTitle")->tr, "Parlora güncelleniyor");
}

TEST(Dictionary, ParsesEscapesAndSkipsMalformedRows) {
    // The header row does not become a key and the tab-less row is dropped. That leaves a.one
    // twice and a.two once, so the size is 2 and there is 1 duplicate row.
    const auto dict = Dictionary::fromTsv("key\ten\ttr\n"
                                          "a.one\tline\\none\tsat\\tır\n"
                                          "broken row without tabs\n"
                                          "a.two\t\tsadece\n"
                                          "a.one\tagain\ttekrar\n");
    EXPECT_EQ(dict.size(), 2);
    EXPECT_EQ(dict.duplicateRows(), 1);
    // a.two has an empty English cell, and an English lookup for it falls back to the Turkish
    // text.
    EXPECT_EQ(dict.lookup(Locale::En, "a.two"), "sadece");
    // The later a.one row replaced the earlier one.
    EXPECT_EQ(dict.find("a.one")->en, "again");
    // A separate one-row dictionary is needed because the first a.one was overwritten above. Here
    // "\\n" and "\\t" in the cells decode to a newline and a tab.
    const auto first = Dictionary::fromTsv("key\ten\ttr\na.one\tline\\none\tsat\\tır\n");
    EXPECT_EQ(first.find("a.one")->en, "line\none");
    EXPECT_EQ(first.find("a.one")->tr, "sat\tır");
}
