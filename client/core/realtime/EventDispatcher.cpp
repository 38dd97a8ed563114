/*
 * Routes realtime hub events into the stores through the operations in EventTargets. registerOn()
 * subscribes one callback per entry in kEvents, and each callback hands the event's first
 * argument, as a JSON object, to dispatch(). dispatch() runs either an internal "#"-named routine
 * shared by several events or the table entry's handler. Handlers read state through getter
 * operations and treat an unset operation as nothing to do. They also start follow-up HTTP fetches
 * through TokenService, whose results reach the targets only if the dispatcher still exists.
 */
#include "realtime/EventDispatcher.h"

#include "api/TokenService.h"
#include "hub/HubConnection.h"
#include "i18n/Translate.h"
#include "records/Json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QPointer>
#include <QUrl>

Q_DECLARE_LOGGING_CATEGORY(lcRealtime)

namespace parlora {
namespace {

using json::text;
// Shorthand for a Latin-1 JSON key, undefined again right after the table so it goes no further.
#define K(name) QLatin1String(name)

// Invokes an optional target operation only when it is set, so an event whose store is not wired
// yet is dropped silently.
template <typename F>
void call(const F& f, auto&&... args) {
    if (f)
        f(std::forward<decltype(args)>(args)...);
}

// Reads a getter operation, or a default-constructed value when it is unset. That is an empty
// string or false, which the handlers read as no own user, no active channel and so on.
template <typename F>
auto ask(const F& f) -> decltype(f()) {
    return f ? f() : decltype(f()){};
}

QList<MessageReaction> reactionsOf(const QJsonObject& p) { return json::list<MessageReaction>(p, K("reactions")); }

using Handler = void (*)(EventDispatcher&, const QJsonObject&);
// Pairs a hub event name with a captureless handler so the table can be a plain constant array.
struct Event {
    const char* name;
    Handler handle;
};

// One line per event.
const Event kEvents[] = {
    // Messages and typing.
    {"NewMessage", [](EventDispatcher& d, const QJsonObject& p) {
         // The message is appended before the unread check, so it reaches the store even when the
         // unread counter is left alone.
         const Message m = Message::fromJson(p);
         auto& t = d.targets();
         call(t.appendMessage, m);
         const bool own = !m.authorId.isEmpty() && m.authorId == ask(t.messageOwnUserId);
         // Counts as unread only when someone else wrote it and the user is not at the bottom of
         // that channel; for example, a message in the viewed channel while scrolled up still
         // increments.
         if (!own && (m.channelId != ask(t.viewportChannelId) || !ask(t.viewportAtBottom)))
             call(t.incrementFromMessage, m.channelId, m.id, m.createdAt);
     }},
    {"MessageUpdated", [](EventDispatcher& d, const QJsonObject& p) { call(d.targets().updateMessage, Message::fromJson(p)); }},
    {"MessageReactionUpdated", [](EventDispatcher& d, const QJsonObject& p) {
         call(d.targets().mergeMessageReactions, text(p, K("channelId")), text(p, K("messageId")), reactionsOf(p));
     }},
    {"MessageDeleted", [](EventDispatcher& d, const QJsonObject& p) {
         call(d.targets().deleteMessage, text(p, K("channelId")), text(p, K("messageId")));
     }},
    {"TypingStarted", [](EventDispatcher& d, const QJsonObject& p) {
         call(d.targets().recordTyping, text(p, K("channelId")), text(p, K("userId")), text(p, K("username")),
              text(p, K("displayName")));
     }},
    {"ConversationMessageCreated", [](EventDispatcher& d, const QJsonObject& p) { call(d.targets().appendConversationMessage, Message::fromJson(p)); }},
    {"ConversationMessageUpdated", [](EventDispatcher& d, const QJsonObject& p) { call(d.targets().updateConversationMessage, Message::fromJson(p)); }},
    {"ConversationMessageReactionUpdated", [](EventDispatcher& d, const QJsonObject& p) {
         call(d.targets().mergeConversationMessageReactions, text(p, K("conversationId")), text(p, K("messageId")), reactionsOf(p));
     }},
    {"ConversationMessageDeleted", [](EventDispatcher& d, const QJsonObject& p) {
         call(d.targets().deleteConversationMessage, text(p, K("conversationId")), text(p, K("messageId")));
     }},
    {"ConversationTypingStarted", [](EventDispatcher& d, const QJsonObject& p) {
         call(d.targets().recordTyping, text(p, K("conversationId")), text(p, K("userId")), text(p, K("username")),
              text(p, K("displayName")));
     }},
    {"ConversationUpdated", [](EventDispatcher& d, const QJsonObject& p) { d.refreshConversationFromHub(text(p, K("conversationId"))); }},

    // Presence, profiles and friends.
    {"PresenceChanged", [](EventDispatcher& d, const QJsonObject& p) {
         call(d.targets().updateMemberStatus, text(p, K("userId")), json::presence(p));
     }},
    {"FriendPresenceChanged", [](EventDispatcher& d, const QJsonObject& p) {
         // One presence event updates both the friend list and the member lists with the same
         // status.
         call(d.targets().updateFriendStatus, text(p, K("userId")), json::presence(p));
         call(d.targets().updateMemberStatus, text(p, K("userId")), json::presence(p));
     }},
    {"UserProfileUpdated", [](EventDispatcher& d, const QJsonObject& p) { d.dispatch(QStringLiteral("#profile"), p); }},
    {"FriendshipUpdated", [](EventDispatcher& d, const QJsonObject& p) {
         d.refreshFriendsFromHub();
         // When the change carries a direct conversation id, that conversation's summary is
         // refetched as well.
         if (const QString id = text(p, K("directConversationId")); !id.isEmpty())
             d.refreshConversationFromHub(id);
     }},
    {"FriendshipRemoved", [](EventDispatcher& d, const QJsonObject& p) {
         // The friend is removed at once, and the full overview is refetched afterwards.
         call(d.targets().removeFriend, text(p, K("userId")));
         d.refreshFriendsFromHub();
     }},
    {"UserBlockUpdated", [](EventDispatcher& d, const QJsonObject&) { d.refreshFriendsFromHub(); }},

    // Servers and moderation.
    {"ChannelLayoutChanged", [](EventDispatcher& d, const QJsonObject& p) { call(d.targets().refreshServerStructure, text(p, K("serverId"))); }},
    {"ServerRolesChanged", [](EventDispatcher& d, const QJsonObject& p) { call(d.targets().refreshServerStructure, text(p, K("serverId"))); }},
    {"ServerMembersChanged", [](EventDispatcher& d, const QJsonObject& p) { call(d.targets().refreshServerStructure, text(p, K("serverId"))); }},
    {"ServerUpdated", [](EventDispatcher& d, const QJsonObject& p) { call(d.targets().refreshServerStructure, text(p, K("serverId"))); }},
    {"ServerRemoved", [](EventDispatcher& d, const QJsonObject& p) { d.dispatch(QStringLiteral("#dropServer"), p); }},
    {"ServerBanStateChanged", [](EventDispatcher& d, const QJsonObject& p) {
         // Only an active ban on the signed-in user drops the server; bans of other users and
         // lifted bans change nothing here.
         const QString own = ask(d.targets().ownUserId);
         if (!own.isEmpty() && text(p, K("userId")) == own && json::flag(p, K("isActive")))
             d.dispatch(QStringLiteral("#dropServer"), p);
     }},
    {"ServerMuteStateChanged", [](EventDispatcher& d, const QJsonObject& p) {
         // The own mute flag reaches the member list only when the own id is known, but the voice
         // mute sync runs either way.
         const QString own = ask(d.targets().ownUserId);
         if (!own.isEmpty())
             call(d.targets().updateMemberMute, text(p, K("serverId")), own, json::flag(p, K("isMuted")));
         call(d.targets().syncServerVoiceMuteState, text(p, K("serverId")), json::flag(p, K("isMuted")));
     }},
    {"ServerTextMuteStateChanged", [](EventDispatcher& d, const QJsonObject& p) {
         const QString own = ask(d.targets().ownUserId);
         if (!own.isEmpty())
             call(d.targets().updateMemberTextMute, text(p, K("serverId")), own, json::flag(p, K("isTextMuted")));
     }},
    {"ServerTimeoutStateChanged", [](EventDispatcher& d, const QJsonObject& p) {
         call(d.targets().updateMemberTimeout, text(p, K("serverId")), text(p, K("userId")), json::nullableText(p, K("timedOutUntil")));
     }},
    {"PlatformAccessRevoked", [](EventDispatcher& d, const QJsonObject&) { call(d.targets().logout); }},

    // Voice.
    {"VoiceStateChanged", [](EventDispatcher& d, const QJsonObject& p) { d.dispatch(QStringLiteral("#voiceState"), p); }},
    {"ConversationVoiceStateChanged", [](EventDispatcher& d, const QJsonObject& p) { d.dispatch(QStringLiteral("#conversationVoiceState"), p); }},
    {"VoiceChannelMoveRequested", [](EventDispatcher& d, const QJsonObject& p) { d.dispatch(QStringLiteral("#voiceMove"), p); }},
    {"ConversationVoicePingReceived", [](EventDispatcher& d, const QJsonObject& p) { d.dispatch(QStringLiteral("#voicePing"), p); }},

    // Notifications.
    {"NotificationCreated", [](EventDispatcher& d, const QJsonObject& p) { d.dispatch(QStringLiteral("#notification"), p); }},
    {"NotificationCountsUpdated", [](EventDispatcher& d, const QJsonObject& p) {
         // A missing or non-numeric unreadCount becomes 0.
         const auto unread = p.value(K("unreadCount"));
         call(d.targets().applyCountsSnapshot, unread.isDouble() ? unread.toInt() : 0,
              channelTagCountsFromJson(p.value(K("channelTagCounts"))));
     }},
};

#undef K

} // namespace

EventDispatcher::EventDispatcher(TokenService* tokens, EventTargets targets, QObject* parent)
    : QObject(parent), tokens_(tokens), targets_(std::move(targets)) {}

const QStringList& EventDispatcher::eventNames() {
    // Built once from kEvents in table order; the internal "#" routines are not hub events and are
    // not listed.
    static const QStringList names = [] {
        QStringList out;
        for (const auto& e : kEvents)
            out << QLatin1String(e.name);
        return out;
    }();
    return names;
}

void EventDispatcher::registerOn(HubConnection& connection) {
    for (const auto& e : kEvents) {
        // Each callback holds a QPointer, so events that arrive after the dispatcher is destroyed
        // are dropped instead of touching freed memory.
        connection.on(QLatin1String(e.name), [self = QPointer<EventDispatcher>(this), name = QString::fromLatin1(e.name)](
                                                 const QJsonArray& args) {
            if (!self)
                return;
            // Only an object or a null first argument is accepted. An empty argument list or a
            // null argument yields an empty payload, so handlers then see empty ids.
            if (!args.isEmpty() && !args.first().isObject() && !args.first().isNull()) {
                qCDebug(lcRealtime) << "[signalr] ignoring a malformed" << name << "event";
                return;
            }
            self->dispatch(name, args.isEmpty() ? QJsonObject() : args.first().toObject());
        });
    }
}

// Internal names start with "#", which no name in kEvents does, so table handlers can forward to
// these routines through dispatch() without matching another table entry.
void EventDispatcher::dispatch(const QString& event, const QJsonObject& payload) {
    // The shared algorithms several events use.
    if (event == QLatin1String("#profile"))
        return applyProfileUpdate(payload);
    if (event == QLatin1String("#dropServer"))
        return dropServer(json::text(payload, QLatin1String("serverId")));
    if (event == QLatin1String("#voiceState"))
        return handleVoiceState(payload, false);
    if (event == QLatin1String("#conversationVoiceState"))
        return handleVoiceState(payload, true);
    if (event == QLatin1String("#voiceMove"))
        return handleVoiceMove(payload);
    if (event == QLatin1String("#voicePing"))
        return handleVoicePing(payload);
    if (event == QLatin1String("#notification"))
        return handleNotificationCreated(payload);
    // A name found neither among the internal routines nor in the table is ignored.
    for (const auto& e : kEvents)
        if (event == QLatin1String(e.name))
            return e.handle(*this, payload);
}

void EventDispatcher::applyProfileUpdate(const QJsonObject& p) {
    const QString userId = json::text(p, QLatin1String("userId"));
    QJsonObject fields{{QStringLiteral("displayName"), p.value(QStringLiteral("displayName"))},
                       {QStringLiteral("avatarUrl"), p.value(QStringLiteral("avatarUrl"))}};
    // The username is added only when non-empty, so an empty name is never pushed to the stores;
    // the author copy below mirrors this.
    if (const QString username = json::text(p, QLatin1String("username")); !username.isEmpty())
        fields.insert(QStringLiteral("username"), username);
    QJsonObject author{{QStringLiteral("authorDisplayName"), fields.value(QStringLiteral("displayName"))},
                       {QStringLiteral("authorAvatarUrl"), fields.value(QStringLiteral("avatarUrl"))}};
    if (fields.contains(QStringLiteral("username")))
        author.insert(QStringLiteral("authorUsername"), fields.value(QStringLiteral("username")));

    // The own-user record changes only for the signed-in user, while every other store receives
    // the update for any user.
    const QString own = ask(targets_.ownUserId);
    if (!own.isEmpty() && userId == own)
        call(targets_.updateOwnUser, fields);
    call(targets_.updateMemberProfile, userId, fields);
    call(targets_.updateAuthorProfile, userId, author);
    call(targets_.updateFriendProfile, userId, fields);
    call(targets_.updateConversationProfile, userId, author);
    // Voice receives only the display name and avatar, never the username.
    call(targets_.updateVoiceProfile, userId,
         QJsonObject{{QStringLiteral("displayName"), fields.value(QStringLiteral("displayName"))},
                     {QStringLiteral("avatarUrl"), fields.value(QStringLiteral("avatarUrl"))}});
}

void EventDispatcher::dropServer(const QString& serverId) {
    // Without a serverChannelIds operation the list is empty, so voice and the open channel are
    // kept and only the server is left and removed.
    const QStringList channels = targets_.serverChannelIds ? targets_.serverChannelIds(serverId) : QStringList();
    const QString voiceChannel = ask(targets_.voiceActiveChannelId);
    if (!voiceChannel.isEmpty() && channels.contains(voiceChannel))
        call(targets_.leaveVoiceChannel);
    const QString active = ask(targets_.activeChannelId);
    if (!active.isEmpty() && channels.contains(active))
        call(targets_.leaveChannel, active);
    call(targets_.leaveServer, serverId);
    call(targets_.removeServer, serverId);
}

void EventDispatcher::handleNotificationCreated(const QJsonObject& p) {
    const NotificationRecord record = NotificationRecord::from(Notification::fromJson(p));
    const QString own = ask(targets_.ownUserId);
    // Notifications caused by the user's own action are dropped; a notification with no actor
    // still passes.
    if (!record.actorId.isEmpty() && record.actorId == own)
        return;
    const QString activeChannel = ask(targets_.activeChannelId);
    // An unread notification for the channel being viewed is marked read locally and on the
    // server, and is neither stored nor shown.
    if (!record.isRead && !record.channelId.isEmpty() && record.channelId == activeChannel) {
        call(targets_.markNotificationAsRead, record.id);
        // The returned task is not awaited; the request continues while this handler returns.
        markNotificationReadFromHub({record.id});
        return;
    }
    const QString activeConversation = ask(targets_.activeConversationId);
    // The same applies to the open conversation, except that all of that conversation's
    // notifications are marked read locally while only this id is sent to the server.
    if (!record.isRead && !record.conversationId.isEmpty() && record.conversationId == activeConversation) {
        call(targets_.markConversationNotificationsAsRead, record.conversationId);
        markNotificationReadFromHub({record.id});
        return;
    }
    call(targets_.upsertNotification, record);
    // Friend-related notifications also refetch the friends overview before the desktop
    // notification is raised.
    if (record.type == QLatin1String("friendRequest") || record.type == QLatin1String("friendAccepted") ||
        !record.friendshipId.isEmpty())
        refreshFriendsFromHub();
    call(targets_.dispatchDesktopNotification, record);
}

void EventDispatcher::handleVoiceState(const QJsonObject& p, bool conversation) {
    const QString scopeKey = conversation ? QStringLiteral("conversationId") : QStringLiteral("channelId");
    const QString scopeId = json::text(p, QLatin1String(scopeKey.toLatin1()));
    const VoiceParticipant participant = VoiceParticipant::fromHubEvent(p);
    // Conversation voice counts as connected here only when the active scope is "conversation" and
    // the ids match. Channel voice needs a non-empty id equal to the active voice channel.
    const bool connectedHere = conversation
                                   ? ask(targets_.voiceActiveScope) == QLatin1String("conversation") &&
                                         ask(targets_.voiceActiveConversationId) == scopeId
                                   : !scopeId.isEmpty() && ask(targets_.voiceActiveChannelId) == scopeId;
    // Any action other than "joined", including a missing one, is treated as leaving.
    if (json::text(p, QLatin1String("action")) == QLatin1String("joined")) {
        call(conversation ? targets_.upsertConversationParticipant : targets_.upsertChannelParticipant, scopeId, participant);
        if (connectedHere)
            call(targets_.addParticipant, participant);
    } else {
        call(conversation ? targets_.removeConversationParticipant : targets_.removeChannelParticipant, scopeId,
             participant.userId);
        if (connectedHere)
            call(targets_.removeParticipant, participant.userId);
    }
}

void EventDispatcher::handleVoiceMove(const QJsonObject& p) {
    const QString from = json::text(p, QLatin1String("fromChannelId"));
    // Acts only when the user is in voice on the channel the move comes from and a join operation
    // exists; otherwise the request is ignored.
    if (from.isEmpty() || ask(targets_.voiceActiveChannelId) != from || !targets_.joinVoiceChannel)
        return;
    // The join task is created here and awaited by this immediately invoked coroutine, which keeps
    // the dispatcher only as a QPointer. Success, or a dispatcher destroyed meanwhile, ends
    // silently; a failure logs and shows an error toast.
    [](QPointer<EventDispatcher> self, QCoro::Task<bool> move) -> QCoro::Task<> {
        const bool ok = co_await std::move(move);
        if (!self || ok)
            co_return;
        qCWarning(lcRealtime) << "[signalr] forced voice move failed";
        call(self->targets_.toastError, translate(QStringLiteral("signalr.voiceMoveFailed")));
    }(this, targets_.joinVoiceChannel(json::text(p, QLatin1String("toChannelId"))));
}

void EventDispatcher::handleVoicePing(const QJsonObject& p) {
    const QString actorId = json::text(p, QLatin1String("actorUserId"));
    const QString own = ask(targets_.ownUserId);
    // Pings sent by the user themselves are ignored.
    if (!own.isEmpty() && actorId == own)
        return;
    const QString conversationId = json::text(p, QLatin1String("conversationId"));
    // The conversation summary and its voice participants are refreshed before the invite toast is
    // shown.
    refreshConversationFromHub(conversationId);
    call(targets_.refreshConversationVoiceParticipants, conversationId);
    QString actor = json::text(p, QLatin1String("actorDisplayName")).trimmed();
    QString label = json::text(p, QLatin1String("conversationName")).trimmed();
    // Blank names fall back to translated defaults, so the invite text never has empty
    // placeholders.
    if (actor.isEmpty())
        actor = translate(QStringLiteral("common.unknown"));
    if (label.isEmpty())
        label = translate(QStringLiteral("signalr.voicePingDefaultLabel"));
    call(targets_.toastInfo, translate(QStringLiteral("signalr.voicePingInvite"),
                                       {{QStringLiteral("actor"), actor}, {QStringLiteral("label"), label}}));
}

QCoro::Task<> EventDispatcher::refreshFriendsFromHub() {
    // Skips the network call when no store would take the overview.
    if (!targets_.applyOverview)
        co_return; // nothing would use the answer
    // Taken before the await; afterwards members are reached only through self, so a dispatcher
    // destroyed during the request is never touched.
    QPointer<EventDispatcher> self(this);
    const auto reply = co_await tokens_->authorizedFetch(QStringLiteral("/friends"), "GET");
    // A missing reply, a failed status or a non-object body is dropped without feedback.
    if (!self || !reply || !reply->ok())
        co_return;
    const auto doc = QJsonDocument::fromJson(reply->body);
    if (doc.isObject())
        call(self->targets_.applyOverview, FriendsOverview::fromJson(doc.object()));
}

QCoro::Task<> EventDispatcher::refreshConversationFromHub(QString conversationId) {
    if (!targets_.upsertConversationSummary || conversationId.isEmpty())
        co_return;
    QPointer<EventDispatcher> self(this);
    // The id is percent-encoded so characters such as "/" stay inside one path segment.
    const auto reply = co_await tokens_->authorizedFetch(
        QStringLiteral("/conversations/") + QString::fromUtf8(QUrl::toPercentEncoding(conversationId)), "GET");
    if (!self || !reply || !reply->ok())
        co_return;
    const auto doc = QJsonDocument::fromJson(reply->body);
    if (doc.isObject())
        call(self->targets_.upsertConversationSummary, Conversation::fromJson(doc.object()));
}

QCoro::Task<> EventDispatcher::markNotificationReadFromHub(QStringList ids) {
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("notificationIds"), QJsonArray::fromStringList(ids)}}).toJson(QJsonDocument::Compact);
    // Sends the ids as compact JSON under "notificationIds". The reply is awaited but ignored, so
    // a failed request leaves the local read state as it is.
    co_await tokens_->authorizedFetch(QStringLiteral("/notifications/read"), "POST", body, 30);
}

} // namespace parlora
