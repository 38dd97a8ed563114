#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace parlora::service {

class Database;

// One-time codes that hand a signed-in account over to a desktop client. Stored only as digests;
// a code works once and for a short time.
class HandoffCodes {
public:
    static constexpr qint64 kLifetimeSeconds = 10 * 60;

    explicit HandoffCodes(const Database& db) : db_(db) {}

    // A new code for the user (empty on a database failure).
    QByteArray issue(const QString& userId, const QDateTime& now);
    // The user id of a live code, which is used up by this call; null for an unknown, used or
    // expired code.
    QString redeem(const QByteArray& code, const QDateTime& now);

private:
    const Database& db_;
};

} // namespace parlora::service
