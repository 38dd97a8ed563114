// Video between native clients through parlora-service's SFU, over loopback: VP8 forwarded as
// it comes, key frames on request, mute, and a reused m-line after a republish.
#include "AudioProbe.h"
#include "EventLoop.h"
#include "LocalService.h"
#include "MediaToken.h"
#include "media/AccessToken.h"
#include "media/SfuServer.h"
#include "devices/AudioDevices.h"
#include "room/Room.h"

#include <QCoroTask>
#include <gtest/gtest.h>

using namespace parlora;
using media::Participant;
using media::RemoteVideoTrack;
using media::Room;
using media::TrackPublication;

namespace {


media::RoomOptions options() {
    media::RoomOptions o;
    o.outputDevice = QString::fromLatin1(media::kNoAudioDevice);
    return o;
}

// SMPTE colour bars: the first bar is a light neutral grey, the second yellow.
GstElement* colourBars() {
    GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
    g_object_set(src, "is-live", TRUE, "pattern", 0 /* smpte */, nullptr);
    return src;
}

media::VideoEncoding smallVideo() {
    media::VideoEncoding e;
    e.width = 320;
    e.height = 240;
    e.fps = 15;
    e.bitrateKbps = 400;
    e.keyFrameIntervalSeconds = 600; // only requested key frames within a test
    return e;
}

struct Pixel {
    int r, g, b;
};
Pixel pixelAt(const media::VideoFrame& f, int x, int y) {
    const auto* p = reinterpret_cast<const uchar*>(f.rgba.constData()) + (qsizetype(y) * f.width + x) * 4;
    return {p[0], p[1], p[2]};
}

struct VideoWatch {
    QPointer<RemoteVideoTrack> track;
    QPointer<media::RemoteAudioTrack> audio;
    QStringList log;
    void watch(Room& room) {
        QObject::connect(&room, &Room::videoTrackSubscribed, [this](RemoteVideoTrack* t, TrackPublication*, Participant* p) {
            track = t;
            log << "video-subscribed:" + p->identity;
        });
        QObject::connect(&room, &Room::videoTrackUnsubscribed, [this](RemoteVideoTrack*, TrackPublication*, Participant* p) {
            log << "video-unsubscribed:" + p->identity;
        });
        QObject::connect(&room, &Room::trackMuted, [this](TrackPublication*, Participant* p) { log << "muted:" + p->identity; });
        QObject::connect(&room, &Room::trackSubscribed, [this](media::RemoteAudioTrack* t, TrackPublication*, Participant* p) {
            audio = t;
            log << "audio-subscribed:" + p->identity;
        });
    }
    bool framesFlow(quint64 atLeast, int ms = 8000) {
        return test::waitUntil([&] { return track && track->framesReceived() >= atLeast; }, ms);
    }
};

} // namespace

TEST(VideoEndToEnd, PicturesKeyFramesMuteAndRepublish) {
    test::LocalService service;
    ASSERT_TRUE(service.start()) << service.log().toStdString();
    Room a(options()), b(options());
    VideoWatch wb;
    wb.watch(b);
    ASSERT_EQ(QCoro::waitFor(a.connectTo(service.origin(), test::mediaToken("alice", "v"))), QString());
    ASSERT_EQ(QCoro::waitFor(b.connectTo(service.origin(), test::mediaToken("bob", "v"))), QString());

    // A publishes a camera (colour bars) and a microphone: B gets both kinds.
    TrackPublication* cam = QCoro::waitFor(a.publishVideo(media::TrackSource::Camera, "camera", colourBars(), smallVideo()));
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->kind, media::TrackKind::Video);
    TrackPublication* mic = QCoro::waitFor(a.publishAudio(media::TrackSource::Microphone, "microphone"));
    ASSERT_NE(mic, nullptr);
    test::TonePusher tone(mic->localTrack, 440.0, 0.3);
    ASSERT_TRUE(wb.framesFlow(10)) << wb.log.join(' ').toStdString() << service.log().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return wb.audio != nullptr; }));
    test::AudioRecorder heard;
    heard.attach(wb.audio);
    ASSERT_TRUE(test::waitUntil([&] { return heard.size() > 24000; }, 5000));
    EXPECT_GT(heard.analyse(440.0, 12000).first, 0.8) << "the tone arrives beside the pictures";
    Participant* aliceAtB = b.remoteParticipant("alice");
    ASSERT_NE(aliceAtB, nullptr);
    TrackPublication* camAtB = aliceAtB->publication(media::TrackSource::Camera);
    ASSERT_NE(camAtB, nullptr);
    EXPECT_EQ(camAtB->kind, media::TrackKind::Video);
    EXPECT_EQ(camAtB->remoteVideoTrack.data(), wb.track.data());

    // The pictures are the bars, decoded.
    const media::VideoFrame frame = wb.track->lastFrame();
    ASSERT_EQ(frame.width, 320);
    ASSERT_EQ(frame.height, 240);
    const Pixel grey = pixelAt(frame, 20, 60), yellow = pixelAt(frame, 66, 60);
    EXPECT_GT(grey.r, 170);
    EXPECT_NEAR(grey.g, grey.r, 20);
    EXPECT_NEAR(grey.b, grey.r, 20);
    EXPECT_GT(yellow.r, 150);
    EXPECT_GT(yellow.g, 150);
    EXPECT_LT(yellow.b, 60);

    // C joins late: the stream is long past its only key frame, so pictures reach C only if
    // C's request for one travels through the SFU to A's encoder.
    // A microphone nobody feeds yet holds back nothing: a screen share published after it flows.
    TrackPublication* quiet = QCoro::waitFor(a.publishAudio(media::TrackSource::ScreenShareAudio, "screen audio"));
    ASSERT_NE(quiet, nullptr);
    QPointer<RemoteVideoTrack> screenAtB;
    QObject::connect(&b, &Room::videoTrackSubscribed, [&](RemoteVideoTrack* t, TrackPublication* p, Participant*) {
        if (p->source == media::TrackSource::ScreenShare)
            screenAtB = t;
    });
    TrackPublication* screen = QCoro::waitFor(a.publishVideo(media::TrackSource::ScreenShare, "screen", colourBars(), smallVideo()));
    ASSERT_NE(screen, nullptr);
    EXPECT_TRUE(test::waitUntil([&] { return screenAtB && screenAtB->framesReceived() >= 5; }, 8000)) << wb.log.join(" ").toStdString() << service.log().toStdString();
    a.unpublish(screen);
    a.unpublish(quiet);
    wb.track = camAtB->remoteVideoTrack;

    Room c(options());
    VideoWatch wc;
    wc.watch(c);
    ASSERT_EQ(QCoro::waitFor(c.connectTo(service.origin(), test::mediaToken("carol", "v"))), QString());
    EXPECT_TRUE(wc.framesFlow(5, 5000)) << wc.log.join(' ').toStdString();

    // Muted: B is told and pictures stop; unmuted, they flow again.
    a.setMuted(cam, true);
    ASSERT_TRUE(test::waitUntil([&] { return wb.log.contains("muted:alice"); }));
    test::spin(400);
    const quint64 atMute = wb.track->framesReceived();
    test::spin(1000);
    EXPECT_LE(wb.track->framesReceived(), atMute + 1);
    a.setMuted(cam, false);
    EXPECT_TRUE(wb.framesFlow(wb.track->framesReceived() + 5));

    // Unpublished, then a new camera: B's video m-line is reused and pictures come again.
    QPointer<RemoteVideoTrack> first = wb.track;
    a.unpublish(cam);
    ASSERT_TRUE(test::waitUntil([&] { return wb.log.contains("video-unsubscribed:alice"); }, 5000)) << wb.log.join(' ').toStdString();
    const quint64 before = first->framesReceived();
    cam = QCoro::waitFor(a.publishVideo(media::TrackSource::Camera, "camera", colourBars(), smallVideo()));
    ASSERT_NE(cam, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return wb.log.count("video-subscribed:alice") == 2; }, 10000)) << wb.log.join(' ').toStdString();
    EXPECT_EQ(wb.track.data(), first.data()) << "the SFU carries the new track on the freed m-line";
    EXPECT_TRUE(wb.framesFlow(before + 5));
}

TEST(VideoEndToEnd, AFailingCameraIsUnpublishedAndHoldsNothingBack) {
    test::LocalService service;
    ASSERT_TRUE(service.start()) << service.log().toStdString();
    Room a(options()), b(options());
    VideoWatch wb;
    wb.watch(b);
    ASSERT_EQ(QCoro::waitFor(a.connectTo(service.origin(), test::mediaToken("alice", "f"))), QString());
    ASSERT_EQ(QCoro::waitFor(b.connectTo(service.origin(), test::mediaToken("bob", "f"))), QString());
    QStringList failures;
    QObject::connect(&a, &Room::localTrackFailed, [&](TrackPublication*, const QString& why) { failures << why; });

    // A camera device that does not exist: its capture cannot start.
    GstElement* camera = gst_element_factory_make("v4l2src", nullptr);
    ASSERT_NE(camera, nullptr);
    g_object_set(camera, "device", "/dev/parlora-no-such-camera", nullptr);
    QCoro::waitFor(a.publishVideo(media::TrackSource::Camera, "camera", camera, smallVideo()));
    ASSERT_TRUE(test::waitUntil([&] { return !failures.isEmpty(); }, 5000));
    EXPECT_EQ(a.localParticipant()->publication(media::TrackSource::Camera), nullptr) << "the failed track is unpublished";

    // What is published next still reaches B.
    TrackPublication* screen = QCoro::waitFor(a.publishVideo(media::TrackSource::ScreenShare, "screen", colourBars(), smallVideo()));
    ASSERT_NE(screen, nullptr) << service.log().toStdString();
    EXPECT_TRUE(wb.framesFlow(5)) << wb.log.join(' ').toStdString() << failures.join(' ').toStdString();
}
