// The hub of the real parlora-service with real accounts and memberships: which tokens it takes,
// which groups it lets a user join, where typing and presence go, the refuse control and the
// hub's log lines.
#include "EventLoop.h"
#include "HttpCall.h"
#include "LocalService.h"
#include "auth/AccessTokens.h"
#include "hub/HubConnection.h"
#include "records/Account.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

using namespace parlora;
using test::bearer;
using test::httpCall;
using test::HttpReply;

namespace {

// Holds what signUp returns: the chosen username, the id the service assigned, the display name it
// stored and the access token from registration.
struct Member {
    QString username;
    QString id;
    QString displayName;
    QString token;
};

// Holds the seed route's answer: the new server's id and its channel ids keyed by channel name.
struct SeededServer {
    QString id;
    QHash<QString, QString> channels; // name → id
};

// The hub options expect a coroutine that yields a token. This one yields a fixed token right
// away.
QCoro::Task<QString> tokenTask(QString token) { co_return token; }

// Wall-clock seconds, so tokens minted inside a test share their time base with the running
// service.
qint64 nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

// Each test starts its own service, so accounts and memberships never leak between tests. The hubs
// live in `connections` behind unique_ptr, so the references that connectAs hands out stay valid
// when the vector grows. They stay valid until the fixture is torn down.
class HubAccess : public ::testing::Test {
protected:
    test::LocalService service;
    std::vector<std::unique_ptr<HubConnection>> connections;

    void SetUp() override {
        // --test-controls enables the /test/ routes the tests use to seed data, refuse the hub and
        // drop connections. A plain service answers 404 there, as the last test shows.
        ASSERT_TRUE(service.start({QStringLiteral("--test-controls")})) << service.log().toStdString();
    }

    HttpReply post(const QString& path, const QJsonObject& body, const test::Headers& headers = {}) {
        return httpCall("POST", service.api(path), body, headers);
    }

    // Registration must accept every legal document marked requiredForRegistration. The catalog is
    // fetched only on the first sign-up, and its slug/version pairs are reused for every later
    // account in the same test.
    Member signUp(const QString& username) {
        if (acceptances_.isEmpty()) {
            const HttpReply catalog = httpCall("GET", service.api("/legal/catalog"));
            for (const QJsonValue& doc : catalog.json().value("documents").toArray())
                if (doc.toObject().value("requiredForRegistration").toBool())
                    acceptances_.append(QJsonObject{{"slug", doc.toObject().value("slug")},
                                                    {"version", doc.toObject().value("version")}});
        }
        const HttpReply r = post("/auth/register", {{"username", username},
                                                    {"email", QString(username + "@example.com")},
                                                    {"password", "s3cret-passw0rd"},
                                                    {"displayName", QString(username.toUpper() + " Person")},
                                                    {"acceptedLegalDocuments", acceptances_}});
        // This is EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in
        // functions returning void. A failed registration still goes on and returns empty fields.
        EXPECT_EQ(r.status, 200) << r.body.constData();
        const AuthResult a = AuthResult::fromJson(r.json());
        // The token comes from the registration reply itself, so no separate login call is needed.
        return {username, a.user.id, a.user.displayName, a.accessToken};
    }

    SeededServer seedServer(const QString& name, const QStringList& members, const QJsonArray& channels) {
        const HttpReply r = post("/test/seed/server", {{"name", name},
                                                       {"memberUsernames", QJsonArray::fromStringList(members)},
                                                       {"channels", channels}});
        EXPECT_EQ(r.status, 200) << r.body.constData();
        // The channels come back as a list of name/id objects and are re-keyed by name for lookup
        // in the tests.
        SeededServer out{r.json().value("serverId").toString(), {}};
        for (const QJsonValue& c : r.json().value("channels").toArray())
            out.channels.insert(c.toObject().value("name").toString(), c.toObject().value("id").toString());
        return out;
    }

    QString seedConversation(const QString& type, const QStringList& members) {
        const HttpReply r =
            post("/test/seed/conversation", {{"type", type}, {"memberUsernames", QJsonArray::fromStringList(members)}});
        EXPECT_EQ(r.status, 200) << r.body.constData();
        return r.json().value("conversationId").toString();
    }

    HttpReply negotiate(const QString& token) {
        // The Authorization header is sent only when a token is given. The "none" case therefore
        // reaches the service with no credentials at all.
        return httpCall("POST", service.origin() + "/hubs/chat/negotiate?negotiateVersion=1", QByteArray(),
                        token.isEmpty() ? test::Headers{} : bearer(token));
    }

    // By default no reconnect delays are given. start is awaited before returning, so the hub is
    // connected or the failure has been reported.
    HubConnection& connectAs(const Member& m, QList<int> reconnectDelaysMs = {}) {
        HubOptions options;
        options.url = QUrl(service.origin() + "/hubs/chat");
        const QString token = m.token;
        // The token is captured by value, so the provider does not depend on the Member it came
        // from.
        options.accessTokenProvider = [token] { return tokenTask(token); };
        options.reconnectDelaysMs = std::move(reconnectDelaysMs);
        // emplace_back returns the new unique_ptr. The hub it points to is owned by the fixture
        // from here on.
        HubConnection& hub = *connections.emplace_back(std::make_unique<HubConnection>(options));
        const HubResult started = test::awaitTask(hub.start());
        EXPECT_TRUE(started.ok()) << started.error.toStdString();
        return hub;
    }

    static HubResult call(HubConnection& hub, const QString& method, const QJsonArray& args = {}) {
        // Blocks until the invocation completes and returns its result, whether it succeeded or
        // not.
        return test::awaitTask(hub.invoke(method, args));
    }

    // Every payload of `event` that reaches `hub`.
    static std::shared_ptr<QList<QJsonObject>> collect(HubConnection& hub, const QString& event) {
        // The handler keeps its own copy of the shared pointer. The list therefore stays alive for
        // as long as the test or the hub's handler still holds it.
        auto seen = std::make_shared<QList<QJsonObject>>();
        hub.on(event, [seen](const QJsonArray& args) { seen->append(args.at(0).toObject()); });
        return seen;
    }

private:
    // The legal acceptances are filled in by the first signUp call.
    QJsonArray acceptances_;
};

// Reduces each presence event to "userId:status", so a test can compare the order of events as a
// plain list.
QStringList statuses(const QList<QJsonObject>& seen) {
    QStringList out;
    for (const QJsonObject& o : seen)
        out.append(o.value("userId").toString() + ":" + o.value("status").toString());
    return out;
}

} // namespace

TEST_F(HubAccess, NegotiateTakesOnlyLiveTokensOfUsableAccounts) {
    const Member ana = signUp("ana");
    const Member mallory = signUp("mallory");
    // Mallory's token was issued before the ban and is still correctly signed. Her refusal can
    // therefore come only from the account's state.
    ASSERT_EQ(service.runAdmin({"ban", "--user", "mallory"}).exitCode, 0);
    const QByteArray key = test::LocalService::kJwtSecret;
    struct Case {
        const char* what;
        QString token;
        int status;
    };
    // "expired" uses a lifetime of -30, so exp is 30 seconds before now. "account gone" is
    // correctly signed but names a random id with no account. Every refusal must be 401 with the
    // code auth.unauthorized.
    const QList<Case> cases{
        {"valid", ana.token, 200},
        {"none", QString(), 401},
        {"expired", service::AccessTokens(key, -30).issue(ana.id, nowSeconds()), 401},
        {"forged", service::AccessTokens("some-other-key", 900).issue(ana.id, nowSeconds()), 401},
        {"garbage", "not.a.token", 401},
        {"account gone", service::AccessTokens(key, 900).issue(QUuid::createUuid().toString(QUuid::WithoutBraces),
                                                               nowSeconds()),
         401},
        {"banned", mallory.token, 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpReply r = negotiate(c.token);
        EXPECT_EQ(r.status, c.status) << r.body.constData();
        if (c.status == 200)
            EXPECT_FALSE(r.json().value("connectionToken").toString().isEmpty());
        else
            EXPECT_EQ(r.code(), "auth.unauthorized");
    }

    // The client sees the banned account's refusal as an authorization failure.
    HubOptions options;
    // A full client start with the banned token goes through negotiation. It must end in an error
    // that isAuthorizationFailure recognises, and a valid user must still connect afterwards.
    options.url = QUrl(service.origin() + "/hubs/chat");
    options.accessTokenProvider = [token = mallory.token] { return tokenTask(token); };
    HubConnection refused(options);
    const HubResult r = test::awaitTask(refused.start());
    EXPECT_TRUE(isAuthorizationFailure(r.error)) << r.error.toStdString();
    EXPECT_TRUE(connectAs(ana).state() == HubState::Connected);
}

TEST_F(HubAccess, JoinsFollowMembershipAndEveryInvocationIsLogged) {
    const Member ana = signUp("ana");
    signUp("ben");
    signUp("cem");
    // Ana shares the server Shared and the direct conversation with Ben. Other and the group
    // conversation hold only Ben and Cem.
    const SeededServer shared =
        seedServer("Shared", {"ana", "ben"}, {QJsonObject{{"name", "general"}, {"type", "text"}},
                                              QJsonObject{{"name", "lounge"}, {"type", "voice"}}});
    const SeededServer other = seedServer("Other", {"cem", "ben"}, {QJsonObject{{"name", "secret"}, {"type", "text"}}});
    const QString anaBen = seedConversation("direct", {"ana", "ben"});
    const QString benCem = seedConversation("group", {"ben", "cem"});
    // A random id that matches no server, channel or conversation.
    const QString unknown = QUuid::createUuid().toString(QUuid::WithoutBraces);

    HubConnection& hub = connectAs(ana);
    struct Case {
        QString method;
        QString id;
        bool allowed;
    };
    // Joins succeed only where Ana is a member, and only when the id is of the right kind. Typing
    // into a scope she is not in fails too. LeaveServer is included so a leave is logged like a
    // join.
    const QList<Case> cases{
        {"JoinServer", shared.id, true},
        {"JoinServer", other.id, false},
        {"JoinServer", unknown, false},
        {"JoinChannel", shared.channels["general"], true},
        {"JoinChannel", shared.channels["lounge"], true},
        {"JoinChannel", other.channels["secret"], false},
        {"JoinChannel", shared.id, false}, // a server id is no channel
        {"JoinConversation", anaBen, true},
        {"JoinConversation", benCem, false},
        {"JoinConversation", unknown, false},
        {"StartTyping", other.channels["secret"], false},
        {"StartConversationTyping", benCem, false},
        {"LeaveServer", shared.id, true},
    };
    QStringList expectedLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(QString(c.method + " " + c.id).toStdString());
        const HubResult r = call(hub, c.method, {c.id});
        // A refused invocation returns an error but leaves the connection open, as the state check
        // after the loop confirms.
        EXPECT_EQ(r.ok(), c.allowed) << r.error.toStdString();
        // Each invocation should yield one log line in call order: method, id argument, and "ok"
        // or "error".
        expectedLog.append(QStringLiteral("HUB %1 %2 %3").arg(c.method, c.id, c.allowed ? "ok" : "error"));
    }
    EXPECT_EQ(hub.state(), HubState::Connected);

    // Calls without an invocation id are logged as well; so are calls without an id argument.
    ASSERT_TRUE(call(hub, "Ping").ok());
    // send goes out without an invocation id and returns only whether it could be sent, yet it is
    // still logged. Ping has no argument and JoinServer gets a number, so both are logged with "-"
    // in place of an id.
    ASSERT_TRUE(hub.send("StartTyping", {shared.channels["general"]}));
    EXPECT_FALSE(call(hub, "JoinServer", {42}).ok());
    expectedLog << "HUB Ping - ok" << ("HUB StartTyping " + shared.channels["general"] + " ok")
                << "HUB JoinServer - error";
    // Log lines can appear after the replies have arrived, so the test waits until all are present
    // before comparing.
    EXPECT_TRUE(test::waitUntil([&] { return service.logLines("HUB ").size() >= expectedLog.size(); }));
    EXPECT_EQ(service.logLines("HUB "), expectedLog);
    // Three JoinServer calls come from the table and one comes with the numeric argument, which
    // makes 4.
    EXPECT_EQ(service.requestCount("HUB JoinServer"), 4);
    // The bearer token must never appear in the service log.
    EXPECT_FALSE(service.log().contains(ana.token.toUtf8()));
}

TEST_F(HubAccess, TypingReachesTheOtherMembersOfTheScopeOnly) {
    const Member ana = signUp("ana");
    const Member ben = signUp("ben");
    const Member cem = signUp("cem");
    // Ana and Ben join general and Cem joins random, while only Ana and Ben share the
    // conversation. Typing must reach other members of the same scope and no one else, not even
    // the sender.
    const SeededServer server = seedServer("Shared", {"ana", "ben", "cem"},
                                           {QJsonObject{{"name", "general"}, {"type", "text"}},
                                            QJsonObject{{"name", "random"}, {"type", "text"}}});
    const QString general = server.channels["general"];
    const QString conversation = seedConversation("direct", {"ana", "ben"});

    HubConnection& anaHub = connectAs(ana);
    HubConnection& benHub = connectAs(ben);
    HubConnection& cemHub = connectAs(cem);
    ASSERT_TRUE(call(anaHub, "JoinChannel", {general}).ok());
    ASSERT_TRUE(call(benHub, "JoinChannel", {general}).ok());
    ASSERT_TRUE(call(cemHub, "JoinChannel", {server.channels["random"]}).ok());
    ASSERT_TRUE(call(anaHub, "JoinConversation", {conversation}).ok());
    ASSERT_TRUE(call(benHub, "JoinConversation", {conversation}).ok());
    // The collectors are registered after every join has succeeded, so only the typing events
    // themselves are counted.
    const auto anaSees = collect(anaHub, "TypingStarted");
    const auto benSees = collect(benHub, "TypingStarted");
    const auto cemSees = collect(cemHub, "TypingStarted");
    const auto benSeesInConversation = collect(benHub, "ConversationTypingStarted");

    ASSERT_TRUE(call(anaHub, "StartTyping", {general}).ok());
    ASSERT_TRUE(call(anaHub, "StartConversationTyping", {conversation}).ok());
    ASSERT_TRUE(test::waitUntil([&] { return benSees->size() == 1 && benSeesInConversation->size() == 1; }));
    // A typing event names the scope and the typist by id, username and display name.
    EXPECT_EQ(benSees->at(0), (QJsonObject{{"channelId", general},
                                           {"userId", ana.id},
                                           {"username", "ana"},
                                           {"displayName", ana.displayName}}));
    EXPECT_EQ(benSeesInConversation->at(0), (QJsonObject{{"conversationId", conversation},
                                                         {"userId", ana.id},
                                                         {"username", "ana"},
                                                         {"displayName", ana.displayName}}));
    // Ben typing back reaches Ana; by then anything misdirected to her or Cem would have arrived.
    ASSERT_TRUE(call(benHub, "StartTyping", {general}).ok());
    ASSERT_TRUE(test::waitUntil([&] { return anaSees->size() == 1; }));
    // A short extra wait gives any misdirected or echoed event time to arrive before the counts
    // are checked.
    test::spin(50);
    EXPECT_EQ(anaSees->at(0).value("userId").toString(), ben.id);
    // Ben's own typing is not echoed back to him.
    EXPECT_EQ(benSees->size(), 1);
    EXPECT_TRUE(cemSees->isEmpty());
}

TEST_F(HubAccess, PresenceGoesToServerPeersOnConnectStatusChangeAndDisconnect) {
    const Member ana = signUp("ana");
    const Member ben = signUp("ben");
    const Member cem = signUp("cem");
    // Ben shares a server with Ana. Cem shares only a conversation with her, and that must not
    // bring him her presence.
    seedServer("Shared", {"ben", "ana"}, {});
    seedServer("Apart", {"cem"}, {});
    seedConversation("direct", {"ana", "cem"}); // a conversation is no reason for presence
    HubConnection& benHub = connectAs(ben);
    HubConnection& cemHub = connectAs(cem);
    const auto benSees = collect(benHub, "PresenceChanged");
    const auto cemSees = collect(cemHub, "PresenceChanged");
    const auto patchMe = [&](const QJsonObject& body) {
        const HttpReply r = httpCall("PATCH", service.api("/users/me"), body, bearer(ana.token));
        EXPECT_EQ(r.status, 200) << r.body.constData();
    };

    patchMe({{"status", "dnd"}}); // not connected: peers keep seeing offline
    HubConnection& anaHub = connectAs(ana);
    // On connect, Ben receives Ana's stored status rather than "online".
    ASSERT_TRUE(test::waitUntil([&] { return benSees->size() == 1; }));
    EXPECT_EQ(statuses(*benSees), QStringList{ana.id + ":dnd"}); // the stored status

    patchMe({{"status", "idle"}});
    patchMe({{"displayName", "Ana Again"}}); // no status change, no event
    // Setting the same status again sends nothing. Together with the display-name change, only the
    // idle, online and offline events follow the connect event, which makes 4.
    patchMe({{"status", "idle"}});
    patchMe({{"status", "online"}});
    test::awaitTask(anaHub.stop());
    ASSERT_TRUE(test::waitUntil([&] { return benSees->size() == 4; }));
    // A short extra wait lets any surplus presence event arrive before the list is compared.
    test::spin(50);
    EXPECT_EQ(statuses(*benSees),
              (QStringList{ana.id + ":dnd", ana.id + ":idle", ana.id + ":online", ana.id + ":offline"}));
    EXPECT_TRUE(cemSees->isEmpty());
}

TEST_F(HubAccess, RefusedHubFailsNegotiationAndReconnectsUntilLifted) {
    const Member ana = signUp("ana");
    // Three reconnect attempts are allowed, after 0, 20 and 20 ms.
    HubConnection& hub = connectAs(ana, {0, 20, 20});
    QStringList lifecycle;
    QObject watcher; // ends the connections below before `lifecycle` goes
    QObject::connect(&hub, &HubConnection::reconnecting, &watcher, [&] { lifecycle << "reconnecting"; });
    QObject::connect(&hub, &HubConnection::reconnected, &watcher, [&] { lifecycle << "reconnected"; });
    QObject::connect(&hub, &HubConnection::closed, &watcher, [&] { lifecycle << "closed"; });

    // The refuse flag must be a JSON boolean, so the text "yes" is rejected with 400.
    EXPECT_EQ(post("/test/hub/refuse", {{"refuse", "yes"}}).status, 400);
    const HttpReply refused = post("/test/hub/refuse", {{"refuse", true}});
    ASSERT_EQ(refused.status, 200) << refused.body.constData();
    EXPECT_EQ(refused.json().value("refusing"), true);
    const HttpReply r = negotiate(ana.token);
    // While refusing, negotiation fails as temporarily unavailable and includes a metadata object.
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.code(), "common.unavailable");
    EXPECT_TRUE(r.json().value("metadata").isObject());
    EXPECT_EQ(hub.state(), HubState::Connected); // open connections stay

    // The service reports one dropped connection, Ana's, and her client starts reconnecting.
    EXPECT_EQ(post("/test/hub/drop-connections", {}).json().value("dropped").toInt(), 1);
    ASSERT_TRUE(test::waitUntil([&] { return lifecycle.contains("closed"); }));
    // Every reconnect attempt is refused, so the client gives up: one reconnecting, then closed,
    // and never reconnected.
    EXPECT_EQ(lifecycle, (QStringList{"reconnecting", "closed"}));
    const auto refusedNegotiations = [&] { return service.logLines("POST /hubs/chat/negotiate 503").size(); };
    EXPECT_TRUE(test::waitUntil([&] { return refusedNegotiations() >= 1 + 3; }));
    EXPECT_EQ(refusedNegotiations(), 1 + 3); // ours, then one per reconnect attempt

    ASSERT_EQ(post("/test/hub/refuse", {{"refuse", false}}).status, 200);
    // Once the refusal is lifted, a closed hub can be started again by hand.
    const HubResult again = test::awaitTask(hub.start());
    EXPECT_TRUE(again.ok()) << again.error.toStdString();
    EXPECT_TRUE(call(hub, "Ping").ok());
}

TEST_F(HubAccess, SeedRoutesCheckTheirInput) {
    signUp("ana");
    signUp("ben");
    signUp("cem");
    struct Case {
        const char* what;
        const char* path;
        QJsonObject body;
        int status;
    };
    const QJsonArray anaBen{"ana", "ben"};
    // Malformed input gets 400 and an unknown username gets 404. A direct conversation must have
    // exactly two members. Channels are optional on a server.
    const QList<Case> cases{
        {"server without members", "/test/seed/server", {{"name", "S"}, {"memberUsernames", QJsonArray{}}}, 400},
        {"server without name", "/test/seed/server", {{"memberUsernames", anaBen}}, 400},
        {"unknown member", "/test/seed/server", {{"name", "S"}, {"memberUsernames", QJsonArray{"ana", "zed"}}}, 404},
        {"bad channel type",
         "/test/seed/server",
         {{"name", "S"}, {"memberUsernames", anaBen}, {"channels", QJsonArray{QJsonObject{{"name", "x"}, {"type", "video"}}}}},
         400},
        {"server without channels", "/test/seed/server", {{"name", "S"}, {"memberUsernames", anaBen}}, 200},
        {"direct of three", "/test/seed/conversation",
         {{"type", "direct"}, {"memberUsernames", QJsonArray{"ana", "ben", "cem"}}}, 400},
        {"unknown type", "/test/seed/conversation", {{"type", "room"}, {"memberUsernames", anaBen}}, 400},
        {"group of three", "/test/seed/conversation",
         {{"type", "group"}, {"memberUsernames", QJsonArray{"ana", "ben", "cem"}}}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpReply r = post(c.path, c.body);
        EXPECT_EQ(r.status, c.status) << r.body.constData();
    }

    // Without --test-controls the seed routes are not there at all.
    test::LocalService plain;
    ASSERT_TRUE(plain.start());
    EXPECT_EQ(httpCall("POST", plain.api("/test/seed/server"), QJsonObject{{"name", "S"}, {"memberUsernames", anaBen}})
                  .status,
              404);
}
