/*
 * Serves the hub's negotiate route and WebSocket upgrades, and tracks the live connections. A
 * client POSTs to negotiate, which authenticates it and stores a short-lived connection token. The
 * upgrade must then present that token together with the same user's access token; this is checked
 * when the route matches and again in accept(), which consumes the token and creates a HubClient.
 * clients_ holds every connection, users_ holds by user only those past the handshake, and groups_
 * holds the members of each group, mirrored in each client's groups(). Presence goes out when a
 * user's first connection becomes ready and after the last one ends.
 */
#include "hub/HubServer.h"

#include "api/Envelope.h"
#include "hub/HubClient.h"
#include "hub/HubProtocol.h"

#include <QHttpServer>
#include <QHttpServerRouterRule>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

Q_DECLARE_LOGGING_CATEGORY(lcServiceHub)

namespace parlora::service {
namespace {

// Upgrades only WebSocket requests on the hub path that carry a valid token and a live
// connection token; the HTTP server answers the others through its missing handler.
class HubUpgradeRule : public QHttpServerRouterRule {
public:
    HubUpgradeRule(const QString& path, HubServer* hub, RouterHandler handler)
        : QHttpServerRouterRule(path, QHttpServerRequest::Method::Get, std::move(handler)), hub_(hub) {}

protected:
    // The cheap header check runs first, so the full token check runs only for WebSocket requests
    // on the hub path; any result other than 200 leaves the request unmatched.
    bool matches(const QHttpServerRequest& request, QRegularExpressionMatch* match) const override {
        return request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0 &&
               QHttpServerRouterRule::matches(request, match) &&
               hub_->checkUpgrade(request.url(), request.value("authorization")).status == 200;
    }

private:
    HubServer* hub_;
};

const QString kUnavailableCode = QStringLiteral("common.unavailable");
const QString kUnavailableMessage = QStringLiteral("The hub takes no connections right now.");

QByteArray unavailableBody() { return errorBody(kUnavailableCode, kUnavailableMessage); }

QString randomToken() {
    QByteArray bytes(24, Qt::Uninitialized);
    // The 24 bytes are filled as six 32-bit words, and base64url without padding turns them into a
    // 32-character token.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), bytes.size() / 4);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

HubServer::HubServer(QObject* parent) : QObject(parent) {}

HubServer::~HubServer() {
    // Clients are children of this object and are destroyed after this body; disconnecting first
    // keeps an ended() they emit during teardown from reaching onEnded() on a half-destroyed
    // server.
    for (HubClient* c : std::as_const(clients_))
        QObject::disconnect(c, nullptr, this, nullptr);
}

void HubServer::install(QHttpServer& http, const QString& path) {
    http_ = &http;
    path_ = path;
    http.route(path + QStringLiteral("/negotiate"), QHttpServerRequest::Method::Post,
               [this](const QHttpServerRequest& request) { return negotiate(request); });
    // The HTTP server upgrades a request whose route leaves it unanswered.
    http.route<HubUpgradeRule>(path, this, [](const QHttpServerRequest&, QHttpServerResponder&&) {});
}

std::optional<QString> HubServer::userFromToken(const QUrl& url, const QByteArray& authorization) const {
    QString token;
    // The header wins, and the access_token query parameter is read only when there is no usable
    // Bearer header. "Bearer " is 7 bytes, hence mid(7).
    if (authorization.startsWith("Bearer "))
        token = QString::fromUtf8(authorization.mid(7)).trimmed();
    if (token.isEmpty())
        token = QUrlQuery(url).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
    // With no authenticate hook, every token is refused.
    if (token.isEmpty() || !hooks_.authenticate)
        return std::nullopt;
    return hooks_.authenticate(token);
}

QHttpServerResponse HubServer::negotiate(const QHttpServerRequest& request) {
    if (refusing_)
        return errorResponse(QHttpServerResponse::StatusCode::ServiceUnavailable, kUnavailableCode,
                             kUnavailableMessage);
    const auto user = userFromToken(request.url(), request.value("authorization"));
    if (!user)
        return errorResponse(QHttpServerResponse::StatusCode::Unauthorized, QStringLiteral("auth.unauthorized"),
                             QStringLiteral("A valid access token is required."));
    // Expired entries are pruned here, on each negotiation; accept() removes only the entry it
    // uses.
    for (auto it = negotiations_.begin(); it != negotiations_.end();)
        it = it->expiry.hasExpired() ? negotiations_.erase(it) : std::next(it);

    // The version is capped at 1. Example: negotiateVersion=2 gives 1, and a missing or
    // non-numeric value gives 0. At 0 the connectionId itself is the key the client sends back as
    // id and no connectionToken is returned; at 1 a separate random token is the key.
    const int version =
        qMin(1, QUrlQuery(request.url()).queryItemValue(QStringLiteral("negotiateVersion")).toInt());
    const QString connectionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString token = version >= 1 ? randomToken() : connectionId;
    negotiations_.insert(token, {connectionId, *user, QDeadlineTimer(timings_.negotiationTtlMs)});
    QJsonObject body{
        {QStringLiteral("negotiateVersion"), version},
        {QStringLiteral("connectionId"), connectionId},
        {QStringLiteral("availableTransports"),
         QJsonArray{QJsonObject{{QStringLiteral("transport"), QStringLiteral("WebSockets")},
                                {QStringLiteral("transferFormats"), QJsonArray{QStringLiteral("Text")}}}}}};
    if (version >= 1)
        body.insert(QStringLiteral("connectionToken"), token);
    return QHttpServerResponse(body);
}

// The id query parameter is the key stored by negotiate(): the connection token at version 1, or
// the connectionId at version 0. 404 covers both an unknown and an expired key, and 401 covers a
// key negotiated for another user.
HubServer::UpgradeCheck HubServer::checkUpgrade(const QUrl& url, const QByteArray& authorization) const {
    if (refusing_)
        return {503, {}, {}};
    const auto user = userFromToken(url, authorization);
    if (!user)
        return {401, {}, {}};
    const QString id = QUrlQuery(url).queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded);
    if (id.isEmpty()) // a client that skips negotiation gets a new connection
        return {200, *user, QUuid::createUuid().toString(QUuid::WithoutBraces)};
    const auto it = negotiations_.constFind(id);
    if (it == negotiations_.cend() || it->expiry.hasExpired())
        return {404, {}, {}};
    if (it->userId != *user)
        return {401, {}, {}};
    return {200, *user, it->connectionId};
}

int HubServer::answerRefusedUpgrade(const QHttpServerRequest& request, QHttpServerResponder& responder) {
    // Returns 0 for requests that are not on the hub path, so the caller can tell they were left
    // alone. Otherwise it writes a JSON error and returns its status, and any status other than
    // 401 and 503 is answered as 404.
    if (path_.isEmpty() || request.url().path() != path_)
        return 0;
    const UpgradeCheck check = checkUpgrade(request.url(), request.value("authorization"));
    if (check.status == 401) {
        responder.write(errorBody(QStringLiteral("auth.unauthorized"), QStringLiteral("A valid access token is required.")),
                        QByteArrayLiteral("application/json"), QHttpServerResponder::StatusCode::Unauthorized);
        return 401;
    }
    if (check.status == 503) {
        responder.write(unavailableBody(), QByteArrayLiteral("application/json"),
                        QHttpServerResponder::StatusCode::ServiceUnavailable);
        return 503;
    }
    responder.write(errorBody(QStringLiteral("common.resource_not_found"), QStringLiteral("No such connection.")),
                    QByteArrayLiteral("application/json"), QHttpServerResponder::StatusCode::NotFound);
    return 404;
}

void HubServer::accept(std::unique_ptr<QWebSocket> socket) {
    const QUrl url = socket->requestUrl();
    const UpgradeCheck check =
        url.path() == path_ ? checkUpgrade(url, socket->request().rawHeader("Authorization")) : UpgradeCheck{404};
    if (check.status != 200) { // the token or the connection ended since the upgrade was accepted
        socket->close(check.status == 503 ? QWebSocketProtocol::CloseCodeGoingAway
                                          : QWebSocketProtocol::CloseCodePolicyViolated,
                      check.status == 401   ? QStringLiteral("Unauthorized")
                      : check.status == 503 ? QStringLiteral("Service Unavailable")
                                            : QStringLiteral("Not Found"));
        // Ownership passes to deleteLater so the socket is deleted from the event loop rather than
        // inside this call.
        socket.release()->deleteLater();
        return;
    }
    // Removing the key makes a connection token single-use; with no id there is no stored key to
    // remove.
    negotiations_.remove(QUrlQuery(url).queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded));
    auto* client = new HubClient(std::move(socket), check.userId, check.connectionId, timings_, this);
    clients_.insert(client);
    connect(client, &HubClient::ready, this, &HubServer::onReady);
    connect(client, &HubClient::invoked, this, &HubServer::onInvoked);
    connect(client, &HubClient::ended, this, &HubServer::onEnded);
}

void HubServer::onReady(HubClient* client) {
    // Only connections past the handshake enter users_, so sendToUsers() never reaches a
    // connection that is still handshaking. Presence is published for the first ready connection
    // of a user, not for later ones.
    auto& connections = users_[client->userId()];
    connections.insert(client);
    if (connections.size() == 1)
        publishPresence(client->userId());
}

void HubServer::onInvoked(HubClient* client, const QString& invocationId, const QString& target,
                          const QJsonArray& args) {
    // The first argument is reported through invocationHandled even when the call is rejected.
    const QString firstText = !args.isEmpty() && args[0].isString() ? args[0].toString() : QString();
    const auto reply = [&](const QString& error) {
        Q_EMIT invocationHandled(target, firstText, error.isNull());
        // A null invocation id marks a call whose client waits for no result, so only the signal
        // fires and no completion is sent.
        if (invocationId.isNull())
            return;
        client->sendRecord(error.isNull() ? hubproto::completion(invocationId)
                                          : hubproto::completionError(invocationId, error));
    };
    const auto it = methods().constFind(target);
    if (it == methods().cend())
        return reply(QStringLiteral("Unknown hub method '%1'.").arg(target));
    // Example: JoinServer with ["s1"] runs with id "s1", while ["s1","s2"], [] or [42] leave id
    // empty and are rejected. Ping is rejected if it has any argument at all.
    const QString id = args.size() == 1 ? args[0].toString() : QString();
    if (it->takesId ? id.isEmpty() : !args.isEmpty())
        return reply(QStringLiteral("Invalid arguments for '%1'.").arg(target));
    reply((this->*(it->run))(*client, id));
}

void HubServer::onEnded(HubClient* client) {
    const QString userId = client->userId();
    // Decided before any removal: true only when this client is the sole entry in the user's set,
    // so a client that never finished the handshake publishes nothing.
    const bool lastOfUser = users_.value(userId) == QSet<HubClient*>{client};
    // Copied because removeFromGroup() edits client->groups() while the loop runs.
    const QSet<QString> groups = client->groups();
    for (const QString& group : groups)
        removeFromGroup(*client, group);
    if (auto u = users_.find(userId); u != users_.end()) {
        u->remove(client);
        if (u->isEmpty())
            users_.erase(u);
    }
    clients_.remove(client);
    // deleteLater because ended() is emitted from inside the client's own handlers, which still
    // run after this returns.
    client->deleteLater();
    if (lastOfUser)
        publishPresence(userId);
}

QString HubServer::statusOf(const QString& userId) const {
    // A chosen status applies only while the user is online; an unset hook or an empty answer
    // reads as online.
    if (!isOnline(userId))
        return QStringLiteral("offline");
    const QString chosen = hooks_.chosenStatus ? hooks_.chosenStatus(userId) : QString();
    return chosen.isEmpty() ? QStringLiteral("online") : chosen;
}

QSet<QString> HubServer::presenceAudience(const QString& userId) const {
    const QStringList peers = hooks_.serverPeers ? hooks_.serverPeers(userId) : QStringList{};
    QSet<QString> out(peers.cbegin(), peers.cend());
    // A user never receives their own PresenceChanged, even when the hook lists them. Friends get
    // FriendPresenceChanged without this filter, and a user who is both peer and friend gets both
    // events.
    out.remove(userId);
    return out;
}

void HubServer::publishPresence(const QString& userId) {
    const QJsonObject payload{{QStringLiteral("userId"), userId}, {QStringLiteral("status"), statusOf(userId)}};
    sendToUsers(presenceAudience(userId), hubproto::event(QStringLiteral("PresenceChanged"), {payload}));
    if (hooks_.friends) {
        const QStringList friends = hooks_.friends(userId);
        sendToUsers(QSet<QString>(friends.cbegin(), friends.cend()),
                    hubproto::event(QStringLiteral("FriendPresenceChanged"), {payload}));
    }
}

void HubServer::sendToUsers(const QSet<QString>& userIds, const QByteArray& record) {
    // Only users with a ready connection receive anything, and each of their ready connections
    // gets the record.
    for (const QString& id : userIds)
        for (HubClient* c : users_.value(id))
            c->sendRecord(record);
}

void HubServer::sendToUser(const QString& userId, const QString& event, const QJsonValue& payload) {
    sendToUsers({userId}, hubproto::event(event, payload.isUndefined() ? QJsonArray{} : QJsonArray{payload}));
}

void HubServer::sendToGroup(const QString& group, const QString& event, const QJsonValue& payload,
                            const QString& exceptUserId) {
    const QByteArray record = hubproto::event(event, payload.isUndefined() ? QJsonArray{} : QJsonArray{payload});
    // The exclusion is by user, so every connection of exceptUserId is skipped.
    for (HubClient* c : groups_.value(group))
        if (c->userId() != exceptUserId)
            c->sendRecord(record);
}

void HubServer::addToGroup(HubClient& client, const QString& group) {
    // Both sides are updated together so that onEnded() can find every group of an ending client
    // through client.groups().
    groups_[group].insert(&client);
    client.groups().insert(group);
}

void HubServer::removeFromGroup(HubClient& client, const QString& group) {
    // Groups that become empty are erased, so groups_ holds only groups with members.
    if (auto g = groups_.find(group); g != groups_.end()) {
        g->remove(&client);
        if (g->isEmpty())
            groups_.erase(g);
    }
    client.groups().remove(group);
}

QStringList HubServer::groupMembers(const QString& group) const {
    QSet<QString> ids;
    for (HubClient* c : groups_.value(group))
        ids.insert(c->userId());
    // Deduplicated through a set, so a user with several connections in the group appears once.
    QStringList out(ids.cbegin(), ids.cend());
    out.sort();
    return out;
}

bool HubServer::mayJoin(const QString& userId, HubGroupKind kind, const QString& id) const {
    return hooks_.mayJoin && hooks_.mayJoin(userId, kind, id);
}

void HubServer::dropAllConnections() {
    // Copied because each drop() ends its client, and onEnded() removes it from clients_ while the
    // loop runs.
    const QSet<HubClient*> all = clients_;
    for (HubClient* c : all)
        c->drop();
}

void HubServer::revokeAccess(const QString& userId) {
    // Copied for the same reason: each close() ends a client and onEnded() edits users_. Each
    // connection gets the PlatformAccessRevoked event first, then a Close record that forbids
    // reconnecting.
    const QSet<HubClient*> connections = users_.value(userId);
    for (HubClient* c : connections) {
        c->sendRecord(hubproto::event(QStringLiteral("PlatformAccessRevoked"), {}));
        c->close(QStringLiteral("Access to the platform was revoked."), false);
    }
}

} // namespace parlora::service
