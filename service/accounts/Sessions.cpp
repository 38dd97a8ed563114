/*
 * Keeps refresh-token sessions in auth_sessions and stores only a digest of each token. open
 * inserts a row with a new id and token, and find maps a live token back to its session. rotate
 * swaps the token and expiry on the same id, and list, revoke and revokeOthers act on one user's
 * rows. Expiry is kept in epoch seconds and compared with now, and timestamps are stored as ISO
 * text.
 */
#include "accounts/Sessions.h"

#include "auth/Secrets.h"
#include "db/Database.h"

#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace parlora::service {
namespace {

// A null QString binds SQL NULL. An empty but non-null string is stored as "".
QVariant nullable(const QString& s) { return s.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(s); }
QString textOrNull(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }
// An empty token matches no stored digest (an empty text, never SQL NULL, so comparisons hold).
QString digestText(const QByteArray& token) {
    return token.isEmpty() ? QStringLiteral("") : QString::fromLatin1(secretDigest(token));
}

} // namespace

std::optional<Sessions::Issued> Sessions::open(const QString& userId, const DeviceInfo& device, const QDateTime& now) {
    // The clear refresh token exists only in the returned value; the row holds its digest.
    Issued issued{QUuid::createUuid().toString(QUuid::WithoutBraces), userId, randomToken()};
    const QString at = now.toString(Qt::ISODateWithMs);
    QSqlQuery q(db_.handle());
    q.prepare(QStringLiteral("INSERT INTO auth_sessions (id, user_id, refresh_token_hash, refresh_expires_at,"
                             " device_label, user_agent, ip_address, created_at, last_seen_at)"
                             " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // Values are bound in column order. last_seen_at starts out equal to created_at.
    for (const QVariant& v : {QVariant(issued.sessionId), QVariant(userId), QVariant(digestText(issued.refreshToken)),
                              QVariant(now.toSecsSinceEpoch() + kRefreshLifetimeSeconds), nullable(device.label),
                              nullable(device.userAgent), nullable(device.ipAddress), QVariant(at), QVariant(at)})
        q.addBindValue(v);
    if (!q.exec())
        return std::nullopt;
    return issued;
}

std::optional<Sessions::Issued> Sessions::find(const QByteArray& refreshToken, const QDateTime& now) const {
    if (refreshToken.isEmpty())
        return std::nullopt;
    QSqlQuery q(db_.handle());
    q.prepare(QStringLiteral(
        "SELECT id, user_id FROM auth_sessions WHERE refresh_token_hash = ? AND refresh_expires_at > ?"));
    q.addBindValue(digestText(refreshToken));
    q.addBindValue(now.toSecsSinceEpoch());
    if (!q.exec() || !q.next())
        return std::nullopt;
    // The token field is left empty because only the digest is stored.
    return Issued{q.value(0).toString(), q.value(1).toString(), {}};
}

std::optional<Sessions::Issued> Sessions::rotate(const Issued& session, const DeviceInfo& device,
                                                 const QDateTime& now) {
    Issued next{session.sessionId, session.userId, randomToken()};
    QSqlQuery q(db_.handle());
    // COALESCE keeps the stored device label when the new one is null. User agent and IP are
    // always overwritten, with NULL if absent.
    q.prepare(QStringLiteral("UPDATE auth_sessions SET refresh_token_hash = ?, refresh_expires_at = ?,"
                             " device_label = COALESCE(?, device_label), user_agent = ?, ip_address = ?,"
                             " last_seen_at = ? WHERE id = ?"));
    for (const QVariant& v : {QVariant(digestText(next.refreshToken)),
                              QVariant(now.toSecsSinceEpoch() + kRefreshLifetimeSeconds), nullable(device.label),
                              nullable(device.userAgent), nullable(device.ipAddress),
                              QVariant(now.toString(Qt::ISODateWithMs)), QVariant(session.sessionId)})
        q.addBindValue(v);
    // Zero affected rows means the session id no longer exists, for example after a revoke. Once
    // the stored hash is replaced, the old token stops matching in find.
    if (!q.exec() || q.numRowsAffected() != 1)
        return std::nullopt;
    return next;
}

QList<AuthSession> Sessions::list(const QString& userId, const QByteArray& currentToken, const QDateTime& now) const {
    QSqlQuery q(db_.handle());
    // The sixth column is true only for the row whose digest equals the current token's, which
    // marks the caller's own session. An empty current token binds "" and marks none.
    q.prepare(QStringLiteral("SELECT id, device_label, user_agent, ip_address, last_seen_at, refresh_token_hash = ?"
                             " FROM auth_sessions WHERE user_id = ? AND refresh_expires_at > ?"
                             " ORDER BY last_seen_at DESC, id"));
    q.addBindValue(digestText(currentToken));
    q.addBindValue(userId);
    q.addBindValue(now.toSecsSinceEpoch());
    QList<AuthSession> out;
    // A query failure returns an empty list, which looks the same as having no sessions.
    if (!q.exec())
        return out;
    while (q.next())
        out << AuthSession{q.value(0).toString(),       textOrNull(q.value(1)), textOrNull(q.value(2)),
                           textOrNull(q.value(3)),      textOrNull(q.value(4)), q.value(5).toBool()};
    return out;
}

bool Sessions::revoke(const QString& userId, const QString& sessionId) {
    QSqlQuery q(db_.handle());
    q.prepare(QStringLiteral("DELETE FROM auth_sessions WHERE id = ? AND user_id = ?"));
    q.addBindValue(sessionId);
    q.addBindValue(userId);
    // The user_id condition means a session belonging to another user is never deleted. That case,
    // like a database error, returns false.
    return q.exec() && q.numRowsAffected() == 1;
}

int Sessions::revokeOthers(const QString& userId, const QByteArray& keepToken) {
    QSqlQuery q(db_.handle());
    // Deletes every row of the user, expired ones included, whose digest differs from the kept
    // token's. With an empty keepToken, "" matches no digest, so all of the user's sessions are
    // removed. Returns the number deleted, or 0 on failure.
    q.prepare(QStringLiteral("DELETE FROM auth_sessions WHERE user_id = ? AND refresh_token_hash <> ?"));
    q.addBindValue(userId);
    q.addBindValue(digestText(keepToken));
    return q.exec() ? q.numRowsAffected() : 0;
}

} // namespace parlora::service
