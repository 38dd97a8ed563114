#include "media/RtpForward.h"

#include <gst/app/gstappsrc.h>
#include <gst/rtp/gstrtpbuffer.h>

#include <algorithm>
#include <optional>

namespace parlora::service {

qint64 monotonicMs() { return g_get_monotonic_time() / 1000; }

Downtrack::Downtrack(GstElement* appsrc, quint32 ssrc) : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), ssrc_(ssrc) {}

Downtrack::~Downtrack() { gst_object_unref(appsrc_); }

void Downtrack::resync() {
    std::lock_guard lock(mutex_);
    resync_ = true;
}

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
        if (resync_) {
            // Continue after what was last sent: one 20 ms Opus frame later.
            seqOffset_ = started_ ? qint32(quint16(lastSeq_ + 1)) - qint32(seq) : 0;
            tsOffset_ = started_ ? (lastTs_ + 960u) - ts : 0u;
            resync_ = false;
        }
        lastSeq_ = quint16(qint32(seq) + seqOffset_);
        lastTs_ = ts + tsOffset_;
        started_ = true;
        gst_rtp_buffer_set_seq(&rtp, lastSeq_);
        gst_rtp_buffer_set_timestamp(&rtp, lastTs_);
        gst_rtp_buffer_set_ssrc(&rtp, ssrc_);
        gst_rtp_buffer_set_payload_type(&rtp, 111);
    }
    gst_rtp_buffer_unmap(&rtp);
    GST_BUFFER_PTS(out) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DTS(out) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_), out);
}

void Uptrack::add(const std::shared_ptr<Downtrack>& down) {
    std::lock_guard lock(mutex_);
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

void Uptrack::forward(GstBuffer* in) {
    lastPacketMs = monotonicMs();
    ++packets;
    std::optional<quint16> seq;
    GstRTPBuffer rtp = GST_RTP_BUFFER_INIT;
    if (gst_rtp_buffer_map(in, GST_MAP_READ, &rtp)) {
        seq = gst_rtp_buffer_get_seq(&rtp);
        gst_rtp_buffer_unmap(&rtp);
    }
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
