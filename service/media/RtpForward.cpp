/*
 * Forwards each published track's RTP packets to its subscribers. An Uptrack receives packets on
 * the streaming thread, counts reception and smooths the audio level, then hands each packet to
 * every Downtrack registered on it. Each Downtrack rewrites a deep copy of the packet under its
 * own mutex, setting sequence number, timestamp, SSRC and payload type so the subscriber sees one
 * continuous stream, and pushes it into its appsrc. Key-frame requests travel the other way: from
 * a Downtrack through its weak source pointer to the Uptrack, which throttles them before sending
 * an upstream force-key-unit event on the publisher pad.
 */
#include "media/RtpForward.h"

#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>
#include <gst/video/video-event.h>

#include <algorithm>
#include <optional>

namespace parlora::service {

// GLib's monotonic microseconds divided by 1000, so packet ages and throttling are unaffected by
// wall-clock changes.
qint64 monotonicMs() { return g_get_monotonic_time() / 1000; }

// Holds its own reference on the appsrc, which the destructor releases.
Downtrack::Downtrack(GstElement* appsrc, quint32 ssrc, quint8 payloadType, quint32 frameTicks)
    : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), ssrc_(ssrc), payloadType_(payloadType), frameTicks_(frameTicks) {}

Downtrack::~Downtrack() { gst_object_unref(appsrc_); }

void Downtrack::setSource(std::weak_ptr<Uptrack> source) {
    std::lock_guard lock(mutex_);
    source_ = std::move(source);
}

// The weak pointer is promoted under the lock, but the request is made after the lock is released,
// so the Uptrack's work never runs while this mutex is held.
void Downtrack::requestKeyFrame() {
    std::shared_ptr<Uptrack> up;
    {
        std::lock_guard lock(mutex_);
        up = source_.lock();
    }
    if (up)
        up->requestKeyFrame();
}

void Downtrack::resync() {
    std::lock_guard lock(mutex_);
    resync_ = true;
}

// Every Downtrack of an Uptrack receives the same buffer, so each one rewrites a deep copy. If
// mapping fails, the copy is dropped and the packet is lost for this subscriber only.
void Downtrack::push(GstBuffer* in) {
    GstBuffer* out = gst_buffer_copy_deep(in);
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (!gst_rtp_buffer_map(out, GST_MAP_READWRITE, &rtp)) {
        gst_buffer_unref(out);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        const quint16 seq = gst_rtp_buffer_get_seq(&rtp);
        const quint32 ts = gst_rtp_buffer_get_timestamp(&rtp);
        // Example: if the last sequence number sent was 1000 and a new source starts at 50, the
        // offset is 1001 - 50 = 951, so 50 goes out as 1001. Before anything has been sent, both
        // offsets are zero and the source's numbering passes through unchanged.
        if (resync_) {
            // Continue after what was last sent, one frame later.
            seqOffset_ = started_ ? qint32(quint16(lastSeq_ + 1)) - qint32(seq) : 0;
            // Unsigned arithmetic lets the offset wrap modulo 2^32. Example: with lastTs 9000,
            // frameTicks 3000 and a new ts of 500, the offset is 11500, so 500 goes out as 12000.
            tsOffset_ = started_ ? (lastTs_ + frameTicks_) - ts : 0u;
            resync_ = false;
        }
        // Truncating to 16 bits makes the rewritten sequence numbers wrap as RTP's do.
        lastSeq_ = quint16(qint32(seq) + seqOffset_);
        lastTs_ = ts + tsOffset_;
        started_ = true;
        gst_rtp_buffer_set_seq(&rtp, lastSeq_);
        gst_rtp_buffer_set_timestamp(&rtp, lastTs_);
        gst_rtp_buffer_set_ssrc(&rtp, ssrc_);
        gst_rtp_buffer_set_payload_type(&rtp, payloadType_);
    }
    gst_rtp_buffer_unmap(&rtp);
    // Presentation and decode times are cleared, so the copy carries no timing from the publisher
    // pipeline.
    GST_BUFFER_PTS(out) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
    // gst_app_src_push_buffer takes ownership of the copy, which is why it is not unreffed here.
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), out);
}

Uptrack::Uptrack(GstPad* publisherPad) : pad_(GST_PAD(gst_object_ref(publisherPad))) {}

Uptrack::~Uptrack() {
    if (pad_)
        gst_object_unref(pad_);
}

void Uptrack::requestKeyFrame() {
    if (!pad_)
        return;
    const qint64 now = monotonicMs();
    qint64 last = lastKeyFrameRequestMs_.load();
    // The throttle needs no lock. A request within 300 ms of the last one is dropped, and when
    // threads race, only the one whose compare-exchange succeeds sends the event. Audio Uptracks
    // have no pad and never request.
    if (now - last < 300 || !lastKeyFrameRequestMs_.compare_exchange_strong(last, now))
        return;
    gst_pad_send_event(pad_, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
}

void Uptrack::add(const std::shared_ptr<Downtrack>& down) {
    std::lock_guard lock(mutex_);
    // Adding the same Downtrack twice keeps a single entry, so no packet is pushed to it twice.
    if (std::find(downs_.begin(), downs_.end(), down) == downs_.end())
        downs_.push_back(down);
}

void Uptrack::remove(const std::shared_ptr<Downtrack>& down) {
    std::lock_guard lock(mutex_);
    downs_.erase(std::remove(downs_.begin(), downs_.end(), down), downs_.end());
}

void Uptrack::clear() {
    std::lock_guard lock(mutex_);
    downs_.clear();
}

ReceptionCounter::Window Uptrack::takeReception() {
    std::lock_guard lock(mutex_);
    return reception_.take();
}

// A buffer that cannot be mapped as RTP still updates the time and count and is still forwarded,
// but the reception counter never sees it.
void Uptrack::forward(GstBuffer* in) {
    lastPacketMs = monotonicMs();
    ++packets;
    std::optional<quint16> seq;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(in, GST_MAP_READ, &rtp)) {
        seq = gst_rtp_buffer_get_seq(&rtp);
        if (const int id = audioLevelId_.load(); id > 0) {
            gpointer data = nullptr;
            guint size = 0;
            if ((gst_rtp_buffer_get_extension_onebyte_header(&rtp, guint8(id), 0, &data, &size) ||
                 gst_rtp_buffer_get_extension_twobytes_header(&rtp, nullptr, guint8(id), 0, &data, &size)) &&
                size >= 1) {
                // Level in -dBov (0 loudest, 127 silence) below the voice-activity bit.
                const int dBov = -int(*static_cast<const guint8*>(data) & 0x7f);
                // Maps -50..0 dBov linearly onto 0..1 and clamps the result: 0 dBov gives 1, -25
                // gives 0.5, and -50 or quieter gives 0. The smoothing then weights the new packet
                // at 0.4, so from a level of 0.5 a packet at 1.0 yields 0.7.
                const float now = float(std::clamp((dBov + 50.0) / 50.0, 0.0, 1.0));
                level = 0.6f * level.load() + 0.4f * now;
            }
        }
        gst_rtp_buffer_unmap(&rtp);
    }
    // The targets are copied under the lock and pushed after it is released. Pushes therefore
    // never hold up add or remove, and a Downtrack removed meanwhile still receives this one
    // packet through the shared_ptr copy.
    std::vector<std::shared_ptr<Downtrack>> targets;
    {
        std::lock_guard lock(mutex_);
        if (seq)
            reception_.onPacket(*seq);
        targets = downs_;
    }
    for (const auto& d : targets)
        d->push(in);
}

} // namespace parlora::service
