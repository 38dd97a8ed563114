#include "room/AudioTracks.h"

#include "Log.h"
#include "devices/AudioDevices.h"
#include "rtc/Gst.h"

#include <gst/app/gstappsrc.h>
#include <gst/base/gstbasesink.h>

#include <algorithm>

namespace parlora::media {

LocalAudioTrack::LocalAudioTrack(GstElement* appsrc, QObject* parent)
    : QObject(parent), appsrc_(GST_ELEMENT(gst_object_ref(appsrc))) {}

LocalAudioTrack::~LocalAudioTrack() { detach(); }

void LocalAudioTrack::detach() {
    std::lock_guard lock(mutex_);
    if (appsrc_) {
        gst_object_unref(appsrc_);
        appsrc_ = nullptr;
    }
}

void LocalAudioTrack::pushFrame(const qint16* samples, int count) {
    std::lock_guard lock(mutex_);
    if (!appsrc_ || count <= 0)
        return;
    const gsize bytes = gsize(count) * sizeof(qint16);
    GstBuffer* buf = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(buf, &map, GST_MAP_WRITE);
    if (muted_)
        std::fill_n(map.data, bytes, 0);
    else
        std::copy_n(reinterpret_cast<const guint8*>(samples), bytes, map.data);
    gst_buffer_unmap(buf, &map);
    GST_BUFFER_DURATION(buf) = gst_util_uint64_scale(guint64(count), GST_SECOND, kSampleRate);
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buf);
}

RemoteAudioTrack::RemoteAudioTrack(GstElement* volume, GstElement* sink, std::shared_ptr<AudioTap> tap, QObject* parent)
    : QObject(parent), volume_(volume), sink_(sink), tap_(std::move(tap)) {}

void RemoteAudioTrack::setVolume(double volume) {
    g_object_set(volume_, "volume", std::clamp(volume, 0.0, 2.0), nullptr);
}

double RemoteAudioTrack::volume() const {
    double v = 1.0;
    g_object_get(volume_, "volume", &v, nullptr);
    return v;
}

namespace {

// The PulseAudio sink doing the playing: the sink itself, or the one an automatic sink chose.
GstElement* pulseSinkIn(GstElement* sink) {
    GstElementFactory* factory = gst_element_get_factory(sink);
    if (factory && g_strcmp0(GST_OBJECT_NAME(factory), "pulsesink") == 0)
        return GST_ELEMENT(gst_object_ref(sink));
    if (!GST_IS_BIN(sink))
        return nullptr;
    GstElement* found = nullptr;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(sink));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* f = gst_element_get_factory(e);
        if (f && g_strcmp0(GST_OBJECT_NAME(f), "pulsesink") == 0)
            found = GST_ELEMENT(gst_object_ref(e));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

} // namespace

bool RemoteAudioTrack::setOutputDevice(const QString& deviceId) {
    // PulseAudio moves a playing stream to another sink; other sinks keep their device.
    GstElement* pulse = pulseSinkIn(sink_);
    if (!pulse || !(deviceId.isEmpty() || deviceId.startsWith(QLatin1String("pulse:")))) {
        if (pulse)
            gst_object_unref(pulse);
        qCWarning(lcMedia) << "[media] output device cannot change on this sink:" << deviceId;
        return false;
    }
    const QByteArray name = deviceId.mid(6).toUtf8();
    g_object_set(pulse, "device", deviceId.isEmpty() ? nullptr : name.constData(), nullptr);
    // The move is synchronous; an unknown sink leaves the stream where it was.
    gchar* current = nullptr;
    g_object_get(pulse, "current-device", &current, nullptr);
    const bool moved = deviceId.isEmpty() || (current && name == current);
    g_free(current);
    gst_object_unref(pulse);
    if (!moved)
        qCWarning(lcMedia) << "[media] output device not applied:" << deviceId;
    return moved;
}

void RemoteAudioTrack::setTapHandler(std::function<void(const float*, int)> handler) {
    std::lock_guard lock(tap_->mutex);
    tap_->handler = std::move(handler);
}

namespace {

// Low-latency playback on the element that plays: a 20 ms device buffer in 10 ms periods, and
// a 10 ms processing deadline (GStreamer's 20 ms default is far more than decoding needs; it
// is added to the playout delay of every sound).
void configurePlayingSink(GstElement* sink) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "buffer-time"))
        g_object_set(sink, "buffer-time", gint64(20000), "latency-time", gint64(10000), nullptr);
    if (GST_IS_BASE_SINK(sink))
        gst_base_sink_set_processing_deadline(GST_BASE_SINK(sink), 10 * GST_MSECOND);
}

// An automatic sink picks its device sink when it starts: configure that one.
void onDeepElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    if (GST_IS_BASE_SINK(element))
        configurePlayingSink(element);
}

} // namespace

GstElement* RemoteAudioTrack::makeSink(const QString& deviceId) {
    GstElement* sink = makeAudioElement(AudioDirection::Output, deviceId);
    if (!sink)
        sink = makeElement("fakesink");
    if (GST_IS_BIN(sink))
        g_signal_connect(sink, "deep-element-added", G_CALLBACK(onDeepElementAdded), nullptr);
    else
        configurePlayingSink(sink);
    return sink;
}

} // namespace parlora::media
