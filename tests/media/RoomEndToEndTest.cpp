// Two native clients in one room through parlora-service's SFU, over loopback.
#include "AudioProbe.h"
#include "EventLoop.h"
#include "LocalService.h"
#include "MediaToken.h"
#include "media/AccessToken.h"
#include "media/SfuServer.h"
#include "devices/AudioDevices.h"
#include "room/Room.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>

using namespace parlora;
using media::Participant;
using media::RemoteAudioTrack;
using media::Room;
using media::TrackPublication;

namespace {


// Records each watched Room signal as a "kind:identity" string in log, so tests can wait for an
// event with has() and print the whole history on failure; room disconnection is logged with its
// reason instead of an identity.
struct Events {
    QStringList log;
    // Holds the most recent track from trackSubscribed; as a QPointer it reads null once that
    // track object is destroyed, and tests reset it to null to wait for the next subscription.
    QPointer<RemoteAudioTrack> subscribed;
    void watch(Room& room) {
        QObject::connect(&room, &Room::participantConnected, [this](Participant* p) { log << "connected:" + p->identity; });
        QObject::connect(&room, &Room::participantDisconnected,
                         [this](Participant* p) { log << "disconnected:" + p->identity; });
        QObject::connect(&room, &Room::trackPublished, [this](TrackPublication*, Participant* p) { log << "published:" + p->identity; });
        QObject::connect(&room, &Room::trackUnpublished,
                         [this](TrackPublication*, Participant* p) { log << "unpublished:" + p->identity; });
        QObject::connect(&room, &Room::trackSubscribed, [this](RemoteAudioTrack* t, TrackPublication*, Participant* p) {
            subscribed = t;
            log << "subscribed:" + p->identity;
        });
        QObject::connect(&room, &Room::trackUnsubscribed,
                         [this](RemoteAudioTrack*, TrackPublication*, Participant* p) { log << "unsubscribed:" + p->identity; });
        QObject::connect(&room, &Room::trackMuted, [this](TrackPublication*, Participant* p) { log << "muted:" + p->identity; });
        QObject::connect(&room, &Room::trackUnmuted, [this](TrackPublication*, Participant* p) { log << "unmuted:" + p->identity; });
        // Only the first participant in the list is logged and an empty list adds nothing, so
        // "speaking:" entries never record that speaking stopped.
        QObject::connect(&room, &Room::activeSpeakersChanged, [this](const QList<Participant*>& s) {
            if (!s.isEmpty())
                log << "speaking:" + s.first()->identity;
        });
        QObject::connect(&room, &Room::disconnected, [this](const QString& r) { log << "room-disconnected:" + r; });
    }
    bool has(const QString& e) const { return log.contains(e); }
};

media::RoomOptions options() {
    media::RoomOptions o;
    o.outputDevice = QString::fromLatin1(media::kNoAudioDevice);
    return o;
}

} // namespace

TEST(RoomEndToEnd, ToneMuteRepublishLeaveAndServerLoss) {
    test::LocalService service;
    ASSERT_TRUE(service.start()) << service.log().toStdString();

    Room a(options()), b(options());
    Events ea, eb;
    ea.watch(a);
    eb.watch(b);
    // connectTo yields an empty string on success; a non-empty string is the failure reason.
    ASSERT_EQ(QCoro::waitFor(a.connectTo(service.origin(), test::mediaToken("alice", "r1"))), QString());
    ASSERT_EQ(QCoro::waitFor(b.connectTo(service.origin(), test::mediaToken("bob", "r1"))), QString());
    // Bob joined after Alice, so Alice learns of him through an event and needs a wait, while Bob
    // is expected to know Alice as soon as his connect finishes.
    ASSERT_TRUE(test::waitUntil([&] { return a.remoteParticipant("bob") != nullptr; }));
    ASSERT_NE(b.remoteParticipant("alice"), nullptr);
    EXPECT_EQ(b.remoteParticipant("alice")->name, "ALICE");
    EXPECT_TRUE(ea.has("connected:bob"));

    // A publishes a 440 Hz tone through the frame-push path; B plays it and its tap hears it.
    TrackPublication* mic = QCoro::waitFor(a.publishAudio(media::TrackSource::Microphone, "microphone"));
    ASSERT_NE(mic, nullptr);
    auto tone = std::make_unique<test::TonePusher>(mic->localTrack, 440.0, 0.3);
    ASSERT_TRUE(test::waitUntil([&] { return eb.subscribed != nullptr; }, 10000))
        << eb.log.join(' ').toStdString() << service.log().toStdString();
    EXPECT_TRUE(eb.has("published:alice"));
    // Kept to compare against the track B gets after the republish below.
    QPointer<RemoteAudioTrack> firstTrack = eb.subscribed;
    test::AudioRecorder cap;
    cap.attach(eb.subscribed);
    // The recorder must hold more than 48000 samples before a 24000-sample window is analysed.
    ASSERT_TRUE(test::waitUntil([&] { return cap.size() > 48000; }, 10000));
    auto [share, db] = cap.analyse(440.0, 24000);
    RecordProperty("tone_share", std::to_string(share));
    RecordProperty("tone_db", std::to_string(db));
    EXPECT_GT(share, 0.8) << "440 Hz share of the received power";
    // The expected level is the RMS of a sine with peak 0.3: 20·log10(0.3/√2) = 20·log10(0.212) ≈
    // −13.5 dB, with 3 dB allowed either side.
    EXPECT_NEAR(db, 20.0 * std::log10(0.3 / std::sqrt(2.0)), 3.0) << "received level";
    EXPECT_TRUE(test::waitUntil([&] { return eb.has("speaking:alice"); }, 3000));
    Participant* aliceAtB = b.remoteParticipant("alice");
    ASSERT_NE(aliceAtB, nullptr);
    EXPECT_TRUE(aliceAtB->microphoneEnabled());

    // Mute: B sees it and hears silence.
    a.setMicrophoneEnabled(false);
    ASSERT_TRUE(test::waitUntil([&] { return eb.has("muted:alice"); }));
    EXPECT_FALSE(aliceAtB->microphoneEnabled());
    // Waiting before clearing keeps audio received before the mute took effect out of the new
    // capture.
    test::spin(400);
    cap.clear();
    ASSERT_TRUE(test::waitUntil([&] { return cap.size() > 9600; }, 5000));
    // Silence here means below −50 dB, far under the roughly −13.5 dB tone heard before the mute.
    EXPECT_LT(cap.analyse(440.0, 9600).second, -50.0);
    a.setMicrophoneEnabled(true);
    ASSERT_TRUE(test::waitUntil([&] { return eb.has("unmuted:alice"); }));

    // Unpublish, then publish again: B's m-line is reused by the SFU and B receives again.
    eb.subscribed = nullptr;
    // The subscribed pointer was cleared above so the wait below can only succeed on the new
    // publication's subscription; the pusher stops writing into the local track before that track
    // is unpublished.
    tone.reset();
    a.unpublish(mic);
    ASSERT_TRUE(test::waitUntil([&] { return eb.has("unpublished:alice"); }, 5000)) << eb.log.join(' ').toStdString();
    EXPECT_TRUE(eb.has("unsubscribed:alice"));
    mic = QCoro::waitFor(a.publishAudio(media::TrackSource::Microphone, "microphone"));
    ASSERT_NE(mic, nullptr);
    tone = std::make_unique<test::TonePusher>(mic->localTrack, 440.0, 0.3);
    ASSERT_TRUE(test::waitUntil([&] { return eb.subscribed != nullptr; }, 10000)) << eb.log.join(' ').toStdString();
    // The SFU carried the new track on the m-line it freed (as LiveKit reuses transceivers), so
    // it plays through the same chain at B.
    EXPECT_EQ(eb.subscribed.data(), firstTrack.data());
    // A fresh recorder, so the analysis covers only audio of the republished track.
    test::AudioRecorder again;
    again.attach(eb.subscribed);
    ASSERT_TRUE(test::waitUntil([&] { return again.size() > 48000; }, 10000));
    EXPECT_GT(again.analyse(440.0, 24000).first, 0.8);

    // A leaves: B sees it go.
    tone.reset();
    a.disconnectFromRoom();
    ASSERT_TRUE(test::waitUntil([&] { return eb.has("disconnected:alice"); }, 5000));

    // The SFU dies: every client ends in `disconnected`.
    Room c(options());
    // Carol joins only now, so the loss is seen by a long-lived client and a new one; Alice has
    // already left and takes no part.
    Events ec;
    ec.watch(c);
    ASSERT_EQ(QCoro::waitFor(c.connectTo(service.origin(), test::mediaToken("carol", "r1"))), QString());
    // Killing the service process cuts every session at once; each remaining Room must log
    // room-disconnected exactly once, neither zero times nor twice.
    service.process().kill();
    ASSERT_TRUE(test::waitUntil([&] {
        return eb.log.filter("room-disconnected:").size() == 1 && ec.log.filter("room-disconnected:").size() == 1;
    }, 5000));
}

TEST(RoomEndToEnd, ConnectionQualityFollowsWhatThePublisherDelivers) {
    test::LocalService service;
    // A 300 ms quality interval keeps the waits short: the 700 ms spin spans two intervals and the
    // 1200 ms spin four.
    ASSERT_TRUE(service.start({"--media-quality-interval-ms", "300"})) << service.log().toStdString();
    Room a(options()), b(options());
    QList<media::ConnectionQuality> aliceAtB;
    // Collects, in order, each quality change B reports for Alice.
    QObject::connect(&b, &Room::connectionQualityChanged, [&](media::ConnectionQuality q, Participant* p) {
        if (p->identity == u"alice")
            aliceAtB << q;
    });
    ASSERT_EQ(QCoro::waitFor(a.connectTo(service.origin(), test::mediaToken("alice", "q"))), QString());
    ASSERT_EQ(QCoro::waitFor(b.connectTo(service.origin(), test::mediaToken("bob", "q"))), QString());
    TrackPublication* mic = QCoro::waitFor(a.publishAudio(media::TrackSource::Microphone, "microphone"));
    ASSERT_NE(mic, nullptr);
    auto tone = std::make_unique<test::TonePusher>(mic->localTrack, 440.0, 0.3);
    ASSERT_TRUE(test::waitUntil([&] { return b.remoteParticipant("alice") != nullptr; }));
    // Media flows without loss over loopback: excellent.
    ASSERT_TRUE(test::waitUntil([&] { return b.remoteParticipant("alice")->quality == media::ConnectionQuality::Excellent; }));
    test::spin(700);
    EXPECT_FALSE(aliceAtB.contains(media::ConnectionQuality::Lost));

    // The publisher stops delivering while its microphone stays on: its link is lost...
    tone.reset();
    // The tone was dropped while the microphone stays enabled, so the halt in frames must be
    // reported as Lost.
    ASSERT_TRUE(test::waitUntil([&] { return aliceAtB.contains(media::ConnectionQuality::Lost); }, 5000));
    EXPECT_EQ(b.remoteParticipant("alice")->quality, media::ConnectionQuality::Lost);
    // ...and excellent again once packets arrive.
    tone = std::make_unique<test::TonePusher>(mic->localTrack, 440.0, 0.3);
    // The list already holds the Lost entry, so last() has an element; the wait needs the newest
    // entry to be Excellent again.
    ASSERT_TRUE(test::waitUntil([&] { return aliceAtB.last() == media::ConnectionQuality::Excellent; }, 5000));

    // A muted microphone sends nothing, and that is no lost link.
    a.setMicrophoneEnabled(false);
    // Muting comes before stopping the tone, so the halt in frames starts while the microphone is
    // off and must not count as loss.
    tone.reset();
    // Any report during the spin, Lost or otherwise, would grow the list and fail the check.
    const int before = int(aliceAtB.size());
    test::spin(1200);
    EXPECT_EQ(aliceAtB.size(), before) << "no quality change while muted";
}

TEST(RoomEndToEnd, ReceiveDelayStartsLowAndFollowsItsFloor) {
    test::LocalService service;
    ASSERT_TRUE(service.start()) << service.log().toStdString();
    Room a(options()), b(options());
    Events eb;
    eb.watch(b);
    ASSERT_EQ(QCoro::waitFor(a.connectTo(service.origin(), test::mediaToken("alice", "d"))), QString());
    ASSERT_EQ(QCoro::waitFor(b.connectTo(service.origin(), test::mediaToken("bob", "d"))), QString());
    TrackPublication* mic = QCoro::waitFor(a.publishAudio(media::TrackSource::Microphone, "microphone"));
    ASSERT_NE(mic, nullptr);
    test::TonePusher tone(mic->localTrack, 440.0, 0.3);
    ASSERT_TRUE(test::waitUntil([&] { return eb.subscribed != nullptr; }, 10000));

    // How far ahead of the output the received audio is, as the playback chain reports it.
    std::mutex mutex;
    // The mutex guards ahead because the tap handler and medianAhead both touch it.
    std::vector<double> ahead;
    RemoteAudioTrack* track = eb.subscribed;
    track->setTapHandler([&](const float*, int) {
        std::lock_guard lock(mutex);
        ahead.push_back(track->playoutAheadMs());
    });
    // Clears the samples, lets audio play for 1500 ms, then returns their median, or -1 if no tap
    // call came; nth_element places index size/2, so with 5 samples it is the third smallest and
    // with an even count the upper middle value.
    const auto medianAhead = [&] {
        {
            std::lock_guard lock(mutex);
            ahead.clear();
        }
        test::spin(1500);
        std::lock_guard lock(mutex);
        if (ahead.empty())
            return -1.0;
        std::nth_element(ahead.begin(), ahead.begin() + ahead.size() / 2, ahead.end());
        return ahead[ahead.size() / 2];
    };
    // The playout delay starts at 20 ms before any floor is set.
    EXPECT_EQ(b.playoutDelayMs(), 20);
    const double low = medianAhead();
    ASSERT_GT(low, 0.0);
    EXPECT_LT(low, 60.0) << "a loopback link plays at the lowest delay";

    // Raising the floor from 20 to 120 ms should raise the measured lead by about 100 ms; the
    // check below accepts a rise of 75 to 125 ms.
    b.setMinimumPlayoutDelay(120);
    EXPECT_EQ(b.playoutDelayMs(), 120);
    const double high = medianAhead();
    RecordProperty("ahead_ms_low", std::to_string(low));
    RecordProperty("ahead_ms_high", std::to_string(high));
    EXPECT_NEAR(high - low, 100.0, 25.0) << "the running jitter buffer took the new delay";
    // The handler captures mutex, ahead and track by reference, so it is removed before those
    // locals go out of scope.
    track->setTapHandler({});
}
