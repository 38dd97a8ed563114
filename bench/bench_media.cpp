// Media measurements against a parlora-service started for the run (loopback):
//   bench_media latency [clicks] [jitter-buffer-ms] [opus-frame-ms]
//                                     mouth-to-ear latency between two native clients: a click
//                                     pushed into A's microphone track, timed where B's playback
//                                     tap sees it and where B's output device plays it
//   bench_media room N [seconds]      CPU of an N-party audio room on the SFU and per client
//                                     (each client its own process), SFU memory per participant
//   bench_media client URL TOKEN HZ   one participant of `room` (started by it)
// Figures go to stdout, one "name value" pair per line.
#include "MediaToken.h"
#include "PulseServer.h"
#include "media/AccessToken.h"
#include "media/SfuServer.h"
#include "devices/AudioDevices.h"
#include "room/Room.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace parlora;
using Clock = std::chrono::steady_clock;

namespace {

// A single stdout stream is shared by the figures, errors and client protocol replies. Callers
// flush it whenever a parent process must see a reply right away.
QTextStream& out() {
    static QTextStream s(stdout);
    return s;
}

// The event loop without busy waiting (the CPU figures would count it).
void spin(int ms) {
    // Blocks in a nested event loop for ms milliseconds, so timers and network events run while
    // the process sleeps instead of spinning.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns true as soon as done holds, or false once ms pass. The 10 ms timer wakes
// WaitForMoreEvents regularly, so done and the deadline are checked again even when no other event
// arrives.
bool waitUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer deadline(ms);
    QTimer tick;
    tick.start(10);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}


// CPU time (ms) and resident memory (kB) of a process, from /proc.
struct ProcSample {
    double cpuMs = 0;
    qint64 rssKb = 0;
};

ProcSample sampleProcess(qint64 pid) {
    ProcSample s;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        // Fields after the command name (which may hold spaces) start at field 3.
        const QList<QByteArray> f = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // After the command name, f[0] is field 3, so f[11] and f[12] are fields 14 and 15, user
        // and system time in clock ticks. For example, 250 ticks at 100 ticks per second give
        // 2,500 ms.
        if (f.size() > 12)
            s.cpuMs = (f[11].toDouble() + f[12].toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // A line such as "VmRSS:     51234 kB" becomes "51234 kB" after the label is cut off and
    // trimmed, and its first word gives 51234.
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                s.rssKb = line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return s;
}

// Adds user and system CPU time of this process in milliseconds. For example, 1 s 500,000 µs user
// plus 0 s 200,000 µs system gives 1,700 ms.
double selfCpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

// Runs parlora-service on a temporary data directory and a free port, and learns its origin from
// stdout. start() must succeed before origin() or pid() hold anything useful.
class Service {
public:
    bool start() {
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        // stderr is discarded and stdout kept separate, so only the service's stdout is searched
        // for the listening line.
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(QStringLiteral(PARLORA_SERVICE_BINARY),
                       {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--data"), dir_.path(),
                        QStringLiteral("--password-cost"), QStringLiteral("minimum")});
        if (!process_.waitForStarted(10000))
            return false;
        static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
        QByteArray text;
        return waitUntil(
            [&] {
                text += process_.readAllStandardOutput();
                const auto m = listening.match(QString::fromUtf8(text));
                if (m.hasMatch())
                    origin_ = m.captured(1);
                return !origin_.isEmpty() || process_.state() == QProcess::NotRunning;
            },
            15000) && !origin_.isEmpty();
    }
    // Terminates the service and kills it if it has not exited within 10 seconds.
    ~Service() {
        process_.terminate();
        if (!process_.waitForFinished(10000))
            process_.kill();
    }
    QString origin() const { return origin_; }
    qint64 pid() const { return process_.processId(); }

private:
    // dir_ is declared before process_, so the data directory is removed only after the process
    // object is destroyed.
    QTemporaryDir dir_;
    QProcess process_;
    QString origin_;
};

// Returns the nearest-rank percentile of a sorted copy at index p·(n−1) rounded. For example, 10
// values with p = 0.9 give 8.1 + 0.5, truncated to index 8. p = 0 gives the minimum, p = 1 the
// maximum, and an empty input gives 0.
double percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// --- latency ----------------------------------------------------------------------------------

int runLatency(int clicks, int jitterMs, int frameMs) {
    Service service;
    if (!service.start()) {
        out() << "error parlora-service did not start\n";
        return 1;
    }
    // B plays into a real sound server (a private PulseAudio with a null sink), so the output
    // device's buffer counts; without one, only the pipeline's own delay is measured.
    parlora::test::PulseServer pulse;
    // When no private sound server starts, withDevice is false and B keeps the no-device output
    // like A, so only the pipeline's delay is measured.
    const bool withDevice = pulse.start();
    media::RoomOptions options;
    options.outputDevice = QString::fromLatin1(media::kNoAudioDevice);
    // A negative jitter value (the default of -1 from main) or a frame length of 0 keeps the
    // room's own default.
    if (jitterMs >= 0)
        options.jitterLatencyMs = jitterMs;
    if (frameMs > 0)
        options.opusFrameMs = frameMs;
    media::RoomOptions bOptions = options;
    if (withDevice)
        bOptions.outputDevice = QStringLiteral("pulse:nullsink");
    else
        out() << "note no PulseAudio here, the output device buffer is left out: " << pulse.error().left(200) << "\n";
    media::Room a(options), b(bOptions);
    QPointer<media::RemoteAudioTrack> atB;
    // B keeps the remote track it subscribes to. The QPointer becomes null if that track is
    // destroyed.
    QObject::connect(&b, &media::Room::trackSubscribed, [&](media::RemoteAudioTrack* t) { atB = t; });
    // Both join room "lat" as identities a and b. connectTo yields an error text, and that text is
    // empty on success.
    if (!QCoro::waitFor(a.connectTo(service.origin(), parlora::test::mediaToken(QStringLiteral("a"), QStringLiteral("lat")))).isEmpty() ||
        !QCoro::waitFor(b.connectTo(service.origin(), parlora::test::mediaToken(QStringLiteral("b"), QStringLiteral("lat")))).isEmpty()) {
        out() << "error rooms did not connect\n";
        return 1;
    }
    media::TrackPublication* mic = QCoro::waitFor(a.publishAudio(media::TrackSource::Microphone, QStringLiteral("mic")));
    if (!mic) {
        out() << "error publishing failed\n";
        return 1;
    }

    // Arrival of sound (the first block over the threshold after a quiet spell) at B's tap, and
    // when B's output plays that block (the tap's time plus how far ahead of the output it runs).
    std::mutex mutex;
    // Records the time of a block whose peak, after scaling, reaches 0.1 and which follows at
    // least 200 ms without a loud block. A click spread over several blocks therefore yields one
    // onset.
    struct Onsets {
        std::vector<Clock::time_point> times;
        Clock::time_point lastLoud{};
        void add(const float* s, int n, float scale) {
            const auto now = Clock::now();
            float peak = 0;
            for (int i = 0; i < n; ++i)
                peak = std::max(peak, std::fabs(s[i]) * scale);
            if (peak < 0.1f)
                return;
            // Clicks 510 ms apart leave well over 200 ms of quiet, so each gives its own onset.
            // Two loud blocks 150 ms apart would merge into one.
            if (now - lastLoud > std::chrono::milliseconds(200))
                times.push_back(now);
            lastLoud = now;
        }
    };
    Onsets atTap, atPlayout;
    // Click times are written by the pusher thread and read in the tap handler and the matching,
    // so every access holds mutex.
    std::vector<Clock::time_point> pushes;

    // A's microphone: 10 ms frames at their real pace, some of them a click (see below).
    std::atomic<bool> running{true};
    media::LocalAudioTrack* track = mic->localTrack;
    size_t warmUp = 0; // clicks before B plays A and in its first three seconds (start-up)
    // Frames are scheduled against a running target time with sleep_until, so a late wake-up does
    // not shift every later frame.
    std::thread pusher([&] {
        qint16 silence[media::kFrameSamples] = {};
        qint16 click[media::kFrameSamples];
        for (int i = 0; i < media::kFrameSamples; ++i)
            click[i] = qint16(0.5 * 32767.0 * std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
        auto next = Clock::now();
        for (int frame = 0; running; ++frame) {
            std::this_thread::sleep_until(next);
            // One click every 510 ms, so clicks fall on either half of a 20 ms codec frame.
            const bool isClick = frame % 51 == 25;
            if (isClick) {
                std::lock_guard lock(mutex);
                pushes.push_back(Clock::now());
            }
            track->pushFrame(isClick ? click : silence);
            next += std::chrono::milliseconds(10);
        }
    });
    // The pusher is stopped and joined before returning, because it holds references to this
    // function's locals.
    if (!waitUntil([&] { return atB != nullptr; }, 10000)) {
        running = false;
        pusher.join();
        out() << "error B never received A\n";
        return 1;
    }
    media::RemoteAudioTrack* trackAtB = atB;
    {
        std::lock_guard lock(mutex);
        // Every click pushed before B received A, plus six more (about three seconds at 510 ms
        // each), is counted as warm-up and skipped when matching.
        warmUp = pushes.size() + 6;
    }
    // Each new tap onset also records a playout time, which is the tap time moved forward by
    // playoutAheadMs. For example, 40.5 ms ahead gives 40,500 µs. Both vectors grow together, so
    // equal indices refer to the same onset.
    atB->setTapHandler([&, trackAtB](const float* s, int n) {
        std::lock_guard lock(mutex);
        const size_t before = atTap.times.size();
        atTap.add(s, n, 1.0f);
        if (atTap.times.size() > before)
            atPlayout.times.push_back(atTap.times.back() +
                                      std::chrono::microseconds(qint64(trackAtB->playoutAheadMs() * 1000.0)));
    });
    // Waits until enough clicks exist past the warm-up, with a timeout of 510 ms per click plus 12
    // spare clicks and 5 seconds.
    waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return pushes.size() >= size_t(clicks) + warmUp + 1;
        },
        (clicks + 12) * 510 + 5000);
    running = false;
    pusher.join();
    // The tap handler is cleared before the locals it captures are read and then destroyed.
    atB->setTapHandler({});

    // Each click matched with the first onset after it (within 400 ms).
    const auto match = [&](const std::vector<Clock::time_point>& onsets, int* lost) {
        std::vector<double> ms;
        for (size_t i = warmUp; i < pushes.size() && int(ms.size()) + *lost < clicks; ++i) {
            auto hit = std::find_if(onsets.begin(), onsets.end(), [&](Clock::time_point t) { return t >= pushes[i]; });
            if (hit == onsets.end() || *hit - pushes[i] > std::chrono::milliseconds(400)) {
                ++*lost;
                continue;
            }
            ms.push_back(std::chrono::duration<double, std::milli>(*hit - pushes[i]).count());
        }
        return ms;
    };
    const auto report = [&](const char* name, const std::vector<double>& ms, int lost) {
        out() << name << "-clicks " << ms.size() << " (missed " << lost << ")\n";
        out() << name << "-ms-median " << QString::number(percentile(ms, 0.5), 'f', 1) << "\n";
        out() << name << "-ms-p90 " << QString::number(percentile(ms, 0.9), 'f', 1) << "\n";
        out() << name << "-ms-min " << QString::number(percentile(ms, 0.0), 'f', 1) << "\n";
        out() << name << "-ms-max " << QString::number(percentile(ms, 1.0), 'f', 1) << "\n";
    };
    // The lock stays held to the end of the function, so no callback still in flight can change
    // the vectors while they are read.
    std::lock_guard lock(mutex);
    out() << "jitter-buffer-ms " << options.jitterLatencyMs << "\n";
    out() << "opus-frame-ms " << options.opusFrameMs << "\n";
    out() << "output " << bOptions.outputDevice << "\n";
    // Both figures come from the same onsets (the ear time is the tap time moved by how far
    // the tap runs ahead of the output), so they are matched by the tap time.
    int lost = 0;
    const std::vector<double> tap = match(atTap.times, &lost);
    std::vector<double> ear;
    // Walks the same clicks as the tap matching and finds the same onset for each. Because the
    // onset vectors were filled in step, the matching index in atPlayout gives the ear time.
    for (size_t i = warmUp, used = 0; i < pushes.size() && used < tap.size() + size_t(lost); ++i, ++used) {
        const auto hit = std::find_if(atTap.times.begin(), atTap.times.end(), [&](Clock::time_point t) { return t >= pushes[i]; });
        if (hit != atTap.times.end() && *hit - pushes[i] <= std::chrono::milliseconds(400))
            ear.push_back(std::chrono::duration<double, std::milli>(atPlayout.times[size_t(hit - atTap.times.begin())] - pushes[i]).count());
    }
    report("mouth-to-tap", tap, lost);
    report("mouth-to-ear", ear, lost);
    out().flush();
    a.disconnectFromRoom();
    b.disconnectFromRoom();
    // The exit code is 1 when no click was heard at the tap.
    return tap.empty() ? 1 : 0;
}

// --- one participant of a room (its own process) ------------------------------------------------

int runClient(const QString& url, const QString& tok, double hz) {
    media::RoomOptions options;
    // The client plays nothing. It only publishes a tone and subscribes to the other participants.
    options.outputDevice = QString::fromLatin1(media::kNoAudioDevice);
    media::Room room(options);
    int subscribed = 0;
    // Counts remote tracks subscribed. The room run expects n − 1 per client.
    QObject::connect(&room, &media::Room::trackSubscribed, [&] { ++subscribed; });
    const QString error = QCoro::waitFor(room.connectTo(url, tok));
    if (!error.isEmpty()) {
        out() << "error " << error << "\n";
        out().flush();
        return 1;
    }
    media::TrackPublication* mic = QCoro::waitFor(room.publishAudio(media::TrackSource::Microphone, QStringLiteral("mic")));
    if (!mic) {
        out() << "error publishing failed\n";
        out().flush();
        return 1;
    }
    // A tone at the pace of the wall clock (kept 60 ms ahead).
    QElapsedTimer clock;
    clock.start();
    qint64 sent = 0;
    QTimer pump;
    QPointer<media::LocalAudioTrack> track = mic->localTrack;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        qint16 frame[media::kFrameSamples];
        // Keeps the pushed samples 60 ms ahead of the wall clock: elapsed milliseconds × 48
        // samples plus 2,880. For example, after 100 ms it pushes until sent reaches 7,680.
        // Computing the phase from sent keeps the tone continuous across frames.
        while (track && sent < clock.elapsed() * 48 + 2880) {
            for (int i = 0; i < media::kFrameSamples; ++i)
                frame[i] = qint16(0.2 * 32767.0 * std::sin(2.0 * M_PI * hz * double(sent + i) / 48000.0));
            track->pushFrame(frame);
            sent += media::kFrameSamples;
        }
    });
    // A 5 ms timer tops up the samples often enough to stay ahead of the wall clock.
    pump.start(5);
    // The parent waits for this "joined" line before sending commands.
    out() << "joined\n";
    out().flush();

    // Commands on stdin: "count" asks for the subscription count, "start" and "stop" bound the
    // measured window, "quit" leaves.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    double cpuAtStart = 0;
    QElapsedTimer window;
    bool quit = false;
    QByteArray pending;
    // stdin is read in chunks and split on newlines, because one read can hold part of a command
    // or several commands. End of input or a read error quits.
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            quit = true;
            return;
        }
        pending.append(buf, n);
        while (pending.contains('\n')) {
            const QByteArray cmd = pending.left(pending.indexOf('\n')).trimmed();
            pending.remove(0, pending.indexOf('\n') + 1);
            if (cmd == "count") {
                out() << "subscribed " << subscribed << "\n";
            } else if (cmd == "start") {
                cpuAtStart = selfCpuMs();
                window.start();
            } else if (cmd == "stop") {
                const double cpu = selfCpuMs() - cpuAtStart;
                // CPU percent over the window. For example, 150 ms of CPU in a 10,000 ms window
                // gives 1.50.
                out() << "cpu-percent " << QString::number(100.0 * cpu / double(window.elapsed()), 'f', 2) << "\n";
                out() << "rss-kb " << sampleProcess(getpid()).rssKb << "\n";
            } else if (cmd == "quit") {
                quit = true;
            }
            out().flush();
        }
    });
    // Runs without a time limit until "quit", end of input, or the room disconnects.
    waitUntil([&] { return quit || !room.isConnected(); }, std::numeric_limits<int>::max());
    room.disconnectFromRoom();
    return 0;
}

// --- an N-party room ---------------------------------------------------------------------------

struct Child {
    std::unique_ptr<QProcess> process;
    QByteArray output;
    // Reads any new stdout first, then returns the value on the last line starting with key and a
    // space. Repeated "subscribed" replies therefore yield the latest count, and an absent key
    // yields an empty string.
    QString value(const QByteArray& key) {
        output += process->readAllStandardOutput();
        QString last;
        for (const QByteArray& line : output.split('\n'))
            if (line.startsWith(QByteArray(key + ' ')))
                last = QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
        return last;
    }
};

// Starts n copies of this binary in client mode. Each gets identity p<index> and a tone of 300 +
// 70·index Hz, so index 2 plays 440 Hz. It returns true once every client has printed "joined"
// within 30 seconds.
bool startClients(std::vector<Child>& clients, int n, const QString& origin, const QString& room, int firstIndex) {
    for (int i = 0; i < n; ++i) {
        Child c;
        c.process = std::make_unique<QProcess>();
        // If BENCH_MEDIA_CLIENT_LOGS names a directory, each client's stderr goes to
        // client-<index>.log there; otherwise stderr is discarded.
        if (qEnvironmentVariableIsSet("BENCH_MEDIA_CLIENT_LOGS"))
            c.process->setStandardErrorFile(QStringLiteral("%1/client-%2.log").arg(qEnvironmentVariable("BENCH_MEDIA_CLIENT_LOGS")).arg(firstIndex + i));
        else
            c.process->setStandardErrorFile(QProcess::nullDevice());
        c.process->start(QCoreApplication::applicationFilePath(),
                         {QStringLiteral("client"), origin, parlora::test::mediaToken(QStringLiteral("p%1").arg(firstIndex + i), room),
                          QString::number(300 + 70 * (firstIndex + i))});
        clients.push_back(std::move(c));
    }
    return waitUntil(
        [&] {
            for (Child& c : clients)
                if (!c.output.contains("joined\n")) {
                    c.output += c.process->readAllStandardOutput();
                    if (!c.output.contains("joined\n"))
                        return false;
                }
            return true;
        },
        30000);
}

void send(std::vector<Child>& clients, const QByteArray& command) {
    for (Child& c : clients)
        c.process->write(command + '\n');
}

// Asks every client to quit, waits up to 10 seconds each, kills any that remain, and empties the
// vector.
void stopClients(std::vector<Child>& clients) {
    send(clients, "quit");
    for (Child& c : clients)
        if (!c.process->waitForFinished(10000))
            c.process->kill();
    clients.clear();
}

int runRoom(int n, int seconds) {
    Service service;
    if (!service.start()) {
        out() << "error parlora-service did not start\n";
        return 1;
    }
    // One participant joins and leaves first so the SFU has loaded its media plugins; memory
    // is counted from there.
    {
        std::vector<Child> warm;
        // Index 100 and room "warm-up" keep this client apart from the measured participants,
        // which start at index 0.
        if (!startClients(warm, 1, service.origin(), QStringLiteral("warm-up"), 100)) {
            out() << "error warm-up client did not join\n";
            return 1;
        }
        spin(1500);
        stopClients(warm);
        spin(1500);
    }
    // The memory baseline is taken after the warm-up client has left, so plugin loading is not
    // counted per participant.
    const ProcSample base = sampleProcess(service.pid());

    std::vector<Child> clients;
    if (!startClients(clients, n, service.origin(), QStringLiteral("bench"), 0)) {
        out() << "error clients did not join\n";
        stopClients(clients);
        return 1;
    }
    // Everyone hears everyone else.
    const bool meshed = waitUntil(
        [&] {
            send(clients, "count");
            spin(200);
            for (Child& c : clients)
                if (c.value("subscribed").toInt() < n - 1)
                    return false;
            return true;
        },
        30000);
    if (!meshed) {
        out() << "error not every client receives every other; subscriptions:";
        for (Child& c : clients)
            out() << ' ' << c.value("subscribed");
        out() << "\n";
        stopClients(clients);
        return 1;
    }
    spin(2000); // settle

    // The clients open their CPU window on "start", and the service's CPU is sampled right after,
    // so both windows cover about the same span.
    send(clients, "start");
    const ProcSample before = sampleProcess(service.pid());
    QElapsedTimer window;
    window.start();
    spin(seconds * 1000);
    const ProcSample after = sampleProcess(service.pid());
    const double elapsed = double(window.elapsed());
    send(clients, "stop");
    std::vector<double> clientCpu;
    std::vector<double> clientRss;
    // rss-kb is the last line of each "stop" reply, so once it is present, cpu-percent from the
    // same reply has arrived too.
    waitUntil(
        [&] {
            for (Child& c : clients)
                if (c.value("rss-kb").isEmpty())
                    return false;
            return true;
        },
        10000);
    for (Child& c : clients) {
        clientCpu.push_back(c.value("cpu-percent").toDouble());
        clientRss.push_back(c.value("rss-kb").toDouble() / 1024.0);
    }
    stopClients(clients);

    // The SFU's CPU over the parent's window as a percent of one core. For example, 600 ms of CPU
    // over 10,000 ms gives 6.00.
    const double sfuCpu = 100.0 * (after.cpuMs - before.cpuMs) / elapsed;
    double mean = 0;
    for (double v : clientCpu)
        mean += v / double(clientCpu.size());
    out() << "participants " << n << "\n";
    out() << "window-s " << QString::number(elapsed / 1000.0, 'f', 1) << "\n";
    out() << "sfu-cpu-percent-of-one-core " << QString::number(sfuCpu, 'f', 2) << "\n";
    out() << "sfu-rss-mb-before-join " << QString::number(base.rssKb / 1024.0, 'f', 1) << "\n";
    out() << "sfu-rss-mb-in-room " << QString::number(after.rssKb / 1024.0, 'f', 1) << "\n";
    // The growth from the post-warm-up baseline is divided evenly over the n participants.
    out() << "sfu-rss-mb-per-participant " << QString::number((after.rssKb - base.rssKb) / 1024.0 / n, 'f', 2) << "\n";
    out() << "client-cpu-percent-mean " << QString::number(mean, 'f', 2) << "\n";
    out() << "client-cpu-percent-max " << QString::number(percentile(clientCpu, 1.0), 'f', 2) << "\n";
    out() << "client-rss-mb-mean " << QString::number(percentile(clientRss, 0.5), 'f', 1) << "\n";
    out().flush();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Defaults: latency runs 30 clicks with jitter −1 and frame 0, which keep the room defaults. A
    // room run uses 2 participants for 10 seconds.
    const QString mode = args.value(0);
    if (mode == QLatin1String("latency"))
        return runLatency(args.value(1, QStringLiteral("30")).toInt(), args.value(2, QStringLiteral("-1")).toInt(),
                          args.value(3, QStringLiteral("0")).toInt());
    if (mode == QLatin1String("room"))
        return runRoom(args.value(1, QStringLiteral("2")).toInt(), args.value(2, QStringLiteral("10")).toInt());
    if (mode == QLatin1String("client") && args.size() >= 4)
        return runClient(args[1], args[2], args[3].toDouble());
    // An unknown mode, or client mode with too few arguments, prints usage and exits with 2.
    QTextStream(stderr) << "usage: bench_media latency [clicks] [jitter-buffer-ms] [opus-frame-ms] | room N [seconds] | client URL TOKEN HZ\n";
    return 2;
}
