#pragma once

#include <QByteArray>
#include <QString>

namespace parlora::service {

// Issues and checks the bearer tokens of the API: HS256 tokens whose payload holds the user id
// (`sub`), the issue time (`iat`) and the expiry (`exp`), both in seconds since the epoch.
class AccessTokens {
public:
    AccessTokens(QByteArray signingKey, int lifetimeSeconds)
        : key_(std::move(signingKey)), lifetimeSeconds_(lifetimeSeconds) {}

    QString issue(const QString& userId, qint64 nowSeconds) const;

    // The user id of a well-signed token that has not expired at `nowSeconds`; null otherwise.
    QString verify(const QByteArray& token, qint64 nowSeconds) const;

    int lifetimeSeconds() const { return lifetimeSeconds_; }

private:
    QByteArray key_;
    int lifetimeSeconds_;
};

} // namespace parlora::service
