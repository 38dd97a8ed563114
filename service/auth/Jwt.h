#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <optional>

namespace parlora::service::jwt {

// Compact HS256 JSON Web Tokens: base64url(header) "." base64url(payload) "." base64url(signature).
QByteArray sign(const QJsonObject& payload, const QByteArray& key);

// The payload when the token has three segments, an HS256 header, a matching signature and a
// JSON object as payload; otherwise nothing. Claims such as exp are the caller's to check.
std::optional<QJsonObject> verify(const QByteArray& token, const QByteArray& key);

} // namespace parlora::service::jwt
