/*
 * Holds both ends of video for a room. A local track keeps references to its capture source and to
 * a valve that drops pictures while the track is muted or detached. A remote track reads decoded
 * pictures that an appsink's streaming thread copies into a shared VideoSinkState. The appsink
 * callback stores the newest RGBA picture under the state's mutex, counts it, hands it to an
 * optional handler and queues at most one notify at a time. The remote track's notify posts
 * frameReceived to its own thread and clears the queued flag there, so many pictures between
 * event-loop turns give one signal.
 */
#include "room/VideoTracks.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video-info.h>

#include <QMetaObject>

#include <cstring>

namespace parlora::media {

// Takes its own reference to each element, so both stay alive until this track is destroyed, even
// after they leave the pipeline.
LocalVideoTrack::LocalVideoTrack(GstElement* source, GstElement* valve, QObject* parent)
    : QObject(parent), source_(GST_ELEMENT(gst_object_ref(source))), valve_(GST_ELEMENT(gst_object_ref(valve))) {}

LocalVideoTrack::~LocalVideoTrack() {
    gst_object_unref(valve_);
    gst_object_unref(source_);
}

void LocalVideoTrack::setMuted(bool muted) {
    muted_ = muted;
    // Only the valve changes and the source keeps capturing, so unmuting resumes without
    // restarting the device.
    g_object_set(valve_, "drop", gboolean(muted), nullptr);
}

void LocalVideoTrack::detach() {
    g_object_set(valve_, "drop", TRUE, nullptr);
    // A camera or screen capture must not keep running for a track nobody sends.
    gst_element_set_locked_state(source_, TRUE);
    // The state is locked just before this, so later state changes of the pipeline leave the
    // source stopped.
    gst_element_set_state(source_, GST_STATE_NULL);
}

namespace {

// Runs on the appsink's streaming thread for each new sample. Returning EOS when no sample can be
// pulled ends the stream. A buffer that cannot be mapped, described or bounds-checked is skipped
// and still returns OK.
GstFlowReturn onVideoSample(GstAppSink* sink, gpointer data) {
    auto& state = *static_cast<std::shared_ptr<VideoSinkState>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    GstVideoInfo info;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buf && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) && gst_buffer_map(buf, &map, GST_MAP_READ)) {
        VideoFrame frame;
        frame.width = GST_VIDEO_INFO_WIDTH(&info);
        frame.height = GST_VIDEO_INFO_HEIGHT(&info);
        // Four bytes per RGBA pixel, so 640 wide gives 2560 bytes per row. The buffer's stride may
        // be larger than this because of padding.
        const int row = frame.width * 4;
        const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
        // The last row starts at stride*(height-1) and needs only row bytes. For 640x480 with
        // stride 2560, the buffer must hold 2560*479+2560 = 1228800 bytes.
        if (gsize(stride) * gsize(frame.height - 1) + gsize(row) <= map.size) {
            frame.rgba.resize(qsizetype(row) * frame.height);
            // Copies row by row to drop any stride padding, which gives the tightly packed layout
            // VideoFrame describes.
            for (int y = 0; y < frame.height; ++y)
                std::memcpy(frame.rgba.data() + qsizetype(y) * row, map.data + gsize(y) * gsize(stride), size_t(row));
            // The lock is taken only after the copy, so the streaming thread holds the mutex just
            // for storing the frame and running the callbacks.
            std::lock_guard lock(state->mutex);
            state->last = frame;
            ++state->frames;
            if (state->handler)
                state->handler(frame);
            // exchange returns the old flag, so only the first picture since the last delivered
            // signal posts a notify; later pictures only replace last.
            if (state->notify && !state->notifyQueued.exchange(true))
                state->notify();
        }
        gst_buffer_unmap(buf, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace

GstElement* makeVideoSink(const std::shared_ptr<VideoSinkState>& state) {
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!sink)
        return nullptr;
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=RGBA");
    // Only the newest picture matters: a slow reader skips pictures instead of falling behind.
    g_object_set(sink, "caps", caps, "sync", FALSE, "async", FALSE, "max-buffers", 1u, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = onVideoSample;
    // The callback data is a heap copy of the shared_ptr, which keeps the state alive as long as
    // the sink uses it. The destroy notify deletes that copy.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, new std::shared_ptr<VideoSinkState>(state),
                               [](gpointer d) { delete static_cast<std::shared_ptr<VideoSinkState>*>(d); });
    return sink;
}

RemoteVideoTrack::RemoteVideoTrack(std::shared_ptr<VideoSinkState> state, QObject* parent)
    : QObject(parent), state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    // notify is called on the streaming thread while the state's mutex is held, so it only posts
    // work to this object's thread.
    state_->notify = [this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared on this thread before emitting, so a picture that arrives during the
                // signal's handlers queues the next notify.
                state_->notifyQueued = false;
                Q_EMIT frameReceived();
            },
            Qt::QueuedConnection);
    };
}

// The callbacks are cleared under the mutex, so once the destructor returns the streaming thread
// no longer calls into this object, even though it may still hold the shared state.
RemoteVideoTrack::~RemoteVideoTrack() {
    std::lock_guard lock(state_->mutex);
    state_->notify = nullptr;
    state_->handler = nullptr;
}

VideoFrame RemoteVideoTrack::lastFrame() const {
    std::lock_guard lock(state_->mutex);
    return state_->last;
}

void RemoteVideoTrack::setFrameHandler(std::function<void(const VideoFrame&)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

} // namespace parlora::media
