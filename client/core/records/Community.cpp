/*
 * Converts the community records (servers, categories, channels, members, member pages, roles,
 * invites and read states) between JSON and their structs. Each fromJson builds its struct by
 * positional brace initialisation, so its argument order has to match the field order declared for
 * that struct; most fields are QStrings, and a swap would compile unnoticed. Each toJson writes
 * the same keys back, passing nullable texts through orNull.
 */
#include "records/Community.h"

#include "records/Json.h"

namespace parlora {

using namespace json;
#define K(name) QLatin1String(name)

Server Server::fromJson(const QJsonObject& o) {
    // Arguments follow Server's field order: id, name, ownerId, the three nullable URLs and code,
    // memberCount, permissions.
    return {text(o, K("id")),
            text(o, K("name")),
            text(o, K("ownerId")),
            nullableText(o, K("iconUrl")),
            nullableText(o, K("backgroundUrl")),
            nullableText(o, K("vanityCode")),
            integer(o, K("memberCount")),
            texts(o, K("currentUserPermissions"))};
}

QJsonObject Server::toJson() const {
    return {{K("id"), id},
            {K("name"), name},
            {K("ownerId"), ownerId},
            {K("iconUrl"), orNull(iconUrl)},
            {K("backgroundUrl"), orNull(backgroundUrl)},
            {K("vanityCode"), orNull(vanityCode)},
            {K("memberCount"), memberCount},
            {K("currentUserPermissions"), QJsonArray::fromStringList(currentUserPermissions)}};
}

ChannelCategory ChannelCategory::fromJson(const QJsonObject& o) {
    // position is read as qint64 to fit the field type; counts elsewhere use the default integer
    // type.
    return {text(o, K("id")), text(o, K("serverId")), text(o, K("name")), integer<qint64>(o, K("position"))};
}

QJsonObject ChannelCategory::toJson() const {
    return {{K("id"), id}, {K("serverId"), serverId}, {K("name"), name}, {K("position"), position}};
}

Channel Channel::fromJson(const QJsonObject& o) {
    // The type is limited by oneOf to the listed values "text" and "voice".
    return {text(o, K("id")),
            text(o, K("serverId")),
            nullableText(o, K("categoryId")),
            text(o, K("name")),
            oneOf(o, K("type"), {K("text"), K("voice")}),
            nullableText(o, K("topic")),
            integer<qint64>(o, K("position")),
            integer(o, K("slowmodeSeconds")),
            texts(o, K("currentUserPermissions")),
            texts(o, K("effectivePermissions"))};
}

QJsonObject Channel::toJson() const {
    return {{K("id"), id},
            {K("serverId"), serverId},
            {K("categoryId"), orNull(categoryId)},
            {K("name"), name},
            {K("type"), type},
            {K("topic"), orNull(topic)},
            {K("position"), position},
            {K("slowmodeSeconds"), slowmodeSeconds},
            {K("currentUserPermissions"), QJsonArray::fromStringList(currentUserPermissions)},
            {K("effectivePermissions"), QJsonArray::fromStringList(effectivePermissions)}};
}

ServerMember ServerMember::fromJson(const QJsonObject& o) {
    // The status is read through presence; toJson writes it under the "status" key.
    return {text(o, K("userId")),
            text(o, K("username")),
            text(o, K("displayName")),
            nullableText(o, K("nickname")),
            nullableText(o, K("avatarUrl")),
            presence(o),
            texts(o, K("roleIds")),
            flag(o, K("isBot")),
            flag(o, K("isMuted")),
            flag(o, K("isTextMuted")),
            nullableText(o, K("timedOutUntil")),
            flag(o, K("mentionsEnabled"), true),
            text(o, K("joinedAt"))};
}

QJsonObject ServerMember::toJson() const {
    return {{K("userId"), userId},
            {K("username"), username},
            {K("displayName"), displayName},
            {K("nickname"), orNull(nickname)},
            {K("avatarUrl"), orNull(avatarUrl)},
            {K("status"), status},
            {K("roleIds"), QJsonArray::fromStringList(roleIds)},
            {K("isBot"), isBot},
            {K("isMuted"), isMuted},
            {K("isTextMuted"), isTextMuted},
            {K("timedOutUntil"), orNull(timedOutUntil)},
            {K("mentionsEnabled"), mentionsEnabled},
            {K("joinedAt"), joinedAt}};
}

MemberDirectoryPage MemberDirectoryPage::fromJson(const QJsonObject& o) {
    // Each member is read through ServerMember::fromJson; the cursor stays nullable.
    return {list<ServerMember>(o, K("members")), nullableText(o, K("nextCursor"))};
}

QJsonObject MemberDirectoryPage::toJson() const {
    return {{K("members"), array(members)}, {K("nextCursor"), orNull(nextCursor)}};
}

Role Role::fromJson(const QJsonObject& o) {
    // The position is read as qint64, matching Role's field type.
    return {text(o, K("id")),
            text(o, K("name")),
            integer<qint64>(o, K("position")),
            nullableText(o, K("colorHex")),
            texts(o, K("permissions")),
            flag(o, K("isSystemDefault")),
            flag(o, K("displaySeparately")),
            flag(o, K("mentionable"))};
}

QJsonObject Role::toJson() const {
    return {{K("id"), id},
            {K("name"), name},
            {K("position"), position},
            {K("colorHex"), orNull(colorHex)},
            {K("permissions"), QJsonArray::fromStringList(permissions)},
            {K("isSystemDefault"), isSystemDefault},
            {K("displaySeparately"), displaySeparately},
            {K("mentionable"), mentionable}};
}

Invite Invite::fromJson(const QJsonObject& o) {
    return {text(o, K("id")),
            text(o, K("code")),
            text(o, K("serverId")),
            text(o, K("serverName")),
            nullableText(o, K("serverIconUrl")),
            integer(o, K("memberCount")),
            nullableText(o, K("expiresAt")),
            nullableInteger(o, K("maxUses")),
            integer(o, K("useCount")),
            text(o, K("createdAt")),
            text(o, K("createdBy")),
            nullableText(o, K("creatorDisplayName"))};
}

QJsonObject Invite::toJson() const {
    return {{K("id"), id},
            {K("code"), code},
            {K("serverId"), serverId},
            {K("serverName"), serverName},
            {K("serverIconUrl"), orNull(serverIconUrl)},
            {K("memberCount"), memberCount},
            {K("expiresAt"), orNull(expiresAt)},
            {K("maxUses"), orNull(maxUses)},
            {K("useCount"), useCount},
            {K("createdAt"), createdAt},
            {K("createdBy"), createdBy},
            {K("creatorDisplayName"), orNull(creatorDisplayName)}};
}

ReadState ReadState::fromJson(const QJsonObject& o) {
    return {text(o, K("channelId")),
            qMax(0, integer(o, K("unreadCount"))),
            nullableText(o, K("firstUnreadAt")),
            nullableText(o, K("firstUnreadMessageId")),
            nullableText(o, K("lastReadAt")),
            nullableText(o, K("lastReadMessageId"))};
}

QJsonObject ReadState::toJson() const {
    return {{K("channelId"), channelId},
            {K("unreadCount"), unreadCount},
            {K("firstUnreadAt"), orNull(firstUnreadAt)},
            {K("firstUnreadMessageId"), orNull(firstUnreadMessageId)},
            {K("lastReadAt"), orNull(lastReadAt)},
            {K("lastReadMessageId"), orNull(lastReadMessageId)}};
}

#undef K

} // namespace parlora
