/*
 * Stores one-time handoff codes in handoff_codes, keyed by a digest of each code. issue saves the
 * digest of a new random code with an expiry time. redeem finds the digest, then deletes that code
 * together with every expired row.
 */
#include "accounts/HandoffCodes.h"

#include "auth/Secrets.h"
#include "db/Database.h"

#include <QSqlQuery>
#include <QVariant>

namespace parlora::service {

QByteArray HandoffCodes::issue(const QString& userId, const QDateTime& now) {
    const QByteArray code = randomToken(24);
    QSqlQuery q(db_.handle());
    q.prepare(QStringLiteral("INSERT INTO handoff_codes (code_hash, user_id, expires_at) VALUES (?, ?, ?)"));
    q.addBindValue(QString::fromLatin1(secretDigest(code)));
    q.addBindValue(userId);
    // Expiry is now plus 600 seconds. For example, a code issued at 1000 is live while the current
    // time is below 1600.
    q.addBindValue(now.toSecsSinceEpoch() + kLifetimeSeconds);
    return q.exec() ? code : QByteArray();
}

QString HandoffCodes::redeem(const QByteArray& code, const QDateTime& now) {
    if (code.isEmpty())
        return {};
    const QString digest = QString::fromLatin1(secretDigest(code));
    QSqlQuery find(db_.handle());
    find.prepare(QStringLiteral("SELECT user_id, expires_at FROM handoff_codes WHERE code_hash = ?"));
    find.addBindValue(digest);
    if (!find.exec() || !find.next())
        return {};
    const QString userId = find.value(0).toString();
    const bool live = find.value(1).toLongLong() > now.toSecsSinceEpoch();
    // Releases the SELECT on the shared connection before the DELETE runs on it.
    find.finish();
    QSqlQuery used(db_.handle());
    // The looked-up code is deleted even when it has expired, and every expired code is swept at
    // the same time. If the delete fails, even a live code yields null, so a code is never
    // accepted without also being consumed.
    used.prepare(QStringLiteral("DELETE FROM handoff_codes WHERE code_hash = ? OR expires_at <= ?"));
    used.addBindValue(digest);
    used.addBindValue(now.toSecsSinceEpoch());
    if (!used.exec())
        return {};
    return live ? userId : QString();
}

} // namespace parlora::service
