/*
 * Reads the service's notification JSON into Notification and flattens it into NotificationRecord,
 * the client form, which also round-trips through its own keys. notificationsFromJson is the path
 * from a response body: each object entry is parsed as a Notification, then converted by
 * NotificationRecord::from, which maps the raw type to a client kind and copies the actor's fields
 * out. The second half reads per-channel mention counts from any of three shapes into a map keyed
 * by channel id, and writes them back as a plain id-to-count object.
 */
#include "records/Notification.h"

#include "records/Json.h"

#include <QHash>

namespace parlora {

using namespace json;
#define K(name) QLatin1String(name)

NotificationActor NotificationActor::fromJson(const QJsonObject& o) {
    return {text(o, K("userId")), text(o, K("displayName")), nullableText(o, K("avatarUrl"))};
}

QJsonObject NotificationActor::toJson() const {
    return {{K("userId"), userId}, {K("displayName"), displayName}, {K("avatarUrl"), orNull(avatarUrl)}};
}

// Target ids stay null when absent, and toJson writes them back as JSON null, so a notification
// with no such target round-trips.
Notification Notification::fromJson(const QJsonObject& o) {
    return {text(o, K("id")),
            text(o, K("type")),
            nullableText(o, K("friendshipId")),
            nullableText(o, K("serverId")),
            nullableText(o, K("serverName")),
            nullableText(o, K("channelId")),
            nullableText(o, K("channelName")),
            nullableText(o, K("messageId")),
            nullableText(o, K("conversationId")),
            nullableText(o, K("conversationName")),
            nullableText(o, K("conversationMessageId")),
            nullableRecord<NotificationActor>(o, K("actor")),
            nullableText(o, K("title")),
            nullableText(o, K("body")),
            flag(o, K("isRead")),
            text(o, K("createdAt")),
            nullableText(o, K("readAt"))};
}

QJsonObject Notification::toJson() const {
    return {{K("id"), id},
            {K("type"), type},
            {K("friendshipId"), orNull(friendshipId)},
            {K("serverId"), orNull(serverId)},
            {K("serverName"), orNull(serverName)},
            {K("channelId"), orNull(channelId)},
            {K("channelName"), orNull(channelName)},
            {K("messageId"), orNull(messageId)},
            {K("conversationId"), orNull(conversationId)},
            {K("conversationName"), orNull(conversationName)},
            {K("conversationMessageId"), orNull(conversationMessageId)},
            {K("actor"), orNull(actor)},
            {K("title"), orNull(title)},
            {K("body"), orNull(body)},
            {K("isRead"), isRead},
            {K("createdAt"), createdAt},
            {K("readAt"), orNull(readAt)}};
}

// The table is built once, on the first call. Several raw types share a kind: user_tagged and
// role_tagged both give "channelTag". Any type not in the table gives "system".
QString notificationKind(const QString& rawType) {
    static const QHash<QString, QString> kinds{
        {QStringLiteral("user_tagged"), QStringLiteral("channelTag")},
        {QStringLiteral("role_tagged"), QStringLiteral("channelTag")},
        {QStringLiteral("reply_received"), QStringLiteral("reply")},
        {QStringLiteral("message_reacted"), QStringLiteral("reaction")},
        {QStringLiteral("conversation_message_reacted"), QStringLiteral("reaction")},
        {QStringLiteral("friend_request_received"), QStringLiteral("friendRequest")},
        {QStringLiteral("friend_request_accepted"), QStringLiteral("friendAccepted")},
        {QStringLiteral("conversation_message_received"), QStringLiteral("conversation")},
        {QStringLiteral("conversation_member_added"), QStringLiteral("conversation")},
        {QStringLiteral("conversation_voice_ping"), QStringLiteral("conversationVoicePing")},
    };
    return kinds.value(rawType, QStringLiteral("system"));
}

// type gets the mapped kind while rawType keeps the service text, and body is copied into both
// body and preview. Without an actor, the three actor fields are null and toJson writes them as
// null.
NotificationRecord NotificationRecord::from(const Notification& n) {
    return {n.id,
            notificationKind(n.type),
            n.type,
            n.friendshipId,
            n.serverId,
            n.serverName,
            n.channelId,
            n.channelName,
            n.messageId,
            n.conversationId,
            n.conversationName,
            n.conversationMessageId,
            n.actor ? n.actor->userId : QString(),
            n.actor ? n.actor->displayName : QString(),
            n.actor ? n.actor->avatarUrl : QString(),
            n.title,
            n.body,
            n.body,
            n.isRead,
            n.createdAt,
            n.readAt};
}

// Reads the client form written by toJson, not the service form. A missing type reads as "system",
// but a present type is not checked against the known kinds.
NotificationRecord NotificationRecord::fromJson(const QJsonObject& o) {
    return {text(o, K("id")),
            text(o, K("type"), QStringLiteral("system")),
            text(o, K("rawType")),
            nullableText(o, K("friendshipId")),
            nullableText(o, K("serverId")),
            nullableText(o, K("serverName")),
            nullableText(o, K("channelId")),
            nullableText(o, K("channelName")),
            nullableText(o, K("messageId")),
            nullableText(o, K("conversationId")),
            nullableText(o, K("conversationName")),
            nullableText(o, K("conversationMessageId")),
            nullableText(o, K("actorId")),
            nullableText(o, K("actorDisplayName")),
            nullableText(o, K("actorAvatarUrl")),
            nullableText(o, K("title")),
            nullableText(o, K("body")),
            nullableText(o, K("preview")),
            flag(o, K("isRead")),
            text(o, K("createdAt")),
            nullableText(o, K("readAt"))};
}

QJsonObject NotificationRecord::toJson() const {
    return {{K("id"), id},
            {K("type"), type},
            {K("rawType"), rawType},
            {K("friendshipId"), orNull(friendshipId)},
            {K("serverId"), orNull(serverId)},
            {K("serverName"), orNull(serverName)},
            {K("channelId"), orNull(channelId)},
            {K("channelName"), orNull(channelName)},
            {K("messageId"), orNull(messageId)},
            {K("conversationId"), orNull(conversationId)},
            {K("conversationName"), orNull(conversationName)},
            {K("conversationMessageId"), orNull(conversationMessageId)},
            {K("actorId"), orNull(actorId)},
            {K("actorDisplayName"), orNull(actorDisplayName)},
            {K("actorAvatarUrl"), orNull(actorAvatarUrl)},
            {K("title"), orNull(title)},
            {K("body"), orNull(body)},
            {K("preview"), orNull(preview)},
            {K("isRead"), isRead},
            {K("createdAt"), createdAt},
            {K("readAt"), orNull(readAt)}};
}

// A bare array is used as it is; otherwise the notifications member of the object is used. A body
// that is neither an array nor an object yields an empty list.
QList<NotificationRecord> notificationsFromJson(const QJsonValue& body) {
    const QJsonArray items = body.isArray() ? body.toArray() : body.toObject().value(K("notifications")).toArray();
    QList<NotificationRecord> out;
    out.reserve(items.size());
    for (const auto& v : items)
        if (v.isObject())
            out << NotificationRecord::from(Notification::fromJson(v.toObject()));
    return out;
}

namespace {

// wholeNumber cuts off fractions and clamps to the int range, and a value that is not a number
// counts as 0. Example: 2.7 is kept as 2, while 0.5 becomes 0 and is dropped. A later duplicate id
// with a positive count replaces the earlier one, but a later count of 0 leaves the earlier one in
// place.
void keepPositive(ChannelTagCounts& out, const QString& channelId, const QJsonValue& count) {
    const int n = wholeNumber(count).value_or(0);
    if (!channelId.isEmpty() && n > 0)
        out.insert(channelId, n);
}

// In the list form, an entry that is not an object reads as an empty object, so its empty
// channelId drops it. In the map form, each key is a channel id.
ChannelTagCounts countsFrom(const QJsonValue& value) {
    ChannelTagCounts out;
    if (value.isArray()) {
        for (const auto& v : value.toArray()) {
            const QJsonObject entry = v.toObject();
            keepPositive(out, text(entry, K("channelId")), entry.value(K("count")));
        }
    } else if (value.isObject()) {
        const QJsonObject map = value.toObject();
        for (auto it = map.begin(); it != map.end(); ++it)
            keepPositive(out, it.key(), it.value());
    }
    return out;
}

} // namespace

// Once channelTagCounts is present, only that member is parsed, so a value in it that is neither a
// list nor an object gives an empty map rather than reading the outer object.
ChannelTagCounts channelTagCountsFromJson(const QJsonValue& value) {
    const QJsonObject o = value.toObject();
    if (o.contains(K("channelTagCounts")))
        return countsFrom(o.value(K("channelTagCounts")));
    return countsFrom(value);
}

// Every stored count is positive and every id is non-empty, so reading this object back through
// channelTagCountsFromJson gives the same map.
QJsonObject channelTagCountsToJson(const ChannelTagCounts& counts) {
    QJsonObject out;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

#undef K

} // namespace parlora
