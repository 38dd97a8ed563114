#pragma once

#include "accounts/HandoffCodes.h"
#include "accounts/Sessions.h"
#include "accounts/Users.h"
#include "auth/AccessTokens.h"
#include "auth/LoginThrottle.h"
#include "auth/Passwords.h"
#include "community/Servers.h"
#include "db/Database.h"
#include "social/Conversations.h"

#include <QDateTime>

namespace parlora::service {

class HubServer;

// What the route handlers share: storage, token issuing and the service's settings.
struct ServiceContext {
    ServiceContext(const Database& db, AccessTokens tokens, PasswordCost cost, LoginThrottle throttle)
        : users(db), sessions(db), handoffCodes(db), servers(db), conversations(db), tokens(std::move(tokens)),
          passwordCost(cost), loginThrottle(std::move(throttle)) {}

    Users users;
    Sessions sessions;
    HandoffCodes handoffCodes;
    Servers servers;
    Conversations conversations;
    AccessTokens tokens;
    PasswordCost passwordCost;
    LoginThrottle loginThrottle;
    // The realtime hub, for events that follow a request; null where no hub runs.
    HubServer* hub = nullptr;

    static QDateTime now() { return QDateTime::currentDateTimeUtc(); }
};

} // namespace parlora::service
