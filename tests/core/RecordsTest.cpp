/*
 * Exercises the JSON record types in both directions. Each type's fromJson and toJson must
 * round-trip a fully populated sample exactly, and must treat values of the wrong JSON type as
 * absent at any depth. Further cases pin defaults, clamps and fallbacks for unknown values. The
 * notification and voice tests cover the readers that accept several response shapes and the
 * conversions between record forms. Samples sit in one table of name, round-trip function and
 * text, so the same generic checks run over every type.
 */
#include "records/Account.h"
#include "records/Community.h"
#include "records/Message.h"
#include "records/Notification.h"
#include "records/Social.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace parlora;

namespace {

// Parses text that must be valid JSON, failing the current test otherwise; returns the array when
// the document is one and the object in any other case, so on a parse error the result is an empty
// object.
QJsonValue parse(const std::string& text) {
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}

// Shorthand for object fixtures; an array text would give an empty object.
QJsonObject object(const std::string& text) { return parse(text).toObject(); }

// Renders any value as compact text for failure messages; wrapping it in a one-element array lets
// scalars and null be serialised, since a QJsonDocument holds only an object or an array.
std::string show(const QJsonValue& v) {
    return QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).toStdString();
}

// Every record as the service writes it, each key present, so that reading and writing back
// must reproduce the text exactly: a misspelt key on either side shows up as a difference.
struct RecordCase {
    // Type name as text, from RECORD, shown through SCOPED_TRACE.
    const char* name;
    // Reads an object into the record and writes it back out; always an instance of reparse below.
    QJsonObject (*reparse)(const QJsonObject&);
    // Sample text, parsed afresh by each test.
    std::string json;
};

// Round-trip through T, fromJson then toJson, so comparisons see only what T keeps.
template <typename T>
QJsonObject reparse(const QJsonObject& o) {
    return T::fromJson(o).toJson();
}

// Expands to the first two initialisers of a RecordCase: the type name as a string literal and the
// matching reparse instance.
#define RECORD(T) #T, &reparse<T>

// A channel message with every optional nested part filled (reply, forward, attachment, both
// reaction kinds, poll, link preview), used alone and inside a MessagePage; the 5000000000-byte
// size is beyond 32-bit range, so the round-trip requires sizes to be held as 64-bit.
const std::string kChannelMessage = R"({"id":"m1","channelId":"c1",
        "authorId":"u1","authorUsername":"ada","authorDisplayName":"Ada","authorAvatarUrl":null,
        "content":"hello <@0f8fad5b-d9cb-469f-a165-70867728950e>","createdAt":"2026-01-01T10:00:00.000Z",
        "editedAt":"2026-01-01T10:05:00.000Z","isDeleted":false,"pinnedAt":null,
        "replyTo":{"authorId":"u2","authorDisplayName":"Bo","authorAvatarUrl":"https://cdn/bo.png","content":"hi","isDeleted":true},
        "forwardedFrom":{"channelName":"news","authorDisplayName":"Cy"},
        "attachments":[{"id":"a1","fileName":"clip.ogg","contentType":"audio/ogg","sizeBytes":5000000000,
            "url":"https://cdn/clip.ogg","isImage":false}],
        "reactions":[{"key":"👍","kind":"unicode","unicodeEmoji":"👍","customEmoji":null,"count":3,"reactedByCurrentUser":true},
            {"key":"e9","kind":"custom","unicodeEmoji":null,"customEmoji":{"id":"e9","name":"party","imageUrl":"https://cdn/e9.png"},
             "count":1,"reactedByCurrentUser":false}],
        "poll":{"question":"Lunch?","multipleChoice":true,"closesAt":null,"isClosed":false,"totalVoters":2,
            "options":[{"id":"o1","label":"Soup","voteCount":2,"votedByCurrentUser":true}]},
        "linkPreview":{"url":"https://example.org","siteName":"Example","title":null,"description":"d","imageUrl":null}})";

// Samples mix null and non-null values so both survive the round-trip; channel position
// 9007199254740991 is 2^53−1, the largest integer a JSON double holds exactly, and must come back
// unchanged.
const RecordCase kRecords[] = {
    {RECORD(User), R"({"id":"u1","username":"ada","displayName":"Ada","email":"ada@example.org",
        "avatarUrl":"https://cdn/a.png","bannerUrl":null,"aboutMe":"hi","pronouns":null,"status":"dnd",
        "isPlatformAdmin":false,"allowDirectMessagesFromNonFriends":false})"},
    {RECORD(Server), R"({"id":"s1","name":"Lounge","ownerId":"u1","iconUrl":null,"backgroundUrl":"https://cdn/b.png",
        "vanityCode":"lounge","memberCount":1204,"currentUserPermissions":["ViewChannel","CreateInvites"]})"},
    {RECORD(ChannelCategory), R"({"id":"k1","serverId":"s1","name":"Talk","position":3})"},
    {RECORD(Channel), R"({"id":"c1","serverId":"s1","categoryId":null,"name":"general","type":"voice",
        "topic":"chat here","position":9007199254740991,"slowmodeSeconds":30,
        "currentUserPermissions":["ViewChannel"],"effectivePermissions":["ViewChannel","SendMessages"]})"},
    {RECORD(MemberDirectoryPage), R"({"nextCursor":"m2","members":[{"userId":"u2","username":"bo","displayName":"Bo",
        "nickname":"Bobby","avatarUrl":null,"status":"idle","roleIds":["r1","r2"],"isBot":true,"isMuted":true,
        "isTextMuted":false,"timedOutUntil":"2026-01-02T03:04:05Z","mentionsEnabled":false,
        "joinedAt":"2025-06-01T10:00:00Z"}]})"},
    {RECORD(Role), R"({"id":"r1","name":"Mods","position":5,"colorHex":"#1ABC9C","permissions":["ManageRoles"],
        "isSystemDefault":false,"displaySeparately":true,"mentionable":true})"},
    {RECORD(Invite), R"({"id":"i1","code":"x7Kq","serverId":"s1","serverName":"Lounge","serverIconUrl":null,
        "memberCount":12,"expiresAt":"2026-03-01T00:00:00Z","maxUses":0,"useCount":0,
        "createdAt":"2026-02-28T00:00:00Z","createdBy":"u1","creatorDisplayName":null})"},
    {RECORD(ReadState), R"({"channelId":"c1","unreadCount":4,"firstUnreadAt":"2026-01-01T00:00:00Z",
        "firstUnreadMessageId":"m7","lastReadAt":null,"lastReadMessageId":"m6"})"},
    {RECORD(Message), kChannelMessage},
    {RECORD(MessagePage), R"({"hasMore":true,"oldestId":"m1","messages":[)" + kChannelMessage + "]}"},
    // A conversation message carries none of the channel-only keys.
    {RECORD(Message), R"({"id":"m2","conversationId":"d1","authorId":"u1","authorUsername":"ada",
        "authorDisplayName":"Ada","authorAvatarUrl":null,"content":"","createdAt":"2026-01-01T10:00:00Z",
        "editedAt":null,"isDeleted":true,"replyTo":null,"reactions":[],"linkPreview":null})"},
    {RECORD(MessageContextPage), R"({"hasOlder":true,"messageId":"m3","messages":[]})"},
    {RECORD(Conversation), R"({"id":"d1","type":"group","name":null,"lastMessageAt":null,
        "updatedAt":"2026-01-01T00:00:00Z","lastMessage":{"authorId":"u1","authorDisplayName":"Ada","content":"yo"},
        "members":[{"userId":"u1","username":"ada","displayName":"Ada","avatarUrl":null,"status":"online","isOwner":true}]})"},
    {RECORD(FriendsOverview), R"({"friends":[{"userId":"u2","username":"bo","displayName":"Bo","avatarUrl":null,
        "status":"offline","directConversationId":"d2","friendsSince":"2025-01-01T00:00:00Z"}],
        "incomingRequests":[{"friendshipId":"f1","createdAt":"2026-01-01T00:00:00Z",
            "user":{"userId":"u3","username":"cy","displayName":"Cy","avatarUrl":"https://cdn/cy.png","status":"idle"}}],
        "outgoingRequests":[],
        "blockedUsers":[{"userId":"u4","username":"dee","displayName":"Dee","avatarUrl":null,"blockedAt":"2026-01-01T00:00:00Z"}],
        "blockedByUsers":[]})"},
    {RECORD(UserSearchResult), R"({"userId":"u3","username":"cy","displayName":"Cy","avatarUrl":null,
        "status":"online","relationshipState":"outgoing","friendshipId":"f9"})"},
    {RECORD(VoiceParticipant), R"({"userId":"u1","displayName":"Ada","avatarUrl":null,"isMuted":true,
        "isSpeaking":true,"isScreenSharing":true,"screenShareLabel":"Screen 1"})"},
    {RECORD(Notification), R"({"id":"n1","type":"reply_received","friendshipId":null,"serverId":"s1",
        "serverName":"Lounge","channelId":"c1","channelName":"general","messageId":"m1","conversationId":null,
        "conversationName":null,"conversationMessageId":null,
        "actor":{"userId":"u2","displayName":"Bo","avatarUrl":null},"title":"Bo replied","body":"sure",
        "isRead":true,"createdAt":"2026-01-01T00:00:00Z","readAt":"2026-01-01T00:01:00Z"})"},
    {RECORD(NotificationRecord), R"({"id":"n1","type":"reply","rawType":"reply_received","friendshipId":null,
        "serverId":"s1","serverName":"Lounge","channelId":"c1","channelName":"general","messageId":"m1",
        "conversationId":null,"conversationName":null,"conversationMessageId":null,"actorId":"u2",
        "actorDisplayName":"Bo","actorAvatarUrl":null,"title":null,"body":"sure","preview":"sure",
        "isRead":false,"createdAt":"2026-01-01T00:00:00Z","readAt":null})"},
};

#undef RECORD

// A value of the wrong JSON type: lists hold nothing a record or a text list could use.
QJsonValue wrongType(const QJsonValue& v) {
    // String becomes a number, number and bool become strings, null becomes an empty array, an
    // array becomes one holding a number, null, an empty array and a bool, and an object becomes
    // an array of a number and a string; null turning into a list checks that nullable fields also
    // reject lists.
    switch (v.type()) {
    case QJsonValue::String: return 7;
    case QJsonValue::Double: return QStringLiteral("7");
    case QJsonValue::Bool: return QStringLiteral("true");
    case QJsonValue::Null: return QJsonArray();
    case QJsonValue::Array: return QJsonArray{1, QJsonValue(), QJsonArray(), true};
    default: return QJsonArray{1, QStringLiteral("x")};
    }
}

// Every leaf swapped for a wrong type, objects and lists kept.
QJsonValue garbleLeaves(const QJsonValue& v) {
    // Objects keep their keys, each value garbled recursively.
    if (v.isObject()) {
        QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            it.value() = garbleLeaves(it.value());
        return o;
    }
    // Arrays keep their length and order with each element garbled, so a list of records becomes
    // records whose leaves are all wrong.
    if (v.isArray()) {
        QJsonArray a;
        for (const auto& item : v.toArray())
            a.append(garbleLeaves(item));
        return a;
    }
    // Only scalars and null reach here.
    return wrongType(v);
}

// The same shape with every leaf left out.
QJsonValue withoutLeaves(const QJsonValue& v) {
    // Keeps only keys whose values are objects or arrays, recursing into them; scalar and null
    // keys are dropped, giving the shape a garbled record should read as.
    if (v.isObject()) {
        QJsonObject o;
        const QJsonObject in = v.toObject();
        for (auto it = in.begin(); it != in.end(); ++it)
            if (it.value().isObject() || it.value().isArray())
                o.insert(it.key(), withoutLeaves(it.value()));
        return o;
    }
    // Reached only for arrays, since recursion goes only into objects and arrays; scalar items are
    // dropped, so a list of texts becomes empty, matching garbled text items being skipped.
    QJsonArray a;
    for (const auto& item : v.toArray())
        if (item.isObject() || item.isArray())
            a.append(withoutLeaves(item));
    return a;
}

} // namespace

TEST(Records, WriteBackWhatTheyRead) {
    for (const auto& c : kRecords) {
        SCOPED_TRACE(c.name);
        const QJsonObject original = object(c.json);
        // Guards against a sample that failed to parse, which would leave the comparison checking
        // only an empty object.
        ASSERT_FALSE(original.isEmpty());
        EXPECT_EQ(c.reparse(original), original) << show(c.reparse(original));
    }
}

TEST(Records, WrongTypesReadAsAbsent) {
    for (const auto& c : kRecords) {
        SCOPED_TRACE(c.name);
        const QJsonObject original = object(c.json);
        // Wrong types at the top: nested records, lists and values all read as absent.
        QJsonObject garbled = original;
        for (auto it = garbled.begin(); it != garbled.end(); ++it)
            it.value() = wrongType(it.value());
        // Replacing every top-level value with a wrong type must give exactly what an empty object
        // gives, so each field takes the same default it takes when absent.
        EXPECT_EQ(c.reparse(garbled), c.reparse(QJsonObject())) << show(c.reparse(garbled));
        // Wrong types deep inside nested records and list entries.
        const QJsonObject deep = garbleLeaves(original).toObject();
        const QJsonObject bare = withoutLeaves(original).toObject();
        // Deep garbling keeps nested objects and lists, so the expectation is the same shape with
        // leaves removed: nested records are still read and only their scalar fields default.
        EXPECT_EQ(c.reparse(deep), c.reparse(bare)) << show(c.reparse(deep));
    }
}

// status survives only as an accepted lowercase value, so "away", "DND" and null all become
// offline while "dnd" stays; allowDirectMessagesFromNonFriends defaults to true and the string
// "false" does not count as a boolean.
TEST(Records, StoredUserRestoresDefaults) {
    struct Case {
        const char* stored;
        const char* status;
        bool allowDirectMessages;
    } cases[] = {
        {R"({"id":"u1","username":"ada"})", "offline", true},
        {R"({"status":"away","allowDirectMessagesFromNonFriends":"false"})", "offline", true},
        {R"({"status":"DND"})", "offline", true},
        {R"({"status":"dnd","allowDirectMessagesFromNonFriends":false})", "dnd", false},
        {R"({"status":null})", "offline", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const User user = User::fromJson(object(c.stored));
        EXPECT_EQ(user.status, c.status);
        EXPECT_EQ(user.allowDirectMessagesFromNonFriends, c.allowDirectMessages);
        EXPECT_TRUE(user.avatarUrl.isNull());
    }
    // ServerMember turns invisible into offline, while ConversationMember keeps idle.
    EXPECT_EQ(ServerMember::fromJson(object(R"({"status":"invisible"})")).status, "offline");
    EXPECT_EQ(ConversationMember::fromJson(object(R"({"status":"idle"})")).status, "idle");
}

TEST(Records, NullsDefaultsAndNumbers) {
    // A negative unread count is clamped to zero.
    EXPECT_EQ(ReadState::fromJson(object(R"({"unreadCount":-4})")).unreadCount, 0);
    EXPECT_EQ(ReadState::fromJson(object(R"({"unreadCount":4})")).unreadCount, 4);

    // A limit of 0 uses is a limit; only null or absent means unlimited.
    EXPECT_EQ(Invite::fromJson(object(R"({"maxUses":0})")).maxUses, 0);
    // Absent maxUses reads as nullopt and is written back as JSON null rather than left out.
    EXPECT_EQ(Invite::fromJson(object(R"({"maxUses":null})")).maxUses, std::nullopt);
    EXPECT_EQ(Invite::fromJson(object("{}")).toJson().value("maxUses"), QJsonValue());

    // Unknown channel type "stage" falls back to text, and position 2.7 is truncated to 2, not
    // rounded to 3.
    const Channel channel = Channel::fromJson(object(R"({"type":"stage","position":2.7})"));
    EXPECT_TRUE(channel.categoryId.isNull());
    EXPECT_TRUE(channel.topic.isNull());
    EXPECT_EQ(channel.type, "text");
    EXPECT_EQ(channel.position, 2);
    // Out-of-range numbers saturate: 1e12 members clamps to the int maximum and -1e300 bytes to
    // the qint64 minimum.
    EXPECT_EQ(Server::fromJson(object(R"({"memberCount":1e12})")).memberCount, std::numeric_limits<int>::max());
    EXPECT_EQ(MessageAttachment::fromJson(object(R"({"sizeBytes":-1e300})")).sizeBytes,
              std::numeric_limits<qint64>::min());

    // mentionsEnabled defaults to true; an unknown relationshipState becomes none and an unknown
    // reaction kind becomes unicode.
    EXPECT_TRUE(ServerMember::fromJson(object("{}")).mentionsEnabled);
    EXPECT_EQ(UserSearchResult::fromJson(object(R"({"relationshipState":"enemies"})")).relationshipState, "none");
    EXPECT_EQ(MessageReaction::fromJson(object(R"({"kind":"sticker"})")).kind, "unicode");

    // Absent nested records stay empty, yet toJson still writes attachments and reactions as
    // arrays; conversationId stays null for a channel message.
    const Message bare = Message::fromJson(object(R"({"id":"m1","channelId":"c1"})"));
    EXPECT_FALSE(bare.replyTo || bare.forwardedFrom || bare.poll || bare.linkPreview);
    EXPECT_TRUE(bare.toJson().value("attachments").isArray());
    EXPECT_TRUE(bare.toJson().value("reactions").isArray());
    EXPECT_TRUE(bare.conversationId.isNull());

    // Non-object entries 7, "b", null and [] are skipped, leaving the two objects in order, so
    // index 1 is "c"; missing oldestId stays null.
    const MessagePage page = MessagePage::fromJson(object(R"({"messages":[{"id":"a"},7,"b",null,[],{"id":"c"}]})"));
    ASSERT_EQ(page.messages.size(), 2);
    EXPECT_EQ(page.messages[1].id, "c");
    EXPECT_TRUE(page.oldestId.isNull());

    // A user given as a string instead of an object gives a default-constructed FriendRequestUser.
    const FriendRequest request = FriendRequest::fromJson(object(R"({"friendshipId":"f1","user":"u3"})"));
    EXPECT_EQ(request.user, FriendRequestUser{});
}

// The mapping is exact and case-sensitive: an upper-case, empty or unknown raw type becomes
// system, and in every row rawType keeps the text received.
TEST(Notifications, RawTypesMapToKinds) {
    const std::pair<const char*, const char*> table[] = {
        {"user_tagged", "channelTag"},
        {"role_tagged", "channelTag"},
        {"reply_received", "reply"},
        {"message_reacted", "reaction"},
        {"conversation_message_reacted", "reaction"},
        {"friend_request_received", "friendRequest"},
        {"friend_request_accepted", "friendAccepted"},
        {"conversation_message_received", "conversation"},
        {"conversation_member_added", "conversation"},
        {"conversation_voice_ping", "conversationVoicePing"},
        {"server_boosted", "system"},
        {"USER_TAGGED", "system"},
        {"", "system"},
    };
    for (const auto& [raw, kind] : table) {
        SCOPED_TRACE(raw);
        // Each raw type goes through the list reader as a one-element bare array.
        const auto records = notificationsFromJson(QJsonArray{QJsonObject{{"id", "n1"}, {"type", raw}}});
        ASSERT_EQ(records.size(), 1);
        EXPECT_EQ(records[0].type, kind);
        EXPECT_EQ(records[0].rawType, raw);
    }
}

// Converting to NotificationRecord copies the nested actor's id, name and avatar into flat fields
// and body into preview; a title of the wrong type, 7, reads as null.
TEST(Notifications, ConversionFlattensTheActor) {
    const auto withActor = NotificationRecord::from(Notification::fromJson(object(
        R"({"id":"n1","type":"message_reacted","actor":{"userId":"u2","displayName":"Bo","avatarUrl":"https://cdn/bo.png"},
            "body":"👍 on your message","title":7,"channelId":"c1","conversationId":null,"isRead":true})")));
    EXPECT_EQ(withActor.actorId, "u2");
    EXPECT_EQ(withActor.actorDisplayName, "Bo");
    EXPECT_EQ(withActor.actorAvatarUrl, "https://cdn/bo.png");
    EXPECT_EQ(withActor.preview, "👍 on your message");
    EXPECT_EQ(withActor.body, withActor.preview);
    EXPECT_TRUE(withActor.title.isNull());
    EXPECT_EQ(withActor.channelId, "c1");
    EXPECT_TRUE(withActor.conversationId.isNull());
    EXPECT_TRUE(withActor.isRead);

    // A missing, null or string actor leaves the flat actor fields and preview null, and with no
    // type the kind is system.
    for (const char* json : {R"({"id":"n2"})", R"({"id":"n2","actor":null})", R"({"id":"n2","actor":"u2"})"}) {
        SCOPED_TRACE(json);
        const auto record = NotificationRecord::from(Notification::fromJson(object(json)));
        EXPECT_TRUE(record.actorId.isNull());
        EXPECT_TRUE(record.actorDisplayName.isNull());
        EXPECT_TRUE(record.actorAvatarUrl.isNull());
        EXPECT_TRUE(record.preview.isNull());
        EXPECT_EQ(record.type, "system");
    }
}

// Accepts a bare array or an object whose notifications key holds an array; a non-array under
// notifications, any other key, a string that merely contains array text, a number or null gives
// no entries, and non-object entries are skipped.
TEST(Notifications, ListBodyInEitherFormElseEmpty) {
    const struct {
        QJsonValue body;
        QStringList ids;
    } cases[] = {
        {parse(R"([{"id":"a"},{"id":"b"}])"), {"a", "b"}},
        {parse(R"({"notifications":[{"id":"a"}],"unreadCount":3})"), {"a"}},
        {parse(R"([1,"x",null,{"id":"c"},[]])"), {"c"}},
        {parse(R"({"notifications":{"id":"a"}})"), {}},
        {parse(R"({"items":[{"id":"a"}]})"), {}},
        {QJsonValue(QStringLiteral("[{\"id\":\"a\"}]")), {}},
        {QJsonValue(3), {}},
        {QJsonValue(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.body));
        QStringList ids;
        for (const auto& n : notificationsFromJson(c.body))
            ids << n.id;
        EXPECT_EQ(ids, c.ids);
    }
}

TEST(Notifications, ChannelTagCountsInEveryFormKeepPositiveCounts) {
    const struct {
        QJsonValue value;
        ChannelTagCounts expected;
    } cases[] = {
        {parse(R"([{"channelId":"a","count":2},{"channelId":"b","count":0}])"), {{"a", 2}}},
        {parse(R"({"channelTagCounts":{"a":1}})"), {{"a", 1}}},
        {parse(R"({"channelTagCounts":[{"channelId":"a","count":5},{"channelId":"c","count":-1}]})"), {{"a", 5}}},
        {parse(R"({"a":3,"b":-2,"c":"4","d":null,"e":1.9})"), {{"a", 3}, {"e", 1}}},
        {parse(R"({"unreadCount":3,"channelTagCounts":{"a":2}})"), {{"a", 2}}},
        {parse(R"([{"channelId":7,"count":2},{"channelId":"a","count":"2"},{"count":4},3,"a",null,{"channelId":"","count":1}])"), {}},
        {parse(R"({"channelTagCounts":"a"})"), {}},
        {parse(R"({"channelTagCounts":null})"), {}},
        {parse("[]"), {}},
        {QJsonValue(QStringLiteral("a")), {}},
        {QJsonValue(12), {}},
        {QJsonValue(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(show(c.value));
        EXPECT_EQ(channelTagCountsFromJson(c.value), c.expected);
    }
    const ChannelTagCounts counts{{"a", 2}, {"b", 9}};
    // Positive counts written and read back give the same map, so the writer emits a form the
    // reader accepts.
    EXPECT_EQ(channelTagCountsFromJson(channelTagCountsToJson(counts)), counts);
}

// A hub event gives only identity: displayName falls back to userId when missing, null or empty,
// avatarUrl stays null unless given, and mute, speaking and screen-share fields stay false or null
// even when present.
TEST(VoiceParticipants, ServiceParticipantsStartQuietAndNamed) {
    const struct {
        const char* event;
        const char* displayName;
        const char* avatarUrl; // nullptr: null
    } cases[] = {
        {R"({"userId":"u1"})", "u1", nullptr},
        {R"({"userId":"u1","displayName":null,"avatarUrl":null})", "u1", nullptr},
        {R"({"userId":"u1","displayName":""})", "u1", nullptr},
        {R"({"userId":"u1","displayName":"Ada","avatarUrl":"https://cdn/a.png"})", "Ada", "https://cdn/a.png"},
        // A hub event does not set what only the media room knows.
        {R"({"userId":"u1","displayName":"Ada","isMuted":true,"isSpeaking":true,"isScreenSharing":true,
             "screenShareLabel":"Screen 1"})", "Ada", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        const auto p = VoiceParticipant::fromHubEvent(object(c.event));
        EXPECT_EQ(p.userId, "u1");
        EXPECT_EQ(p.displayName, c.displayName);
        EXPECT_EQ(p.avatarUrl, c.avatarUrl ? QString::fromUtf8(c.avatarUrl) : QString());
        // Checked on its own because a null and an empty QString compare equal, so the equality
        // check cannot tell them apart.
        EXPECT_EQ(p.avatarUrl.isNull(), c.avatarUrl == nullptr);
        EXPECT_FALSE(p.isMuted || p.isSpeaking || p.isScreenSharing);
        EXPECT_TRUE(p.screenShareLabel.isNull());
    }
    // fromJson with those keys absent also leaves them false or null.
    const auto snapshot = VoiceParticipant::fromJson(object(R"({"userId":"u2","displayName":"Bo"})"));
    EXPECT_FALSE(snapshot.isMuted || snapshot.isSpeaking || snapshot.isScreenSharing);
    EXPECT_TRUE(snapshot.screenShareLabel.isNull());
    EXPECT_TRUE(snapshot.avatarUrl.isNull());
}
