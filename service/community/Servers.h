#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace parlora::service {

class Database;

struct NewChannel {
    QString name;
    QString type; // text or voice
};

struct StoredChannel {
    QString id;
    QString serverId;
    QString name;
    QString type;
    int position = 0;
};

struct CreatedServer {
    QString id;
    QList<StoredChannel> channels; // in position order
};

// The servers, server_members and channels tables.
class Servers {
public:
    explicit Servers(const Database& db) : db_(db) {}

    static bool isChannelType(const QString& type) {
        return type == QLatin1String("text") || type == QLatin1String("voice");
    }

    // A server owned by the first of `memberIds`, with those members and the channels in the
    // given order; nothing when `memberIds` is empty or a write fails.
    std::optional<CreatedServer> create(const QString& name, const QStringList& memberIds,
                                        const QList<NewChannel>& channels, const QDateTime& now);

    bool isMember(const QString& serverId, const QString& userId) const;
    // Whether the user is a member of the server the channel belongs to.
    bool canSeeChannel(const QString& channelId, const QString& userId) const;
    // Everyone else who is a member of at least one of the user's servers, sorted.
    QStringList peersOf(const QString& userId) const;

private:
    const Database& db_;
};

} // namespace parlora::service
