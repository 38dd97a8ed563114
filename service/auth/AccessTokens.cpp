/*
 * Mints and checks bearer tokens. issue builds a payload with sub, iat and exp and signs it with
 * jwt::sign. verify lets jwt::verify check the signature, then checks the claims itself.
 */
#include "auth/AccessTokens.h"

#include "auth/Jwt.h"

#include <QJsonObject>

namespace parlora::service {

QString AccessTokens::issue(const QString& userId, qint64 nowSeconds) const {
    // exp is iat plus the lifetime: with now 1000 and a lifetime of 900, exp is 1900.
    const QJsonObject payload{{QStringLiteral("sub"), userId},
                              {QStringLiteral("iat"), nowSeconds},
                              {QStringLiteral("exp"), nowSeconds + lifetimeSeconds_}};
    return QString::fromLatin1(jwt::sign(payload, key_));
}

QString AccessTokens::verify(const QByteArray& token, qint64 nowSeconds) const {
    const auto payload = jwt::verify(token, key_);
    if (!payload)
        return {};
    const auto sub = payload->value(QLatin1String("sub"));
    const auto exp = payload->value(QLatin1String("exp"));
    // A missing or empty sub, or an exp that is not a JSON number (for example a string), rejects
    // the token.
    if (!sub.isString() || sub.toString().isEmpty() || !exp.isDouble())
        return {};
    // Expiry is exclusive: when nowSeconds equals exp, the token is already refused.
    if (double(nowSeconds) >= exp.toDouble())
        return {};
    return sub.toString();
}

} // namespace parlora::service
