#pragma once

#include "accounts/HandoffCodes.h"
#include "accounts/Sessions.h"
#include "accounts/Users.h"
#include "auth/AccessTokens.h"
#include "auth/LoginThrottle.h"
#include "auth/Passwords.h"
#include "db/Database.h"

#include <QDateTime>

namespace parlora::service {

// What the route handlers share: storage, token issuing and the service's settings.
struct ServiceContext {
    ServiceContext(const Database& db, AccessTokens tokens, PasswordCost cost, LoginThrottle throttle)
        : users(db), sessions(db), handoffCodes(db), tokens(std::move(tokens)), passwordCost(cost),
          loginThrottle(std::move(throttle)) {}

    Users users;
    Sessions sessions;
    HandoffCodes handoffCodes;
    AccessTokens tokens;
    PasswordCost passwordCost;
    LoginThrottle loginThrottle;

    static QDateTime now() { return QDateTime::currentDateTimeUtc(); }
};

} // namespace parlora::service
