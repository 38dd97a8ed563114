#include "media/SfuParticipant.h"

#include "rtc/Gst.h"
#include "rtc/Sdp.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video-event.h>

#include <QDateTime>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>
#include <cmath>

Q_LOGGING_CATEGORY(lcSfu, "parlora.sfu")

namespace parlora::service {
namespace {

using media::PeerConnection;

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

QString sourceName(livekit::TrackSource s) {
    switch (s) {
    case livekit::CAMERA: return QStringLiteral("camera");
    case livekit::MICROPHONE: return QStringLiteral("microphone");
    case livekit::SCREEN_SHARE: return QStringLiteral("screen_share");
    case livekit::SCREEN_SHARE_AUDIO: return QStringLiteral("screen_share_audio");
    default: return QStringLiteral("unknown");
    }
}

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

void deleteHolder(gpointer data) { delete static_cast<std::shared_ptr<Uptrack>*>(data); }

GstElement* appsinkFor(const std::shared_ptr<Uptrack>& up, GstFlowReturn (*fn)(GstAppSink*, gpointer)) {
    GstElement* sink = media::makeElement("appsink");
    g_object_set(sink, "sync", FALSE, "async", FALSE, "max-buffers", 50u, "drop", TRUE, nullptr);
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = fn;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cbs, new std::shared_ptr<Uptrack>(up), deleteHolder);
    return sink;
}

} // namespace

QString newSid(const QString& prefix) {
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString out = prefix;
    for (int i = 0; i < 12; ++i)
        out += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    return out;
}

SfuParticipant::SfuParticipant(std::unique_ptr<QWebSocket> socket, const MediaGrant& grant, const QString& sid,
                               QObject* parent)
    : QObject(parent), socket_(std::move(socket)), grant_(grant), sid_(sid),
      joinedAt_(QDateTime::currentMSecsSinceEpoch()) {
    connect(socket_.get(), &QWebSocket::binaryMessageReceived, this, &SfuParticipant::onFrame);
    connect(socket_.get(), &QWebSocket::disconnected, this, [this] {
        if (gone_)
            return;
        gone_ = true;
        qCInfo(lcSfu) << "[sfu] signal socket of" << sid_ << "dropped";
        Q_EMIT left();
    });

    pub_ = new PeerConnection(QStringLiteral("sfu-pub-") + sid_, PeerConnection::Role::Answerer, 20, this);
    sub_ = new PeerConnection(QStringLiteral("sfu-sub-") + sid_, PeerConnection::Role::Offerer, 20, this);
    pub_->acceptAudioLevelExtension();
    if (!pub_->isValid() || !sub_->isValid()) {
        qCWarning(lcSfu) << "[sfu] media unavailable for" << sid_;
        return;
    }
    connect(pub_, &PeerConnection::srcPadAdded, this, &SfuParticipant::linkPublisherPad, Qt::DirectConnection);
    connect(pub_, &PeerConnection::localDescription, this, [this](const QString& type, const QString& sdp) {
        livekit::SignalResponse msg;
        msg.mutable_answer()->set_type(type.toStdString());
        msg.mutable_answer()->set_sdp(sdp.toStdString());
        msg.mutable_answer()->set_id(pubOfferId_);
        send(msg);
    });
    connect(pub_, &PeerConnection::localCandidate, this,
            [this](const QString& c) { sendTrickle(c, livekit::PUBLISHER); });
    connect(sub_, &PeerConnection::localCandidate, this,
            [this](const QString& c) { sendTrickle(c, livekit::SUBSCRIBER); });
    connect(sub_, &PeerConnection::localDescription, this, [this](const QString& type, const QString& sdp) {
        livekit::SignalResponse msg;
        auto* offer = msg.mutable_offer();
        offer->set_type(type.toStdString());
        offer->set_sdp(sdp.toStdString());
        offer->set_id(++subOfferId_);
        for (const Slot& s : slots_)
            if (!s.trackSid.isEmpty())
                (*offer->mutable_mid_to_track_id())[PeerConnection::midOfPad(s.pad).toStdString()] = s.trackSid.toStdString();
        send(msg);
    });
    connect(sub_, &PeerConnection::stateChanged, this, [this](PeerConnection::State s) {
        if (s == PeerConnection::State::Connected)
            for (const Slot& slot : slots_) // what was sent before the flow started is gone
                if (slot.video)
                    slot.down->requestKeyFrame();
        if (s == PeerConnection::State::Connected && state_ != livekit::ParticipantInfo::ACTIVE) {
            state_ = livekit::ParticipantInfo::ACTIVE;
            bumpVersion();
            Q_EMIT infoChanged();
        }
    });
    // A description that cannot be applied leaves the session without media: it ends.
    connect(sub_, &PeerConnection::failed, this, [this](const QString& why) {
        qCWarning(lcSfu) << "[sfu] subscriber connection of" << sid_ << "failed:" << why;
        renegotiatePending_ = false;
        kick(livekit::MEDIA_FAILURE);
    });
    connect(pub_, &PeerConnection::failed, this, [this](const QString& why) {
        qCWarning(lcSfu) << "[sfu] publisher connection of" << sid_ << "failed:" << why;
        kick(livekit::MEDIA_FAILURE);
    });

    pub_->start();
    sub_->start();
    // webrtcbin takes data channels once it runs.
    sub_->createDataChannel(QStringLiteral("_reliable"), true);
    sub_->createDataChannel(QStringLiteral("_lossy"), false, 0);
    sub_->createDataChannel(QStringLiteral("_data_track"), false, 0);
}

SfuParticipant::~SfuParticipant() {
    for (auto& t : published_)
        t.up->clear();
    for (Slot& s : slots_)
        if (auto up = s.source.lock())
            up->remove(s.down);
    // Stop the pipelines before anything they call back into goes away.
    delete pub_;
    delete sub_;
    slots_.clear();
}

livekit::ParticipantInfo SfuParticipant::info() const {
    livekit::ParticipantInfo p;
    p.set_sid(sid_.toStdString());
    p.set_identity(grant_.identity.toStdString());
    p.set_name(grant_.name.toStdString());
    p.set_state(gone_ ? livekit::ParticipantInfo::DISCONNECTED : state_);
    p.set_version(version_);
    p.set_joined_at(joinedAt_ / 1000);
    p.set_joined_at_ms(joinedAt_);
    p.set_is_publisher(!published_.isEmpty());
    auto* perm = p.mutable_permission();
    perm->set_can_subscribe(grant_.canSubscribe);
    perm->set_can_publish(grant_.canPublish);
    perm->set_can_publish_data(grant_.canPublish);
    for (const auto& t : published_)
        *p.add_tracks() = t.info;
    return p;
}

void SfuParticipant::bumpVersion() { ++version_; }

void SfuParticipant::send(const livekit::SignalResponse& msg) {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    const std::string bytes = msg.SerializeAsString();
    socket_->sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

void SfuParticipant::sendJoin(livekit::JoinResponse join) {
    *join.mutable_participant() = info();
    livekit::SignalResponse msg;
    *msg.mutable_join() = std::move(join);
    send(msg);
    state_ = livekit::ParticipantInfo::JOINED;
}

void SfuParticipant::kick(livekit::DisconnectReason reason) {
    livekit::SignalResponse msg;
    msg.mutable_leave()->set_reason(reason);
    msg.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
    send(msg);
    if (gone_)
        return;
    gone_ = true;
    socket_->close(QWebSocketProtocol::CloseCodeNormal);
    QTimer::singleShot(0, this, [this] { Q_EMIT left(); });
}

void SfuParticipant::sendTrickle(const QString& json, livekit::SignalTarget target) {
    livekit::SignalResponse msg;
    msg.mutable_trickle()->set_candidateinit(json.toStdString());
    msg.mutable_trickle()->set_target(target);
    send(msg);
}

void SfuParticipant::requestResponse(livekit::RequestResponse::Reason reason, const QString& message) {
    livekit::SignalResponse msg;
    msg.mutable_request_response()->set_reason(reason);
    msg.mutable_request_response()->set_message(message.toStdString());
    send(msg);
}

void SfuParticipant::onFrame(const QByteArray& frame) {
    livekit::SignalRequest req;
    if (!req.ParseFromArray(frame.constData(), int(frame.size()))) {
        qCWarning(lcSfu) << "[sfu] malformed request from" << sid_ << "dropped," << frame.size() << "bytes";
        return;
    }
    onRequest(req);
}

void SfuParticipant::onRequest(const livekit::SignalRequest& req) {
    switch (req.message_case()) {
    case livekit::SignalRequest::kOffer: onPublisherOffer(req.offer()); break;
    case livekit::SignalRequest::kAnswer:
        if (req.answer().id() != 0 && req.answer().id() != subOfferId_) {
            qCInfo(lcSfu) << "[sfu] stale answer from" << sid_ << "ignored";
            break;
        }
        sub_->applyAnswer(QString::fromStdString(req.answer().sdp()));
        if (renegotiatePending_) {
            renegotiatePending_ = false;
            renegotiate();
        }
        break;
    case livekit::SignalRequest::kTrickle: {
        const QString c = QString::fromStdString(req.trickle().candidateinit());
        (req.trickle().target() == livekit::SUBSCRIBER ? sub_ : pub_)->addRemoteCandidate(c);
        break;
    }
    case livekit::SignalRequest::kAddTrack: onAddTrack(req.add_track()); break;
    case livekit::SignalRequest::kMute: onMute(req.mute()); break;
    case livekit::SignalRequest::kLeave:
        if (!gone_) {
            gone_ = true;
            Q_EMIT left();
        }
        break;
    case livekit::SignalRequest::kPing: {
        livekit::SignalResponse msg;
        msg.set_pong(QDateTime::currentMSecsSinceEpoch());
        send(msg);
        break;
    }
    case livekit::SignalRequest::kPingReq: {
        livekit::SignalResponse msg;
        msg.mutable_pong_resp()->set_last_ping_timestamp(req.ping_req().timestamp());
        msg.mutable_pong_resp()->set_timestamp(QDateTime::currentMSecsSinceEpoch());
        send(msg);
        break;
    }
    default: break; // manual subscription and the rest are not served
    }
}

void SfuParticipant::onAddTrack(const livekit::AddTrackRequest& req) {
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
        info.set_mime_type(req.type() == livekit::AUDIO ? "audio/opus" : "video/VP8");
        info.set_stream(req.stream().empty()
                            ? (req.source() == livekit::SCREEN_SHARE || req.source() == livekit::SCREEN_SHARE_AUDIO ? "screen" : "camera")
                            : req.stream());
        pending_.append(PendingTrack{cid, info});
    }
    livekit::SignalResponse msg;
    msg.mutable_track_published()->set_cid(req.cid());
    *msg.mutable_track_published()->mutable_track() = info;
    send(msg);
}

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
        if (section.kind() != QLatin1String("application") && (dir == QLatin1String("sendonly") || dir == QLatin1String("sendrecv")) &&
            !section.lines.join(QLatin1Char('\n')).contains(QLatin1String("a=ssrc:"))) {
            qCWarning(lcSfu) << "[sfu] offer of" << sid_ << "refused: m-line" << section.mid() << section.kind() << dir
                             << "has no ssrc lines";
            requestResponse(livekit::RequestResponse::UNSUPPORTED_TYPE, QStringLiteral("sending m-lines need ssrc lines"));
            return;
        }
    }
    pubOfferId_ = offer.id();
    pub_->applyOffer(QString::fromStdString(offer.sdp()));
    // m-lines the client now signals inactive are unpublished tracks.
    const QSet<QString> paused = pub_->remotePaused();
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
    GstElement* pipeline = pub_->pipeline();
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const bool audio = g_strcmp0(gst_structure_get_string(s, "media"), "audio") == 0 &&
                       g_ascii_strcasecmp(gst_structure_get_string(s, "encoding-name"), "OPUS") == 0;
    const bool video = g_strcmp0(gst_structure_get_string(s, "media"), "video") == 0 &&
                       g_ascii_strcasecmp(gst_structure_get_string(s, "encoding-name"), "VP8") == 0;
    gst_caps_unref(caps);
    if ((!audio && !video) || !grant_.canPublish) {
        GstElement* sink = media::makeElement("fakesink");
        g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(pipeline), sink);
        gst_element_sync_state_with_parent(sink);
        GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sinkPad);
        gst_object_unref(sinkPad);
        return;
    }
    // Media is forwarded as it comes; nothing here decodes it (speech is told by the
    // audio-level header extension).
    auto up = video ? std::make_shared<Uptrack>(pad) : std::make_shared<Uptrack>();
    GstElement* q = media::makeElement("queue");
    GstElement* fwd = appsinkFor(up, onRtpSample);
    g_object_set(q, "max-size-time", guint64(200 * GST_MSECOND), "leaky", 2, nullptr);
    gst_bin_add_many(GST_BIN(pipeline), q, fwd, nullptr);
    gst_element_link(q, fwd);
    gst_element_sync_state_with_parent(q);
    gst_element_sync_state_with_parent(fwd);
    GstPad* qSink = gst_element_get_static_pad(q, "sink");
    gst_pad_link(pad, qSink);
    gst_object_unref(qSink);
    const QString mid = PeerConnection::midOfPad(pad);
    QMetaObject::invokeMethod(this, [this, mid, up] { onMediaTrack(mid, up); }, Qt::QueuedConnection);
}

void SfuParticipant::onMediaTrack(const QString& mid, const std::shared_ptr<Uptrack>& up) {
    // The announced track whose cid is the m-line's msid track id, else the first pending one of
    // its kind (stream ids are not always kept by clients).
    QString cid;
    media::SdpText remote = media::SdpText::parse(pub_->lastRemoteSdp());
    if (const auto* section = remote.byMid(mid)) {
        cid = section->msid().section(QLatin1Char(' '), 1, 1);
        up->setAudioLevelExtension(media::extmapId(*section, QLatin1String(media::kAudioLevelExtensionUri)));
    }
    int index = -1;
    for (int i = 0; i < pending_.size() && index < 0; ++i)
        if (pending_[i].cid == cid)
            index = i;
    const livekit::TrackType kind = up->isVideo() ? livekit::VIDEO : livekit::AUDIO;
    for (int i = 0; i < pending_.size() && index < 0; ++i)
        if (pending_[i].info.type() == kind)
            index = i;
    if (index < 0) {
        qCWarning(lcSfu) << "[sfu] media from" << sid_ << "without an announced track ignored (mid" << mid << ")";
        return;
    }
    PendingTrack p = pending_.takeAt(index);
    p.info.set_mid(mid.toStdString());
    const QString sid = QString::fromStdString(p.info.sid());
    published_.insert(sid, PublishedTrack{p.info, up});
    midToTrack_.insert(mid, sid);
    bumpVersion();
    Q_EMIT trackPublished(sid);
}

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
