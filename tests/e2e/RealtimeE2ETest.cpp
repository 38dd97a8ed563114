// The realtime connection of the client core against a real parlora-service hub.
#include "ClientRig.h"
#include "HttpCall.h"
#include "LocalService.h"
#include "api/TokenService.h"
#include "realtime/RealtimeConnection.h"
#include "session/AuthStore.h"
#include "session/LoginForm.h"
#include "workspace/ConnectionStore.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <gtest/gtest.h>

using namespace parlora;
using namespace parlora::test;

namespace {

// Passed as the client's time scale, so the exhausted-retries test finishes in milliseconds
// instead of seconds.
constexpr double kFast = 0.01; // reconnect delays 0, 10, 30, 50, 100 ms

// Polls the connection store until it reports "connected" or the timeout passes.
bool connected(ClientRig& rig, int timeoutMs = 10000) {
    return waitUntil([&] { return rig->connection()->status() == "connected"; }, timeoutMs);
}

// The ids returned by the seed endpoint: one server and its channels in reply order.
struct Seeded {
    QString serverId;
    QStringList channelIds;
};

// Asks the test seeding endpoint for a server named Harbour with the given members and text
// channels named room-0, room-1 and so on. If the reply lacks those fields, the id is empty and
// the list is short.
Seeded seedServer(LocalService& service, const QStringList& members, int channels = 2) {
    QJsonArray list;
    for (int i = 0; i < channels; ++i)
        list.append(QJsonObject{{"name", QStringLiteral("room-%1").arg(i)}, {"type", "text"}});
    const auto reply = httpCall("POST", service.api("/test/seed/server"),
                                QJsonObject{{"name", "Harbour"},
                                            {"memberUsernames", QJsonArray::fromStringList(members)},
                                            {"channels", list}});
    Seeded out;
    out.serverId = reply.json().value("serverId").toString();
    for (const auto& c : reply.json().value("channels").toArray())
        out.channelIds << c.toObject().value("id").toString();
    return out;
}

// Returns the index of the first line that starts with prefix, or -1 if none does. Comparing two
// such indexes gives the order of hub events.
int indexOf(const QStringList& lines, const QString& prefix) {
    for (int i = 0; i < lines.size(); ++i)
        if (lines[i].startsWith(prefix))
            return i;
    return -1;
}

} // namespace

TEST(RealtimeE2E, SignInConnectsPingsAndAnnouncesPresence) {
    LocalService service;
    ASSERT_TRUE(service.start({"--test-controls"}));
    // Realtime is enabled here, unlike the default ClientRig, so sign-in also starts the hub
    // connection.
    ClientRig rig(service.api(""), true, kFast);
    ASSERT_TRUE(registerThroughForm(rig, "ana"));
    ASSERT_TRUE(connected(rig));
    // Latency becomes valid only after a ping round trip, which shows that the connection is live
    // and not just opened.
    ASSERT_TRUE(waitUntil([&] { return rig->connection()->latencyMs().isValid(); }));
    EXPECT_GE(rig->connection()->latencyMs().toInt(), 0);
    // The presence announcement follows the connect; it is not part of it.
    EXPECT_TRUE(waitUntil([&] { return service.requestCount("PATCH /api/users/me") >= 1; }));
    EXPECT_GE(service.requestCount("HUB Ping"), 1);
}

TEST(RealtimeE2E, SwitchingChannelsLeavesBeforeJoiningAndReconnectRejoinsEverything) {
    LocalService service;
    ASSERT_TRUE(service.start({"--test-controls"}));
    ClientRig rig(service.api(""), true, kFast);
    ASSERT_TRUE(registerThroughForm(rig, "bora"));
    ASSERT_TRUE(connected(rig));
    const Seeded s = seedServer(service, {"bora"});
    ASSERT_EQ(s.channelIds.size(), 2);
    RealtimeConnection* rt = rig->realtime();

    awaitTask(rt->joinServer(s.serverId));
    awaitTask(rt->joinChannel(s.channelIds[0]));
    awaitTask(rt->joinChannel(s.channelIds[1]));
    EXPECT_EQ(rt->joinedChannelId(), s.channelIds[1]);
    // Only hub log lines are read, so their order mirrors the order of the client's hub calls.
    const QStringList hub = service.logLines("HUB ");
    const int leaveA = indexOf(hub, "HUB LeaveChannel " + s.channelIds[0] + " ok");
    const int joinB = indexOf(hub, "HUB JoinChannel " + s.channelIds[1] + " ok");
    ASSERT_NE(leaveA, -1) << hub.join('\n').toStdString();
    ASSERT_NE(joinB, -1);
    // Switching channels must leave the old channel before joining the new one.
    EXPECT_LT(leaveA, joinB);

    const int patchesBefore = service.requestCount("PATCH /api/users/me");
    const int serverJoinsBefore = service.requestCount("HUB JoinServer");
    // Dropping connections on the service side forces the client through its reconnect path.
    httpCall("POST", service.api("/test/hub/drop-connections"));
    ASSERT_TRUE(waitUntil([&] { return rig->connection()->status() != "connected"; }, 5000));
    ASSERT_TRUE(connected(rig));
    // Two JoinChannel calls were made before the drop, so a count of 3 means the current channel
    // was joined again.
    ASSERT_TRUE(waitUntil([&] { return service.requestCount("HUB JoinChannel") >= 3; }));
    // Exactly one extra JoinServer: each joined server is joined once again on reconnect.
    EXPECT_EQ(service.requestCount("HUB JoinServer"), serverJoinsBefore + 1);
    EXPECT_GT(service.requestCount("PATCH /api/users/me"), patchesBefore);
    EXPECT_EQ(rt->joinedChannelId(), s.channelIds[1]);
    EXPECT_TRUE(rt->joinedServerIds().contains(s.serverId));
}

TEST(RealtimeE2E, ReconnectWithAnAgedTokenRefreshesTheSession) {
    LocalService service;
    // Access tokens live 63 s, just above the 60 s window the hub start uses.
    ASSERT_TRUE(service.start({"--test-controls", "--access-token-seconds", "63"}));
    ClientRig rig(service.api(""), true, kFast);
    ASSERT_TRUE(registerThroughForm(rig, "cem"));
    ASSERT_TRUE(connected(rig));
    const int before = service.requestCount("POST /api/auth/refresh");
    // After 3.5 s about 59.5 s remain, inside the 60 s window, so the reconnect must refresh the
    // token before starting.
    spin(3500); // the token now has less than the hub's 60 s left
    httpCall("POST", service.api("/test/hub/drop-connections"));
    ASSERT_TRUE(waitUntil([&] { return rig->connection()->status() != "connected"; }, 5000));
    ASSERT_TRUE(connected(rig));
    EXPECT_GT(service.requestCount("POST /api/auth/refresh"), before);
}

TEST(RealtimeE2E, ExhaustedReconnectsEndDisconnectedAndReconnectBringsItBack) {
    LocalService service;
    ASSERT_TRUE(service.start({"--test-controls"}));
    ClientRig rig(service.api(""), true, kFast);
    ASSERT_TRUE(registerThroughForm(rig, "deniz"));
    ASSERT_TRUE(connected(rig));
    // With the hub refusing, every retry fails. The status moves through "connecting" and ends
    // "disconnected" once the scaled retries run out.
    httpCall("POST", service.api("/test/hub/refuse"), QJsonObject{{"refuse", true}});
    httpCall("POST", service.api("/test/hub/drop-connections"));
    ASSERT_TRUE(waitUntil([&] { return rig->connection()->status() == "connecting"; }, 5000));
    ASSERT_TRUE(waitUntil([&] { return rig->connection()->status() == "disconnected"; }, 10000));
    // The last latency is cleared when the client gives up, so no stale value is shown.
    EXPECT_FALSE(rig->connection()->latencyMs().isValid());

    httpCall("POST", service.api("/test/hub/refuse"), QJsonObject{{"refuse", false}});
    // The spy is attached before reconnect so that the finished signal cannot be missed.
    QSignalSpy finished(rig.get(), &ClientHalf::reconnectFinished);
    rig->reconnect(); // the banner's button
    ASSERT_TRUE(connected(rig));
    EXPECT_TRUE(waitUntil([&] { return finished.count() == 1; }));
}

TEST(RealtimeE2E, TwoUsersSeeEachOthersTypingForThreeSeconds) {
    LocalService service;
    ASSERT_TRUE(service.start({"--test-controls"}));
    ClientRig a(service.api(""), true, kFast);
    ASSERT_TRUE(registerThroughForm(a, "emre"));
    ClientRig b(service.api(""), true, kFast);
    ASSERT_TRUE(registerThroughForm(b, "fatma"));
    ASSERT_TRUE(connected(a));
    ASSERT_TRUE(connected(b));
    const Seeded s = seedServer(service, {"emre", "fatma"}, 1);
    // Both clients join the same server and channel so that typing events reach each other.
    for (ClientRig* rig : {&a, &b}) {
        awaitTask((*rig)->realtime()->joinServer(s.serverId));
        awaitTask((*rig)->realtime()->joinChannel(s.channelIds[0]));
    }
    const QString channel = s.channelIds[0];
    const QString emre = a->auth()->user()->id;
    // True while client b's typing list for the channel holds an entry from emre's user id.
    const auto bSees = [&] {
        for (const auto& e : b->connection()->state().typing.value(channel))
            if (e.userId == emre)
                return true;
        return false;
    };
    a->realtime()->sendTyping(channel);
    ASSERT_TRUE(waitUntil(bSees, 3000));
    QElapsedTimer shown;
    shown.start();
    EXPECT_EQ(b->connection()->state().typing.value(channel).constFirst().username, "emre");
    EXPECT_TRUE(a->connection()->state().typing.value(channel).isEmpty()); // not echoed to the sender
    ASSERT_TRUE(waitUntil([&] { return !bSees(); }, 5000));
    // The indicator must last about three seconds on the receiver; the 2800–3600 ms bounds leave
    // room for polling and delivery delays.
    EXPECT_GE(shown.elapsed(), 2800);
    EXPECT_LE(shown.elapsed(), 3600);
}

TEST(RealtimeE2E, RevokedPlatformAccessSignsOut) {
    LocalService service;
    ASSERT_TRUE(service.start({"--test-controls"}));
    ClientRig rig(service.api(""), true, kFast);
    ASSERT_TRUE(registerThroughForm(rig, "gul"));
    ASSERT_TRUE(connected(rig));
    // Revoking platform access through the hub must sign the client out, clear its stored
    // credentials and leave it disconnected.
    httpCall("POST", service.api("/test/hub/revoke-access/" + rig->auth()->user()->id));
    ASSERT_TRUE(waitUntil([&] { return !rig->signedIn(); }, 5000));
    EXPECT_TRUE(rig.credentials().items.isEmpty());
    EXPECT_EQ(rig->connection()->status(), "disconnected");
}
