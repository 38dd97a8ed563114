#pragma once

#include "accounts/Users.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QDateTime>
#include <variant>

namespace parlora::service {

class AccessTokens;

// The bearer token of an "Authorization: Bearer <token>" header, or empty.
QByteArray bearerToken(const QHttpServerRequest& request);

// The signed-in account behind an access token: 401 for a missing, malformed, forged or expired
// token or a vanished account, 403 for an account banned platform-wide.
std::variant<StoredUser, QHttpServerResponse> authenticate(const QByteArray& accessToken, const AccessTokens& tokens,
                                                           const Users& users, const QDateTime& now);

} // namespace parlora::service
