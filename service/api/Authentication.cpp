/*
 * Turns the Authorization header into the caller's account: bearerToken extracts the token, and
 * authenticate verifies it with AccessTokens, loads the user and maps each failure to its error
 * response.
 */
#include "api/Authentication.h"

#include "api/Errors.h"
#include "auth/AccessTokens.h"

namespace parlora::service {

// The scheme is matched case-insensitively and must be followed by a space. 'Bearer abc' and
// 'bearer  abc ' both yield abc, while 'Basic x' or a value with no space yields empty.
QByteArray bearerToken(const QHttpServerRequest& request) {
    const QByteArray value = request.value(QByteArrayLiteral("Authorization")).trimmed();
    const qsizetype space = value.indexOf(' ');
    if (space <= 0 || value.left(space).compare("bearer", Qt::CaseInsensitive) != 0)
        return {};
    return value.mid(space + 1).trimmed();
}

std::variant<StoredUser, QHttpServerResponse> authenticate(const QByteArray& accessToken, const AccessTokens& tokens,
                                                           const Users& users, const QDateTime& now) {
    const QString userId = tokens.verify(accessToken, now.toSecsSinceEpoch());
    // A null user id from verify means the token was rejected.
    if (userId.isNull())
        return errors::authenticationRequired();
    auto user = users.byId(userId);
    if (!user)
        return errors::sessionUserUnavailable();
    if (user->banned)
        return errors::platformBanned();
    return std::move(*user);
}

} // namespace parlora::service
