#pragma once

#include "records/Account.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace parlora::service {

class Database;

// What a request tells about the device it comes from.
struct DeviceInfo {
    QString label; // null when the client sent none
    QString userAgent;
    QString ipAddress;
};

// Signed-in devices. Each holds one refresh token, stored only as its digest; using the token
// replaces it with a new one.
class Sessions {
public:
    static constexpr qint64 kRefreshLifetimeSeconds = 30 * 24 * 3600;

    struct Issued {
        QString sessionId;
        QString userId;
        QByteArray refreshToken; // plain text: handed to the client once, never stored
    };

    explicit Sessions(const Database& db) : db_(db) {}

    std::optional<Issued> open(const QString& userId, const DeviceInfo& device, const QDateTime& now);
    // The session of a live refresh token (its token field left empty), or nothing.
    std::optional<Issued> find(const QByteArray& refreshToken, const QDateTime& now) const;
    // Gives the session a new refresh token and touches its device details; the old token stops
    // working. Nothing when the session is gone.
    std::optional<Issued> rotate(const Issued& session, const DeviceInfo& device, const QDateTime& now);

    // The user's live sessions, most recently seen first; `currentToken` marks its own session.
    QList<AuthSession> list(const QString& userId, const QByteArray& currentToken, const QDateTime& now) const;
    bool revoke(const QString& userId, const QString& sessionId);
    // Ends every session of the user except the one holding `keepToken` (all when it holds none).
    int revokeOthers(const QString& userId, const QByteArray& keepToken);

private:
    const Database& db_;
};

} // namespace parlora::service
