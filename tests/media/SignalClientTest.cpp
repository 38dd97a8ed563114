/*
 * Tests how the signalling URL is built, and tests SignalClient against ScriptedPeer acting as the
 * server. Harness wires one client to one peer and records the joined, closed and received
 * signals. It opens the connection in its constructor, so tests only wait for the peer to see the
 * socket and then script the server side. The client's time unit is shortened to 40 ms so ping
 * timing fits within the tests' waits.
 */
#include "EventLoop.h"
#include "ScriptedPeer.h"
#include "signal/SignalClient.h"
#include "signal/SignalUrl.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace parlora;
using media::SignalClient;
using Case = livekit::SignalRequest::MessageCase;

// http and https map to ws and wss, and an existing base path is kept with /rtc appended without
// doubling a trailing slash. Every URL carries the token, the protocol, auto_subscribe=1 and
// sdk=cpp, but no reconnect flag.
TEST(SignalUrl, BuildsTheRtcUrlFromServerUrls) {
    struct Row {
        const char* server;
        const char* expectedBase; // without the query
    };
    const Row rows[] = {
        {"http://127.0.0.1:5080", "ws://127.0.0.1:5080/rtc"},
        {"https://media.example.org", "wss://media.example.org/rtc"},
        {"wss://media.example.org/lk/", "wss://media.example.org/lk/rtc"},
        {"ws://h:7/base", "ws://h:7/base/rtc"},
    };
    for (const Row& row : rows) {
        const QUrl url = media::signalUrl(QString::fromLatin1(row.server), "a.b.c");
        EXPECT_EQ(url.adjusted(QUrl::RemoveQuery).toString().toStdString(), row.expectedBase) << row.server;
        const QUrlQuery q(url);
        EXPECT_EQ(q.queryItemValue("access_token"), "a.b.c");
        EXPECT_EQ(q.queryItemValue("protocol"), QString::number(media::kSignalProtocol));
        EXPECT_EQ(q.queryItemValue("auto_subscribe"), "1");
        EXPECT_EQ(q.queryItemValue("sdk"), "cpp");
        EXPECT_FALSE(q.hasQueryItem("reconnect"));
    }
    // An ftp scheme and text that is not a URL both yield an invalid QUrl.
    EXPECT_FALSE(media::signalUrl("ftp://h", "t").isValid());
    EXPECT_FALSE(media::signalUrl("not a url", "t").isValid());
    EXPECT_EQ(media::validateUrl(media::signalUrl("https://h", "t")).adjusted(QUrl::RemoveQuery).toString(),
              "https://h/rtc/validate");
    // Resume options add reconnect=1 with the previous sid and can turn auto-subscription off.
    media::SignalUrlOptions resume;
    resume.resumeSid = "PA_1";
    resume.autoSubscribe = false;
    const QUrlQuery rq(media::signalUrl("http://h", "t", resume));
    EXPECT_EQ(rq.queryItemValue("reconnect"), "1");
    EXPECT_EQ(rq.queryItemValue("sid"), "PA_1");
    EXPECT_EQ(rq.queryItemValue("auto_subscribe"), "0");
}

namespace {

// One client wired to one scripted peer; joined, closedReason, closedCount and received record the
// client's signals for tests to wait on.
struct Harness {
    test::ScriptedPeer peer;
    SignalClient client;
    bool joined = false;
    QString closedReason;
    int closedCount = 0;
    QList<livekit::SignalResponse> received;

    Harness() {
        // One unit becomes 40 ms, so intervals and timeouts given in units by the peer's join play
        // out within the test waits.
        client.setTimeUnitMs(40);
        QObject::connect(&client, &SignalClient::joined, [this](const livekit::JoinResponse&) { joined = true; });
        QObject::connect(&client, &SignalClient::closed, [this](const QString& r) {
            closedReason = r;
            ++closedCount;
        });
        QObject::connect(&client, &SignalClient::received,
                         [this](const livekit::SignalResponse& m) { received.append(m); });
        client.open(media::signalUrl(peer.url(), "tok"));
    }
    bool waitConnected() { return test::waitUntil([&] { return peer.connected(); }); }
    // The default interval of 5 units is 200 ms here; join waits for the peer's socket, sends the
    // join and then waits for the joined signal.
    bool join(int interval = 5, int timeout = 15) {
        if (!waitConnected())
            return false;
        peer.sendJoin(interval, timeout);
        return test::waitUntil([&] { return joined; });
    }
};

} // namespace

TEST(SignalClient, JoinsThenExchangesFramesPingsAndLeaves) {
    Harness h;
    // An interval of 1 means a ping every 40 ms, so the ping checks below are reached quickly.
    ASSERT_TRUE(h.join(1, 20));
    EXPECT_EQ(QUrlQuery(h.peer.requestUrl).queryItemValue("access_token"), "tok");
    EXPECT_EQ(h.client.joinResponse().participant().sid(), "PA_local");

    // Requests arrive as one binary protobuf frame each, with their fields intact.
    livekit::AddTrackRequest add;
    add.set_cid("mic-1");
    add.set_type(livekit::AUDIO);
    add.set_source(livekit::MICROPHONE);
    ASSERT_TRUE(h.client.sendAddTrack(add));
    ASSERT_TRUE(h.client.sendTrickle(R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1 5 typ host","sdpMLineIndex":0})",
                                     livekit::SUBSCRIBER));
    ASSERT_TRUE(h.client.sendMute("TR_AM1", true));
    // Mute is the last of the three sends; once it arrives, requests holds all three in send
    // order, which the index checks rely on.
    ASSERT_TRUE(test::waitUntil([&] { return h.peer.count(Case::kMute) == 1; }));
    EXPECT_EQ(h.peer.requests[0].add_track().cid(), "mic-1");
    EXPECT_EQ(h.peer.requests[0].add_track().source(), livekit::MICROPHONE);
    EXPECT_EQ(h.peer.requests[1].trickle().target(), livekit::SUBSCRIBER);
    EXPECT_TRUE(h.peer.requests[2].mute().muted());

    // The ping interval (1 unit = 40 ms here) drives both ping forms; the pong gives the rtt.
    ASSERT_TRUE(test::waitUntil([&] { return h.peer.count(Case::kPingReq) >= 2; }));
    EXPECT_GE(h.peer.count(Case::kPing), 2);
    qint64 lastPing = 0;
    // Answers the latest ping_req so the pong matches a timestamp the client sent.
    for (const auto& r : h.peer.requests)
        if (r.has_ping_req())
            lastPing = r.ping_req().timestamp();
    livekit::SignalResponse pong;
    pong.mutable_pong_resp()->set_last_ping_timestamp(lastPing);
    h.peer.send(pong);
    livekit::SignalResponse refresh;
    refresh.set_refresh_token("new-token");
    h.peer.send(refresh);
    livekit::SignalResponse update;
    update.mutable_update()->add_participants()->set_identity("u2");
    h.peer.send(update);
    // The pong and the token refresh are consumed by the client itself, so only the update reaches
    // received.
    ASSERT_TRUE(test::waitUntil([&] { return h.received.size() == 1; }));
    EXPECT_EQ(h.received[0].update().participants(0).identity(), "u2"); // keep-alive traffic is not handed on
    EXPECT_EQ(h.client.refreshedToken(), "new-token");
    // The rtt comes from the pong; the bounds only ask for a plausible value.
    EXPECT_GE(h.client.rttMs(), 0);
    EXPECT_LT(h.client.rttMs(), 5000);

    // A leave the client asks for sends one leave request with CLIENT_INITIATED, closes the socket
    // and emits no closed signal; sends fail afterwards.
    h.client.leave();
    ASSERT_TRUE(test::waitUntil([&] { return h.peer.peerClosed; }));
    EXPECT_EQ(h.peer.count(Case::kLeave), 1);
    EXPECT_EQ(h.peer.requests.last().leave().reason(), livekit::CLIENT_INITIATED);
    EXPECT_EQ(h.closedCount, 0);
    EXPECT_FALSE(h.client.sendMute("TR_AM1", false));
}

TEST(SignalClient, GarbageAfterJoinIsDroppedAndTheSessionGoesOn) {
    Harness h;
    ASSERT_TRUE(h.join());
    // Neither a frame that fails to parse nor one cut 4 bytes short may end the session; the valid
    // message after them must still arrive.
    h.peer.sendRaw(QByteArray("\xff\xff\xff\xff\x0f garbage", 14));
    livekit::SignalResponse full;
    full.mutable_update()->add_participants()->set_identity("someone-with-a-long-identity");
    const std::string bytes = full.SerializeAsString();
    h.peer.sendRaw(QByteArray(bytes.data(), qsizetype(bytes.size()) - 4)); // truncated
    livekit::SignalResponse ok;
    ok.mutable_speakers_changed()->add_speakers()->set_sid("PA_x");
    h.peer.send(ok);
    ASSERT_TRUE(test::waitUntil([&] { return !h.received.isEmpty(); }));
    EXPECT_TRUE(h.received.last().has_speakers_changed());
    EXPECT_EQ(h.client.state(), SignalClient::State::Joined);
    EXPECT_EQ(h.closedCount, 0);
}

TEST(SignalClient, EveryWayOfEndingGivesOneClosedSignalWithAReason) {
    struct Row {
        const char* name;
        std::function<void(Harness&)> act;
        const char* reasonPart;
    };
    // Each row ends a fresh session a different way and names part of the expected reason. In the
    // silent-server row, the timeout of 3 is far shorter than the interval of 100 and the peer
    // never answers, so the client must close for a ping timeout.
    const Row rows[] = {
        {"leave as first message",
         [](Harness& h) {
             livekit::SignalResponse leave;
             leave.mutable_leave()->set_reason(livekit::JOIN_FAILURE);
             h.peer.send(leave);
         },
         "join refused"},
        {"garbage as first message", [](Harness& h) { h.peer.sendRaw("\xff\xff\xff\xff"); }, "malformed join"},
        {"no join at all", [](Harness&) {}, "no join response"},
        {"refused by close", [](Harness& h) { h.peer.close("invalid token"); }, "join refused: invalid token"},
        {"server silent after join", [](Harness& h) { h.peer.sendJoin(100, 3); }, "ping timeout"},
        {"socket drops mid-call",
         [](Harness& h) {
             h.peer.sendJoin(5, 15);
             test::waitUntil([&] { return h.joined; });
             h.peer.abort();
         },
         "signal connection lost"},
        {"server leave mid-call",
         [](Harness& h) {
             h.peer.sendJoin(5, 15);
             test::waitUntil([&] { return h.joined; });
             livekit::SignalResponse leave;
             leave.mutable_leave()->set_reason(livekit::PARTICIPANT_REMOVED);
             h.peer.send(leave);
         },
         "removed from the room"},
    };
    for (const Row& row : rows) {
        Harness h;
        ASSERT_TRUE(h.waitConnected()) << row.name;
        row.act(h);
        EXPECT_TRUE(test::waitUntil([&] { return h.closedCount > 0; }, 3000)) << row.name;
        // A short extra wait lets any duplicate closed signal arrive before the count is checked.
        test::spin(50);
        EXPECT_EQ(h.closedCount, 1) << row.name;
        EXPECT_TRUE(h.closedReason.contains(QLatin1String(row.reasonPart))) << row.name << " got " << h.closedReason.toStdString();
        EXPECT_EQ(h.client.state(), SignalClient::State::Closed) << row.name;
    }

    // A server that is not there.
    SignalClient lone;
    QString reason;
    QObject::connect(&lone, &SignalClient::closed, [&](const QString& r) { reason = r; });
    // The test expects nothing to listen on port 1 of loopback, so the connection fails before any
    // WebSocket is open.
    lone.open(media::signalUrl("http://127.0.0.1:1", "t"));
    EXPECT_TRUE(test::waitUntil([&] { return !reason.isEmpty(); }));
    EXPECT_TRUE(reason.contains("cannot reach")) << reason.toStdString();
}
