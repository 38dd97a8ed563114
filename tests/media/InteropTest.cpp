// The official LiveKit JavaScript SDK (livekit-client, in headless Chromium with its fake
// microphone and camera) and a native participant in one room of parlora-service's SFU: each
// hears and sees the other. The page and the SDK's browser bundle are served by the test; nothing leaves loopback.
#include "AudioProbe.h"
#include "EventLoop.h"
#include "LocalService.h"
#include "MediaToken.h"
#include "devices/AudioDevices.h"
#include "media/AccessToken.h"
#include "media/SfuServer.h"
#include "room/Room.h"

#include <QCoroTask>
#include <QDataStream>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <iostream>
#include <gtest/gtest.h>

using namespace parlora;

namespace {

// The directory comes from the PARLORA_INTEROP_DIR build definition; the page, its script and the
// installed livekit-client bundle are all read from under it.
const QString kInteropDir = QStringLiteral(PARLORA_INTEROP_DIR);


// A mono 16-bit 48 kHz WAV file holding a sine (the browser's fake microphone plays it in a loop).
bool writeToneWav(const QString& path, double hz, double amplitude, int seconds) {
    // Returns false if the file cannot be created; the caller asserts on the result.
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // At 48 kHz mono, the 3 seconds the test asks for give 144000 samples, or 288000 bytes of
    // 16-bit data.
    const quint32 samples = quint32(48000 * seconds);
    QDataStream out(&f);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    // The RIFF size counts everything after this field: 4 bytes of "WAVE", the 24-byte fmt chunk
    // and the 8-byte data header make 36, plus the data. For 3 seconds that is 36 + 288000 =
    // 288036.
    out << quint32(36 + samples * 2);
    out.writeRawData("WAVEfmt ", 8);
    // These are the PCM fmt chunk fields in order: chunk size 16, format 1 (PCM), 1 channel, 48000
    // Hz, byte rate 96000 (48000 × 2 bytes), block align 2 and 16 bits per sample.
    out << quint32(16) << quint16(1) << quint16(1) << quint32(48000) << quint32(96000) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(samples * 2);
    // With an amplitude of 0.3, the peaks are about ±9830. lround rounds to the nearest sample
    // value instead of truncating toward zero.
    for (quint32 i = 0; i < samples; ++i)
        out << qint16(std::lround(amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * double(i) / 48000.0)));
    // A short or failed write shows up only in the stream status, so the status is the result.
    return out.status() == QDataStream::Ok;
}

// Serves the page and the SDK bundle, and collects what the page reports.
class PageServer {
public:
    bool start() {
        // Builds one handler per file. Each handler reads the file again on every request, so
        // nothing is cached, and it answers 404 if the file is missing.
        const auto file = [](const QString& path, const QByteArray& type) {
            return [path, type] {
                QFile f(path);
                if (!f.open(QIODevice::ReadOnly))
                    return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
                return QHttpServerResponse(type, f.readAll());
            };
        };
        server_.route("/", file(kInteropDir + "/page.html", "text/html"));
        server_.route("/page.js", file(kInteropDir + "/page.js", "text/javascript"));
        server_.route("/livekit-client.umd.js",
                      file(kInteropDir + "/node_modules/livekit-client/dist/livekit-client.umd.js", "text/javascript"));
        // Each POST body is parsed as a JSON object and kept in arrival order. A body that is not
        // a JSON object is stored as an empty object, which matches no kind.
        server_.route("/report", QHttpServerRequest::Method::Post, [this](const QHttpServerRequest& req) {
            reports.append(QJsonDocument::fromJson(req.body()).object());
            return QHttpServerResponse(QHttpServerResponse::StatusCode::NoContent);
        });
        // Port 0 lets the system choose a free loopback port. listen returns 0 on failure, and
        // that becomes the false result.
        port_ = server_.listen(QHostAddress::LocalHost, 0);
        return port_ != 0;
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/").arg(port_); }

    // Picks the reports whose "kind" field matches, keeping their order. The test polls it
    // repeatedly while waiting, so later reports are seen as they arrive.
    QList<QJsonObject> of(const QString& kind) const {
        QList<QJsonObject> out;
        for (const QJsonObject& r : reports)
            if (r.value("kind").toString() == kind)
                out.append(r);
        return out;
    }
    // Puts one compact JSON report on each line. It is used only to explain failed assertions.
    std::string dump() const {
        QStringList lines;
        for (const QJsonObject& r : reports)
            lines << QString::fromUtf8(QJsonDocument(r).toJson(QJsonDocument::Compact));
        return lines.join('\n').toStdString();
    }

    // Public so that the test and the /report handler can both read the list directly.
    QList<QJsonObject> reports;

private:
    QHttpServer server_;
    quint16 port_ = 0;
};

// Headless Chromium on one page, with a fake microphone playing a file.
class Browser {
public:
    // Asks the browser to quit, then kills it if it has not exited after 5 s. This way no headless
    // process outlives the test.
    ~Browser() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) {
                process_.kill();
                process_.waitForFinished(3000);
            }
        }
    }
    // Returns an empty string on success and a reason otherwise; the caller asserts that the
    // string is empty.
    QString start(const QString& url, const QString& microphoneWav) {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("chromium"));
        if (program.isEmpty())
            return QStringLiteral("chromium is not installed (scripts/packages.txt lists it; run scripts/setup)");
        // Merged output goes to a log file in the temporary directory, and logTail reads it back
        // for failure messages.
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.setStandardOutputFile(dir_.filePath("chromium.log"));
        // The fake-device flags give getUserMedia a synthetic camera plus a microphone that loops
        // the WAV file, with permission prompts granted automatically. The autoplay flag lets
        // remote audio play without a click. Disabling the mDNS hiding keeps real loopback
        // addresses in the ICE candidates.
        process_.start(program, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                 "--user-data-dir=" + dir_.filePath("profile"), "--use-fake-device-for-media-stream",
                                 "--use-fake-ui-for-media-stream", "--use-file-for-fake-audio-capture=" + microphoneWav,
                                 "--autoplay-policy=no-user-gesture-required",
                                 "--disable-features=WebRtcHideLocalIpsWithMdns", "--enable-logging=stderr", url});
        if (!process_.waitForStarted(10000))
            return QStringLiteral("chromium did not start: ") + process_.errorString();
        return {};
    }
    bool running() const { return process_.state() == QProcess::Running; }
    // Only the last 4000 bytes are returned, so a long Chromium log stays readable inside an
    // assertion message.
    std::string logTail() const {
        QFile f(dir_.filePath("chromium.log"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return f.readAll().right(4000).toStdString();
    }

private:
    // The profile and the log live here. The destructor waits for the process to exit before this
    // directory is removed.
    QTemporaryDir dir_;
    QProcess process_;
};

} // namespace

TEST(LiveKitJsInterop, BrowserAndNativeParticipantsHearAndSeeEachOther) {
    // Fails early with setup advice if the bundle is missing, because the page would otherwise
    // fail in the browser without a clear cause.
    ASSERT_TRUE(QFile::exists(kInteropDir + "/node_modules/livekit-client/dist/livekit-client.umd.js"))
        << "livekit-client is not installed in " << kInteropDir.toStdString() << " (run scripts/setup)";
    test::LocalService service;
    ASSERT_TRUE(service.start()) << service.log().toStdString();
    PageServer page;
    ASSERT_TRUE(page.start());
    QTemporaryDir files;
    const QString wav = files.filePath("tone.wav");
    // The browser's microphone plays 660 Hz, which is distinct from the native 440 Hz, so each
    // side can tell whose sound it hears.
    ASSERT_TRUE(writeToneWav(wav, 660.0, 0.3, 3));

    // The native participant publishes a 440 Hz tone.
    media::RoomOptions options;
    // No playback device is opened. Audio from the browser is checked at the track tap instead.
    options.outputDevice = QString::fromLatin1(media::kNoAudioDevice);
    media::Room native(options);
    // A QPointer becomes null if the track is destroyed, so the later wait and attach never touch
    // a dangling track.
    QPointer<media::RemoteAudioTrack> fromBrowser;
    QString browserIdentity;
    QObject::connect(&native, &media::Room::trackSubscribed,
                     [&](media::RemoteAudioTrack* t, media::TrackPublication*, media::Participant* p) {
                         fromBrowser = t;
                         browserIdentity = p->identity;
                     });
    QStringList speakers; // identities the SFU named as active speakers (from audio-level extensions)
    QObject::connect(&native, &media::Room::activeSpeakersChanged, [&](const QList<media::Participant*>& list) {
        // Names are only appended, never cleared, so being named once at any point satisfies the
        // later check.
        for (media::Participant* p : list)
            speakers << p->identity;
    });
    QPointer<media::RemoteVideoTrack> browserCamera;
    QObject::connect(&native, &media::Room::videoTrackSubscribed,
                     [&](media::RemoteVideoTrack* t, media::TrackPublication*, media::Participant*) { browserCamera = t; });
    // An empty error string from connectTo means the connection succeeded.
    ASSERT_EQ(QCoro::waitFor(native.connectTo(service.origin(), test::mediaToken("native", "interop"))), QString());
    media::TrackPublication* mic = QCoro::waitFor(native.publishAudio(media::TrackSource::Microphone, "microphone"));
    ASSERT_NE(mic, nullptr);
    // The pusher runs on its own timer and keeps the track 100 ms ahead for as long as it is in
    // scope, which is the rest of the test.
    test::TonePusher tone(mic->localTrack, 440.0, 0.3);
    // ...and a camera showing colour bars.
    GstElement* bars = gst_element_factory_make("videotestsrc", nullptr);
    // A live source produces frames at real-time pace rather than as fast as the encoder accepts
    // them.
    g_object_set(bars, "is-live", TRUE, nullptr);
    media::VideoEncoding small;
    small.width = 320;
    small.height = 240;
    small.bitrateKbps = 400;
    ASSERT_NE(QCoro::waitFor(native.publishVideo(media::TrackSource::Camera, "camera", bars, small)), nullptr);

    // The browser joins with the SDK's defaults (it tries single-connection mode first).
    QUrl url(page.url());
    // The page gets the service origin, percent-encoded, and the browser participant's token
    // through its query string.
    url.setQuery("url=" + QUrl::toPercentEncoding(service.origin()) + "&token=" + test::mediaToken("browser", "interop"));
    Browser browser;
    const QString started = browser.start(url.toString(QUrl::FullyEncoded), wav);
    ASSERT_TRUE(started.isEmpty()) << started.toStdString();
    // Any error or disconnect report, or the browser exiting, ends the wait early instead of
    // waiting out the timeout.
    const auto failed = [&] { return !page.of("error").isEmpty() || !page.of("disconnected").isEmpty() || !browser.running(); };
    // The wait is long because Chromium's first start and the SDK's fallback from
    // single-connection mode both take time.
    ASSERT_TRUE(test::waitUntil([&] { return !page.of("published").isEmpty() || failed(); }, 45000))
        << page.dump() << "\n" << browser.logTail() << "\n" << service.log().toStdString();
    ASSERT_FALSE(failed()) << page.dump() << "\n" << browser.logTail() << "\n" << service.log().toStdString();
    // value(0) gives an empty object when no "loaded" report exists, so the recorded properties
    // are then empty instead of failing.
    const QJsonObject loaded = page.of("loaded").value(0);
    RecordProperty("sdk", loaded.value("sdk").toString().toStdString());
    RecordProperty("browser", loaded.value("agent").toString().toStdString());
    // The "connected" report's "remotes" array must list the native identity.
    EXPECT_TRUE(page.of("connected").value(0).value("remotes").toArray().contains(QJsonValue("native"))) << page.dump();
    // It fell back from single-connection mode as the validate answer told it to.
    EXPECT_GE(service.requestCount("GET /rtc/v1/validate"), 1);

    // The native side hears the browser's microphone (the 660 Hz file).
    ASSERT_TRUE(test::waitUntil([&] { return fromBrowser != nullptr; }, 15000)) << page.dump();
    EXPECT_EQ(browserIdentity, "browser");
    test::AudioRecorder atNative;
    atNative.attach(fromBrowser);
    // 12000 samples is 250 ms at 48 kHz. A share above 0.7 means most of the energy in that window
    // sits at 660 Hz.
    EXPECT_TRUE(test::waitUntil([&] { return atNative.size() >= 12000 && atNative.analyse(660.0, 12000).first > 0.7; }, 15000))
        << "660 Hz share at the native tap: " << atNative.analyse(660.0, 12000).first << " level "
        << atNative.analyse(660.0, 12000).second << " dBFS";

    // The SDK sends the audio level of its packets as LiveKit servers expect: the SFU, which
    // decodes nothing, names the browser (and the native side) as speaking.
    EXPECT_TRUE(test::waitUntil([&] { return speakers.contains("browser") && speakers.contains("native"); }, 10000))
        << speakers.join(" ").toStdString();

    // The browser hears the native tone: its analyser peaks at 440 Hz and its receiver reports a level.
    const auto heard = [&] {
        // Within 15 Hz of 440 Hz allows for the analyser's frequency resolution. Both the page's
        // rms and the receiver's stats level must exceed 0.05, so the tone must be both heard and
        // reported.
        for (const QJsonObject& r : page.of("level"))
            if (r.value("identity").toString() == "native" && std::abs(r.value("peakHz").toDouble() - 440.0) < 15.0 &&
                r.value("rms").toDouble() > 0.05 && r.value("statsLevel").toDouble() > 0.05)
                return true;
        return false;
    };
    EXPECT_TRUE(test::waitUntil(heard, 15000)) << page.dump() << "\n" << browser.logTail();
    // With no "level" reports the index is -1, and value() then returns an empty object whose
    // fields print as 0.
    const QJsonObject lastLevel = page.of("level").value(page.of("level").size() - 1);
    const auto [share, db] = atNative.analyse(660.0, 12000);
    std::cout << "[interop] livekit-client " << loaded.value("sdk").toString().toStdString() << ", native hears 660 Hz share "
              << share << " at " << db << " dBFS; browser hears peak " << lastLevel.value("peakHz").toDouble() << " Hz, rms "
              << lastLevel.value("rms").toDouble() << ", receiver audioLevel " << lastLevel.value("statsLevel").toDouble() << "\n";

    // Pictures both ways: the native side decodes the browser's camera, the browser the bars.
    EXPECT_TRUE(test::waitUntil([&] { return browserCamera && browserCamera->framesReceived() >= 10; }, 15000))
        << page.dump();
    // The wait above is only an EXPECT, so the camera pointer may still be null here.
    if (browserCamera) {
        const media::VideoFrame picture = browserCamera->lastFrame();
        // The native side's decoded picture must have the 320×240 size the browser's video report
        // is checked for below.
        EXPECT_EQ(picture.width, 320);
        EXPECT_EQ(picture.height, 240);
    }
    // The browser's decode count must reach 10, and at the 320×240 the native encoding asked for.
    const auto seen = [&] {
        for (const QJsonObject& r : page.of("video"))
            if (r.value("identity").toString() == "native" && r.value("framesDecoded").toInt() >= 10 &&
                r.value("width").toInt() == 320 && r.value("height").toInt() == 240)
                return true;
        return false;
    };
    EXPECT_TRUE(test::waitUntil(seen, 15000)) << page.dump();
    const QJsonObject lastVideo = page.of("video").value(page.of("video").size() - 1);
    std::cout << "[interop] native decoded " << (browserCamera ? browserCamera->framesReceived() : 0)
              << " pictures of the browser's camera; the browser decoded " << lastVideo.value("framesDecoded").toInt()
              << " of the native bars at " << lastVideo.value("width").toInt() << "x" << lastVideo.value("height").toInt() << "\n";

    // Muting on the native side reaches the SDK as a muted publication.
    native.setMicrophoneEnabled(false);
    // The mute is reported by the page as a "muted" report.
    EXPECT_TRUE(test::waitUntil([&] { return !page.of("muted").isEmpty(); }, 10000)) << page.dump();

    // Leaving is seen by the SDK.
    native.disconnectFromRoom();
    // Success here needs a "participant-left" report from the page.
    EXPECT_TRUE(test::waitUntil([&] { return !page.of("participant-left").isEmpty(); }, 10000)) << page.dump();
}
