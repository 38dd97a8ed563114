/*
 * Builds the hub's hook set from the service context. Each lambda captures the context by
 * reference and answers from token verification, the user records or the membership tables at the
 * moment it is called.
 */
#include "ServiceHubHooks.h"

#include "ServiceContext.h"

#include <QJsonObject>

namespace parlora::service {

HubHooks serviceHubHooks(const ServiceContext& ctx) {
    HubHooks hooks;
    // A null id from verify means the token is invalid or expired at the current time. A valid
    // token is still refused when its account is missing or banned.
    hooks.authenticate = [&ctx](const QString& token) -> std::optional<QString> {
        const QString userId = ctx.tokens.verify(token.toUtf8(), ServiceContext::now().toSecsSinceEpoch());
        if (userId.isNull())
            return std::nullopt;
        const auto user = ctx.users.byId(userId);
        if (!user || user->banned)
            return std::nullopt;
        return userId;
    };
    hooks.mayJoin = [&ctx](const QString& userId, HubGroupKind kind, const QString& id) {
        switch (kind) {
        case HubGroupKind::Server: return ctx.servers.isMember(id, userId);
        case HubGroupKind::Channel: return ctx.servers.canSeeChannel(id, userId);
        case HubGroupKind::Conversation: return ctx.conversations.isMember(id, userId);
        }
        // Reached only for a kind outside the three cases, which is refused.
        return false;
    };
    hooks.profile = [&ctx](const QString& userId) {
        const auto user = ctx.users.byId(userId);
        // An unknown user gets an empty profile object instead of a failure.
        if (!user)
            return QJsonObject{};
        return QJsonObject{{QStringLiteral("username"), user->user.username},
                           {QStringLiteral("displayName"), user->user.displayName}};
    };
    hooks.chosenStatus = [&ctx](const QString& userId) {
        const auto user = ctx.users.byId(userId);
        // An unknown user has a null status.
        return user ? user->user.status : QString();
    };
    hooks.serverPeers = [&ctx](const QString& userId) { return ctx.servers.peersOf(userId); };
    // There are no friendships yet: FriendPresenceChanged goes to nobody until they exist.
    hooks.friends = [](const QString&) { return QStringList{}; };
    return hooks;
}

} // namespace parlora::service
