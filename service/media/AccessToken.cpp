/*
 * Mints and verifies HS256 JSON Web Tokens for the media server. mintMediaToken places the grant
 * in a video claim object, signs header.body with the API secret and appends the base64url
 * signature; verifyMediaToken checks, in order, the segment count, algorithm, signature, issuer,
 * time window, identity and room grant, returning a TokenCheck whose status is 401 or 400 on
 * refusal and 200 with the grant on success.
 */
#include "media/AccessToken.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

namespace parlora::service {
namespace {

// Clock skew allowed at both ends: a token stays valid until 60 s after exp and becomes valid 60 s
// before nbf.
constexpr qint64 kLeewaySeconds = 60;
// URL-safe alphabet without padding, as JWT segments use; the same flags decode the segments in
// verification.
constexpr auto kB64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray b64(const QByteArray& raw) { return raw.toBase64(kB64); }

QByteArray sign(const QByteArray& input, const QString& secret) {
    return QMessageAuthenticationCode::hash(input, secret.toUtf8(), QCryptographicHash::Sha256);
}

// Refusals default to 401; only the empty identity and the missing room pass 400.
TokenCheck refuse(const QString& error, int status = 401) {
    TokenCheck out;
    out.error = error;
    out.status = status;
    return out;
}

} // namespace

QString mintMediaToken(const QString& apiKey, const QString& apiSecret, const MediaGrant& grant, qint64 ttlSeconds,
                       const QDateTime& now) {
    const qint64 t = now.toSecsSinceEpoch();
    QJsonObject video{{QStringLiteral("roomJoin"), grant.roomJoin},
                      {QStringLiteral("room"), grant.room},
                      {QStringLiteral("canPublish"), grant.canPublish},
                      {QStringLiteral("canSubscribe"), grant.canSubscribe}};
    // Omitted when empty, so a token that allows every source carries no list, and verification
    // then yields an empty list again.
    if (!grant.canPublishSources.isEmpty())
        video.insert(QStringLiteral("canPublishSources"), QJsonArray::fromStringList(grant.canPublishSources));
    // iat and nbf are both the minting second and exp is that plus the lifetime; e.g. t = 1000
    // with ttlSeconds 600 gives exp 1600.
    const QJsonObject claims{{QStringLiteral("iss"), apiKey},
                             {QStringLiteral("sub"), grant.identity},
                             {QStringLiteral("identity"), grant.identity},
                             {QStringLiteral("name"), grant.name},
                             {QStringLiteral("iat"), t},
                             {QStringLiteral("nbf"), t},
                             {QStringLiteral("exp"), t + ttlSeconds},
                             {QStringLiteral("video"), video}};
    const QByteArray header = b64(R"({"alg":"HS256","typ":"JWT"})");
    const QByteArray body = b64(QJsonDocument(claims).toJson(QJsonDocument::Compact));
    const QByteArray input = header + '.' + body;
    return QString::fromLatin1(input + '.' + b64(sign(input, apiSecret)));
}

TokenCheck verifyMediaToken(const QString& token, const QString& apiKey, const QString& apiSecret, const QDateTime& now) {
    const QList<QByteArray> parts = token.toLatin1().split('.');
    if (token.isEmpty())
        return refuse(QStringLiteral("no access token"));
    // Exactly three dot-separated segments are needed: header, claims and signature.
    if (parts.size() != 3)
        return refuse(QStringLiteral("malformed access token"));
    const QJsonObject header = QJsonDocument::fromJson(QByteArray::fromBase64(parts[0], kB64)).object();
    // A header that fails to decode or parse yields an empty object and so an empty alg, which is
    // refused here like any algorithm other than HS256.
    if (header.value(QLatin1String("alg")).toString() != QLatin1String("HS256"))
        return refuse(QStringLiteral("unsupported token algorithm"));
    // The signature is recomputed over the segment text as received, not over re-encoded JSON, so
    // any change to either segment changes the expected bytes.
    const QByteArray expected = sign(parts[0] + '.' + parts[1], apiSecret);
    const QByteArray given = QByteArray::fromBase64(parts[2], kB64);
    // Constant-time comparison of the signatures.
    if (given.size() != expected.size())
        return refuse(QStringLiteral("invalid token signature"));
    // The XOR of each byte pair is ORed together, giving zero only when all bytes match; the loop
    // always runs the full length instead of stopping at the first difference.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < given.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
    if (diff != 0)
        return refuse(QStringLiteral("invalid token signature"));

    const QJsonObject claims = QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], kB64)).object();
    if (claims.value(QLatin1String("iss")).toString() != apiKey)
        return refuse(QStringLiteral("unknown API key"));
    const qint64 t = now.toSecsSinceEpoch();
    if (!claims.contains(QLatin1String("exp")))
        return refuse(QStringLiteral("token without expiry"));
    // exp is read as a double and truncated; with exp 1600, now 1660 passes (1660 is not above
    // 1660) and 1661 is refused.
    const qint64 exp = qint64(claims.value(QLatin1String("exp")).toDouble());
    if (t > exp + kLeewaySeconds)
        return refuse(QStringLiteral("token expired"));
    // nbf is optional; when present, with nbf 1000, now 940 passes (940 + 60 is not below 1000)
    // and 939 is refused.
    if (claims.contains(QLatin1String("nbf")) && t + kLeewaySeconds < qint64(claims.value(QLatin1String("nbf")).toDouble()))
        return refuse(QStringLiteral("token not valid yet"));

    TokenCheck out;
    out.grant.identity = claims.value(QLatin1String("sub")).toString();
    // The identity falls back to jti when sub is missing or empty; with both empty the token is
    // refused with 400.
    if (out.grant.identity.isEmpty())
        out.grant.identity = claims.value(QLatin1String("jti")).toString();
    if (out.grant.identity.isEmpty())
        return refuse(QStringLiteral("identity cannot be empty"), 400);
    out.grant.name = claims.value(QLatin1String("name")).toString();
    const QJsonValue videoValue = claims.value(QLatin1String("video"));
    if (!videoValue.isObject())
        return refuse(QStringLiteral("permissions denied"));
    const QJsonObject video = videoValue.toObject();
    // Defaults differ: a missing roomJoin means false and is refused below, while a missing
    // canPublish or canSubscribe means true.
    out.grant.roomJoin = video.value(QLatin1String("roomJoin")).toBool(false);
    out.grant.room = video.value(QLatin1String("room")).toString();
    out.grant.canPublish = video.value(QLatin1String("canPublish")).toBool(true);
    out.grant.canSubscribe = video.value(QLatin1String("canSubscribe")).toBool(true);
    for (const QJsonValue& v : video.value(QLatin1String("canPublishSources")).toArray())
        out.grant.canPublishSources.append(v.toString());
    if (!out.grant.roomJoin)
        return refuse(QStringLiteral("permissions denied"));
    if (out.grant.room.isEmpty())
        return refuse(QStringLiteral("no room name"), 400);
    out.ok = true;
    out.status = 200;
    // expiresAt is exp itself in UTC, without the leeway added.
    out.expiresAt = QDateTime::fromSecsSinceEpoch(exp, Qt::UTC);
    return out;
}

} // namespace parlora::service
