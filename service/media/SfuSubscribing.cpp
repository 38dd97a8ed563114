// A participant's subscribing side on the SFU: the m-lines that carry other participants'
// tracks to it (reused as LiveKit reuses them), key-frame requests, renegotiation.
#include "media/SfuParticipant.h"

#include "rtc/Gst.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video-event.h>

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcSfu)

namespace parlora::service {

bool SfuParticipant::isSubscribed(const QString& trackSid) const {
    for (const Slot& s : slots_)
        if (s.trackSid == trackSid)
            return true;
    return false;
}

void SfuParticipant::subscribe(const QString& publisherSid, const PublishedTrack& track) {
    const QString sid = QString::fromStdString(track.info.sid());
    if (!grant_.canSubscribe || isSubscribed(sid) || !sub_->isValid())
        return;
    const bool video = track.up->isVideo();
    Slot* slot = nullptr;
    for (Slot& s : slots_)
        if (s.trackSid.isEmpty() && s.video == video) {
            slot = &s; // reuse a freed m-line of its kind, as the LiveKit server does
            break;
        }
    if (!slot) {
        const quint32 ssrc = QRandomGenerator::global()->generate() | 1u;
        GstCaps* caps = video ? media::vp8RtpCaps(ssrc) : media::opusRtpCaps(ssrc);
        Slot s;
        s.video = video;
        s.appsrc = media::makeElement("appsrc");
        // Packets forwarded before the subscriber's connection flows are dropped, not queued:
        // a queue drained in one burst would stay as delay for the whole call. (A video frame
        // spans many packets; its decoder asks for a key frame once the flow starts.)
        g_object_set(s.appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", caps, "max-buffers",
                     guint64(video ? 200 : 3), "leaky-type", 2 /* downstream */, nullptr);
        gst_bin_add(GST_BIN(sub_->pipeline()), s.appsrc);
        s.pad = sub_->addSendPad(caps, publisherSid + QLatin1Char('|') + sid);
        gst_caps_unref(caps);
        if (!s.pad) {
            qCWarning(lcSfu) << "[sfu] no send pad for" << sid_;
            return;
        }
        s.down = std::make_shared<Downtrack>(s.appsrc, ssrc, quint8(video ? media::kVp8PayloadType : media::kOpusPayloadType),
                                             video ? 3000u : 960u);
        GstPad* src = gst_element_get_static_pad(s.appsrc, "src");
        gst_pad_link(src, s.pad);
        // The subscriber's connection turns its picture loss indications into upstream key-unit
        // requests: they go to whichever track feeds this m-line.
        gst_pad_add_probe(
            src, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
            [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
                if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info)))
                    (*static_cast<std::shared_ptr<Downtrack>*>(data))->requestKeyFrame();
                return GST_PAD_PROBE_OK;
            },
            new std::shared_ptr<Downtrack>(s.down), [](gpointer d) { delete static_cast<std::shared_ptr<Downtrack>*>(d); });
        gst_object_unref(src);
        gst_element_sync_state_with_parent(s.appsrc);
        slots_.append(s);
        slot = &slots_.last();
    }
    slot->trackSid = sid;
    slot->source = track.up;
    slot->down->setSource(track.up);
    slot->down->resync();
    sub_->setPaused(slot->pad, false);
    sub_->setOutgoingMsid(slot->pad, publisherSid + QLatin1Char('|') + sid, sid, slot->down->ssrc());
    track.up->add(slot->down);
    track.up->requestKeyFrame();
    renegotiate();
}

void SfuParticipant::unsubscribe(const QString& trackSid) {
    for (Slot& s : slots_) {
        if (s.trackSid != trackSid)
            continue;
        if (auto up = s.source.lock())
            up->remove(s.down);
        s.source.reset();
        s.down->setSource({});
        s.trackSid.clear();
        sub_->setPaused(s.pad, true);
        renegotiate();
    }
}

void SfuParticipant::renegotiate() {
    if (gone_ || !sub_->isValid())
        return;
    if (sub_->negotiating()) {
        renegotiatePending_ = true;
        return;
    }
    if (renegotiateQueued_)
        return;
    renegotiateQueued_ = true;
    QTimer::singleShot(20, this, [this] {
        renegotiateQueued_ = false;
        if (sub_->negotiating())
            renegotiatePending_ = true;
        else
            sub_->negotiate();
    });
}

} // namespace parlora::service
