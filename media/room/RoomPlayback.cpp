// Playback: decoding chains for what the subscriber connection receives, bound to the
// publications they carry; output devices; the receive delay.
#include "room/Room.h"

#include "Log.h"
#include "devices/AudioDevices.h"
#include "rtc/Gst.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesink.h>

#include <cmath>

namespace parlora::media {
namespace {


// How long until the output sink plays a buffer reaching the tap now: the sinks of a pipeline
// render at running time plus the pipeline's latency (jitter buffer, decoder, the sink's own).
qint64 playoutAheadNs(GstBaseSink* tap, const GstSegment* segment, GstClockTime pts) {
    // Returns 0 when there is no clock, no segment or no valid timestamp, so the caller stores 0
    // rather than a made-up figure. The clock reference is dropped on every path.
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(tap));
    if (!clock || !segment || !GST_CLOCK_TIME_IS_VALID(pts)) {
        if (clock)
            gst_object_unref(clock);
        return 0;
    }
    const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
    const GstClockTime latency = gst_base_sink_get_latency(tap);
    // The render time is base time plus running time plus latency, with an invalid latency counted
    // as 0. Example: a running time of 1.00 s and a latency of 60 ms render at base+1.06 s. If the
    // clock reads base+1.01 s, the result is 50 ms. A buffer that is already late gives a negative
    // value.
    const qint64 at = qint64(gst_element_get_base_time(GST_ELEMENT(tap)) + running + (GST_CLOCK_TIME_IS_VALID(latency) ? latency : 0));
    const qint64 now = qint64(gst_clock_get_time(clock));
    gst_object_unref(clock);
    return at - now;
}

// `data` is the heap-allocated shared_ptr handed to gst_app_sink_set_callbacks in onRemotePad. It
// lives until that call's destroy notify deletes it, so the tap outlives the chain's track object
// if need be.
GstFlowReturn onTapSample(GstAppSink* sink, gpointer data) {
    auto* tap = static_cast<std::shared_ptr<AudioTap>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    // No sample means the sink is flushing or at end of stream.
    if (!sample)
        return GST_FLOW_EOS;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
        // The capsfilter upstream forces F32LE mono 48 kHz, so the bytes are read as floats and n
        // counts samples.
        const auto* s = reinterpret_cast<const float*>(map.data);
        const int n = int(map.size / sizeof(float));
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += double(s[i]) * s[i];
        // An empty buffer gives an RMS of 0. Anything at or below 1e-5 is reported as -100 dB, the
        // same as 20·log10(1e-5). Example: an RMS of 0.1 gives -20 dB.
        const double rms = n ? std::sqrt(sum / n) : 0.0;
        (*tap)->levelDb = float(rms > 1e-5 ? 20.0 * std::log10(rms) : -100.0);
        (*tap)->aheadNs = playoutAheadNs(GST_BASE_SINK(sink), gst_sample_get_segment(sample), GST_BUFFER_PTS(buf));
        {
            // The handler is read and called with the tap's mutex held, on the streaming thread. A
            // slow handler delays this branch only; the tap sink drops buffers rather than
            // stalling playback.
            std::lock_guard lock((*tap)->mutex);
            if ((*tap)->handler)
                (*tap)->handler(s, n);
        }
        // Unmapping waits until the handler returns, because `s` points into the mapped memory.
        gst_buffer_unmap(buf, &map);
    }
    gst_sample_unref(sample);
    // A buffer that fails to map is skipped with OK, so the tap keeps running.
    return GST_FLOW_OK;
}

} // namespace

// Matches playback chains (one per subscriber m-line) with the publications they now carry.
void Room::bindChains() {
    for (auto it = chains_.begin(); it != chains_.end(); ++it) {
        // A mid missing from the latest offer yields an empty sid, which unbinds the chain.
        const QString want = midToTrack_.value(it.key());
        if (it->trackSid == want)
            continue;
        // The old binding is released first, so its publication gets an unsubscribed signal before
        // the chain moves on.
        if (!it->trackSid.isEmpty())
            unbindTrack(it->trackSid);
        Participant* owner = nullptr;
        TrackPublication* pub = want.isEmpty() ? nullptr : findRemotePublication(want, &owner);
        // trackSid stays empty here, so a later bindChains call retries this mid once the
        // publication exists.
        if (!pub)
            continue; // the update naming it has not arrived yet
        it->trackSid = want;
        // Video chains have `video` set and `track` null; audio chains have the reverse.
        if (it->video) {
            it->video->setSid(want);
            pub->remoteVideoTrack = it->video;
            Q_EMIT videoTrackSubscribed(it->video, pub, owner);
        } else {
            it->track->setSid(want);
            pub->remoteTrack = it->track;
            Q_EMIT trackSubscribed(it->track, pub, owner);
        }
    }
}

void Room::unbindTrack(const QString& trackSid) {
    // Every chain bound to the sid is cleared. The signals fire only while the publication can
    // still be found; otherwise the binding is dropped without a signal.
    for (Chain& c : chains_) {
        if (c.trackSid != trackSid)
            continue;
        c.trackSid.clear();
        Participant* owner = nullptr;
        TrackPublication* pub = findRemotePublication(trackSid, &owner);
        if (pub && c.video) {
            pub->remoteVideoTrack = nullptr;
            Q_EMIT videoTrackUnsubscribed(c.video, pub, owner);
        } else if (pub) {
            pub->remoteTrack = nullptr;
            Q_EMIT trackUnsubscribed(c.track, pub, owner);
        }
    }
}

// Streaming thread: a remote stream appeared on the subscriber connection; build its playback.
void Room::onRemotePad(GstPad* pad) {
    // This runs on a streaming thread. It only builds GStreamer elements; all Room state is
    // touched in the queued lambda below.
    GstElement* pipeline = sub_->pipeline();
    const RtpCodec codec = rtpCodecOf(pad);
    if (codec == RtpCodec::Vp8) {
        linkRemoteVideo(pad);
        return;
    }
    // Streams that are neither VP8 nor Opus are discarded.
    if (codec != RtpCodec::Opus) {
        discardPad(pipeline, pad);
        return;
    }
    GstElement* q = makeElement("queue");
    GstElement* depay = makeElement("rtpopusdepay");
    GstElement* dec = makeElement("opusdec");
    GstElement* conv = makeElement("audioconvert");
    GstElement* res = makeElement("audioresample");
    GstElement* filter = makeElement("capsfilter");
    GstElement* volume = makeElement("volume");
    GstElement* tee = makeElement("tee");
    GstElement* qOut = makeElement("queue");
    GstElement* sink = RemoteAudioTrack::makeSink(outputDevice());
    GstElement* qTap = makeElement("queue");
    GstElement* tapSink = makeElement("appsink");
    // The fixed caps here are what onTapSample relies on when it reads floats.
    GstCaps* raw = gst_caps_from_string("audio/x-raw,format=F32LE,rate=48000,channels=1");
    g_object_set(filter, "caps", raw, nullptr);
    gst_caps_unref(raw);
    // The tap must not sync or preroll, or it would hold back the pipeline. It keeps at most 20
    // buffers and drops the oldest.
    g_object_set(tapSink, "sync", FALSE, "async", FALSE, "max-buffers", 20u, "drop", TRUE, nullptr);
    auto tap = std::make_shared<AudioTap>();
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = onTapSample;
    gst_app_sink_set_callbacks(
        GST_APP_SINK(tapSink), &cbs, new std::shared_ptr<AudioTap>(tap),
        [](gpointer d) { delete static_cast<std::shared_ptr<AudioTap>*>(d); });
    gst_bin_add_many(GST_BIN(pipeline), q, depay, dec, conv, res, filter, volume, tee, qOut, sink, qTap, tapSink, nullptr);
    // The tee splits the decoded audio into the playback branch (qOut to sink) and the level tap
    // (qTap to tapSink). Each branch has its own queue, so neither blocks the other.
    gst_element_link_many(q, depay, dec, conv, res, filter, volume, tee, nullptr);
    gst_element_link_many(tee, qOut, sink, nullptr);
    gst_element_link_many(tee, qTap, tapSink, nullptr);
    // The pipeline is already running, so the new elements must be brought to its state before
    // data arrives.
    for (GstElement* e : {q, depay, dec, conv, res, filter, volume, tee, qOut, sink, qTap, tapSink})
        gst_element_sync_state_with_parent(e);
    GstPad* qs = gst_element_get_static_pad(q, "sink");
    // The pad is linked last, after the whole chain is ready to take buffers.
    gst_pad_link(pad, qs);
    gst_object_unref(qs);

    const QString mid = PeerConnection::midOfPad(pad);
    // Extra references keep volume and sink alive until the lambda runs on the Room's thread.
    gst_object_ref(volume);
    gst_object_ref(sink);
    QMetaObject::invokeMethod(
        this,
        [this, mid, volume, sink, tap] {
            auto* track = new RemoteAudioTrack(volume, sink, tap, this);
            gst_object_unref(volume); // the pipeline keeps them
            gst_object_unref(sink);
            // The chain starts unbound, and bindChains pairs it with a track using midToTrack_.
            chains_.insert(mid, Chain{track, nullptr, {}});
            bindChains();
        },
        Qt::QueuedConnection);
}

// Streaming thread: decode a remote VP8 stream into pictures. The depayloader waits for a key
// frame and asks the sender for one (a picture loss indication) when it starts or loses packets.
void Room::linkRemoteVideo(GstPad* pad) {
    GstElement* pipeline = sub_->pipeline();
    GstElement* q = makeElement("queue");
    GstElement* depay = makeElement("rtpvp8depay");
    GstElement* dec = makeElement("vp8dec");
    GstElement* conv = makeElement("videoconvert");
    auto state = std::make_shared<VideoSinkState>();
    GstElement* sink = makeVideoSink(state);
    g_object_set(depay, "wait-for-keyframe", TRUE, "request-keyframe", TRUE, nullptr);
    g_object_set(dec, "automatic-request-sync-points", TRUE, "discard-corrupted-frames", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), q, depay, dec, conv, sink, nullptr);
    gst_element_link_many(q, depay, dec, conv, sink, nullptr);
    for (GstElement* e : {q, depay, dec, conv, sink})
        gst_element_sync_state_with_parent(e);
    GstPad* qs = gst_element_get_static_pad(q, "sink");
    gst_pad_link(pad, qs);
    gst_object_unref(qs);
    const QString mid = PeerConnection::midOfPad(pad);
    // The chain is registered on the Room's thread. Its `track` stays null, which marks it as
    // video.
    QMetaObject::invokeMethod(
        this,
        [this, mid, state] {
            Chain chain;
            chain.video = new RemoteVideoTrack(state, this);
            chains_.insert(mid, chain);
            bindChains();
        },
        Qt::QueuedConnection);
}


QString Room::outputDevice() const {
    // The lock is needed because onRemotePad reads this on streaming threads when it builds sinks.
    QMutexLocker lock(&outputMutex_);
    return options_.outputDevice;
}

bool Room::switchOutputDevice(const QString& deviceId) {
    // An empty id means the default device and is never checked against the list.
    if (!deviceId.isEmpty()) {
        bool listed = false;
        for (const AudioDevice& d : listAudioDevices(AudioDirection::Output))
            listed = listed || d.id == deviceId;
        if (!listed) {
            qCWarning(lcMedia) << "[media] output device not available:" << deviceId;
            return false;
        }
    }
    // The previous device is kept so that a partial switch can be rolled back.
    const QString previous = outputDevice();
    QList<RemoteAudioTrack*> moved;
    for (const Chain& c : std::as_const(chains_)) {
        // On the first failure, tracks already moved go back to the previous device, and the
        // stored setting is left unchanged.
        if (!c.track->setOutputDevice(deviceId)) {
            for (RemoteAudioTrack* t : moved)
                t->setOutputDevice(previous);
            return false;
        }
        moved.append(c.track);
    }
    // The device is stored only after every chain moved, so chains built later use it.
    QMutexLocker lock(&outputMutex_);
    options_.outputDevice = deviceId;
    return true;
}


void Room::setMinimumPlayoutDelay(int ms) {
    const int before = playout_.currentMs();
    playout_.setFloorMs(ms);
    // The connection is touched only when the new floor changed the current delay.
    if (playout_.currentMs() != before)
        applyPlayoutDelay();
}

void Room::applyPlayoutDelay() {
    qCInfo(lcMedia) << "[media] receive delay" << playout_.currentMs() << "ms";
    // Before connecting there is no subscriber connection, so this only logs.
    if (sub_)
        sub_->setLatency(playout_.currentMs());
}

} // namespace parlora::media
