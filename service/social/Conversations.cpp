/*
 * Creates a conversation together with its member rows inside one database transaction, and checks
 * whether a user belongs to a conversation. Both methods work on a handle taken from the shared
 * Database.
 */
#include "social/Conversations.h"

#include "db/Database.h"

#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace parlora::service {

std::optional<QString> Conversations::create(const QString& type, const QString& name, const QStringList& memberIds) {
    auto db = db_.handle();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The conversation row and all member rows are committed together, so a failed member insert
    // also rolls back the conversation row.
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT INTO conversations (id, type, name) VALUES (?, ?, ?)"));
    q.addBindValue(id);
    q.addBindValue(type);
    // A null name is bound as a typed null QString variant, so the column gets SQL NULL rather
    // than an empty string.
    q.addBindValue(name.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(name));
    bool ok = q.exec();
    for (const QString& userId : memberIds) {
        if (!ok)
            break;
        // OR IGNORE skips a pair the table rejects as a repeat instead of failing, so a list like
        // ["u1","u1"] still succeeds. An empty member list commits a conversation with no members.
        q.prepare(QStringLiteral("INSERT OR IGNORE INTO conversation_members (conversation_id, user_id) VALUES (?, ?)"));
        q.addBindValue(id);
        q.addBindValue(userId);
        ok = q.exec();
    }
    if (!ok) {
        db.rollback();
        return std::nullopt;
    }
    db.commit();
    return id;
}

bool Conversations::isMember(const QString& conversationId, const QString& userId) const {
    QSqlQuery q(db_.handle());
    q.prepare(QStringLiteral("SELECT 1 FROM conversation_members WHERE conversation_id = ? AND user_id = ?"));
    q.addBindValue(conversationId);
    q.addBindValue(userId);
    // Gives false both when the query fails and when no row matches.
    return q.exec() && q.next();
}

} // namespace parlora::service
