#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace parlora {

struct Server {
    QString id;
    QString name;
    QString ownerId;
    QString iconUrl; // null when none
    QString backgroundUrl;
    QString vanityCode;
    int memberCount = 0;
    QStringList currentUserPermissions;

    static Server fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Server&) const = default;
};

// Categories share one ordering space with the channels outside any category.
struct ChannelCategory {
    QString id;
    QString serverId;
    QString name;
    qint64 position = 0;

    static ChannelCategory fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const ChannelCategory&) const = default;
};

struct Channel {
    QString id;
    QString serverId;
    QString categoryId; // null: top level
    QString name;
    QString type = QStringLiteral("text"); // "text" or "voice"
    QString topic;                          // null when none
    qint64 position = 0;
    int slowmodeSeconds = 0;
    QStringList currentUserPermissions;
    QStringList effectivePermissions; // after category and channel overrides

    static Channel fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Channel&) const = default;
};

// A user's membership in one server.
struct ServerMember {
    QString userId;
    QString username;
    QString displayName;
    QString nickname; // null when none; shown instead of displayName when set
    QString avatarUrl;
    QString status = QStringLiteral("offline");
    QStringList roleIds; // the default role is implied
    bool isBot = false;
    bool isMuted = false;     // server voice mute
    bool isTextMuted = false; // server text mute
    QString timedOutUntil;    // null without an active timeout
    bool mentionsEnabled = true; // absent reads as on
    QString joinedAt;

    static ServerMember fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const ServerMember&) const = default;
};

struct MemberDirectoryPage {
    QList<ServerMember> members;
    QString nextCursor; // null on the last page

    static MemberDirectoryPage fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const MemberDirectoryPage&) const = default;
};

struct Role {
    QString id;
    QString name;
    qint64 position = 0; // higher ranks higher
    QString colorHex;    // "#RRGGBB" or null
    QStringList permissions;
    bool isSystemDefault = false; // the everyone role
    bool displaySeparately = false;
    bool mentionable = false;

    static Role fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Role&) const = default;
};

struct Invite {
    QString id;
    QString code;
    QString serverId;
    QString serverName;
    QString serverIconUrl; // null when none
    int memberCount = 0;
    QString expiresAt;          // null: never expires
    std::optional<int> maxUses; // none: unlimited
    int useCount = 0;
    QString createdAt;
    QString createdBy; // user id
    QString creatorDisplayName;

    static Invite fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Invite&) const = default;
};

// The user's read position in one text channel.
struct ReadState {
    QString channelId;
    int unreadCount = 0; // never negative
    QString firstUnreadAt; // null when nothing is unread
    QString firstUnreadMessageId;
    QString lastReadAt;
    QString lastReadMessageId;

    static ReadState fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const ReadState&) const = default;
};

} // namespace parlora
