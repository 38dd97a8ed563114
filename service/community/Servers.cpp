/*
 * Stores servers, their members and their channels in SQL through the shared Database handle.
 * create writes the server, its members and its channels in one transaction and rolls everything
 * back if any statement fails. The other queries answer membership and channel visibility with
 * existence checks, and peersOf lists everyone who shares at least one server with a user.
 */
#include "community/Servers.h"

#include "db/Database.h"

#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace parlora::service {
namespace {

QString newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

bool run(QSqlQuery& q, const QString& sql, const QVariantList& values) {
    // Values bind in list order to the ? placeholders. A failed prepare or exec returns false,
    // without saying which one failed.
    if (!q.prepare(sql))
        return false;
    for (const QVariant& v : values)
        q.addBindValue(v);
    return q.exec();
}

bool exists(const Database& db, const QString& sql, const QVariantList& values) {
    QSqlQuery q(db.handle());
    // True only when the query runs and yields a row, so a query error reads as "no".
    return run(q, sql, values) && q.next();
}

} // namespace

std::optional<CreatedServer> Servers::create(const QString& name, const QStringList& memberIds,
                                             const QList<NewChannel>& channels, const QDateTime& now) {
    // With no members there is no owner, so nothing is written.
    if (memberIds.isEmpty())
        return std::nullopt;
    auto db = db_.handle();
    const QString at = now.toString(Qt::ISODateWithMs);
    CreatedServer out{newId(), {}};
    db.transaction();
    QSqlQuery q(db);
    // The first member id becomes the owner.
    bool ok = run(q, QStringLiteral("INSERT INTO servers (id, name, owner_id, created_at) VALUES (?, ?, ?, ?)"),
                  {out.id, name, memberIds.first(), at});
    // INSERT OR IGNORE makes repeated member ids harmless. Once ok is false, the && skips every
    // later statement.
    for (const QString& userId : memberIds)
        ok = ok && run(q,
                       QStringLiteral("INSERT OR IGNORE INTO server_members (server_id, user_id, joined_at)"
                                      " VALUES (?, ?, ?)"),
                       {out.id, userId, at});
    for (const NewChannel& c : channels) {
        // A channel's position is its index in the list: the first channel gets 0 and the second
        // gets 1.
        const StoredChannel channel{newId(), out.id, c.name, c.type, int(out.channels.size())};
        ok = ok && run(q,
                       QStringLiteral("INSERT INTO channels (id, server_id, name, type, position) VALUES (?, ?, ?, ?, ?)"),
                       {channel.id, channel.serverId, channel.name, channel.type, channel.position});
        out.channels.append(channel);
    }
    if (!ok) {
        db.rollback();
        return std::nullopt;
    }
    db.commit();
    // Returns the ids generated here, with the channels in the order given.
    return out;
}

bool Servers::isMember(const QString& serverId, const QString& userId) const {
    return exists(db_, QStringLiteral("SELECT 1 FROM server_members WHERE server_id = ? AND user_id = ?"),
                  {serverId, userId});
}

bool Servers::canSeeChannel(const QString& channelId, const QString& userId) const {
    // A channel is visible when the user belongs to the channel's server; an unknown channel id
    // gives false.
    return exists(db_,
                  QStringLiteral("SELECT 1 FROM channels c JOIN server_members m ON m.server_id = c.server_id"
                                 " WHERE c.id = ? AND m.user_id = ?"),
                  {channelId, userId});
}

QStringList Servers::peersOf(const QString& userId) const {
    QSqlQuery q(db_.handle());
    QStringList out;
    // DISTINCT because two users may share several servers. The user is left out, and the result
    // is sorted by id. A failed query returns an empty list.
    if (!run(q,
             QStringLiteral("SELECT DISTINCT other.user_id FROM server_members mine"
                            " JOIN server_members other ON other.server_id = mine.server_id"
                            " WHERE mine.user_id = ? AND other.user_id <> ? ORDER BY other.user_id"),
             {userId, userId}))
        return out;
    while (q.next())
        out.append(q.value(0).toString());
    return out;
}

} // namespace parlora::service
