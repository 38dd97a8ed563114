// A room against a media server played by the test (signalling scripted, media from a real
// webrtcbin peer), so that the server can misbehave in ways the real SFU never would.
#include "EventLoop.h"
#include "LogCapture.h"
#include "ScriptedPeer.h"
#include "devices/AudioDevices.h"
#include "room/Room.h"
#include "rtc/PeerConnection.h"
#include "rtc/Sdp.h"

#include <QCoroTask>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <gtest/gtest.h>

using namespace parlora;
using media::PeerConnection;
using media::Room;
using Case = livekit::SignalRequest::MessageCase;

namespace {

// The server half of a subscriber-primary session: join response, its own offer on the
// subscriber connection, candidates both ways (or not), answers to pings.
class FakeMediaServer : public QObject {
public:
    // Forward relays candidates both ways. Drop sends none and ignores the client's. Unreachable
    // rewrites the server's candidates to a dead port and also ignores the client's.
    enum class Candidates { Forward, Drop, Unreachable };

    Candidates candidates = Candidates::Forward;
    bool subscriberPrimary = true;
    // Applied only to the first offer, and the unedited text is still kept in lastOffer.
    std::function<QString(const QString&)> editFirstOffer; // the offer as sent
    // If this is empty, the client's publisher offer goes unanswered.
    QString publisherAnswer;                               // sent for the client's offer
    // Holds the unedited last local offer, so a mid-call re-offer can be built from a description
    // the peer really made.
    QString lastOffer;

    FakeMediaServer() {
        connect(&peer, &test::ScriptedPeer::clientConnected, this, &FakeMediaServer::onClient);
        connect(&peer, &test::ScriptedPeer::requestReceived, this, &FakeMediaServer::onRequest);
    }
    // The peer connection is destroyed in the body, before any member, including the scripted
    // peer, is torn down.
    ~FakeMediaServer() override { pc.reset(); }

    QString url() const { return peer.url(); }
    void sendOffer(const QString& sdp) {
        livekit::SignalResponse msg;
        msg.mutable_offer()->set_type("offer");
        msg.mutable_offer()->set_sdp(sdp.toStdString());
        msg.mutable_offer()->set_id(++offerId_);
        peer.send(msg);
    }

    test::ScriptedPeer peer;
    std::unique_ptr<PeerConnection> pc;

private:
    void onClient() {
        livekit::SignalResponse msg;
        auto* join = msg.mutable_join();
        join->mutable_participant()->set_sid("PA_local");
        join->mutable_participant()->set_identity("u1");
        join->mutable_server_info()->set_version("test");
        // With subscriberPrimary false, the server makes no peer connection of its own. The client
        // then negotiates as the offerer on its publisher connection.
        join->set_subscriber_primary(subscriberPrimary);
        join->set_ping_interval(5);
        join->set_ping_timeout(15);
        peer.send(msg);
        if (!subscriberPrimary)
            return;
        pc = std::make_unique<PeerConnection>("fake-server", PeerConnection::Role::Offerer, 20);
        connect(pc.get(), &PeerConnection::localDescription, this, [this](const QString&, const QString& sdp) {
            lastOffer = sdp;
            // offerId_ is still 0 only for the first offer, because sendOffer increments it.
            sendOffer(offerId_ == 0 && editFirstOffer ? editFirstOffer(sdp) : sdp);
        });
        connect(pc.get(), &PeerConnection::localCandidate, this, [this](const QString& json) {
            if (candidates == Candidates::Drop)
                return;
            QString out = json;
            if (candidates == Candidates::Unreachable) {
                // Same address, a port nobody listens on.
                QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
                QStringList f = o.value("candidate").toString().split(' ');
                // In the ICE candidate line, field 5 is the port. The length check leaves a
                // malformed candidate unchanged.
                if (f.size() > 5)
                    f[5] = "9";
                o.insert("candidate", f.join(' '));
                out = QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
            }
            livekit::SignalResponse msg;
            msg.mutable_trickle()->set_candidateinit(out.toStdString());
            // Candidates go to the client's subscriber connection, which answers this server's
            // offers.
            msg.mutable_trickle()->set_target(livekit::SUBSCRIBER);
            peer.send(msg);
        });
        pc->start();
        // The channel is created before negotiate, so it is part of the first offer.
        pc->createDataChannel("_reliable", true);
        pc->negotiate();
    }

    void onRequest(const livekit::SignalRequest& req) {
        switch (req.message_case()) {
        case Case::kAnswer:
            // pc is null when subscriberPrimary is false, so a stray answer is ignored.
            if (pc)
                pc->applyAnswer(QString::fromStdString(req.answer().sdp()));
            break;
        case Case::kOffer:
            if (!publisherAnswer.isEmpty()) {
                livekit::SignalResponse msg;
                msg.mutable_answer()->set_type("answer");
                msg.mutable_answer()->set_sdp(publisherAnswer.toStdString());
                // The answer carries the offer's id so the client can match it to its offer.
                msg.mutable_answer()->set_id(req.offer().id());
                peer.send(msg);
            }
            break;
        case Case::kTrickle:
            // In Drop and Unreachable modes the client's candidates are discarded, so the client
            // can never be reached.
            if (pc && req.trickle().target() == livekit::SUBSCRIBER && candidates == Candidates::Forward)
                pc->addRemoteCandidate(QString::fromStdString(req.trickle().candidateinit()));
            break;
        case Case::kPingReq: {
            livekit::SignalResponse msg;
            // The pong echoes the ping's timestamp, which keeps the client's ping timeout from
            // ending the session.
            msg.mutable_pong_resp()->set_last_ping_timestamp(req.ping_req().timestamp());
            peer.send(msg);
            break;
        }
        default: break;
        }
    }

    quint32 offerId_ = 0;
};

// Removing the a=fingerprint line leaves a description that still parses but cannot secure DTLS.
QString withoutFingerprint(const QString& sdp) {
    QStringList lines = sdp.split("\r\n");
    lines.removeIf([](const QString& l) { return l.startsWith("a=fingerprint:"); });
    return lines.join("\r\n");
}

media::RoomOptions fastOptions() {
    media::RoomOptions o;
    o.outputDevice = media::kNoAudioDevice;
    o.timeUnitMs = 100; // connect time-out 1.5 s, pings every 0.5 s
    return o;
}

struct Outcome {
    QStringList disconnects;
    // Every disconnect reason is collected, so the tests can check that exactly one was emitted.
    void watch(Room& room) {
        QObject::connect(&room, &Room::disconnected, [this](const QString& r) { disconnects << r; });
    }
};

} // namespace

TEST(RoomBadInput, IceThatNeverConnectsTimesOutIntoDisconnected) {
    struct Row {
        const char* name;
        FakeMediaServer::Candidates candidates;
    };
    const Row rows[] = {
        {"no candidates either way", FakeMediaServer::Candidates::Drop},
        {"server candidates unreachable", FakeMediaServer::Candidates::Unreachable},
    };
    for (const Row& row : rows) {
        test::LogCapture log;
        FakeMediaServer server;
        server.candidates = row.candidates;
        Room room(fastOptions());
        Outcome out;
        out.watch(room);
        QElapsedTimer clock;
        clock.start();
        // The 10 s limit is only a backstop. The check below requires the room's own connect
        // timeout to fire well before it.
        const QString result = test::awaitTask(room.connectTo(server.url(), "token"), 10000);
        EXPECT_LT(clock.elapsed(), 5000) << row.name;
        EXPECT_TRUE(result.startsWith("media connection")) << row.name << ": " << result.toStdString();
        EXPECT_FALSE(room.isConnected()) << row.name;
        // Gives any late or duplicate disconnected signals time to arrive before the list is
        // compared.
        test::spin(100);
        // The signalled reason must be the same string that connectTo returned.
        EXPECT_EQ(out.disconnects, QStringList{result}) << row.name;
        EXPECT_TRUE(log.has({"[media] room ended:", result})) << row.name;
        // The server is told the client left.
        EXPECT_TRUE(test::waitUntil([&] { return server.peer.count(Case::kLeave) == 1; })) << row.name;
        // The offer really reached the client, so it was ICE that never came up.
        EXPECT_EQ(server.peer.count(Case::kAnswer), 1) << row.name;
    }
}

TEST(RoomBadInput, DescriptionsTheClientCannotApplyEndTheRoom) {
    struct Row {
        const char* name;
        std::function<void(FakeMediaServer&)> setUp;
        std::function<void(FakeMediaServer&)> midCall; // null: the failure comes while joining
        const char* reason;
    };
    // The text starts like a session description but cannot be parsed as one.
    const auto garbage = [](const QString&) { return QStringLiteral("v=0\r\nthis is not a session description\r\n"); };
    const Row rows[] = {
        {"unreadable subscriber offer", [&](FakeMediaServer& s) { s.editFirstOffer = garbage; }, nullptr,
         "subscriber negotiation failed"},
        {"subscriber offer without a DTLS fingerprint", [](FakeMediaServer& s) { s.editFirstOffer = withoutFingerprint; },
         nullptr, "subscriber negotiation failed"},
        {"unreadable answer to the publisher offer",
         [](FakeMediaServer& s) {
             s.subscriberPrimary = false;
             s.publisherAnswer = "not an answer";
         },
         nullptr, "publisher negotiation failed"},
        {"re-offer without a DTLS fingerprint mid-call", [](FakeMediaServer&) {},
         [](FakeMediaServer& s) { s.sendOffer(withoutFingerprint(s.lastOffer)); }, "subscriber negotiation failed"},
        {"signal socket drops mid-call", [](FakeMediaServer&) {}, [](FakeMediaServer& s) { s.peer.abort(); },
         "signal connection lost"},
    };
    for (const Row& row : rows) {
        test::LogCapture log;
        FakeMediaServer server;
        row.setUp(server);
        Room room(fastOptions());
        Outcome out;
        out.watch(room);
        const QString result = test::awaitTask(room.connectTo(server.url(), "token"), 10000);
        // Mid-call rows need a successful join first, so that the failure happens on a live room.
        if (row.midCall) {
            ASSERT_EQ(result, QString()) << row.name;
            ASSERT_TRUE(room.isConnected()) << row.name;
            row.midCall(server);
            EXPECT_TRUE(test::waitUntil([&] { return !out.disconnects.isEmpty(); }, 5000)) << row.name;
        } else {
            EXPECT_TRUE(result.startsWith(row.reason)) << row.name << ": " << result.toStdString();
        }
        test::spin(100);
        // Exactly one disconnect is allowed: the failure must not be reported twice, for example
        // once by negotiation and once by teardown.
        ASSERT_EQ(out.disconnects.size(), 1) << row.name;
        EXPECT_TRUE(out.disconnects[0].startsWith(row.reason)) << row.name << ": " << out.disconnects[0].toStdString();
        EXPECT_FALSE(room.isConnected()) << row.name;
        EXPECT_TRUE(log.has({"[media] room ended:", row.reason})) << row.name;
    }
}
