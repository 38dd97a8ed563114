#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace parlora {

struct NotificationActor {
    QString userId;
    QString displayName;
    QString avatarUrl; // null when none

    static NotificationActor fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const NotificationActor&) const = default;
};

// A notification as the service keeps and sends it. `type` is the service's raw type text.
struct Notification {
    QString id;
    QString type;
    QString friendshipId; // each of these null when the notification has no such target
    QString serverId;
    QString serverName;
    QString channelId;
    QString channelName;
    QString messageId;
    QString conversationId;
    QString conversationName;
    QString conversationMessageId;
    std::optional<NotificationActor> actor;
    QString title; // null when none
    QString body;
    bool isRead = false;
    QString createdAt;
    QString readAt; // null while unread

    static Notification fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Notification&) const = default;
};

// The notification kind shown by the client for a raw type: channelTag, reply, reaction,
// friendRequest, friendAccepted, conversation, conversationVoicePing, or system for any other.
QString notificationKind(const QString& rawType);

// The client's flattened form of a notification.
struct NotificationRecord {
    QString id;
    QString type; // the kind, see notificationKind
    QString rawType;
    QString friendshipId;
    QString serverId;
    QString serverName;
    QString channelId;
    QString channelName;
    QString messageId;
    QString conversationId;
    QString conversationName;
    QString conversationMessageId;
    QString actorId; // the three actor fields are null without an actor
    QString actorDisplayName;
    QString actorAvatarUrl;
    QString title;
    QString body;
    QString preview; // the body
    bool isRead = false;
    QString createdAt;
    QString readAt;

    static NotificationRecord from(const Notification& n);
    static NotificationRecord fromJson(const QJsonObject& o); // the client form, as toJson writes it
    QJsonObject toJson() const;
    bool operator==(const NotificationRecord&) const = default;
};

// The body of the notification list: a bare list or {notifications: [...]}; anything else is
// an empty list. Entries that are not objects are skipped.
QList<NotificationRecord> notificationsFromJson(const QJsonValue& body);

// Mention counts per channel, sent as a list of {channelId, count}, as a plain map of channel
// id to count, or as an object whose channelTagCounts member holds either. Only string ids
// with counts above 0 are kept; anything else gives an empty map.
using ChannelTagCounts = QMap<QString, int>;
ChannelTagCounts channelTagCountsFromJson(const QJsonValue& value);
QJsonObject channelTagCountsToJson(const ChannelTagCounts& counts);

} // namespace parlora
