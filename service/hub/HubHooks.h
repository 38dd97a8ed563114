#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace parlora::service {

enum class HubGroupKind { Server, Channel, Conversation };

// What the hub asks the rest of the service. Unset hooks refuse: no token is valid and no
// group may be joined.
struct HubHooks {
    // The user id a bearer access token belongs to, or nothing when the token is not valid.
    std::function<std::optional<QString>(const QString& token)> authenticate;
    // Whether the user may see (and so join, or type in) a server, channel or conversation.
    std::function<bool(const QString& userId, HubGroupKind kind, const QString& id)> mayJoin;
    // {username, displayName} of a user, for typing events.
    std::function<QJsonObject(const QString& userId)> profile;
    // The presence the user chose (online, idle, dnd, offline); unset: online.
    std::function<QString(const QString& userId)> chosenStatus;
    // Users who share a server with the user (PresenceChanged); unset: none.
    std::function<QStringList(const QString& userId)> serverPeers;
    // The user's friends (FriendPresenceChanged); unset: none.
    std::function<QStringList(const QString& userId)> friends;
};

// Intervals of the hub's connections; tests shorten them.
struct HubTimings {
    int handshakeMs = 15000;     // a connection must complete the handshake within this
    int keepAliveMs = 15000;     // a ping goes out after this long without sending
    int clientTimeoutMs = 30000; // a connection silent for this long is dropped
    int negotiationTtlMs = 60000; // a negotiated connection token stays valid this long
};

} // namespace parlora::service
