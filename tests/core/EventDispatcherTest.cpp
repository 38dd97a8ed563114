/*
 * Drives EventDispatcher through a rig in which every target is a lambda that appends one text
 * line to calls. Each test compares those lines per event name and JSON payload, covering unread
 * counting, bans, notifications, voice, typing, profiles, revocation, unknown events and mistyped
 * fields. Rig::run clears calls before each dispatch, so each expectation sees only that event's
 * effects. The locale source is pinned to English while a rig exists, which keeps toast texts
 * fixed.
 */
#include "EventLoop.h"
#include "api/TokenService.h"
#include "i18n/Locale.h"
#include "realtime/EventDispatcher.h"
#include "session/CredentialStore.h"
#include "session/StoredSession.h"
#include "storage/KeyValueStorage.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <gtest/gtest.h>

using namespace parlora;

namespace {

// A dispatcher whose targets record what they were asked to do.
struct Rig {
    KeyValueStorage storage{QString()};
    SessionStorage session;
    MemoryCredentialStore credentials;
    StoredSession stored{&credentials, &storage, &session};
    QNetworkAccessManager nam;
    TokenService tokens{&stored, &nam, QStringLiteral("http://127.0.0.1:9/api")};
    QStringList calls;
    // With these defaults, a message in c1 counts as seen.
    QString viewportChannel = "c1";
    bool atBottom = true;
    QString activeChannel;
    QString voiceChannel;
    std::unique_ptr<EventDispatcher> d;

    Rig() {
        EventTargets t;
        // Both own-id sources return "me", so any payload whose author, actor or user is "me"
        // counts as the own user.
        t.messageOwnUserId = [] { return QStringLiteral("me"); };
        t.ownUserId = [] { return QStringLiteral("me"); };
        t.appendMessage = [this](const Message& m) { calls << "append " + m.id; };
        t.incrementFromMessage = [this](QString c, QString m, QString) { calls << "unread " + c + " " + m; };
        t.viewportChannelId = [this] { return viewportChannel; };
        t.viewportAtBottom = [this] { return atBottom; };
        t.mergeMessageReactions = [this](QString c, QString m, QList<MessageReaction> r) {
            calls << QStringLiteral("reactions %1 %2 %3").arg(c, m).arg(r.size());
        };
        // Every server reports channels c1 and v1, which the ban test matches against the active
        // and voice channels.
        t.serverChannelIds = [](QString) { return QStringList{"c1", "v1"}; };
        t.activeChannelId = [this] { return activeChannel; };
        t.voiceActiveChannelId = [this] { return voiceChannel; };
        t.leaveVoiceChannel = [this] { calls << "leave voice"; };
        t.leaveChannel = [this](QString c) { calls << "leave channel " + c; };
        t.leaveServer = [this](QString s) { calls << "leave server " + s; };
        t.removeServer = [this](QString s) { calls << "remove server " + s; };
        t.upsertChannelParticipant = [this](QString c, const VoiceParticipant& p) { calls << "voice+ " + c + " " + p.displayName; };
        t.removeChannelParticipant = [this](QString c, QString u) { calls << "voice- " + c + " " + u; };
        t.addParticipant = [this](const VoiceParticipant& p) { calls << "room+ " + p.userId; };
        t.removeParticipant = [this](QString u) { calls << "room- " + u; };
        t.markNotificationAsRead = [this](QString id) { calls << "read " + id; };
        t.upsertNotification = [this](const NotificationRecord& n) { calls << "notify " + n.id + " " + n.type; };
        t.dispatchDesktopNotification = [this](const NotificationRecord& n) { calls << "desktop " + n.id; };
        t.recordTyping = [this](QString s, QString u, QString, QString) { calls << "typing " + s + " " + u; };
        t.logout = [this] { calls << "logout"; };
        t.updateOwnUser = [this](QJsonObject f) { calls << "own " + f.value("displayName").toString(); };
        t.updateMemberProfile = [this](QString u, QJsonObject) { calls << "member profile " + u; };
        t.toastInfo = [this](QString m) { calls << "toast " + m; };
        t.applyCountsSnapshot = [this](int unread, const ChannelTagCounts& tags) {
            calls << QStringLiteral("counts %1 %2").arg(unread).arg(tags.size());
        };
        d = std::make_unique<EventDispatcher>(&tokens, std::move(t));
        setLocalePreferenceSource([] { return QStringLiteral("en"); });
    }
    // Clears the global locale source so it does not outlive the rig into other tests.
    ~Rig() { setLocalePreferenceSource({}); }

    QStringList run(const QString& event, const QJsonObject& payload) {
        calls.clear();
        d->dispatch(event, payload);
        return calls;
    }
};

QJsonObject message(const QString& id, const QString& channel, const QString& author) {
    return {{"id", id}, {"channelId", channel}, {"authorId", author}, {"createdAt", "2026-12-15T10:00:00Z"}};
}

} // namespace

TEST(EventDispatcher, KnowsEveryEventOnce) {
    const QStringList names = EventDispatcher::eventNames();
    // 33 names are expected. Equal set and list sizes mean no name repeats.
    EXPECT_EQ(names.size(), 33);
    EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
}

TEST(EventDispatcher, NewMessageRaisesUnreadOnlyWhenNotSeen) {
    Rig r;
    // m1 lands in the viewport channel at the bottom, so no unread is raised. m2 is in the same
    // channel while scrolled up, m3 is in another channel, and m4 is the own user's message.
    EXPECT_EQ(r.run("NewMessage", message("m1", "c1", "ada")), QStringList{"append m1"}); // read at the bottom
    r.atBottom = false;
    EXPECT_EQ(r.run("NewMessage", message("m2", "c1", "ada")), (QStringList{"append m2", "unread c1 m2"}));
    r.atBottom = true;
    EXPECT_EQ(r.run("NewMessage", message("m3", "c2", "ada")), (QStringList{"append m3", "unread c2 m3"}));
    EXPECT_EQ(r.run("NewMessage", message("m4", "c2", "me")), QStringList{"append m4"}); // own message
}

TEST(EventDispatcher, ServerEventsDropOnlyForTheOwnActiveBan) {
    Rig r;
    // Bans of other users and lifted own bans change nothing.
    EXPECT_TRUE(r.run("ServerBanStateChanged", {{"serverId", "s1"}, {"userId", "other"}, {"isActive", true}}).isEmpty());
    EXPECT_TRUE(r.run("ServerBanStateChanged", {{"serverId", "s1"}, {"userId", "me"}, {"isActive", false}}).isEmpty());
    r.activeChannel = "c1";
    r.voiceChannel = "v1";
    // Voice is left before the channel, and the channel before the server. This happens because v1
    // and c1 both belong to the banned server.
    EXPECT_EQ(r.run("ServerBanStateChanged", {{"serverId", "s1"}, {"userId", "me"}, {"isActive", true}}),
              (QStringList{"leave voice", "leave channel c1", "leave server s1", "remove server s1"}));
    r.activeChannel = "elsewhere";
    r.voiceChannel.clear();
    // "elsewhere" is not one of the server's channels and no voice channel is set, so only the
    // server is left and removed.
    EXPECT_EQ(r.run("ServerRemoved", {{"serverId", "s2"}}), (QStringList{"leave server s2", "remove server s2"}));
}

TEST(EventDispatcher, NotificationsFollowActorAndOpenChannel) {
    Rig r;
    const QJsonObject base{{"id", "n1"}, {"type", "user_tagged"}, {"channelId", "c1"}, {"isRead", false},
                           {"createdAt", "2026-12-15T10:00:00Z"}};
    QJsonObject own = base;
    own.insert("actor", QJsonObject{{"userId", "me"}, {"displayName", "Me"}});
    // A notification caused by the own user is ignored.
    EXPECT_TRUE(r.run("NotificationCreated", own).isEmpty());
    r.activeChannel = "c1";
    // A notification for the channel already open is marked read instead of shown.
    EXPECT_EQ(r.run("NotificationCreated", base), QStringList{"read n1"});
    r.activeChannel = "c9";
    // The payload type "user_tagged" is recorded as "channelTag".
    EXPECT_EQ(r.run("NotificationCreated", base), (QStringList{"notify n1 channelTag", "desktop n1"}));
    // The mistyped unreadCount reads as 0, and the single array entry gives one tag count.
    EXPECT_EQ(r.run("NotificationCountsUpdated", {{"unreadCount", "x"}, {"channelTagCounts", QJsonArray{QJsonObject{{"channelId", "c1"}, {"count", 2}}}}}),
              QStringList{"counts 0 1"});
}

TEST(EventDispatcher, VoiceTypingProfileAndRevocation) {
    Rig r;
    r.voiceChannel = "v1";
    // "room+" appears because the event's channel is the current voice channel.
    EXPECT_EQ(r.run("VoiceStateChanged", {{"action", "joined"}, {"channelId", "v1"}, {"userId", "u7"}}),
              (QStringList{"voice+ v1 u7", "room+ u7"})); // no display name: the user id
    // A "moved" action records only a removal keyed by the payload's channel.
    EXPECT_EQ(r.run("VoiceStateChanged", {{"action", "moved"}, {"channelId", "v2"}, {"userId", "u7"}}),
              QStringList{"voice- v2 u7"});
    // The actor has no known name, so the English fallback "Unknown" is used.
    EXPECT_EQ(r.run("ConversationVoicePingReceived", {{"conversationId", "k1"}, {"actorUserId", "u2"}}),
              QStringList{"toast Unknown is inviting you to voice chat for voice chat"});
    EXPECT_TRUE(r.run("ConversationVoicePingReceived", {{"conversationId", "k1"}, {"actorUserId", "me"}}).isEmpty());
    EXPECT_EQ(r.run("ConversationTypingStarted", {{"conversationId", "k1"}, {"userId", "u2"}}), QStringList{"typing k1 u2"});
    // An update to the own profile updates both the own user and the member profile.
    EXPECT_EQ(r.run("UserProfileUpdated", {{"userId", "me"}, {"displayName", "New"}}),
              (QStringList{"own New", "member profile me"}));
    EXPECT_EQ(r.run("PlatformAccessRevoked", {}), QStringList{"logout"});
    // Unknown event names produce no calls.
    EXPECT_TRUE(r.run("NoSuchEvent", {{"x", 1}}).isEmpty());
    // Wrong field types read as absent, never a crash.
    EXPECT_EQ(r.run("MessageReactionUpdated", {{"channelId", 5}, {"messageId", "m"}, {"reactions", "lots"}}),
              QStringList{"reactions  m 0"});
}
