/*
 * Collects, as optional callbacks, every store read and write that EventDispatcher performs,
 * grouped by area. Getters such as ownUserId or activeChannelId return the current state the
 * dispatcher checks, and the void operations apply changes. An unset getter reads as an empty
 * value or false, and an unset operation is skipped, so stores can be wired one at a time.
 */
#pragma once

#include "records/Message.h"
#include "records/Notification.h"
#include "records/Social.h"

#include <QJsonObject>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

namespace parlora {

// The store operations that realtime events drive. Each store fills the operations it owns
// when it exists; an empty operation means that part of an event has nowhere to go yet.
struct EventTargets {
    // Identity: the own id for message events (signed-in user) and for the other events
    // (stored user record).
    std::function<QString()> messageOwnUserId;
    // Guards the own-user checks in profile, ban, mute, notification and voice-ping handling; when
    // it is empty, the own-user branches are skipped.
    std::function<QString()> ownUserId;

    // Channel messages and unread state.
    std::function<void(const Message&)> appendMessage;
    std::function<void(const Message&)> updateMessage;
    std::function<void(QString channelId, QString messageId, QList<MessageReaction>)> mergeMessageReactions;
    std::function<void(QString channelId, QString messageId)> deleteMessage;
    std::function<QString()> viewportChannelId;
    // Works with viewportChannelId to decide whether a new message bumps the unread count; unset,
    // it reads as false, so messages then count as unread.
    std::function<bool()> viewportAtBottom;
    // Called only for messages by other users that arrive outside the visible bottom of their
    // channel.
    std::function<void(QString channelId, QString messageId, QString createdAt)> incrementFromMessage;

    // Conversations.
    std::function<void(const Message&)> appendConversationMessage;
    std::function<void(const Message&)> updateConversationMessage;
    std::function<void(QString conversationId, QString messageId, QList<MessageReaction>)> mergeConversationMessageReactions;
    std::function<void(QString conversationId, QString messageId)> deleteConversationMessage;
    // Receives the dispatcher's own conversation fetch; while it is unset, that fetch is not made
    // at all.
    std::function<void(const Conversation&)> upsertConversationSummary;
    std::function<QString()> activeConversationId;
    std::function<void(QString conversationId)> markConversationNotificationsAsRead;

    // Typing (the realtime connection's own timers).
    std::function<void(QString scopeId, QString userId, QString username, QString displayName)> recordTyping;

    // Presence, profiles, friends.
    std::function<void(QString userId, QString status)> updateMemberStatus;
    std::function<void(QString userId, QString status)> updateFriendStatus;
    std::function<void(QJsonObject fields)> updateOwnUser;
    std::function<void(QString userId, QJsonObject fields)> updateMemberProfile;
    std::function<void(QString userId, QJsonObject authorFields)> updateAuthorProfile;
    std::function<void(QString userId, QJsonObject fields)> updateFriendProfile;
    std::function<void(QString userId, QJsonObject authorFields)> updateConversationProfile;
    std::function<void(QString userId, QJsonObject fields)> updateVoiceProfile;
    // While unset, every friends-overview fetch is skipped.
    std::function<void(const FriendsOverview&)> applyOverview;
    std::function<void(QString userId)> removeFriend;

    // Servers and moderation.
    std::function<void(QString serverId)> refreshServerStructure;
    // Used when a server is dropped, to tell whether voice or the open channel belongs to it.
    std::function<QStringList(QString serverId)> serverChannelIds;
    std::function<QString()> activeChannelId;
    std::function<void(QString serverId)> removeServer;
    std::function<void(QString channelId)> leaveChannel;
    std::function<void(QString serverId)> leaveServer;
    std::function<void(QString serverId, QString userId, bool muted)> updateMemberMute;
    std::function<void(QString serverId, QString userId, bool muted)> updateMemberTextMute;
    // timedOutUntil is read from a nullable payload field.
    std::function<void(QString serverId, QString userId, QString timedOutUntil)> updateMemberTimeout;
    std::function<void(QString serverId, bool muted)> syncServerVoiceMuteState;
    std::function<void()> logout;

    // Voice.
    std::function<QString()> voiceActiveChannelId;
    std::function<QString()> voiceActiveScope; // "channel" or "conversation"
    std::function<QString()> voiceActiveConversationId;
    std::function<void()> leaveVoiceChannel;
    std::function<void(QString channelId, const VoiceParticipant&)> upsertChannelParticipant;
    std::function<void(QString channelId, QString userId)> removeChannelParticipant;
    std::function<void(QString conversationId, const VoiceParticipant&)> upsertConversationParticipant;
    std::function<void(QString conversationId, QString userId)> removeConversationParticipant;
    std::function<void(const VoiceParticipant&)> addParticipant;
    std::function<void(QString userId)> removeParticipant;
    // Resolves to whether the forced move succeeded; a false result leads to toastError.
    std::function<QCoro::Task<bool>(QString channelId)> joinVoiceChannel;
    std::function<void(QString conversationId)> refreshConversationVoiceParticipants;

    // Notifications.
    std::function<void(QString id)> markNotificationAsRead;
    std::function<void(const NotificationRecord&)> upsertNotification;
    std::function<void(const NotificationRecord&)> dispatchDesktopNotification;
    // unreadCount is 0 when the payload has no numeric value for it.
    std::function<void(int unreadCount, const ChannelTagCounts&)> applyCountsSnapshot;

    // Feedback.
    std::function<void(QString message)> toastInfo;
    // Called only for the failed forced voice move.
    std::function<void(QString message)> toastError;
};

} // namespace parlora
