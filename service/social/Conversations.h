#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace parlora::service {

class Database;

// The conversations and conversation_members tables.
class Conversations {
public:
    explicit Conversations(const Database& db) : db_(db) {}

    static bool isType(const QString& type) {
        return type == QLatin1String("direct") || type == QLatin1String("group");
    }

    // A conversation of the given type (direct or group) with those members; `name` may be
    // null. The new id, or nothing when a write fails.
    std::optional<QString> create(const QString& type, const QString& name, const QStringList& memberIds);

    bool isMember(const QString& conversationId, const QString& userId) const;

private:
    const Database& db_;
};

} // namespace parlora::service
