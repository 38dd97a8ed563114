// The service's hub, driven by HubConnection (end to end, in one process) and by raw sockets
// for what the client never does.
#include "EventLoop.h"
#include "HubTestSupport.h"
#include "ServiceApp.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace parlora;
using service::HubGroupKind;
using test::waitUntil;

namespace {

// Every record in the hub's JSON protocol ends with this separator character.
constexpr QChar RS(0x1e);

struct HttpReply {
    int status = 0;
    QJsonObject json;
};

// Posts an empty text body and waits for the reply before reading it. Status is 0 when the reply
// carries no HTTP status, and json is empty when the body is not a JSON object.
HttpReply post(const QString& url, const QByteArray& authorization = {}) {
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, "text/plain");
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    std::unique_ptr<QNetworkReply> reply(nam.post(request, QByteArray()));
    waitUntil([&] { return reply->isFinished(); });
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            QJsonDocument::fromJson(reply->readAll()).object()};
}

// A WebSocket that does only what the test says, with every record it receives.
struct RawSocket {
    QWebSocket ws;
    QStringList records;
    bool closed = false;
    QString buffer;

    // Returns only once the socket is connected or has disconnected, so connected() right after
    // construction tells whether the upgrade was accepted.
    explicit RawSocket(const QUrl& url, const QByteArray& authorization = {}) {
        // Splits records the same way the client does, but keeps the raw text so tests can compare
        // exact strings.
        QObject::connect(&ws, &QWebSocket::textMessageReceived, [this](const QString& text) {
            buffer += text;
            qsizetype sep;
            while ((sep = buffer.indexOf(RS)) >= 0) {
                records.append(buffer.left(sep));
                buffer.remove(0, sep + 1);
            }
        });
        // A refused upgrade also ends in disconnected, which is what lets the constructor's wait
        // finish in that case.
        QObject::connect(&ws, &QWebSocket::disconnected, [this] { closed = true; });
        QNetworkRequest request(url);
        if (!authorization.isEmpty())
            request.setRawHeader("Authorization", authorization);
        ws.open(request);
        waitUntil([&] { return ws.state() == QAbstractSocket::ConnectedState || closed; });
    }
    bool connected() const { return ws.state() == QAbstractSocket::ConnectedState; }
    void send(const QString& record) { ws.sendTextMessage(record + RS); }
};

// Each test gets a fresh service on a free port, storing its data in a temporary directory. The
// hooks read this fixture's fields, so a test sets visible, chosen, peers or friendsOf before the
// calls that need them.
class ServiceHubTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<service::ServiceApp> app;
    // Entries look like "alice server s1", matching the key that the mayJoin hook builds.
    QSet<QString> visible;                  // "user kind id"
    QHash<QString, QString> chosen;         // user → chosen presence
    QHash<QString, QStringList> peers;      // user → users sharing a server
    QHash<QString, QStringList> friendsOf;  // user → friends
    // Held by pointer so the references returned by connectAs stay valid as the vector grows.
    std::vector<std::unique_ptr<HubConnection>> connections;

    void SetUp() override {
        service::ServiceOptions options;
        options.port = 0;
        options.dataDir = dir.path();
        options.testControls = true;
        app = std::make_unique<service::ServiceApp>(options);
        service::HubHooks hooks;
        // "token-alice" authenticates as "alice": mid(6) strips the six characters of "token-".
        // Any other token is refused.
        hooks.authenticate = [](const QString& token) -> std::optional<QString> {
            if (token.startsWith("token-"))
                return token.mid(6);
            return std::nullopt;
        };
        hooks.mayJoin = [this](const QString& user, HubGroupKind kind, const QString& id) {
            // int(kind) indexes this array, so the keys in visible match only if HubGroupKind's
            // values are 0, 1 and 2 in the order server, channel, conversation.
            static const char* names[] = {"server", "channel", "conversation"};
            return visible.contains(user + " " + names[int(kind)] + " " + id);
        };
        // Upper-casing the display name makes it checkable in event payloads, e.g. "ALICE" in the
        // typing test.
        hooks.profile = [](const QString& user) {
            return QJsonObject{{"username", user}, {"displayName", user.toUpper()}};
        };
        // A user with no entry yields an empty string.
        hooks.chosenStatus = [this](const QString& user) { return chosen.value(user); };
        hooks.serverPeers = [this](const QString& user) { return peers.value(user); };
        hooks.friends = [this](const QString& user) { return friendsOf.value(user); };
        app->hub().setHooks(hooks);
        // A null result from start means the service came up.
        ASSERT_TRUE(app->start().isNull());
    }

    // Because options.port is 0, the port that was actually bound is read back from the app.
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(app->port()); }
    QString hubUrl() const { return origin() + "/hubs/chat"; }

    // Blocks until start completes. The lifecycle watcher is attached first so that no report is
    // missed. A failed start is only an EXPECT, so the test carries on with an unconnected hub.
    HubConnection& connectAs(const QString& user, test::Lifecycle* lifecycle = nullptr) {
        HubOptions options;
        options.url = QUrl(hubUrl());
        // The provider yields "token-<user>", which the authenticate hook maps back to the same
        // user.
        options.accessTokenProvider = [user]() -> QCoro::Task<QString> { co_return "token-" + user; };
        connections.push_back(std::make_unique<HubConnection>(options));
        HubConnection& hub = *connections.back();
        if (lifecycle)
            lifecycle->watch(hub);
        const HubResult started = QCoro::waitFor(hub.start());
        EXPECT_TRUE(started.ok()) << started.error.toStdString();
        return hub;
    }

    static HubResult call(HubConnection& hub, const QString& method, const QJsonArray& args = {}) {
        return QCoro::waitFor(hub.invoke(method, args));
    }

    // Every payload of `event` that reaches `hub`.
    static std::shared_ptr<QList<QJsonValue>> collect(HubConnection& hub, const QString& event) {
        auto seen = std::make_shared<QList<QJsonValue>>();
        // Stores the first argument of each invocation, or a null value if there is none. The
        // handler holds its own shared_ptr, so the list outlives this call.
        hub.on(event, [seen](const QJsonArray& args) { seen->append(args.isEmpty() ? QJsonValue() : args[0]); });
        return seen;
    }

    QString negotiatedToken(const QString& user) {
        // The returned connectionToken is what the upgrade URL carries as id.
        const HttpReply r = post(hubUrl() + "/negotiate?negotiateVersion=1", "Bearer token-" + user.toUtf8());
        EXPECT_EQ(r.status, 200);
        return r.json.value("connectionToken").toString();
    }
};

TEST_F(ServiceHubTest, NegotiateAndUpgradeCheckTheTokenEitherWay) {
    EXPECT_EQ(post(hubUrl() + "/negotiate?negotiateVersion=1").status, 401);
    EXPECT_EQ(post(hubUrl() + "/negotiate?negotiateVersion=1", "Bearer nonsense").status, 401);
    const HttpReply ok = post(hubUrl() + "/negotiate?negotiateVersion=1", "Bearer token-alice");
    ASSERT_EQ(ok.status, 200);
    EXPECT_EQ(ok.json.value("negotiateVersion").toInt(), 1);
    EXPECT_FALSE(ok.json.value("connectionId").toString().isEmpty());
    // The token handed out for the upgrade must differ from the public connection id.
    EXPECT_NE(ok.json.value("connectionToken"), ok.json.value("connectionId"));
    EXPECT_EQ(ok.json.value("availableTransports").toArray()[0].toObject().value("transport").toString(), "WebSockets");

    const QString ws = QStringLiteral("ws://127.0.0.1:%1/hubs/chat").arg(app->port());
    struct Case {
        QString what;
        QString query;
        QByteArray header;
        bool opens;
        QString refusal; // in the client's error text
    };
    // laterToken is used only by cases that are refused, so it is never consumed and each refusal
    // tests just the header or identity.
    const QString aliceToken = negotiatedToken("alice");
    const QString bobToken = negotiatedToken("bob");
    const QString laterToken = negotiatedToken("alice");
    // Order matters. The last case reuses aliceToken, which the first case has already consumed,
    // so it must get 404 just like an unknown id. Carol's token with alice's negotiation gets 401.
    const QList<Case> cases{
        {"token in the header", "id=" + aliceToken, "Bearer token-alice", true, ""},
        {"token in the query", "id=" + bobToken + "&access_token=token-bob", "", true, ""},
        {"no token", "id=" + laterToken, "", false, "401"},
        {"someone else's connection", "id=" + laterToken, "Bearer token-carol", false, "401"},
        {"unknown connection", "id=nope", "Bearer token-alice", false, "404"},
        {"connection already used", "id=" + aliceToken, "Bearer token-alice", false, "404"},
    };
    std::vector<std::unique_ptr<RawSocket>> sockets;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what.toStdString());
        // The sockets are kept in a vector so the two that opened stay connected until the
        // connection count is checked below.
        const RawSocket& raw = *sockets.emplace_back(std::make_unique<RawSocket>(QUrl(ws + "?" + c.query), c.header));
        EXPECT_EQ(raw.connected(), c.opens) << raw.ws.errorString().toStdString();
        if (!c.opens) {
            EXPECT_TRUE(raw.ws.errorString().contains(c.refusal)) << raw.ws.errorString().toStdString();
        }
    }
    // Only the first two cases open, so the service must hold exactly two connections.
    EXPECT_TRUE(waitUntil([&] { return app->hub().connectionCount() == 2; }));

    // The client sees a refused token as an authorization failure.
    HubOptions options;
    options.url = QUrl(hubUrl());
    // "expired" lacks the "token-" prefix, so the authenticate hook refuses it.
    options.accessTokenProvider = []() -> QCoro::Task<QString> { co_return QStringLiteral("expired"); };
    HubConnection refused(options);
    const HubResult r = QCoro::waitFor(refused.start());
    EXPECT_TRUE(isAuthorizationFailure(r.error)) << r.error.toStdString();
}

TEST_F(ServiceHubTest, MethodsJoinOnlyVisibleGroupsAndCompleteEveryCall) {
    visible = {"alice server s1", "alice channel c1", "alice conversation d1"};
    HubConnection& alice = connectAs("alice");
    struct Case {
        QString method;
        QJsonArray args;
        QString error; // empty: success
        QString group;  // joined afterwards ("" none)
        bool member;
    };
    // The cases run in order on one connection, so state carries over: each Leave row expects an
    // empty group after the matching Join succeeded. c9 is not in visible, so typing there is
    // Forbidden. Method names are case-sensitive, and a missing or non-string argument is reported
    // as invalid.
    const QList<Case> cases{
        {"JoinServer", {"s1"}, "", "server:s1", true},
        {"JoinServer", {"s2"}, "Forbidden", "server:s2", false},
        {"JoinChannel", {"c1"}, "", "channel:c1", true},
        {"JoinConversation", {"d1"}, "", "conversation:d1", true},
        {"JoinConversation", {"d2"}, "Forbidden", "conversation:d2", false},
        {"LeaveChannel", {"c1"}, "", "channel:c1", false},
        {"LeaveServer", {"s1"}, "", "server:s1", false},
        {"LeaveConversation", {"d1"}, "", "conversation:d1", false},
        {"Ping", {}, "", "", false},
        {"StartTyping", {"c9"}, "Forbidden", "", false},
        {"JoinServer", {}, "Invalid arguments", "", false},
        {"JoinServer", {42}, "Invalid arguments", "", false},
        {"Ping", {"x"}, "Invalid arguments", "", false},
        {"DeleteEverything", {"s1"}, "Unknown hub method", "", false},
        {"joinserver", {"s1"}, "Unknown hub method", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.method + " " + QJsonDocument(c.args).toJson(QJsonDocument::Compact)).toStdString());
        const HubResult r = call(alice, c.method, c.args);
        if (c.error.isEmpty())
            EXPECT_TRUE(r.ok()) << r.error.toStdString();
        else
            EXPECT_TRUE(r.error.contains(c.error)) << r.error.toStdString();
        if (!c.group.isEmpty()) {
            EXPECT_EQ(app->hub().groupMembers(c.group), c.member ? QStringList{"alice"} : QStringList{});
        }
    }
    // Failed calls complete with an error but leave the connection up.
    EXPECT_EQ(alice.state(), HubState::Connected);
}

TEST_F(ServiceHubTest, EventsReachTheirGroupOrUserOnly) {
    visible = {"alice server s1", "bob server s1", "bob server s2"};
    HubConnection& alice = connectAs("alice");
    HubConnection& bob = connectAs("bob");
    ASSERT_TRUE(call(alice, "JoinServer", {"s1"}).ok());
    ASSERT_TRUE(call(bob, "JoinServer", {"s1"}).ok());
    ASSERT_TRUE(call(bob, "JoinServer", {"s2"}).ok());
    const auto aliceSees = collect(alice, "ServerUpdated");
    const auto bobSees = collect(bob, "ServerUpdated");
    const auto aliceRevoked = collect(alice, "PlatformAccessRevoked");

    // Alice is in s1 only and bob is in s1 and s2. Alice should get the s1 update and the direct
    // one; bob should get the s1 and s2 updates, two each.
    app->hub().sendToGroup(service::HubServer::serverGroup("s1"), "ServerUpdated", QJsonObject{{"serverId", "s1"}});
    app->hub().sendToGroup(service::HubServer::serverGroup("s2"), "ServerUpdated", QJsonObject{{"serverId", "s2"}});
    app->hub().sendToUser("alice", "ServerUpdated", QJsonObject{{"serverId", "direct"}});
    ASSERT_TRUE(waitUntil([&] { return aliceSees->size() == 2 && bobSees->size() == 2; }));
    // The short spin gives any wrong extra delivery time to arrive before the exact counts are
    // checked.
    test::spin(50);
    EXPECT_EQ(aliceSees->size(), 2);
    EXPECT_EQ(aliceSees->at(0).toObject().value("serverId"), "s1");
    EXPECT_EQ(aliceSees->at(1).toObject().value("serverId"), "direct");
    EXPECT_EQ(bobSees->at(1).toObject().value("serverId"), "s2");
    EXPECT_TRUE(aliceRevoked->isEmpty());
}

TEST_F(ServiceHubTest, TypingGoesToTheScopeGroupExceptTheSender) {
    visible = {"alice channel c1", "bob channel c1", "carol channel c2", "alice conversation d1", "bob conversation d1"};
    HubConnection& alice = connectAs("alice");
    // A second connection for alice checks that the sender is left out by user, not just by
    // connection.
    HubConnection& aliceElsewhere = connectAs("alice");
    HubConnection& bob = connectAs("bob");
    HubConnection& carol = connectAs("carol");
    for (HubConnection* c : {&alice, &aliceElsewhere, &bob})
        ASSERT_TRUE(call(*c, "JoinChannel", {"c1"}).ok());
    ASSERT_TRUE(call(carol, "JoinChannel", {"c2"}).ok());
    ASSERT_TRUE(call(alice, "JoinConversation", {"d1"}).ok());
    ASSERT_TRUE(call(bob, "JoinConversation", {"d1"}).ok());
    const auto bobTyping = collect(bob, "TypingStarted");
    const auto bobConversationTyping = collect(bob, "ConversationTypingStarted");
    const auto aliceTyping = collect(alice, "TypingStarted");
    const auto aliceElsewhereTyping = collect(aliceElsewhere, "TypingStarted");
    const auto carolTyping = collect(carol, "TypingStarted");

    // send only queues the invocation and reports success without waiting for a completion.
    EXPECT_TRUE(alice.send("StartTyping", {"c1"})); // fire and forget works as well
    EXPECT_TRUE(call(alice, "StartConversationTyping", {"d1"}).ok());
    ASSERT_TRUE(waitUntil([&] { return bobTyping->size() == 1 && bobConversationTyping->size() == 1; }));
    // The payload combines the scope id with the user id and the profile hook's username and
    // display name.
    EXPECT_EQ(bobTyping->at(0).toObject(), (QJsonObject{{"channelId", "c1"}, {"userId", "alice"},
                                                         {"username", "alice"}, {"displayName", "ALICE"}}));
    EXPECT_EQ(bobConversationTyping->at(0).toObject(), (QJsonObject{{"conversationId", "d1"}, {"userId", "alice"},
                                                                     {"username", "alice"}, {"displayName", "ALICE"}}));
    test::spin(50);
    EXPECT_TRUE(aliceTyping->isEmpty());
    EXPECT_TRUE(aliceElsewhereTyping->isEmpty());
    EXPECT_TRUE(carolTyping->isEmpty());
}

TEST_F(ServiceHubTest, PresenceFollowsTheUsersConnections) {
    // Bob shares a server with alice and should get PresenceChanged. Carol is alice's friend and
    // should get FriendPresenceChanged.
    peers = {{"alice", {"bob"}}};
    friendsOf = {{"alice", {"carol"}}};
    HubConnection& bob = connectAs("bob");
    HubConnection& carol = connectAs("carol");
    const auto bobSees = collect(bob, "PresenceChanged");
    const auto carolSees = collect(carol, "FriendPresenceChanged");
    const auto statuses = [](const QList<QJsonValue>& seen) {
        QStringList out;
        for (const QJsonValue& v : seen)
            out.append(v.toObject().value("userId").toString() + ":" + v.toObject().value("status").toString());
        return out;
    };
    EXPECT_EQ(app->hub().statusOf("alice"), "offline");

    HubConnection& alice = connectAs("alice");
    ASSERT_TRUE(waitUntil([&] { return bobSees->size() == 1 && carolSees->size() == 1; }));
    EXPECT_EQ(statuses(*bobSees), QStringList{"alice:online"});
    EXPECT_EQ(statuses(*carolSees), QStringList{"alice:online"});

    chosen["alice"] = "dnd";
    // Publishing the chosen "dnd" is the only change here. Alice's second connection and the stop
    // of her first, while the second remains, produce no event, so bob ends with exactly two.
    app->hub().publishPresence("alice");
    HubConnection& aliceAgain = connectAs("alice"); // a second connection changes nothing
    QCoro::waitFor(alice.stop());
    ASSERT_TRUE(waitUntil([&] { return bobSees->size() == 2; }));
    test::spin(50);
    EXPECT_EQ(statuses(*bobSees), (QStringList{"alice:online", "alice:dnd"}));
    EXPECT_EQ(app->hub().statusOf("alice"), "dnd");

    QCoro::waitFor(aliceAgain.stop());
    // Closing alice's last connection turns her offline. Carol, as a friend, has received every
    // change, three in all.
    ASSERT_TRUE(waitUntil([&] { return bobSees->size() == 3 && carolSees->size() == 3; }));
    EXPECT_EQ(statuses(*bobSees).last(), "alice:offline");
    EXPECT_EQ(statuses(*carolSees), (QStringList{"alice:online", "alice:dnd", "alice:offline"}));
    EXPECT_FALSE(app->hub().isOnline("alice"));
}

TEST_F(ServiceHubTest, DroppedConnectionsReconnectAndRevokedOnesStayClosed) {
    visible = {"alice server s1"};
    test::Lifecycle aliceLife, bobLife;
    HubConnection& alice = connectAs("alice", &aliceLife);
    HubConnection& bob = connectAs("bob", &bobLife);
    ASSERT_TRUE(call(alice, "JoinServer", {"s1"}).ok());
    const QString firstId = alice.connectionId();

    // The test endpoint reports how many connections it dropped, here alice's and bob's.
    EXPECT_EQ(post(origin() + "/api/test/hub/drop-connections").json.value("dropped").toInt(), 2);
    ASSERT_TRUE(waitUntil([&] { return aliceLife.kinds().size() == 2 && bobLife.kinds().size() == 2; }));
    EXPECT_EQ(aliceLife.kinds(), (QStringList{"reconnecting", "reconnected"}));
    EXPECT_NE(alice.connectionId(), firstId);
    // A new connection starts without groups.
    EXPECT_TRUE(app->hub().groupMembers("server:s1").isEmpty());
    // The reconnected client can still make calls on its new connection.
    EXPECT_TRUE(call(alice, "Ping").ok());

    const auto revoked = collect(alice, "PlatformAccessRevoked");
    // Revocation sends the event and then closes alice for good: her third report is closed, not
    // reconnecting. Bob's reports stay at two.
    EXPECT_EQ(post(origin() + "/api/test/hub/revoke-access/alice").status, 200);
    ASSERT_TRUE(waitUntil([&] { return aliceLife.kinds().size() == 3; }));
    EXPECT_EQ(revoked->size(), 1);
    EXPECT_EQ(aliceLife.kinds().last(), "closed");
    EXPECT_TRUE(aliceLife.entries.last().detail.contains("revoked")) << aliceLife.entries.last().detail.toStdString();
    EXPECT_EQ(alice.state(), HubState::Disconnected);
    EXPECT_EQ(bob.state(), HubState::Connected);
    EXPECT_EQ(bobLife.kinds().size(), 2);
}

TEST_F(ServiceHubTest, RefusingTurnsAwayNewConnectionsOnly) {
    HubConnection& alice = connectAs("alice");
    // Negotiated before refusing starts, so that the same token can show both the refusal and the
    // later acceptance.
    const QString bobToken = negotiatedToken("bob");
    const QUrl bobUrl(QStringLiteral("ws://127.0.0.1:%1/hubs/chat?id=%2").arg(app->port()).arg(bobToken));
    app->hub().setRefusing(true);
    EXPECT_EQ(post(hubUrl() + "/negotiate?negotiateVersion=1", "Bearer token-bob").status, 503);
    RawSocket refused(bobUrl, "Bearer token-bob");
    EXPECT_FALSE(refused.connected());
    EXPECT_TRUE(refused.ws.errorString().contains("503")) << refused.ws.errorString().toStdString();
    // Refusing leaves the connection that was already open working.
    EXPECT_TRUE(call(alice, "Ping").ok());

    app->hub().setRefusing(false); // the negotiation made before is still good
    RawSocket accepted(bobUrl, "Bearer token-bob");
    EXPECT_TRUE(accepted.connected()) << accepted.ws.errorString().toStdString();
}

TEST_F(ServiceHubTest, ConnectionsWithoutAValidHandshakeOrSilentOnesAreClosed) {
    service::HubTimings timings;
    // A 200 ms handshake limit, pings every 100 ms, and a close after 600 ms without hearing from
    // the client.
    timings.handshakeMs = 200;
    timings.keepAliveMs = 100;
    timings.clientTimeoutMs = 600;
    app->hub().setTimings(timings);
    const QString ws = QStringLiteral("ws://127.0.0.1:%1/hubs/chat?id=").arg(app->port());

    // mute never sends a handshake. wrongProtocol asks for a protocol the service does not offer.
    // quiet handshakes and sends one call, then goes silent.
    RawSocket mute(QUrl(ws + negotiatedToken("alice")), "Bearer token-alice");
    RawSocket wrongProtocol(QUrl(ws + negotiatedToken("alice")), "Bearer token-alice");
    RawSocket quiet(QUrl(ws + negotiatedToken("alice")), "Bearer token-alice");
    ASSERT_TRUE(mute.connected() && wrongProtocol.connected() && quiet.connected());
    wrongProtocol.send(R"({"protocol":"messagepack","version":1})");
    quiet.send(R"({"protocol":"json","version":1})");
    quiet.send(R"({"type":1,"invocationId":"a","target":"Nope","arguments":[]})");

    // The 1000 ms waits leave a margin over the 200 ms handshake limit.
    ASSERT_TRUE(waitUntil([&] { return wrongProtocol.closed; }, 1000));
    ASSERT_FALSE(wrongProtocol.records.isEmpty());
    EXPECT_TRUE(wrongProtocol.records[0].contains("error"));
    ASSERT_TRUE(waitUntil([&] { return mute.closed; }, 1000));
    // A socket that never handshakes is closed with a policy-violation close code.
    EXPECT_EQ(mute.ws.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    EXPECT_FALSE(quiet.closed); // it completed the handshake

    // The one that handshook gets its answers and keep-alive pings, then is dropped for silence.
    ASSERT_TRUE(waitUntil([&] { return quiet.closed; }, 3000));
    // The records should hold the handshake reply, the error completion for the unknown method,
    // and at least one ping received before the silence timeout closed the socket.
    ASSERT_GE(quiet.records.size(), 3);
    EXPECT_EQ(quiet.records[0], "{}");
    EXPECT_TRUE(quiet.records[1].contains("Unknown hub method"));
    EXPECT_TRUE(quiet.records.contains(R"({"type":6})"));
    // Once all three sockets are closed, the service should hold no connections.
    EXPECT_TRUE(waitUntil([&] { return app->hub().connectionCount() == 0; }));
}

} // namespace
