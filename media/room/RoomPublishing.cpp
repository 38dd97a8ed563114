// Publishing: local tracks announced to the server, their encoding chains on the publisher
// connection, mute, unpublish, and tracks whose chain fails.
#include "room/Room.h"

#include "Log.h"
#include "OneShot.h"
#include "rtc/Gst.h"

#include <gst/rtp/gstrtphdrext.h>

#include <QCoroSignal>
#include <QUuid>

namespace parlora::media {
namespace {

livekit::TrackSource sourceTo(TrackSource s) {
    switch (s) {
    case TrackSource::Camera: return livekit::CAMERA;
    case TrackSource::Microphone: return livekit::MICROPHONE;
    case TrackSource::ScreenShare: return livekit::SCREEN_SHARE;
    case TrackSource::ScreenShareAudio: return livekit::SCREEN_SHARE_AUDIO;
    default: return livekit::UNKNOWN;
    }
}

livekit::AddTrackRequest trackRequest(const QString& cid, const QString& name, livekit::TrackType type, TrackSource source) {
    livekit::AddTrackRequest req;
    req.set_cid(cid.toStdString());
    req.set_name(name.toStdString());
    req.set_type(type);
    req.set_source(sourceTo(source));
    return req;
}

} // namespace

void Room::negotiatePublisher() {
    if (!pub_ || finished_)
        return;
    if (pub_->negotiating()) {
        pubPending_ = true;
        return;
    }
    // An offer made before a new stream's caps (with its SSRC) reached webrtcbin has no ssrc
    // lines, and the SFU cannot tell the stream apart without them: wait for the caps.
    for (GstPad* pad : std::as_const(sendPads_))
        if (!gst_pad_has_current_caps(pad)) {
            QTimer::singleShot(20, this, &Room::negotiatePublisher);
            return;
        }
    pub_->negotiate();
}


// Announces a track (add_track, with its cid set) and waits for the server's track_published; nullopt when it
// is refused, times out or the room ends.
QCoro::Task<std::optional<livekit::TrackInfo>> Room::announceTrack(livekit::AddTrackRequest req) {
    if (!connected_ || !pub_)
        co_return std::nullopt;
    const QString cid = QString::fromStdString(req.cid());
    auto* wait = new OneShot(this);
    publishWaits_.insert(cid, wait);
    signal_->sendAddTrack(req);
    QPointer<Room> self(this);
    const auto got = co_await qCoro(wait, &OneShot::fired, std::chrono::milliseconds(10 * options_.timeUnitMs));
    if (!self)
        co_return std::nullopt;
    publishWaits_.remove(cid);
    wait->deleteLater();
    if (!got) {
        qCWarning(lcMedia) << "[media] publishing timed out (no track_published)";
        co_return std::nullopt;
    }
    if (!got->isEmpty() || !publishedByCid_.contains(cid) || !pub_ || finished_) {
        qCWarning(lcMedia) << "[media] publishing failed:" << (got->isEmpty() ? QStringLiteral("room ended") : *got);
        co_return std::nullopt;
    }
    std::optional<livekit::TrackInfo> info = publishedByCid_.take(cid);
    co_return info;
}


QCoro::Task<TrackPublication*> Room::publishAudio(TrackSource source, QString name) {
    const QString cid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const livekit::AddTrackRequest req = trackRequest(cid, name, livekit::AUDIO, source);
    QPointer<Room> self(this);
    const std::optional<livekit::TrackInfo> announced = co_await announceTrack(req);
    if (!self || !announced)
        co_return nullptr;
    const livekit::TrackInfo& info = *announced;

    GstElement* pipeline = pub_->pipeline();
    GstElement* src = makeElement("appsrc");
    GstElement* conv = makeElement("audioconvert");
    GstElement* res = makeElement("audioresample");
    GstElement* level = makeElement("level");
    GstElement* enc = makeElement("opusenc");
    GstElement* pay = makeElement("rtpopuspay");
    GstElement* filter = makeElement("capsfilter");
    GstElement* q = makeElement("queue");
    GstCaps* pcm = gst_caps_from_string("audio/x-raw,format=S16LE,rate=48000,channels=1,layout=interleaved");
    // Frames pushed while the stream cannot flow yet (before negotiation) must not pile up: what
    // is queued here is played late for the rest of the call. Keep 60 ms, drop the oldest.
    g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", pcm, "max-time",
                 guint64(60 * GST_MSECOND), "max-bytes", guint64(0), "leaky-type", 2 /* downstream */, nullptr);
    gst_caps_unref(pcm);
    g_object_set(enc, "bitrate", 32000, "frame-size", options_.opusFrameMs == 10 ? 10 : 20, nullptr);
    g_object_set(pay, "pt", kOpusPayloadType, nullptr);
    // Every packet says how loud it is (RFC 6464): the server picks active speakers from it.
    g_object_set(level, "audio-level-meta", TRUE, "post-messages", FALSE, nullptr);
    if (GstElement* ext = makeElement("rtphdrextclientaudiolevel")) {
        gst_rtp_header_extension_set_id(GST_RTP_HEADER_EXTENSION(ext), kAudioLevelExtensionId);
        g_signal_emit_by_name(pay, "add-extension", ext);
        gst_object_unref(gst_object_ref_sink(ext));
    }
    GstCaps* rtpCaps = opusRtpCaps();
    g_object_set(filter, "caps", rtpCaps, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), src, conv, res, level, enc, pay, filter, q, nullptr);
    gst_element_link_many(src, conv, res, level, enc, pay, filter, q, nullptr);
    GstPad* sendPad = pub_->addSendPad(rtpCaps, local_->sid);
    gst_caps_unref(rtpCaps);
    GstPad* qSrc = gst_element_get_static_pad(q, "src");
    const bool linked = sendPad && gst_pad_link(qSrc, sendPad) == GST_PAD_LINK_OK;
    gst_object_unref(qSrc);
    if (!linked) {
        qCWarning(lcMedia) << "[media] cannot add the send stream";
        co_return nullptr;
    }
    pub_->setOutgoingMsid(sendPad, local_->sid, cid);
    GstElement* chain[] = {src, conv, res, level, enc, pay, filter, q}; // (no braced list as a range in a coroutine)
    for (GstElement* e : chain)
        gst_element_sync_state_with_parent(e);

    auto* pub = addLocalPublication(sendPad, info, name, TrackKind::Audio, source, QList<GstElement*>(std::begin(chain), std::end(chain)));
    pub->localTrack = new LocalAudioTrack(src, pub);
    // An encoded frame of silence sets the stream's caps at once: the next offer waits for
    // every stream's caps, so a track nobody feeds yet must not hold back the others.
    const qint16 silence[kFrameSamples] = {};
    for (int ms = 0; ms < 20; ms += 1000 * kFrameSamples / kSampleRate)
        pub->localTrack->pushFrame(silence);
    Q_EMIT localTrackPublished(pub);
    co_return pub;
}

QCoro::Task<TrackPublication*> Room::publishVideo(TrackSource source, QString name, GstElement* rawSource,
                                                VideoEncoding encoding) {
    if (!rawSource)
        co_return nullptr;
    // Ours from here on, whatever happens.
    std::unique_ptr<GstElement, decltype(&gst_object_unref)> owned(GST_ELEMENT(gst_object_ref_sink(rawSource)),
                                                                  gst_object_unref);
    const QString cid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    livekit::AddTrackRequest req = trackRequest(cid, name, livekit::VIDEO, source);
    req.set_width(quint32(encoding.width));
    req.set_height(quint32(encoding.height));
    QPointer<Room> self(this);
    const std::optional<livekit::TrackInfo> announced = co_await announceTrack(req);
    if (!self || !announced)
        co_return nullptr;

    GstElement* pipeline = pub_->pipeline();
    GstElement* conv = makeElement("videoconvert");
    GstElement* scale = makeElement("videoscale");
    GstElement* rate = makeElement("videorate");
    GstElement* rawFilter = makeElement("capsfilter");
    GstElement* valve = makeElement("valve");
    GstElement* enc = makeElement("vp8enc");
    GstElement* pay = makeElement("rtpvp8pay");
    GstElement* rtpFilter = makeElement("capsfilter");
    GstElement* q = makeElement("queue");
    GstElement* chain[] = {owned.get(), conv, scale, rate, rawFilter, valve, enc, pay, rtpFilter, q};
    for (GstElement* e : chain)
        if (!e) {
            for (GstElement* made : chain)
                if (made && made != owned.get())
                    gst_object_unref(gst_object_ref_sink(made));
            co_return nullptr;
        }
    GstCaps* raw = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, encoding.width,
                                       "height", G_TYPE_INT, encoding.height, "framerate", GST_TYPE_FRACTION,
                                       encoding.fps, 1, nullptr);
    g_object_set(rawFilter, "caps", raw, nullptr);
    gst_caps_unref(raw);
    // Real-time encoding without look-ahead; key frames when a receiver asks, else now and then.
    g_object_set(enc, "deadline", gint64(1), "cpu-used", 8, "lag-in-frames", 0, "end-usage", 1 /* cbr */,
                 "target-bitrate", encoding.bitrateKbps * 1000, "keyframe-max-dist",
                 std::max(1, encoding.fps * encoding.keyFrameIntervalSeconds), "threads", 2, nullptr);
    g_object_set(pay, "pt", kVp8PayloadType, "picture-id-mode", 2 /* 15 bit */, nullptr);
    GstCaps* rtpCaps = vp8RtpCaps();
    g_object_set(rtpFilter, "caps", rtpCaps, nullptr);
    g_object_set(q, "max-size-time", guint64(200 * GST_MSECOND), "leaky", 2 /* downstream */, nullptr);
    for (GstElement* e : chain)
        gst_bin_add(GST_BIN(pipeline), e);
    bool linked = true;
    for (size_t i = 0; i + 1 < std::size(chain); ++i)
        linked = linked && gst_element_link(chain[i], chain[i + 1]);
    GstPad* sendPad = linked ? pub_->addSendPad(rtpCaps, local_->sid) : nullptr;
    gst_caps_unref(rtpCaps);
    GstPad* qSrc = gst_element_get_static_pad(q, "src");
    linked = sendPad && gst_pad_link(qSrc, sendPad) == GST_PAD_LINK_OK;
    gst_object_unref(qSrc);
    if (!linked) {
        qCWarning(lcMedia) << "[media] cannot add the video stream";
        for (GstElement* e : chain) {
            gst_element_set_state(e, GST_STATE_NULL);
            gst_bin_remove(GST_BIN(pipeline), e);
        }
        co_return nullptr;
    }
    pub_->setOutgoingMsid(sendPad, local_->sid, cid);
    for (GstElement* e : chain)
        gst_element_sync_state_with_parent(e);

    auto* pub = addLocalPublication(sendPad, *announced, name, TrackKind::Video, source,
                                    QList<GstElement*>(std::begin(chain), std::end(chain)));
    pub->localVideoTrack = new LocalVideoTrack(owned.get(), valve, pub);
    Q_EMIT localTrackPublished(pub);
    co_return pub;
}

TrackPublication* Room::addLocalPublication(GstPad* sendPad, const livekit::TrackInfo& info, const QString& name,
                                            TrackKind kind, TrackSource source, QList<GstElement*> chain) {
    auto* pub = new TrackPublication(local_);
    pub->sid = QString::fromStdString(info.sid());
    pub->name = name;
    pub->kind = kind;
    pub->source = source;
    local_->publications.append(pub);
    sendPads_.insert(pub, sendPad);
    sendChains_.insert(pub, chain);
    // Offer once the stream's caps (with its SSRC) reach webrtcbin: an offer made earlier has no
    // ssrc lines, and a bundled receiver cannot tell the stream apart without them.
    gst_pad_add_probe(
        sendPad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
            if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) != GST_EVENT_CAPS)
                return GST_PAD_PROBE_OK;
            auto* room = static_cast<QPointer<Room>*>(data);
            QMetaObject::invokeMethod(
                room->data(), [r = *room] { if (r) r->negotiatePublisher(); }, Qt::QueuedConnection);
            return GST_PAD_PROBE_REMOVE;
        },
        new QPointer<Room>(this), [](gpointer d) { delete static_cast<QPointer<Room>*>(d); });
    return pub;
}

void Room::unpublish(TrackPublication* publication) {
    if (!publication || !local_ || !local_->publications.contains(publication))
        return;
    if (publication->localTrack)
        publication->localTrack->detach();
    if (publication->localVideoTrack)
        publication->localVideoTrack->detach();
    sendChains_.remove(publication);
    if (GstPad* pad = sendPads_.take(publication)) {
        // The m-line stays (webrtcbin cannot re-activate it); it is only signalled inactive.
        pub_->setPaused(pad, true);
        negotiatePublisher();
    }
    local_->publications.removeAll(publication);
    Q_EMIT localTrackUnpublished(publication);
    publication->deleteLater();
}

void Room::setMuted(TrackPublication* publication, bool muted) {
    if (!publication || publication->muted == muted)
        return;
    publication->muted = muted;
    if (publication->localTrack)
        publication->localTrack->setMuted(muted);
    if (publication->localVideoTrack)
        publication->localVideoTrack->setMuted(muted);
    signal_->sendMute(publication->sid, muted);
    if (muted)
        Q_EMIT trackMuted(publication, local_);
    else
        Q_EMIT trackUnmuted(publication, local_);
}

void Room::setMicrophoneEnabled(bool enabled) {
    if (local_)
        setMuted(local_->publication(TrackSource::Microphone), !enabled);
}


// An element of the publisher pipeline failed: if it belongs to a local track, that track is
// unpublished (a capture device that cannot start must not hold back the next offer, which
// waits for every stream's caps); other failures are only logged by the connection.
void Room::onPublisherElementFailed(GstObject* source, const QString& message) {
    for (auto it = sendChains_.cbegin(); it != sendChains_.cend(); ++it)
        for (GstElement* e : it.value())
            if (source == GST_OBJECT(e) || gst_object_has_as_ancestor(source, GST_OBJECT(e))) {
                TrackPublication* pub = it.key();
                for (GstElement* stop : it.value()) {
                    gst_element_set_locked_state(stop, TRUE);
                    gst_element_set_state(stop, GST_STATE_NULL);
                }
                qCWarning(lcMedia) << "[media] local track" << pub->sid << "failed:" << message;
                Q_EMIT localTrackFailed(pub, message);
                unpublish(pub);
                return;
            }
}
} // namespace parlora::media
