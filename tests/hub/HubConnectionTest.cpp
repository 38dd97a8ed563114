/*
 * Tests the hub connection against a scripted peer: negotiation with a token from the provider,
 * the JSON handshake, and invocations matched to completions by id. It also covers splitting
 * records by separator, ignoring bad input, close messages, reconnecting after a drop or a silent
 * server, start failures, and stop or destruction ending every pending wait. The tests use type 1
 * for invocations and events, 3 for completions, 6 for the keep-alive and 7 for close. Lifecycle
 * records the reconnecting, reconnected and closed reports in order.
 */
#include "EventLoop.h"
#include "HubTestSupport.h"
#include "ScriptedPeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace parlora;
using test::capture;
using test::waitUntil;

namespace {

// The ASCII record separator; every JSON message on the wire ends with it.
constexpr QChar RS(0x1e);

// Members are destroyed in reverse order, so the connection is destroyed before the peer it talks
// to. tokenRequests counts calls to the provider, and the n-th call returns "tok-n", which lets
// tests prove that each negotiation asked for a fresh token.
class HubConnectionTest : public ::testing::Test {
protected:
    test::ScriptedPeer peer;
    std::unique_ptr<HubConnection> hub;
    test::Lifecycle lifecycle;
    int tokenRequests = 0;

    // timeScale shrinks the connection's timers; a later test uses 0.02 to turn 30 s into 600 ms.
    // Calling make again replaces hub and destroys the previous connection.
    void make(double timeScale = 1.0) {
        HubOptions options;
        options.url = QUrl(peer.hubUrl());
        options.timeScale = timeScale;
        options.accessTokenProvider = [this]() -> QCoro::Task<QString> {
            ++tokenRequests;
            co_return QStringLiteral("tok-%1").arg(tokenRequests);
        };
        hub = std::make_unique<HubConnection>(options);
        lifecycle.watch(*hub);
    }

    HubResult start() { return QCoro::waitFor(hub->start()); }

    void startConnected(double timeScale = 1.0) {
        make(timeScale);
        const HubResult r = start();
        ASSERT_TRUE(r.ok()) << r.error.toStdString();
        ASSERT_EQ(hub->state(), HubState::Connected);
    }

    // Starts an invocation and returns the id the peer saw for it.
    QString beginInvoke(const QString& method, std::optional<HubResult>* out) {
        // Counts type-1 messages before invoking and waits for one more, so the id read back
        // belongs to this call even when earlier invocations exist.
        const auto before = peer.receivedOfType(1).size();
        capture(hub->invoke(method, QJsonArray{"x"}), out);
        EXPECT_TRUE(waitUntil([&] { return peer.receivedOfType(1).size() > before; }));
        return peer.receivedOfType(1).last().value("invocationId").toString();
    }
};

TEST_F(HubConnectionTest, NegotiatesWithTheTokenAndHandshakes) {
    startConnected();
    ASSERT_EQ(peer.negotiations().size(), 1);
    EXPECT_EQ(peer.negotiations()[0].authorization, "Bearer tok-1");
    // The socket URL carries the negotiated token as "id"; the peer's first negotiation hands out
    // "token-1" together with "conn-1".
    EXPECT_EQ(QUrlQuery(peer.lastSocketUrl()).queryItemValue("id"), "token-1");
    EXPECT_EQ(peer.lastSocketUrl().path(), "/hub");
    EXPECT_EQ(peer.lastSocketAuthorization(), "Bearer tok-1");
    EXPECT_EQ(hub->connectionId(), "conn-1");
    ASSERT_FALSE(peer.received().isEmpty());
    // The handshake request is the first message the peer receives after the socket opens.
    EXPECT_EQ(peer.received()[0], (QJsonObject{{"protocol", "json"}, {"version", 1}}));
}

// Three invocations are answered out of order. An error string fails that call with the same text,
// and a completion with neither result nor error still succeeds with an undefined value. None of
// them affects the connection.
TEST_F(HubConnectionTest, InvocationsAwaitTheirOwnCompletions) {
    startConnected();
    std::optional<HubResult> first, second, third;
    const QString id1 = beginInvoke("JoinServer", &first);
    const QString id2 = beginInvoke("JoinChannel", &second);
    const QString id3 = beginInvoke("Ping", &third);
    EXPECT_NE(id1, id2);
    EXPECT_EQ(peer.receivedOfType(1)[0].value("target").toString(), "JoinServer");
    EXPECT_EQ(peer.receivedOfType(1)[0].value("arguments").toArray(), QJsonArray{"x"});

    // Answered out of order; one carries an error, one a result, one nothing.
    peer.send({{"type", 3}, {"invocationId", id2}, {"error", "Forbidden: not a member"}});
    peer.send({{"type", 3}, {"invocationId", id1}, {"result", QJsonObject{{"ok", true}}}});
    peer.send({{"type", 3}, {"invocationId", id3}});
    ASSERT_TRUE(waitUntil([&] { return first && second && third; }));
    EXPECT_TRUE(first->ok());
    EXPECT_EQ(first->value.toObject().value("ok"), true);
    EXPECT_FALSE(second->ok());
    EXPECT_EQ(second->error, "Forbidden: not a member");
    EXPECT_TRUE(third->ok());
    EXPECT_TRUE(third->value.isUndefined());
    EXPECT_EQ(hub->state(), HubState::Connected);
}

TEST_F(HubConnectionTest, SendDoesNotWaitAndCarriesNoInvocationId) {
    startConnected();
    // send returns true at once, and its message carries no invocationId, so no completion is
    // expected for it.
    EXPECT_TRUE(hub->send("StartTyping", QJsonArray{"c1"}));
    ASSERT_TRUE(waitUntil([&] { return !peer.receivedOfType(1).isEmpty(); }));
    const QJsonObject sent = peer.receivedOfType(1)[0];
    EXPECT_EQ(sent.value("target").toString(), "StartTyping");
    EXPECT_FALSE(sent.contains("invocationId"));
}

// Records are split by separator, not by socket frame: one frame may hold several records, and one
// record may span several frames. The second event names "typingstarted" in lowercase and still
// reaches the "TypingStarted" handler.
TEST_F(HubConnectionTest, ReadsRecordsBySeparatorWhateverTheFrames) {
    make();
    peer.autoHandshake = false;
    QStringList seen;
    hub->on("TypingStarted", [&](const QJsonArray& args) { seen.append(args[0].toObject().value("n").toString()); });
    std::optional<HubResult> started;
    capture(hub->start(), &started);
    ASSERT_TRUE(waitUntil([&] { return !peer.received().isEmpty(); }));

    // The handshake answer and a first event share one frame.
    peer.sendRaw(QStringLiteral("{}") + RS + R"({"type":1,"target":"TypingStarted","arguments":[{"n":"a"}]})" + RS);
    ASSERT_TRUE(waitUntil([&] { return started.has_value(); }));
    ASSERT_TRUE(started->ok()) << started->error.toStdString();
    // One event over three frames, the separator alone in the last.
    peer.sendRaw(R"({"type":1,"targ)");
    peer.sendRaw(R"(et":"typingstarted","arguments":[{"n":"b"}]})");
    peer.sendRaw(QString(RS));
    // Three events in one frame, the last one cut and finished by the next frame.
    const QString ev = R"({"type":1,"target":"TypingStarted","arguments":[{"n":"%1"}]})";
    // left(20) sends the first 20 characters of the fifth event; the rest follows with its
    // separator in the next frame.
    peer.sendRaw(ev.arg("c") + RS + ev.arg("d") + RS + ev.arg("e").left(20));
    peer.sendRaw(ev.arg("e").mid(20) + RS);
    ASSERT_TRUE(waitUntil([&] { return seen.size() == 5; }));
    EXPECT_EQ(seen, (QStringList{"a", "b", "c", "d", "e"}));
}

// Each bad record is skipped on its own: text that is not JSON, an array, a string type, an
// unknown type, a completion for an id nobody waits on, and an event without a handler. The
// following good event is still counted, and an empty lifecycle means nothing closed or
// reconnected.
TEST_F(HubConnectionTest, BadInputIsIgnoredAndTheConnectionStays) {
    startConnected();
    int typing = 0;
    hub->on("TypingStarted", [&](const QJsonArray&) { ++typing; });
    peer.sendRaw(QStringLiteral("not json") + RS + "[1,2]" + RS + R"({"type":"1"})" + RS + R"({"type":42})" + RS +
                 R"({"type":3,"invocationId":"999","result":1})" + RS +
                 R"({"type":1,"target":"NobodyListens","arguments":[]})" + RS);
    // 5 << 20 is 5,242,880 characters, above the record limit, so this record is dropped without
    // ending the connection.
    peer.sendRaw(QString(5 << 20, QLatin1Char('x')) + RS); // past the record limit
    peer.sendRaw(R"({"type":1,"target":"TypingStarted","arguments":[{}]})" + QString(RS));
    ASSERT_TRUE(waitUntil([&] { return typing == 1; }));

    // A server call that wants a result is refused politely and the event still runs.
    peer.send({{"type", 1}, {"invocationId", "s1"}, {"target", "TypingStarted"}, {"arguments", QJsonArray{}}});
    ASSERT_TRUE(waitUntil([&] { return typing == 2 && !peer.receivedOfType(3).isEmpty(); }));
    EXPECT_EQ(peer.receivedOfType(3)[0].value("invocationId").toString(), "s1");
    EXPECT_TRUE(peer.receivedOfType(3)[0].contains("error"));

    std::optional<HubResult> answer;
    const QString id = beginInvoke("Ping", &answer);
    peer.send({{"type", 3}, {"invocationId", id}, {"result", 7}});
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->value.toInt(), 7);
    EXPECT_EQ(hub->state(), HubState::Connected);
    EXPECT_TRUE(lifecycle.entries.isEmpty());
}

// Without allowReconnect, a close message ends the connection without negotiating again, and the
// report names the error if one is given. With allowReconnect true, the connection negotiates
// again and reports reconnecting and then reconnected. Each case uses its own peer and connection,
// so counts start from zero.
TEST_F(HubConnectionTest, CloseMessageHonoursAllowReconnect) {
    struct Case {
        QJsonObject close;
        QStringList expected;
        int negotiations;
        QString detail; // contained in the first report
    };
    const QList<Case> cases{
        {{{"type", 7}, {"error", "maintenance"}}, {"closed"}, 1, "Server returned an error on close: maintenance"},
        {{{"type", 7}}, {"closed"}, 1, ""},
        {{{"type", 7}, {"error", "restarting"}, {"allowReconnect", true}}, {"reconnecting", "reconnected"}, 2,
         "restarting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QJsonDocument(c.close).toJson().toStdString());
        test::ScriptedPeer localPeer;
        HubOptions options;
        options.url = QUrl(localPeer.hubUrl());
        HubConnection conn(options);
        test::Lifecycle seen;
        seen.watch(conn);
        ASSERT_TRUE(QCoro::waitFor(conn.start()).ok());
        std::optional<HubResult> pending;
        capture(conn.invoke("JoinServer", QJsonArray{"s"}), &pending);

        localPeer.send(c.close);
        ASSERT_TRUE(waitUntil([&] { return seen.entries.size() == c.expected.size(); }));
        EXPECT_EQ(seen.kinds(), c.expected);
        // contains("") is always true, so the case without an error checks no detail.
        EXPECT_TRUE(seen.entries[0].detail.contains(c.detail)) << seen.entries[0].detail.toStdString();
        EXPECT_EQ(localPeer.negotiations().size(), c.negotiations);
        ASSERT_TRUE(waitUntil([&] { return pending.has_value(); }));
        // In every case the invocation pending at close ends with an error mentioning "canceled",
        // even when the connection reconnects.
        EXPECT_TRUE(pending->error.contains("canceled"));
        EXPECT_EQ(conn.state(), c.negotiations == 1 ? HubState::Disconnected : HubState::Connected);
    }
}

// A dropped socket is retried without a delay, and the provider is called again. The second
// negotiation therefore uses "tok-2" and receives "conn-2" and "token-2", and the reconnected
// report carries the new connection id.
TEST_F(HubConnectionTest, DroppedSocketReconnectsAtOnceWithAFreshToken) {
    startConnected();
    peer.dropSocket();
    ASSERT_TRUE(waitUntil([&] { return lifecycle.kinds() == QStringList{"reconnecting", "reconnected"}; }));
    EXPECT_EQ(lifecycle.entries[1].detail, "conn-2");
    EXPECT_EQ(hub->connectionId(), "conn-2");
    EXPECT_EQ(tokenRequests, 2);
    EXPECT_EQ(peer.negotiations().last().authorization, "Bearer tok-2");
    EXPECT_EQ(QUrlQuery(peer.lastSocketUrl()).queryItemValue("id"), "token-2");

    // The new transport works.
    std::optional<HubResult> answer;
    const QString id = beginInvoke("Ping", &answer);
    peer.send({{"type", 3}, {"invocationId", id}});
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->ok());
}

TEST_F(HubConnectionTest, SilentServerTimesOutThenReconnectsWithTheDelaysAndCloses) {
    // Unscaled, these are a 30 s timeout, a 15 s keep-alive and reconnect delays of 0, 1, 3, 5 and
    // 10 s.
    const double scale = 0.02; // 30 s → 600 ms; delays 0, 20, 60, 100, 200 ms
    startConnected(scale);
    peer.echoPings = false;
    const qint64 connectedAt = peer.elapsedMs();
    // From now on the server is unreachable at negotiate.
    peer.negotiateReply = [](const QHttpServerRequest&) {
        return QHttpServerResponse(QByteArray("down"), QHttpServerResponse::StatusCode::ServiceUnavailable);
    };
    qint64 lostAt = 0;
    // lostAt marks when the timeout fired; it is the base both for the silence window and for the
    // first retry gap.
    QObject::connect(hub.get(), &HubConnection::reconnecting, hub.get(), [&] { lostAt = peer.elapsedMs(); });

    ASSERT_TRUE(waitUntil([&] { return lifecycle.kinds().contains("closed"); }, 10000));
    EXPECT_EQ(lifecycle.kinds(), (QStringList{"reconnecting", "closed"}));
    EXPECT_TRUE(lifecycle.entries[0].detail.contains("Server timeout")) << lifecycle.entries[0].detail.toStdString();
    EXPECT_TRUE(lifecycle.entries[1].detail.contains("Status code '503'"));
    EXPECT_EQ(hub->state(), HubState::Disconnected);

    // The keep-alive went out every 300 ms, and 600 ms of silence ended the connection.
    EXPECT_GE(peer.receivedOfType(6).size(), 1);
    // The timeout must fall between 570 ms (600 × 0.95) and 1000 ms after connecting.
    EXPECT_GE(lostAt - connectedAt, 600 * 0.95);
    EXPECT_LT(lostAt - connectedAt, 600 + 400);

    // Five attempts, each after its delay counted from the previous failure, each asking for a token.
    const QList<int> delays{0, 20, 60, 100, 200};
    // One initial negotiation plus five attempts gives six negotiations and six token requests.
    ASSERT_EQ(peer.negotiations().size(), 1 + delays.size());
    EXPECT_EQ(tokenRequests, 1 + int(delays.size()));
    qint64 previous = lostAt;
    for (int i = 0; i < delays.size(); ++i) {
        // Each gap is measured from the previous negotiation. For the 60 ms attempt the bounds are
        // at least 52 ms (60 × 0.9 − 2) and under 210 ms.
        const qint64 gap = peer.negotiations()[i + 1].atMs - previous;
        EXPECT_GE(gap, delays[i] * 0.9 - 2) << "attempt " << i;
        EXPECT_LT(gap, delays[i] + 150) << "attempt " << i;
        previous = peer.negotiations()[i + 1].atMs;
    }
}

TEST_F(HubConnectionTest, SilentServerDuringTheHandshakeFailsTheStart) {
    make(0.01);
    peer.autoHandshake = false;
    // No handshake answer ever comes, so the scaled server timeout fails the start.
    const HubResult r = start();
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.error.contains("Server timeout")) << r.error.toStdString();
    EXPECT_EQ(hub->state(), HubState::Disconnected);
    test::spin(100);
    EXPECT_EQ(peer.negotiations().size(), 1); // a failed start does not retry
}

// Only a 401 counts as an authorization failure, with or without a body; 403 and 404 do not. A 200
// whose JSON carries an error fails with that text. Each case sets the fixture peer's reply and
// builds a fresh connection, and no lifecycle report appears because nothing had connected.
TEST_F(HubConnectionTest, StartFailuresTellAuthorizationApart) {
    struct Case {
        int status;
        QByteArray body;
        bool authorization;
        QString contains;
    };
    const QList<Case> cases{
        {401, "", true, "Status code '401'"},
        {401, R"({"code":"auth.unauthorized"})", true, "Status code '401'"},
        {403, "", false, "Status code '403'"},
        {404, "", false, "Status code '404'"},
        {200, R"({"error":"hub is closed"})", false, "hub is closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        peer.negotiateReply = [&c](const QHttpServerRequest&) {
            return QHttpServerResponse("application/json", c.body, QHttpServerResponse::StatusCode(c.status));
        };
        make();
        const HubResult r = start();
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.error.contains(c.contains)) << r.error.toStdString();
        EXPECT_EQ(isAuthorizationFailure(r.error), c.authorization) << r.error.toStdString();
        EXPECT_EQ(hub->state(), HubState::Disconnected);
        EXPECT_TRUE(lifecycle.entries.isEmpty());
    }
}

TEST_F(HubConnectionTest, HandshakeErrorFailsTheStart) {
    make();
    peer.autoHandshake = false;
    std::optional<HubResult> started;
    capture(hub->start(), &started);
    ASSERT_TRUE(waitUntil([&] { return !peer.received().isEmpty(); }));
    // A handshake answer that carries an error fails the start with its text.
    peer.sendRaw(QStringLiteral(R"({"error":"Requested protocol 'json' is not available."})") + RS);
    ASSERT_TRUE(waitUntil([&] { return started.has_value(); }));
    EXPECT_FALSE(started->ok());
    EXPECT_TRUE(started->error.contains("not available")) << started->error.toStdString();
    EXPECT_EQ(hub->state(), HubState::Disconnected);
}

TEST_F(HubConnectionTest, StopSendsCloseAndEndsEveryWait) {
    startConnected();
    std::optional<HubResult> pending;
    capture(hub->invoke("JoinServer", QJsonArray{"s"}), &pending);
    // waitFor runs stop to completion, so the pending invocation has already ended when the next
    // lines check it. After stop, a close message has gone out and send returns false.
    QCoro::waitFor(hub->stop());
    EXPECT_EQ(hub->state(), HubState::Disconnected);
    ASSERT_TRUE(pending.has_value());
    EXPECT_FALSE(pending->ok());
    EXPECT_EQ(lifecycle.kinds(), QStringList{"closed"});
    EXPECT_TRUE(lifecycle.entries[0].detail.isNull());
    EXPECT_TRUE(waitUntil([&] { return !peer.receivedOfType(7).isEmpty(); }));
    EXPECT_FALSE(hub->send("StartTyping"));

    // Stopping while reconnect waits ends the attempts; a new start works.
    make(1.0);
    ASSERT_TRUE(start().ok());
    peer.negotiateReply = [](const QHttpServerRequest&) {
        return QHttpServerResponse(QByteArray("down"), QHttpServerResponse::StatusCode::ServiceUnavailable);
    };
    const auto before = peer.negotiations().size();
    peer.dropSocket();
    // The immediate attempt fails with 503, so the connection sits in Reconnecting through its 1 s
    // delay. Stopping in that wait must cancel it: 1300 ms of spinning passes the delay with no
    // new negotiation.
    ASSERT_TRUE(waitUntil([&] { return peer.negotiations().size() == before + 1; })); // the 0 ms attempt
    ASSERT_EQ(hub->state(), HubState::Reconnecting);
    QCoro::waitFor(hub->stop()); // during the 1 s delay
    EXPECT_EQ(hub->state(), HubState::Disconnected);
    test::spin(1300);
    EXPECT_EQ(peer.negotiations().size(), before + 1);
    // Clearing the reply hook lets the peer answer normally again, so a fresh start succeeds.
    peer.negotiateReply = nullptr;
    EXPECT_TRUE(start().ok());
}

} // namespace

namespace {

// Destroying the connection settles pending waits on a later turn of the event loop, not inside
// the destructor. The loop repeats this during negotiation and after the socket opened but before
// any handshake answer. Peer counts are cumulative over the whole test, so the socket from the
// first part is included when waiting for two sockets.
TEST_F(HubConnectionTest, DestroyingTheConnectionEndsEveryWaitLater) {
    startConnected();
    std::optional<HubResult> pending;
    capture(hub->invoke("JoinServer", QJsonArray{"s"}), &pending);
    hub.reset();
    EXPECT_FALSE(pending.has_value()); // nothing runs inside the destructor
    ASSERT_TRUE(waitUntil([&] { return pending.has_value(); }));
    EXPECT_FALSE(pending->ok());

    // While negotiating, and while waiting for the handshake answer.
    peer.autoHandshake = false;
    for (const int negotiations : {1, 2}) {
        make();
        std::optional<HubResult> started;
        capture(hub->start(), &started);
        if (negotiations == 2) {
            ASSERT_TRUE(waitUntil([&] { return peer.socketCount() == 2 && !peer.received().isEmpty(); }));
        }
        hub.reset();
        EXPECT_FALSE(started.has_value());
        ASSERT_TRUE(waitUntil([&] { return started.has_value(); }));
        EXPECT_FALSE(started->ok());
    }
}

} // namespace
