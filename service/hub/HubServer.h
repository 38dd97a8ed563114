#pragma once

#include "hub/HubHooks.h"

#include <QWebSocket>
#include <memory>
#include <QDeadlineTimer>
#include <QHash>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QObject>
#include <QSet>

class QHttpServer;
class QHttpServerRequest;
class QHttpServerResponder;

namespace parlora::service {

class HubClient;

// The realtime hub: negotiate and WebSocket connections at one path, the JSON hub protocol,
// groups of servers, channels and conversations, events to groups and to users, presence and
// typing.
class HubServer : public QObject {
    Q_OBJECT
public:
    explicit HubServer(QObject* parent = nullptr);
    ~HubServer() override;

    void setHooks(HubHooks hooks) { hooks_ = std::move(hooks); }
    void setTimings(const HubTimings& timings) { timings_ = timings; }
    const QString& path() const { return path_; }

    // Adds POST {path}/negotiate and WebSocket upgrades on {path} to the HTTP server.
    void install(QHttpServer& http, const QString& path = QStringLiteral("/hubs/chat"));
    // Takes an upgraded socket whose path is the hub's (the service routes sockets by path).
    void accept(std::unique_ptr<QWebSocket> socket);
    // For the HTTP server's missing handler: answers a request on the hub path that was not
    // upgraded (401 bad token, 404 unknown connection) and returns the status; 0 when the
    // request is not the hub's.
    int answerRefusedUpgrade(const QHttpServerRequest& request, QHttpServerResponder& responder);

    static QString serverGroup(const QString& id) { return QStringLiteral("server:") + id; }
    static QString channelGroup(const QString& id) { return QStringLiteral("channel:") + id; }
    static QString conversationGroup(const QString& id) { return QStringLiteral("conversation:") + id; }

    // Events: one argument each (a JSON object, or nothing for an event without payload).
    void sendToUser(const QString& userId, const QString& event, const QJsonValue& payload = QJsonValue::Undefined);
    void sendToGroup(const QString& group, const QString& event, const QJsonValue& payload = QJsonValue::Undefined,
                     const QString& exceptUserId = {});

    // Presence: online while connected (as the chosen status), offline otherwise.
    bool isOnline(const QString& userId) const { return users_.contains(userId); }
    QString statusOf(const QString& userId) const;
    // Tells those who share a server or are friends the user's current status; call it when
    // the chosen status changes.
    void publishPresence(const QString& userId);

    // Administration (tests): end every connection without a Close message, so that clients
    // reconnect; revoke an account's access (PlatformAccessRevoked, then Close).
    void dropAllConnections();
    void revokeAccess(const QString& userId);
    // While refusing, negotiations and upgrades answer 503 (connections already open stay).
    void setRefusing(bool refusing) { refusing_ = refusing; }
    bool isRefusing() const { return refusing_; }
    int connectionCount() const { return int(clients_.size()); }
    QStringList groupMembers(const QString& group) const; // user ids, sorted

    // Used by the upgrade rule of the HTTP server.
    struct UpgradeCheck {
        int status = 0; // 200 accepted, 401 bad token, 404 unknown connection, 503 refusing
        QString userId;
        QString connectionId;
    };
    UpgradeCheck checkUpgrade(const QUrl& url, const QByteArray& authorization) const;

Q_SIGNALS:
    // A client invoked a hub method (with or without an invocation id): the target as sent, its
    // first argument when that is a text (else null), and whether it succeeded.
    void invocationHandled(const QString& target, const QString& argument, bool ok);

private:
    struct Negotiation {
        QString connectionId;
        QString userId;
        QDeadlineTimer expiry;
    };
    using Method = QString (HubServer::*)(HubClient& client, const QString& id);
    struct MethodEntry {
        bool takesId;
        Method run;
    };
    static const QHash<QString, MethodEntry>& methods();

    QHttpServerResponse negotiate(const QHttpServerRequest& request);
    void onReady(HubClient* client);
    void onInvoked(HubClient* client, const QString& invocationId, const QString& target, const QJsonArray& args);
    void onEnded(HubClient* client);
    std::optional<QString> userFromToken(const QUrl& url, const QByteArray& authorization) const;
    bool mayJoin(const QString& userId, HubGroupKind kind, const QString& id) const;
    void addToGroup(HubClient& client, const QString& group);
    void removeFromGroup(HubClient& client, const QString& group);
    QSet<QString> presenceAudience(const QString& userId) const;
    void sendToUsers(const QSet<QString>& userIds, const QByteArray& record);

    // Hub methods (HubMethods.cpp); each returns an error text or null.
    QString joinServer(HubClient& c, const QString& id);
    QString leaveServer(HubClient& c, const QString& id);
    QString joinChannel(HubClient& c, const QString& id);
    QString leaveChannel(HubClient& c, const QString& id);
    QString joinConversation(HubClient& c, const QString& id);
    QString leaveConversation(HubClient& c, const QString& id);
    QString startTyping(HubClient& c, const QString& id);
    QString startConversationTyping(HubClient& c, const QString& id);
    QString ping(HubClient& c, const QString& id);
    QString join(HubClient& c, HubGroupKind kind, const QString& id, const QString& group);
    QString typing(HubClient& c, HubGroupKind kind, const QString& id, const QString& event, const char* idField,
                   const QString& group);

    HubHooks hooks_;
    HubTimings timings_;
    QString path_;
    QHttpServer* http_ = nullptr;
    bool refusing_ = false;
    QHash<QString, Negotiation> negotiations_;       // connection token → negotiation
    QSet<HubClient*> clients_;                         // owned (children)
    QHash<QString, QSet<HubClient*>> users_;          // user id → ready connections
    QHash<QString, QSet<HubClient*>> groups_;         // group → connections
};

} // namespace parlora::service
