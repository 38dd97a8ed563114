#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace parlora {

struct ConversationMember {
    QString userId;
    QString username;
    QString displayName;
    QString avatarUrl; // null when none
    QString status = QStringLiteral("offline");
    bool isOwner = false; // group owner

    static ConversationMember fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const ConversationMember&) const = default;
};

// Preview of a conversation's newest message.
struct ConversationLastMessage {
    QString authorId;
    QString authorDisplayName;
    QString content;

    static ConversationLastMessage fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const ConversationLastMessage&) const = default;
};

// A direct or group conversation as listed in the inbox.
struct Conversation {
    QString id;
    QString type = QStringLiteral("direct"); // "direct" or "group"
    QString name;                             // group name, null when none
    QList<ConversationMember> members;        // including the signed-in user
    std::optional<ConversationLastMessage> lastMessage;
    QString lastMessageAt; // null without messages
    QString updatedAt;

    static Conversation fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Conversation&) const = default;
};

struct Friend {
    QString userId;
    QString username;
    QString displayName;
    QString avatarUrl; // null when none
    QString status = QStringLiteral("offline");
    QString directConversationId; // null until the two have talked
    QString friendsSince;

    static Friend fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Friend&) const = default;
};

// The other side of a friend request.
struct FriendRequestUser {
    QString userId;
    QString username;
    QString displayName;
    QString avatarUrl; // null when none
    QString status = QStringLiteral("offline");

    static FriendRequestUser fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const FriendRequestUser&) const = default;
};

struct FriendRequest {
    QString friendshipId;
    FriendRequestUser user;
    QString createdAt;

    static FriendRequest fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const FriendRequest&) const = default;
};

struct BlockedUser {
    QString userId;
    QString username;
    QString displayName;
    QString avatarUrl; // null when none
    QString blockedAt;

    static BlockedUser fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const BlockedUser&) const = default;
};

struct FriendsOverview {
    QList<Friend> friends;
    QList<FriendRequest> incomingRequests;
    QList<FriendRequest> outgoingRequests;
    QList<BlockedUser> blockedUsers;   // blocked by the signed-in user
    QList<BlockedUser> blockedByUsers; // users who blocked the signed-in user

    static FriendsOverview fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const FriendsOverview&) const = default;
};

struct UserSearchResult {
    QString userId;
    QString username;
    QString displayName;
    QString avatarUrl; // null when none
    QString status = QStringLiteral("offline");
    // "none", "friends", "incoming", "outgoing", "blocked" or "rejected"
    QString relationshipState = QStringLiteral("none");
    QString friendshipId; // set for incoming and outgoing requests

    static UserSearchResult fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const UserSearchResult&) const = default;
};

// A participant of a voice room as the client tracks it. Only the media room sets the
// mute, speaking and screen-share fields; everything the service sends starts without them.
struct VoiceParticipant {
    QString userId;
    QString displayName;
    QString avatarUrl; // null when none
    bool isMuted = false;
    bool isSpeaking = false;
    bool isScreenSharing = false;
    QString screenShareLabel; // null unless sharing

    static VoiceParticipant fromJson(const QJsonObject& o);
    // A participant named by a realtime event ({userId, displayName, avatarUrl}): a missing or
    // empty display name shows the user id.
    static VoiceParticipant fromHubEvent(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const VoiceParticipant&) const = default;
};

} // namespace parlora
