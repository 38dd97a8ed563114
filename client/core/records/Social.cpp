/*
 * Converts the friend, conversation, user-search and voice records between JSON and their structs
 * with the shared tolerant readers. Presence and the fixed word sets are normalised on read: an
 * unknown status reads as "offline", and an unknown conversation type or relationship state reads
 * as the first listed word. FriendsOverview and Conversation nest the smaller records through list
 * and array, while FriendRequest nests its user directly. VoiceParticipant has a second reader,
 * for hub events, that fills only the identity fields.
 */
#include "records/Social.h"

#include "records/Json.h"

namespace parlora {

using namespace json;
#define K(name) QLatin1String(name)

// presence reads the "status" key by default, the same key toJson writes. So "dnd" round-trips,
// while an unknown word such as "busy" becomes "offline".
ConversationMember ConversationMember::fromJson(const QJsonObject& o) {
    return {text(o, K("userId")), text(o, K("username")), text(o, K("displayName")),
            nullableText(o, K("avatarUrl")), presence(o), flag(o, K("isOwner"))};
}

QJsonObject ConversationMember::toJson() const {
    return {{K("userId"), userId},   {K("username"), username}, {K("displayName"), displayName},
            {K("avatarUrl"), orNull(avatarUrl)}, {K("status"), status}, {K("isOwner"), isOwner}};
}

ConversationLastMessage ConversationLastMessage::fromJson(const QJsonObject& o) {
    return {text(o, K("authorId")), text(o, K("authorDisplayName")), text(o, K("content"))};
}

QJsonObject ConversationLastMessage::toJson() const {
    return {{K("authorId"), authorId}, {K("authorDisplayName"), authorDisplayName}, {K("content"), content}};
}

// type is "direct" unless the key holds "group". lastMessage is set only when its key holds an
// object.
Conversation Conversation::fromJson(const QJsonObject& o) {
    return {text(o, K("id")),
            oneOf(o, K("type"), {K("direct"), K("group")}),
            nullableText(o, K("name")),
            list<ConversationMember>(o, K("members")),
            nullableRecord<ConversationLastMessage>(o, K("lastMessage")),
            nullableText(o, K("lastMessageAt")),
            text(o, K("updatedAt"))};
}

QJsonObject Conversation::toJson() const {
    return {{K("id"), id},
            {K("type"), type},
            {K("name"), orNull(name)},
            {K("members"), array(members)},
            {K("lastMessage"), orNull(lastMessage)},
            {K("lastMessageAt"), orNull(lastMessageAt)},
            {K("updatedAt"), updatedAt}};
}

Friend Friend::fromJson(const QJsonObject& o) {
    return {text(o, K("userId")),
            text(o, K("username")),
            text(o, K("displayName")),
            nullableText(o, K("avatarUrl")),
            presence(o),
            nullableText(o, K("directConversationId")),
            text(o, K("friendsSince"))};
}

QJsonObject Friend::toJson() const {
    return {{K("userId"), userId},
            {K("username"), username},
            {K("displayName"), displayName},
            {K("avatarUrl"), orNull(avatarUrl)},
            {K("status"), status},
            {K("directConversationId"), orNull(directConversationId)},
            {K("friendsSince"), friendsSince}};
}

FriendRequestUser FriendRequestUser::fromJson(const QJsonObject& o) {
    return {text(o, K("userId")), text(o, K("username")), text(o, K("displayName")),
            nullableText(o, K("avatarUrl")), presence(o)};
}

QJsonObject FriendRequestUser::toJson() const {
    return {{K("userId"), userId},
            {K("username"), username},
            {K("displayName"), displayName},
            {K("avatarUrl"), orNull(avatarUrl)},
            {K("status"), status}};
}

// user is always built: a missing or non-object user reads as an empty object, giving empty fields
// and status "offline", whereas nullableRecord elsewhere would leave such a field unset.
FriendRequest FriendRequest::fromJson(const QJsonObject& o) {
    return {text(o, K("friendshipId")), FriendRequestUser::fromJson(o.value(K("user")).toObject()),
            text(o, K("createdAt"))};
}

QJsonObject FriendRequest::toJson() const {
    return {{K("friendshipId"), friendshipId}, {K("user"), user.toJson()}, {K("createdAt"), createdAt}};
}

BlockedUser BlockedUser::fromJson(const QJsonObject& o) {
    return {text(o, K("userId")), text(o, K("username")), text(o, K("displayName")),
            nullableText(o, K("avatarUrl")), text(o, K("blockedAt"))};
}

QJsonObject BlockedUser::toJson() const {
    return {{K("userId"), userId},
            {K("username"), username},
            {K("displayName"), displayName},
            {K("avatarUrl"), orNull(avatarUrl)},
            {K("blockedAt"), blockedAt}};
}

// A missing list reads as empty, and entries that are not objects are skipped.
FriendsOverview FriendsOverview::fromJson(const QJsonObject& o) {
    return {list<Friend>(o, K("friends")), list<FriendRequest>(o, K("incomingRequests")),
            list<FriendRequest>(o, K("outgoingRequests")), list<BlockedUser>(o, K("blockedUsers")),
            list<BlockedUser>(o, K("blockedByUsers"))};
}

QJsonObject FriendsOverview::toJson() const {
    return {{K("friends"), array(friends)},
            {K("incomingRequests"), array(incomingRequests)},
            {K("outgoingRequests"), array(outgoingRequests)},
            {K("blockedUsers"), array(blockedUsers)},
            {K("blockedByUsers"), array(blockedByUsers)}};
}

// A missing or unknown relationshipState reads as "none".
UserSearchResult UserSearchResult::fromJson(const QJsonObject& o) {
    return {text(o, K("userId")),
            text(o, K("username")),
            text(o, K("displayName")),
            nullableText(o, K("avatarUrl")),
            presence(o),
            oneOf(o, K("relationshipState"),
                  {K("none"), K("friends"), K("incoming"), K("outgoing"), K("blocked"), K("rejected")}),
            nullableText(o, K("friendshipId"))};
}

QJsonObject UserSearchResult::toJson() const {
    return {{K("userId"), userId},
            {K("username"), username},
            {K("displayName"), displayName},
            {K("avatarUrl"), orNull(avatarUrl)},
            {K("status"), status},
            {K("relationshipState"), relationshipState},
            {K("friendshipId"), orNull(friendshipId)}};
}

VoiceParticipant VoiceParticipant::fromJson(const QJsonObject& o) {
    return {text(o, K("userId")),           text(o, K("displayName")),      nullableText(o, K("avatarUrl")),
            flag(o, K("isMuted")),          flag(o, K("isSpeaking")),       flag(o, K("isScreenSharing")),
            nullableText(o, K("screenShareLabel"))};
}

// Only the identity fields are read; the mute, speaking and screen-share fields keep whatever a
// default-constructed VoiceParticipant holds.
VoiceParticipant VoiceParticipant::fromHubEvent(const QJsonObject& o) {
    VoiceParticipant p;
    p.userId = text(o, K("userId"));
    p.displayName = text(o, K("displayName"));
    // An empty or missing displayName falls back to userId, so the participant still has a name to
    // show.
    if (p.displayName.isEmpty())
        p.displayName = p.userId;
    p.avatarUrl = nullableText(o, K("avatarUrl"));
    return p;
}

// All seven keys are written, so a participant built by fromHubEvent also writes its unread flags.
QJsonObject VoiceParticipant::toJson() const {
    return {{K("userId"), userId},
            {K("displayName"), displayName},
            {K("avatarUrl"), orNull(avatarUrl)},
            {K("isMuted"), isMuted},
            {K("isSpeaking"), isSpeaking},
            {K("isScreenSharing"), isScreenSharing},
            {K("screenShareLabel"), orNull(screenShareLabel)}};
}

#undef K

} // namespace parlora
