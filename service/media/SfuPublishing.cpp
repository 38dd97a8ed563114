// A participant's publishing side on the SFU: announced tracks, the publisher connection's
// offers, and the streams that arrive on it.
#include "media/SfuParticipant.h"

#include "rtc/Gst.h"
#include "rtc/Sdp.h"

#include <gst/app/gstappsink.h>

#include <QLoggingCategory>

// The category is defined in SfuParticipant.cpp.
Q_DECLARE_LOGGING_CATEGORY(lcSfu)

namespace parlora::service {
namespace {

using media::PeerConnection;

// A track sid is TR_, a kind letter (V or A), a source letter for the four known sources, then
// newSid's 12 random characters. A microphone track becomes TR_AM followed by 12 characters; an
// unknown source gets only the kind letter.
QString trackSidFor(const livekit::AddTrackRequest& req) {
    QString tag = req.type() == livekit::VIDEO ? QStringLiteral("V") : QStringLiteral("A");
    switch (req.source()) {
    case livekit::CAMERA: tag += QLatin1Char('C'); break;
    case livekit::MICROPHONE: tag += QLatin1Char('M'); break;
    case livekit::SCREEN_SHARE: tag += QLatin1Char('S'); break;
    case livekit::SCREEN_SHARE_AUDIO: tag += QLatin1Char('s'); break;
    default: break;
    }
    return newSid(QStringLiteral("TR_") + tag);
}

// These names are compared with the grant's list of publishable sources. Any source outside the
// four known ones becomes unknown.
QString sourceName(livekit::TrackSource s) {
    switch (s) {
    case livekit::CAMERA: return QStringLiteral("camera");
    case livekit::MICROPHONE: return QStringLiteral("microphone");
    case livekit::SCREEN_SHARE: return QStringLiteral("screen_share");
    case livekit::SCREEN_SHARE_AUDIO: return QStringLiteral("screen_share_audio");
    default: return QStringLiteral("unknown");
    }
}

// Called on the streaming thread for each sample the appsink holds. When no sample can be pulled
// it returns EOS. forward() does not take the buffer, so unreffing the sample afterwards releases
// it.
GstFlowReturn onRtpSample(GstAppSink* sink, gpointer data) {
    auto* up = static_cast<std::shared_ptr<Uptrack>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    if (GstBuffer* buf = gst_sample_get_buffer(sample))
        (*up)->forward(buf);
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Destroy-notify for the callbacks' user data: deletes the heap-held shared_ptr, dropping the
// appsink's share of the Uptrack.
void deleteHolder(gpointer data) { delete static_cast<std::shared_ptr<Uptrack>*>(data); }

// The appsink owns its own shared_ptr to the Uptrack for as long as its callbacks are set. With
// sync and async off, samples are handed over as they arrive. At most 50 buffers are held, and the
// oldest are dropped when that limit is reached.
GstElement* appsinkFor(const std::shared_ptr<Uptrack>& up, GstFlowReturn (*fn)(GstAppSink*, gpointer)) {
    GstElement* sink = media::makeElement("appsink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 50u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = fn;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, new std::shared_ptr<Uptrack>(up), deleteHolder);
    return sink;
}

} // namespace

void SfuParticipant::onAddTrack(const livekit::AddTrackRequest& req) {
    // An empty source list allows every source. Otherwise, lacking the publish right or naming a
    // source outside the list is refused with NOT_ALLOWED before the track type is checked.
    if (!grant_.canPublish ||
        (!grant_.canPublishSources.isEmpty() && !grant_.canPublishSources.contains(sourceName(req.source())))) {
        requestResponse(livekit::RequestResponse::NOT_ALLOWED, QStringLiteral("publishing this source is not allowed"));
        return;
    }
    if (req.type() != livekit::AUDIO && req.type() != livekit::VIDEO) {
        requestResponse(livekit::RequestResponse::UNSUPPORTED_TYPE, QStringLiteral("unsupported track type"));
        return;
    }
    const QString cid = QString::fromStdString(req.cid());
    livekit::TrackInfo info;
    bool known = false;
    // Repeating a request with a known cid returns the same info, including the same sid, and adds
    // no second pending entry. If several entries share the cid, the last one wins.
    for (const PendingTrack& p : pending_)
        if (p.cid == cid) {
            info = p.info;
            known = true;
        }
    if (!known) {
        info.set_sid(trackSidFor(req).toStdString());
        info.set_type(req.type());
        info.set_name(req.name());
        info.set_muted(req.muted());
        info.set_source(req.source());
        info.set_width(req.width());
        info.set_height(req.height());
        info.set_disable_red(req.disable_red());
        // The codec is fixed by kind: Opus for audio and VP8 for video, the only video codec
        // linkPublisherPad forwards.
        info.set_mime_type(req.type() == livekit::AUDIO ? "audio/opus" : "video/VP8");
        // With no stream given, both screen-share sources are grouped as screen and every other
        // source as camera.
        info.set_stream(req.stream().empty()
                            ? (req.source() == livekit::SCREEN_SHARE || req.source() == livekit::SCREEN_SHARE_AUDIO ? "screen" : "camera")
                            : req.stream());
        pending_.append(PendingTrack{cid, info});
    }
    livekit::SignalResponse msg;
    msg.mutable_track_published()->set_cid(req.cid());
    *msg.mutable_track_published()->mutable_track() = info;
    // track_published is sent for new and repeated requests alike. The track is published only
    // once its media arrives, in onMediaTrack.
    send(msg);
}

// Muting a track whose media has not arrived edits the pending info silently. For a published
// track, a real change bumps the version and announces it, and a repeat of the current state does
// nothing.
void SfuParticipant::onMute(const livekit::MuteTrackRequest& req) {
    const QString sid = QString::fromStdString(req.sid());
    for (PendingTrack& p : pending_)
        if (QString::fromStdString(p.info.sid()) == sid) {
            p.info.set_muted(req.muted());
            return;
        }
    auto it = published_.find(sid);
    if (it == published_.end()) {
        requestResponse(livekit::RequestResponse::NOT_FOUND, QStringLiteral("no such track"));
        return;
    }
    if (it->info.muted() == req.muted())
        return;
    it->info.set_muted(req.muted());
    bumpVersion();
    Q_EMIT infoChanged();
}

void SfuParticipant::onPublisherOffer(const livekit::SessionDescription& offer) {
    // A bundled stream without ssrc lines cannot be told apart on receipt (webrtcbin 1.22 even
    // crashes on it): such an offer is refused.
    const media::SdpText text = media::SdpText::parse(QString::fromStdString(offer.sdp()));
    for (const auto& section : text.sections) {
        const QString dir = section.direction();
        // Only sending audio and video sections need ssrc lines; application, recvonly and
        // inactive sections pass.
        if (section.kind() != QLatin1String("application") && (dir == QLatin1String("sendonly") || dir == QLatin1String("sendrecv")) &&
            !section.lines.join(QLatin1Char('\n')).contains(QLatin1String("a=ssrc:"))) {
            qCWarning(lcSfu) << "[sfu] offer of" << sid_ << "refused: m-line" << section.mid() << section.kind() << dir
                             << "has no ssrc lines";
            requestResponse(livekit::RequestResponse::UNSUPPORTED_TYPE, QStringLiteral("sending m-lines need ssrc lines"));
            return;
        }
    }
    // The id is kept for the answer that the localDescription handler sends.
    pubOfferId_ = offer.id();
    pub_->applyOffer(QString::fromStdString(offer.sdp()));
    // m-lines the client now signals inactive are unpublished tracks.
    const QSet<QString> paused = pub_->remotePaused();
    // Each paused mid is unmapped. If it carried a published track, that track's Uptrack drops its
    // subscribers and the track is removed and announced as unpublished. Mids with no track are
    // skipped.
    for (const QString& mid : paused) {
        const QString sid = midToTrack_.take(mid);
        if (sid.isEmpty())
            continue;
        if (auto t = published_.take(sid); t.up) {
            t.up->clear();
            bumpVersion();
            Q_EMIT trackUnpublished(sid);
        }
    }
}

// Streaming thread: a publisher's stream appeared; wire it to forwarding.
void SfuParticipant::linkPublisherPad(GstPad* pad) {
    // Only VP8 counts as video, and any codec other than Other is treated as audio. Pads with an
    // unrecognised codec, or from a participant without publish rights, are discarded.
    GstElement* pipeline = pub_->pipeline();
    const media::RtpCodec codec = media::rtpCodecOf(pad);
    const bool video = codec == media::RtpCodec::Vp8;
    if (codec == media::RtpCodec::Other || !grant_.canPublish) {
        media::discardPad(pipeline, pad);
        return;
    }
    // Media is forwarded as it comes; nothing here decodes it (speech is told by the
    // audio-level header extension).
    auto up = video ? std::make_shared<Uptrack>(pad) : std::make_shared<Uptrack>();
    GstElement* q = media::makeElement("queue");
    GstElement* fwd = appsinkFor(up, onRtpSample);
    // The queue holds up to 200 ms and leaks downstream (leaky 2 drops its oldest buffers), so a
    // stalled forwarder sheds old packets instead of blocking the publisher connection.
    g_object_set(q, "max-size-time", guint64(200 * GST_MSECOND), "leaky", 2, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), q, fwd, nullptr);
    gst_element_link(q, fwd);
    // Both elements are brought to the running pipeline's state before the pad is linked, so they
    // are ready when data starts flowing.
    gst_element_sync_state_with_parent(q);
    gst_element_sync_state_with_parent(fwd);
    GstPad* qSink = gst_element_get_static_pad(q, "sink");
    gst_pad_link(pad, qSink);
    gst_object_unref(qSink);
    const QString mid = PeerConnection::midOfPad(pad);
    // Work on pending_ and published_ is queued to this object's thread; the captured shared_ptr
    // keeps the Uptrack alive until it runs.
    QMetaObject::invokeMethod(this, [this, mid, up] { onMediaTrack(mid, up); }, Qt::QueuedConnection);
}

void SfuParticipant::onMediaTrack(const QString& mid, const std::shared_ptr<Uptrack>& up) {
    // The announced track whose cid is the m-line's msid track id, else the first pending one of
    // its kind (stream ids are not always kept by clients).
    QString cid;
    media::SdpText remote = media::SdpText::parse(pub_->lastRemoteSdp());
    if (const auto* section = remote.byMid(mid)) {
        // The second space-separated field of the msid is the track id, which is matched against
        // the announced cids.
        cid = section->msid().section(QLatin1Char(' '), 1, 1);
        up->setAudioLevelExtension(media::extmapId(*section, QLatin1String(media::kAudioLevelExtensionUri)));
    }
    // Example: audio has cid X and video has cid Y. A video pad whose msid names cid Z matches
    // nothing by cid, so the first pending video track, Y, is taken.
    int index = -1;
    for (int i = 0; i < pending_.size() && index < 0; ++i)
        if (pending_[i].cid == cid)
            index = i;
    const livekit::TrackType kind = up->isVideo() ? livekit::VIDEO : livekit::AUDIO;
    for (int i = 0; i < pending_.size() && index < 0; ++i)
        if (pending_[i].info.type() == kind)
            index = i;
    // The Uptrack behind an unmatched stream still receives packets through its appsink but has no
    // subscribers.
    if (index < 0) {
        qCWarning(lcSfu) << "[sfu] media from" << sid_ << "without an announced track ignored (mid" << mid << ")";
        return;
    }
    // Taking the entry out of pending_ binds each announced track to a single stream.
    PendingTrack p = pending_.takeAt(index);
    p.info.set_mid(mid.toStdString());
    const QString sid = QString::fromStdString(p.info.sid());
    published_.insert(sid, PublishedTrack{p.info, up});
    midToTrack_.insert(mid, sid);
    bumpVersion();
    Q_EMIT trackPublished(sid);
}

} // namespace parlora::service
