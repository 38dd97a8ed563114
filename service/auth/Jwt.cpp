/*
 * Implements compact HS256 tokens with Qt's JSON and HMAC. sign encodes a fixed header and the
 * payload as unpadded base64url and appends the HMAC-SHA256 of "header.payload". verify splits the
 * token on dots and checks the header's alg. It then recomputes the MAC over the received segments
 * and compares it byte by byte in a loop with no early exit, and decodes the payload only after a
 * match.
 */
#include "auth/Jwt.h"

#include <QJsonDocument>
#include <QList>
#include <QMessageAuthenticationCode>

namespace parlora::service::jwt {
namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray encode(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toBase64(kBase64Url);
}

QByteArray mac(const QByteArray& signingInput, const QByteArray& key) {
    return QMessageAuthenticationCode::hash(signingInput, key, QCryptographicHash::Sha256);
}

// Comparison whose duration does not depend on where the inputs differ.
bool sameBytes(const QByteArray& a, const QByteArray& b) {
    // Different sizes return at once; only the byte loop runs without an early exit.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    // OR-ing each XOR collects any difference without leaving the loop early.
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::optional<QJsonObject> decodeObject(const QByteArray& segment) {
    // With AbortOnBase64DecodingErrors, a malformed segment fails instead of yielding partly
    // decoded bytes.
    const auto decoded = QByteArray::fromBase64Encoding(segment, kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const auto doc = QJsonDocument::fromJson(*decoded, &error);
    // Valid JSON that is not an object, such as an array, is refused.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

} // namespace

QByteArray sign(const QJsonObject& payload, const QByteArray& key) {
    // The header is encoded once, on the first call, and reused after that.
    static const QByteArray header = encode({{QStringLiteral("alg"), QStringLiteral("HS256")},
                                             {QStringLiteral("typ"), QStringLiteral("JWT")}});
    const QByteArray signingInput = header + '.' + encode(payload);
    return signingInput + '.' + mac(signingInput, key).toBase64(kBase64Url);
}

std::optional<QJsonObject> verify(const QByteArray& token, const QByteArray& key) {
    const QList<QByteArray> parts = token.split('.');
    // A token like "a..c" splits into three parts but has an empty middle, so it is refused.
    if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || parts[2].isEmpty())
        return std::nullopt;
    const auto header = decodeObject(parts[0]);
    // Only headers naming HS256 pass; any other alg fails before the signature is looked at.
    if (!header || header->value(QLatin1String("alg")).toString() != QLatin1String("HS256"))
        return std::nullopt;
    const auto signature =
        QByteArray::fromBase64Encoding(parts[2], kBase64Url | QByteArray::AbortOnBase64DecodingErrors);
    // The MAC covers the received text of the first two segments as sent, so changing any byte in
    // them fails.
    if (!signature || !sameBytes(*signature, mac(parts[0] + '.' + parts[1], key)))
        return std::nullopt;
    return decodeObject(parts[1]);
}

} // namespace parlora::service::jwt
