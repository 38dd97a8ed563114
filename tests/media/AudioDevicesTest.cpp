// Capture, playback and device lists against a real (private) PulseAudio server with null sinks.
#include "AudioProbe.h"
#include "EventLoop.h"
#include "LocalService.h"
#include "MediaToken.h"
#include "PulseServer.h"
#include "devices/AudioDevices.h"
#include "devices/MicrophoneCapture.h"
#include "media/AccessToken.h"
#include "media/SfuServer.h"
#include "room/Room.h"
#include "rtc/Gst.h"

#include <QCoroTask>
#include <gtest/gtest.h>

using namespace parlora;
using media::AudioDevice;
using media::AudioDirection;
using media::MicrophoneCapture;

namespace {

std::string describe(const QList<AudioDevice>& list) {
    QStringList out;
    for (const AudioDevice& d : list)
        out << d.id + " (" + d.label + (d.isDefault ? ", default)" : ")");
    return out.join("; ").toStdString();
}

const AudioDevice* findDevice(const QList<AudioDevice>& list, const QString& id) {
    for (const AudioDevice& d : list)
        if (d.id == id)
            return &d;
    return nullptr;
}


// Something outside Parlora playing a tone into a sink (what a microphone would hear).
class Speaker {
public:
    Speaker(const QString& sink, double hz) {
        media::ensureGStreamer();
        const QString desc = QStringLiteral("audiotestsrc is-live=true freq=%1 volume=0.3 ! pulsesink device=%2").arg(hz).arg(sink);
        pipeline_ = gst_parse_launch(desc.toUtf8().constData(), nullptr);
        if (pipeline_)
            gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }
    ~Speaker() {
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
            gst_object_unref(pipeline_);
        }
    }

private:
    GstElement* pipeline_ = nullptr;
};

// Whether the last quarter second recorded is (mostly) the tone, within a few seconds.
bool clearTone(test::AudioRecorder& recorder, double hz) {
    return test::waitUntil([&] { return recorder.size() >= 12000 && recorder.analyse(hz, 12000).first > 0.8; }, 6000);
}

// Level of a 0.3-amplitude sine in dBFS.
const double kToneDb = 20.0 * std::log10(0.3 / std::sqrt(2.0));

} // namespace

TEST(AudioDevices, ListsAndWatchesTheSoundServersDevices) {
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();

    const QList<AudioDevice> outputs = media::listAudioDevices(AudioDirection::Output);
    const AudioDevice* speaker = findDevice(outputs, "pulse:nullsink");
    ASSERT_NE(speaker, nullptr) << describe(outputs);
    EXPECT_EQ(speaker->label, "Parlora Test Speaker");
    ASSERT_NE(findDevice(outputs, "pulse:nullsink2"), nullptr);
    EXPECT_EQ(std::count_if(outputs.begin(), outputs.end(), [](const AudioDevice& d) { return d.isDefault; }), 1);
    const QList<AudioDevice> inputs = media::listAudioDevices(AudioDirection::Input);
    const AudioDevice* monitor = findDevice(inputs, "pulse:nullsink.monitor");
    ASSERT_NE(monitor, nullptr) << describe(inputs);
    EXPECT_TRUE(monitor->label.contains("Parlora Test Speaker")) << monitor->label.toStdString();
    EXPECT_EQ(findDevice(inputs, "pulse:nullsink"), nullptr); // sinks are not inputs

    // Devices coming and going are noticed.
    media::AudioDeviceMonitor watcher;
    ASSERT_TRUE(watcher.isRunning());
    int changes = 0;
    QObject::connect(&watcher, &media::AudioDeviceMonitor::devicesChanged, [&] { ++changes; });
    QByteArray moduleId;
    ASSERT_EQ(pulse.pactl({"load-module", "module-null-sink", "sink_name=late"}, &moduleId), 0);
    EXPECT_TRUE(test::waitUntil([&] { return changes > 0 && findDevice(watcher.devices(AudioDirection::Output), "pulse:late"); }));
    EXPECT_NE(findDevice(watcher.devices(AudioDirection::Input), "pulse:late.monitor"), nullptr);
    changes = 0;
    ASSERT_EQ(pulse.pactl({"unload-module", QString::fromLatin1(moduleId.trimmed())}), 0);
    EXPECT_TRUE(test::waitUntil([&] { return changes > 0 && !findDevice(watcher.devices(AudioDirection::Output), "pulse:late"); }));
}

TEST(AudioDevices, PlaybackAndCaptureThroughTheSoundServer) {
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();
    test::LocalService service;
    ASSERT_TRUE(service.start()) << service.log().toStdString();

    media::RoomOptions quiet;
    quiet.outputDevice = media::kNoAudioDevice;
    media::RoomOptions speakers;
    speakers.outputDevice = "pulse:nullsink";
    media::Room a(quiet), b(speakers);
    QPointer<media::RemoteAudioTrack> atB;
    QObject::connect(&b, &media::Room::trackSubscribed, [&](media::RemoteAudioTrack* t) { atB = t; });
    ASSERT_EQ(QCoro::waitFor(a.connectTo(service.origin(), test::mediaToken("a", "dev"))), QString());
    ASSERT_EQ(QCoro::waitFor(b.connectTo(service.origin(), test::mediaToken("b", "dev"))), QString());
    media::TrackPublication* mic = QCoro::waitFor(a.publishAudio(media::TrackSource::Microphone, "microphone"));
    ASSERT_NE(mic, nullptr);
    auto tone = std::make_unique<test::TonePusher>(mic->localTrack, 440.0, 0.3);
    ASSERT_TRUE(test::waitUntil([&] { return atB != nullptr; }, 10000));

    // B plays A's tone on the chosen speaker; its monitor hears it.
    MicrophoneCapture first;
    test::AudioRecorder onFirst;
    onFirst.attach(first);
    ASSERT_EQ(QCoro::waitFor(first.start("pulse:nullsink.monitor")), QString());
    // (Judged on the last quarter second, polled: a busy machine may glitch a moment.)
    EXPECT_TRUE(clearTone(onFirst, 440.0)) << "440 Hz at the first speaker";
    EXPECT_NEAR(onFirst.analyse(440.0, 12000).second, kToneDb, 4.0);

    // Switching the output moves playback to the other speaker; an unknown one changes nothing.
    ASSERT_TRUE(b.switchOutputDevice("pulse:nullsink2"));
    EXPECT_EQ(b.outputDevice(), "pulse:nullsink2");
    MicrophoneCapture second;
    test::AudioRecorder onSecond;
    onSecond.attach(second);
    ASSERT_EQ(QCoro::waitFor(second.start("pulse:nullsink2.monitor")), QString());
    EXPECT_TRUE(clearTone(onSecond, 440.0)) << "440 Hz at the second speaker";
    test::spin(300);
    onFirst.clear();
    ASSERT_TRUE(test::waitUntil([&] { return onFirst.size() > 24000; }, 5000));
    EXPECT_LT(onFirst.analyse(440.0, 24000).second, -60.0) << "the first speaker fell silent";
    EXPECT_FALSE(b.switchOutputDevice("pulse:no-such-sink"));
    EXPECT_EQ(b.outputDevice(), "pulse:nullsink2");
    test::spin(200);
    onSecond.clear();
    EXPECT_TRUE(clearTone(onSecond, 440.0)) << "still playing where it was";

    // A's microphone now comes from a capture device (a 660 Hz tone played into the first
    // speaker): same publication, no renegotiation, and B hears the new tone.
    tone.reset();
    Speaker outside("nullsink", 660.0);
    MicrophoneCapture capture;
    QPointer<media::LocalAudioTrack> sendTo = mic->localTrack;
    capture.setFrameHandler([sendTo](const qint16* s, int n) {
        if (sendTo)
            sendTo->pushFrame(s, n);
    });
    ASSERT_EQ(QCoro::waitFor(capture.start("pulse:nullsink.monitor")), QString());
    EXPECT_EQ(capture.deviceId(), "pulse:nullsink.monitor");
    test::AudioRecorder atTap;
    atTap.attach(atB);
    EXPECT_TRUE(clearTone(atTap, 660.0)) << "660 Hz at B";
    EXPECT_NEAR(atTap.analyse(660.0, 12000).second, kToneDb, 4.0);
    EXPECT_GT(capture.levelDb(), kToneDb - 4.0);
}

TEST(AudioDevices, CaptureFailuresAreReported) {
    test::PulseServer pulse;
    ASSERT_TRUE(pulse.start()) << pulse.error().toStdString();

    MicrophoneCapture missing;
    const QString error = QCoro::waitFor(missing.start("pulse:no-such-source"));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(missing.isRunning());

    // The sound server goes away under a running capture.
    MicrophoneCapture running;
    QString failure;
    QObject::connect(&running, &MicrophoneCapture::failed, [&](const QString& r) { failure = r; });
    ASSERT_EQ(QCoro::waitFor(running.start("pulse:nullsink.monitor")), QString());
    const QString server = pulse.serverString();
    pulse.stop();
    EXPECT_TRUE(test::waitUntil([&] { return !failure.isEmpty(); }, 5000));
    EXPECT_FALSE(running.isRunning());

    // No sound server at all: nothing listed, capture refused with a reason.
    qputenv("PULSE_SERVER", server.toUtf8()); // the socket is gone
    for (const AudioDevice& d : media::listAudioDevices(AudioDirection::Output))
        EXPECT_FALSE(d.id.startsWith("pulse:")) << d.id.toStdString();
    MicrophoneCapture none;
    EXPECT_FALSE(QCoro::waitFor(none.start("pulse:nullsink.monitor")).isEmpty());
    qunsetenv("PULSE_SERVER");
}
