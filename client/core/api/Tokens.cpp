/*
 * Reads the exp claim from the middle segment of a dot-separated token and compares it with the
 * current time in seconds.
 */
#include "api/Tokens.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>

namespace parlora {

std::optional<double> tokenExpiry(const QString& token) {
    const auto parts = token.split(QLatin1Char('.'));
    if (parts.size() != 3)
        return std::nullopt;
    QByteArray payload = parts[1].toLatin1();
    // The payload is base64url. Mapping - and _ to + and / and padding to a multiple of four lets
    // the standard decoder read it; for example, a 22-character segment gets two '='.
    payload.replace('-', '+').replace('_', '/');
    while (payload.size() % 4)
        payload.append('=');
    const auto decoded = QByteArray::fromBase64Encoding(payload, QByteArray::AbortOnBase64DecodingErrors);
    // Any character outside the alphabet makes decoding fail, so no expiry is reported.
    if (!decoded)
        return std::nullopt;
    const auto doc = QJsonDocument::fromJson(*decoded);
    const auto exp = doc.object().value(QStringLiteral("exp"));
    if (!doc.isObject() || !exp.isDouble())
        return std::nullopt;
    return exp.toDouble();
}

bool isTokenExpiring(const QString& token, double minValiditySeconds, std::optional<double> nowSeconds) {
    const auto exp = tokenExpiry(token);
    // No readable expiry means the token is treated as never expiring, so it is used without a
    // refresh.
    if (!exp)
        return false;
    const double now = nowSeconds ? *nowSeconds : QDateTime::currentMSecsSinceEpoch() / 1000.0;
    // With exp 1000 and now 960, 40 seconds remain, which is within 45, so the token counts as
    // expiring; exactly 45 left also counts.
    return *exp - now <= minValiditySeconds;
}

} // namespace parlora
