/*
 * Captures a microphone through a GStreamer pipeline (device source, audioconvert, audioresample,
 * a caps filter for S16LE 48 kHz mono, appsink). It cuts the audio into kFrameSamples frames on
 * the streaming thread, hands each frame to the frame handler and records its level. start()
 * awaits startFinished, which the first frame, a bus error, stop() or the timeout ends, and
 * finishStart keeps that to one emission. The object and the appsink callback each hold the Shared
 * state through a shared_ptr, so neither outlives what it touches.
 */
#include "devices/MicrophoneCapture.h"

#include "Log.h"
#include "devices/AudioDevices.h"
#include "room/AudioTracks.h"
#include "rtc/Gst.h"

#include <gst/app/gstappsink.h>

#include <QCoroSignal>
#include <QPointer>
#include <cmath>
#include <mutex>
#include <vector>

namespace parlora::media {

// Everything the streaming thread touches: the mutex guards handler and pending, while levelDb and
// sawFrame are atomics read without it.
struct MicrophoneCapture::Shared {
    std::mutex mutex;
    FrameHandler handler;
    // Samples carried over that do not yet fill a whole frame.
    std::vector<qint16> pending;
    std::atomic<float> levelDb{-100.0f};
    // Set when the first full frame goes out, so the start is reported at most once per Shared,
    // and so once per pipeline.
    std::atomic<bool> sawFrame{false};
    MicrophoneCapture* owner = nullptr; // posted to only while the pipeline runs
};

namespace {

using Shared = MicrophoneCapture::Shared;

// RMS scaled to full scale (32768) and given in dBFS. A constant 3277 gives an rms of about 0.1,
// which is -20 dB. An rms below 1e-5, or n of 0, reports -100.
float frameLevel(const qint16* s, int n) {
    double sum = 0;
    for (int i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    const double rms = n ? std::sqrt(sum / n) / 32768.0 : 0.0;
    return float(rms > 1e-5 ? 20.0 * std::log10(rms) : -100.0);
}

// Capture thread: cut what arrives into 480-sample frames.
GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    // The user data is the heap shared_ptr made in start(), so this Shared lives as long as the
    // appsink keeps its callbacks, even after the object has moved on to a new Shared.
    Shared* shared = static_cast<std::shared_ptr<Shared>*>(data)->get();
    GstSample* sample = gst_app_sink_pull_sample(sink);
    // No sample means the appsink has reached end of stream or is stopping; returning EOS ends the
    // flow.
    if (!sample)
        return GST_FLOW_EOS;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
        const auto* samples = reinterpret_cast<const qint16*>(map.data);
        std::lock_guard lock(shared->mutex);
        // Appends everything that arrived, then takes whole frames from the front: 300
        // carried-over samples plus 1024 new ones make 1324, so two frames (960 samples) go out
        // and 364 are kept.
        shared->pending.insert(shared->pending.end(), samples, samples + map.size / sizeof(qint16));
        gst_buffer_unmap(buf, &map);
        size_t used = 0;
        while (shared->pending.size() - used >= size_t(kFrameSamples)) {
            const qint16* frame = shared->pending.data() + used;
            shared->levelDb = frameLevel(frame, kFrameSamples);
            // The handler runs with the mutex held, so setFrameHandler on another thread waits
            // until the frame is done. The frame pointer is only valid during the call.
            if (shared->handler)
                shared->handler(frame, kFrameSamples);
            used += kFrameSamples;
        }
        // The used samples are erased once after the loop rather than once per frame.
        shared->pending.erase(shared->pending.begin(), shared->pending.begin() + qsizetype(used));
        // The first frame posts finishStart with an empty string (success) to the owner's thread.
        if (used > 0 && !shared->sawFrame.exchange(true)) {
            MicrophoneCapture* owner = shared->owner;
            QMetaObject::invokeMethod(owner, [owner] { owner->finishStart(QString()); }, Qt::QueuedConnection);
        }
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

QString errorText(GstMessage* message) {
    GError* err = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &err, &debug);
    // Only the GError text is kept; the debug string is freed unused.
    QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("capture error");
    g_clear_error(&err);
    g_free(debug);
    return text;
}

} // namespace

MicrophoneCapture::MicrophoneCapture(QObject* parent) : QObject(parent) {}

MicrophoneCapture::~MicrophoneCapture() { stop(); }

// Shared is created lazily so a handler set before start() survives; start() carries it into the
// new Shared.
void MicrophoneCapture::setFrameHandler(FrameHandler handler) {
    if (!shared_)
        shared_ = std::make_shared<Shared>();
    std::lock_guard lock(shared_->mutex);
    shared_->handler = std::move(handler);
}

// Gives -100 before any capture has existed.
float MicrophoneCapture::levelDb() const { return shared_ ? shared_->levelDb.load() : -100.0f; }

QCoro::Task<QString> MicrophoneCapture::start(QString deviceId, int timeoutMs) {
    // A restart tears down any running pipeline first, which also ends an earlier pending start
    // with "capture stopped".
    stop();
    if (!ensureGStreamer())
        co_return QStringLiteral("media engine unavailable");
    FrameHandler handler;
    // The handler is carried over and Shared is replaced, so a previous pipeline's callback data,
    // which still holds the old Shared, cannot touch this run's pending samples or sawFrame.
    if (shared_) {
        std::lock_guard lock(shared_->mutex);
        handler = shared_->handler;
    }
    shared_ = std::make_shared<Shared>();
    shared_->handler = std::move(handler);
    shared_->owner = this;

    GstElement* src = makeAudioElement(AudioDirection::Input, deviceId);
    GstElement* conv = makeElement("audioconvert");
    GstElement* res = makeElement("audioresample");
    GstElement* filter = makeElement("capsfilter");
    GstElement* sink = makeElement("appsink");
    // None of the elements is in a bin yet, so each one created so far must be unreffed here.
    if (!src || !conv || !res || !filter || !sink) {
        GstElement* made[] = {src, conv, res, filter, sink};
        for (GstElement* e : made)
            if (e)
                gst_object_unref(e);
        co_return QStringLiteral("media engine incomplete");
    }
    // Set only on sources that have these properties, in microseconds: a 100 ms buffer in 10 ms
    // periods, which matches one frame.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(src), "latency-time"))
        g_object_set(src, "buffer-time", gint64(100000), "latency-time", gint64(10000), nullptr);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(src), "client-name"))
        g_object_set(src, "client-name", "Parlora", nullptr);
    GstCaps* caps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved");
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // No clock sync, at most 50 queued buffers, and the oldest dropped when full, so a slow
    // handler loses audio instead of growing memory.
    g_object_set(sink, "sync", FALSE, "max-buffers", 50u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = onSample;
    // The appsink owns a heap copy of the shared_ptr and deletes it through the destroy notify
    // when its callbacks are replaced or it is freed.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, new std::shared_ptr<Shared>(shared_),
                               [](gpointer d) { delete static_cast<std::shared_ptr<Shared>*>(d); });

    pipeline_ = gst_pipeline_new("microphone");
    // The bin takes the elements' floating references, so stop() only has to unref pipeline_.
    gst_bin_add_many(GST_BIN(pipeline_), src, conv, res, filter, sink, nullptr);
    gst_element_link_many(src, conv, res, filter, sink, nullptr);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, &MicrophoneCapture::onBusMessage, this, nullptr);
    gst_object_unref(bus);
    deviceId_ = deviceId;
    // starting_ is set before the state change so the finishStart calls queued by the streaming
    // thread or an error are honoured.
    starting_ = true;
    // Failure is only logged here; the error posted on the bus ends the wait with its reason.
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        qCWarning(lcMedia) << "[media] microphone did not start:" << deviceId; // the bus says why

    // The QPointer detects the object being destroyed while start() is suspended.
    QPointer<MicrophoneCapture> self(this);
    // With a timeout qCoro yields an optional, which is empty when the time ran out.
    const auto result = co_await qCoro(this, &MicrophoneCapture::startFinished, std::chrono::milliseconds(timeoutMs));
    if (!self)
        co_return QStringLiteral("capture closed");
    starting_ = false;
    // A timeout becomes "no audio from the device". An empty result is a success unless the
    // pipeline disappeared in the meantime.
    QString error = result ? *result : QStringLiteral("no audio from the device");
    if (error.isEmpty() && !pipeline_)
        error = QStringLiteral("capture stopped");
    if (!error.isEmpty()) {
        qCWarning(lcMedia) << "[media] microphone capture failed:" << error;
        // Any failure stops the capture, so a caller never keeps a half-started one.
        stop();
    }
    co_return error;
}

void MicrophoneCapture::stop() {
    if (!pipeline_)
        return;
    // The NULL state stops the streaming thread before the sync handler is cleared and the
    // pipeline freed.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    // Ends a pending start; finishStart does nothing when no start is waiting.
    finishStart(QStringLiteral("capture stopped"));
}

// Ends start() once: a second emission would reach an awaiter that is already gone.
void MicrophoneCapture::finishStart(const QString& error) {
    if (!starting_)
        return;
    starting_ = false;
    Q_EMIT startFinished(error);
}

// Any thread: errors end the capture (on this object's thread).
GstBusSyncReply MicrophoneCapture::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    // Only errors are acted on; every message is dropped after inspection.
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        auto* self = static_cast<MicrophoneCapture*>(data);
        const QString reason = errorText(message);
        // Remembers which pipeline raised the error, so the queued lambda ignores it when that
        // pipeline has since been stopped or replaced.
        GstElement* pipeline = self->pipeline_;
        QMetaObject::invokeMethod(
            self,
            [self, reason, pipeline] {
                if (self->pipeline_ == pipeline)
                    self->onError(reason);
            },
            Qt::QueuedConnection);
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void MicrophoneCapture::onError(const QString& reason) {
    // During a start the error becomes start()'s result and start() does the stopping; failed is
    // only emitted for a capture that was already running.
    if (starting_) {
        finishStart(reason);
        return;
    }
    qCWarning(lcMedia) << "[media] microphone capture stopped:" << reason;
    // Stops before emitting, so receivers of failed already see isRunning() false.
    stop();
    Q_EMIT failed(reason);
}

} // namespace parlora::media
