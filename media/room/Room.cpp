#include "room/Room.h"

#include "Log.h"
#include "OneShot.h"
#include "devices/AudioDevices.h"
#include "rtc/Gst.h"
#include "rtc/Sdp.h"
#include "signal/SignalUrl.h"

#include <gst/app/gstappsink.h>
#include <gst/base/gstbasesink.h>
#include <gst/rtp/gstrtphdrext.h>

#include <QCoroSignal>
#include <QUuid>
#include <cmath>

namespace parlora::media {
namespace {

TrackSource sourceFrom(livekit::TrackSource s) {
    switch (s) {
    case livekit::CAMERA: return TrackSource::Camera;
    case livekit::MICROPHONE: return TrackSource::Microphone;
    case livekit::SCREEN_SHARE: return TrackSource::ScreenShare;
    case livekit::SCREEN_SHARE_AUDIO: return TrackSource::ScreenShareAudio;
    default: return TrackSource::Unknown;
    }
}

livekit::TrackSource sourceTo(TrackSource s) {
    switch (s) {
    case TrackSource::Camera: return livekit::CAMERA;
    case TrackSource::Microphone: return livekit::MICROPHONE;
    case TrackSource::ScreenShare: return livekit::SCREEN_SHARE;
    case TrackSource::ScreenShareAudio: return livekit::SCREEN_SHARE_AUDIO;
    default: return livekit::UNKNOWN;
    }
}

ConnectionQuality qualityFrom(livekit::ConnectionQuality q) {
    switch (q) {
    case livekit::POOR: return ConnectionQuality::Poor;
    case livekit::GOOD: return ConnectionQuality::Good;
    case livekit::LOST: return ConnectionQuality::Lost;
    default: return ConnectionQuality::Excellent;
    }
}

// Track sid of a subscriber m-line: the msid ("PA_x|TR_y TR_y"), else the server's map.
QString trackSidOf(const SdpText::Section& s, const google::protobuf::Map<std::string, std::string>& map) {
    const QString msid = s.msid();
    const QString stream = msid.section(QLatin1Char(' '), 0, 0);
    const QString track = msid.section(QLatin1Char(' '), 1, 1);
    if (track.startsWith(QLatin1String("TR_")))
        return track;
    if (stream.section(QLatin1Char('|'), 1).startsWith(QLatin1String("TR_")))
        return stream.section(QLatin1Char('|'), 1);
    const auto it = map.find(s.mid().toStdString());
    return it == map.end() ? QString() : QString::fromStdString(it->second);
}

// How long until the output sink plays a buffer reaching the tap now: the sinks of a pipeline
// render at running time plus the pipeline's latency (jitter buffer, decoder, the sink's own).
qint64 playoutAheadNs(GstBaseSink* tap, const GstSegment* segment, GstClockTime pts) {
    GstClock* clock = gst_element_get_clock(GST_ELEMENT(tap));
    if (!clock || !segment || !GST_CLOCK_TIME_IS_VALID(pts)) {
        if (clock)
            gst_object_unref(clock);
        return 0;
    }
    const GstClockTime running = gst_segment_to_running_time(segment, GST_FORMAT_TIME, pts);
    const GstClockTime latency = gst_base_sink_get_latency(tap);
    const qint64 at = qint64(gst_element_get_base_time(GST_ELEMENT(tap)) + running + (GST_CLOCK_TIME_IS_VALID(latency) ? latency : 0));
    const qint64 now = qint64(gst_clock_get_time(clock));
    gst_object_unref(clock);
    return at - now;
}

GstFlowReturn onTapSample(GstAppSink* sink, gpointer data) {
    auto* tap = static_cast<std::shared_ptr<AudioTap>*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample)
        return GST_FLOW_EOS;
    GstBuffer* buf = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
        const auto* s = reinterpret_cast<const float*>(map.data);
        const int n = int(map.size / sizeof(float));
        double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += double(s[i]) * s[i];
        const double rms = n ? std::sqrt(sum / n) : 0.0;
        (*tap)->levelDb = float(rms > 1e-5 ? 20.0 * std::log10(rms) : -100.0);
        (*tap)->aheadNs = playoutAheadNs(GST_BASE_SINK(sink), gst_sample_get_segment(sample), GST_BUFFER_PTS(buf));
        {
            std::lock_guard lock((*tap)->mutex);
            if ((*tap)->handler)
                (*tap)->handler(s, n);
        }
        gst_buffer_unmap(buf, &map);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

} // namespace

TrackPublication* Participant::publication(TrackSource source) const {
    for (TrackPublication* p : publications)
        if (p->source == source)
            return p;
    return nullptr;
}

TrackPublication* Participant::publicationBySid(const QString& sid) const {
    for (TrackPublication* p : publications)
        if (p->sid == sid)
            return p;
    return nullptr;
}

bool Participant::microphoneEnabled() const {
    const TrackPublication* p = publication(TrackSource::Microphone);
    return p && !p->muted;
}

namespace {
livekit::AddTrackRequest trackRequest(const QString& cid, const QString& name, livekit::TrackType type, TrackSource source) {
    livekit::AddTrackRequest req;
    req.set_cid(cid.toStdString());
    req.set_name(name.toStdString());
    req.set_type(type);
    req.set_source(sourceTo(source));
    return req;
}

PlayoutDelay::Limits playoutLimits(const RoomOptions& o) {
    PlayoutDelay::Limits l;
    l.floorMs = o.jitterLatencyMs;
    l.ceilingMs = std::max(o.jitterLatencyMs, o.jitterCeilingMs);
    return l;
}
} // namespace

Room::Room(RoomOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), playout_(playoutLimits(options_)) {
    playoutTimer_.setInterval(options_.timeUnitMs);
    connect(&playoutTimer_, &QTimer::timeout, this, [this] {
        const int before = playout_.currentMs();
        if (sub_ && playout_.update(sub_->latePackets()) != before)
            applyPlayoutDelay();
    });
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] { finish(QStringLiteral("media connection timed out")); });
}

Room::~Room() {
    finished_ = true;
    delete pub_; // stops the pipelines before the objects they call into
    delete sub_;
    pub_ = sub_ = nullptr;
    if (signal_)
        signal_->leave();
}

Participant* Room::remoteParticipant(const QString& identity) const {
    for (Participant* p : remotes_)
        if (p->identity == identity)
            return p;
    return nullptr;
}

QCoro::Task<QString> Room::connectTo(QString serverUrl, QString token) {
    if (signal_) {
        co_return QStringLiteral("room already used");
    }
    if (!ensureGStreamer())
        co_return QStringLiteral("media engine unavailable");
    signal_ = new SignalClient(this);
    signal_->setTimeUnitMs(options_.timeUnitMs);
    connect(signal_, &SignalClient::joined, this, &Room::onJoined);
    connect(signal_, &SignalClient::received, this, &Room::onMessage);
    connect(signal_, &SignalClient::closed, this, [this](const QString& reason) { finish(reason); });
    signal_->open(signalUrl(serverUrl, token));
    const QString error = co_await qCoro(this, &Room::connectFinished);
    co_return error;
}

void Room::onJoined(const livekit::JoinResponse& join) {
    local_ = new Participant(this);
    local_->isLocal = true;
    local_->sid = QString::fromStdString(join.participant().sid());
    local_->identity = QString::fromStdString(join.participant().identity());
    local_->name = QString::fromStdString(join.participant().name());
    for (const auto& info : join.other_participants())
        onParticipantInfo(info, false);

    QList<IceServer> ice;
    for (const auto& s : join.ice_servers()) {
        IceServer server;
        for (const auto& u : s.urls())
            server.urls.append(QString::fromStdString(u));
        server.username = QString::fromStdString(s.username());
        server.credential = QString::fromStdString(s.credential());
        ice.append(server);
    }
    pub_ = new PeerConnection(QStringLiteral("publisher"), PeerConnection::Role::Offerer, options_.jitterLatencyMs, this);
    sub_ = new PeerConnection(QStringLiteral("subscriber"), PeerConnection::Role::Answerer, playout_.currentMs(), this);
    if (!pub_->isValid() || !sub_->isValid()) {
        finish(QStringLiteral("media engine unavailable"));
        return;
    }
    pub_->setIceServers(ice);
    sub_->setIceServers(ice);
    connect(pub_, &PeerConnection::localDescription, this, [this](const QString& type, const QString& sdp) {
        livekit::SessionDescription d;
        d.set_type(type.toStdString());
        d.set_sdp(sdp.toStdString());
        d.set_id(++pubOfferId_);
        signal_->sendOffer(d);
    });
    connect(sub_, &PeerConnection::localDescription, this, [this](const QString& type, const QString& sdp) {
        livekit::SessionDescription d;
        d.set_type(type.toStdString());
        d.set_sdp(sdp.toStdString());
        d.set_id(lastSubOfferId_);
        signal_->sendAnswer(d);
    });
    connect(pub_, &PeerConnection::localCandidate, this,
            [this](const QString& c) { signal_->sendTrickle(c, livekit::PUBLISHER); });
    connect(sub_, &PeerConnection::localCandidate, this,
            [this](const QString& c) { signal_->sendTrickle(c, livekit::SUBSCRIBER); });
    connect(pub_, &PeerConnection::negotiationNeeded, this, &Room::negotiatePublisher);
    connect(pub_, &PeerConnection::elementFailed, this, &Room::onPublisherElementFailed);
    connect(sub_, &PeerConnection::srcPadAdded, this, &Room::onRemotePad, Qt::DirectConnection);
    PeerConnection* primary = join.subscriber_primary() ? sub_ : pub_;
    connect(primary, &PeerConnection::stateChanged, this, [this](PeerConnection::State s) {
        if (s == PeerConnection::State::Connected && !connected_) {
            connected_ = true;
            connectTimer_.stop();
            playoutTimer_.start();
            Q_EMIT connectFinished(QString());
        } else if (s == PeerConnection::State::Failed) {
            finish(connected_ ? QStringLiteral("media connection lost") : QStringLiteral("media connection failed"));
        }
    });
    // A description either side cannot apply leaves that connection unusable: the room ends.
    connect(pub_, &PeerConnection::failed, this,
            [this](const QString& why) { finish(QStringLiteral("publisher negotiation failed: ") + why); });
    connect(sub_, &PeerConnection::failed, this,
            [this](const QString& why) { finish(QStringLiteral("subscriber negotiation failed: ") + why); });
    pub_->start();
    sub_->start();
    pub_->createDataChannel(QStringLiteral("_reliable"), true);
    pub_->createDataChannel(QStringLiteral("_lossy"), false, 0);
    connectTimer_.start(options_.connectTimeoutUnits * options_.timeUnitMs);
    if (!join.subscriber_primary() || join.fast_publish())
        negotiatePublisher();
}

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

void Room::onMessage(const livekit::SignalResponse& msg) {
    switch (msg.message_case()) {
    case livekit::SignalResponse::kOffer: onSubscriberOffer(msg.offer()); break;
    case livekit::SignalResponse::kAnswer:
        if (msg.answer().id() != 0 && msg.answer().id() != pubOfferId_)
            break; // answer to an older offer
        pub_->applyAnswer(QString::fromStdString(msg.answer().sdp()));
        if (pubPending_) {
            pubPending_ = false;
            negotiatePublisher();
        }
        break;
    case livekit::SignalResponse::kTrickle: {
        const QString c = QString::fromStdString(msg.trickle().candidateinit());
        (msg.trickle().target() == livekit::SUBSCRIBER ? sub_ : pub_)->addRemoteCandidate(c);
        break;
    }
    case livekit::SignalResponse::kUpdate:
        for (const auto& info : msg.update().participants())
            onParticipantInfo(info, true);
        bindChains();
        break;
    case livekit::SignalResponse::kTrackPublished: {
        const QString cid = QString::fromStdString(msg.track_published().cid());
        publishedByCid_.insert(cid, msg.track_published().track());
        if (OneShot* wait = publishWaits_.value(cid))
            wait->fire(QString());
        break;
    }
    case livekit::SignalResponse::kSpeakersChanged: {
        for (const auto& s : msg.speakers_changed().speakers()) {
            const QString sid = QString::fromStdString(s.sid());
            Participant* p = sid == local_->sid ? local_ : remotes_.value(sid);
            if (!p)
                continue;
            p->speaking = s.active();
            p->audioLevel = s.level();
            speakers_.removeAll(p);
            if (s.active())
                speakers_.append(p);
        }
        std::sort(speakers_.begin(), speakers_.end(),
                  [](const Participant* a, const Participant* b) { return a->audioLevel > b->audioLevel; });
        Q_EMIT activeSpeakersChanged(speakers_);
        break;
    }
    case livekit::SignalResponse::kConnectionQuality:
        for (const auto& q : msg.connection_quality().updates()) {
            const QString sid = QString::fromStdString(q.participant_sid());
            Participant* p = sid == local_->sid ? local_ : remotes_.value(sid);
            if (!p)
                continue;
            p->quality = qualityFrom(q.quality());
            Q_EMIT connectionQualityChanged(p->quality, p);
        }
        break;
    case livekit::SignalResponse::kMute: {
        // The server muted one of our tracks.
        if (TrackPublication* pub = local_->publicationBySid(QString::fromStdString(msg.mute().sid())))
            setMuted(pub, msg.mute().muted());
        break;
    }
    case livekit::SignalResponse::kTrackUnpublished:
        if (TrackPublication* pub = local_->publicationBySid(QString::fromStdString(msg.track_unpublished().track_sid())))
            unpublish(pub);
        break;
    case livekit::SignalResponse::kRequestResponse:
        if (msg.request_response().reason() == livekit::RequestResponse::OK)
            break;
        qCWarning(lcMedia) << "[media] server refused a request:" << QString::fromStdString(msg.request_response().message());
        // The refusal does not say which request it answers: every pending publication ends.
        for (OneShot* wait : std::as_const(publishWaits_))
            wait->fire(QStringLiteral("refused: ") + QString::fromStdString(msg.request_response().message()));
        break;
    default: break;
    }
}

void Room::onSubscriberOffer(const livekit::SessionDescription& offer) {
    lastSubOfferId_ = offer.id();
    sub_->applyOffer(QString::fromStdString(offer.sdp()));
    midToTrack_.clear();
    const SdpText text = SdpText::parse(QString::fromStdString(offer.sdp()));
    const QSet<QString> paused = sub_->remotePaused();
    for (const SdpText::Section& s : text.sections) {
        if ((s.kind() != QLatin1String("audio") && s.kind() != QLatin1String("video")) || paused.contains(s.mid()))
            continue;
        const QString sid = trackSidOf(s, offer.mid_to_track_id());
        if (!sid.isEmpty())
            midToTrack_.insert(s.mid(), sid);
    }
    bindChains();
}

// Matches playback chains (one per subscriber m-line) with the publications they now carry.
void Room::bindChains() {
    for (auto it = chains_.begin(); it != chains_.end(); ++it) {
        const QString want = midToTrack_.value(it.key());
        if (it->trackSid == want)
            continue;
        if (!it->trackSid.isEmpty())
            unbindTrack(it->trackSid);
        Participant* owner = nullptr;
        TrackPublication* pub = want.isEmpty() ? nullptr : findRemotePublication(want, &owner);
        if (!pub)
            continue; // the update naming it has not arrived yet
        it->trackSid = want;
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

TrackPublication* Room::findRemotePublication(const QString& sid, Participant** owner) const {
    for (Participant* p : remotes_)
        if (TrackPublication* pub = p->publicationBySid(sid)) {
            if (owner)
                *owner = p;
            return pub;
        }
    return nullptr;
}

void Room::onParticipantInfo(const livekit::ParticipantInfo& info, bool announce) {
    const QString sid = QString::fromStdString(info.sid());
    if (local_ && sid == local_->sid)
        return;
    Participant* p = remotes_.value(sid);
    if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
        if (p)
            removeParticipant(p);
        return;
    }
    if (p && info.version() < p->version)
        return; // out of order
    const bool isNew = !p;
    if (isNew) {
        p = new Participant(this);
        p->sid = sid;
        remotes_.insert(sid, p);
    }
    p->identity = QString::fromStdString(info.identity());
    p->name = QString::fromStdString(info.name());
    p->version = info.version();
    if (isNew && announce)
        Q_EMIT participantConnected(p);
    syncPublications(p, info, announce);
}

void Room::syncPublications(Participant* p, const livekit::ParticipantInfo& info, bool announce) {
    QSet<QString> seen;
    for (const auto& t : info.tracks()) {
        const QString sid = QString::fromStdString(t.sid());
        seen.insert(sid);
        TrackPublication* pub = p->publicationBySid(sid);
        if (!pub) {
            pub = new TrackPublication(p);
            pub->sid = sid;
            pub->name = QString::fromStdString(t.name());
            pub->kind = t.type() == livekit::VIDEO ? TrackKind::Video : TrackKind::Audio;
            pub->source = sourceFrom(t.source());
            pub->muted = t.muted();
            p->publications.append(pub);
            if (announce)
                Q_EMIT trackPublished(pub, p);
            continue;
        }
        if (pub->muted != t.muted()) {
            pub->muted = t.muted();
            if (pub->muted)
                Q_EMIT trackMuted(pub, p);
            else
                Q_EMIT trackUnmuted(pub, p);
        }
    }
    for (TrackPublication* pub : QList<TrackPublication*>(p->publications)) {
        if (seen.contains(pub->sid))
            continue;
        unbindTrack(pub->sid);
        p->publications.removeAll(pub);
        Q_EMIT trackUnpublished(pub, p);
        pub->deleteLater();
    }
}

void Room::removeParticipant(Participant* p) {
    for (TrackPublication* pub : QList<TrackPublication*>(p->publications)) {
        unbindTrack(pub->sid);
        p->publications.removeAll(pub);
        Q_EMIT trackUnpublished(pub, p);
        pub->deleteLater();
    }
    remotes_.remove(p->sid);
    if (speakers_.removeAll(p) > 0)
        Q_EMIT activeSpeakersChanged(speakers_);
    Q_EMIT participantDisconnected(p);
    p->deleteLater();
}

// Streaming thread: a remote stream appeared on the subscriber connection; build its playback.
void Room::onRemotePad(GstPad* pad) {
    GstElement* pipeline = sub_->pipeline();
    GstCaps* caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* st = gst_caps_get_structure(caps, 0);
    const bool opus = g_ascii_strcasecmp(gst_structure_get_string(st, "encoding-name"), "OPUS") == 0;
    const bool vp8 = g_ascii_strcasecmp(gst_structure_get_string(st, "encoding-name"), "VP8") == 0;
    gst_caps_unref(caps);
    if (vp8) {
        linkRemoteVideo(pad);
        return;
    }
    if (!opus) {
        GstElement* sink = makeElement("fakesink");
        g_object_set(sink, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(pipeline), sink);
        gst_element_sync_state_with_parent(sink);
        GstPad* sp = gst_element_get_static_pad(sink, "sink");
        gst_pad_link(pad, sp);
        gst_object_unref(sp);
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
    GstCaps* raw = gst_caps_from_string("audio/x-raw,format=F32LE,rate=48000,channels=1");
    g_object_set(filter, "caps", raw, nullptr);
    gst_caps_unref(raw);
    g_object_set(tapSink, "sync", FALSE, "async", FALSE, "max-buffers", 20u, "drop", TRUE, nullptr);
    auto tap = std::make_shared<AudioTap>();
    GstAppSinkCallbacks cbs{};
    cbs.new_sample = onTapSample;
    gst_app_sink_set_callbacks(
        GST_APP_SINK(tapSink), &cbs, new std::shared_ptr<AudioTap>(tap),
        [](gpointer d) { delete static_cast<std::shared_ptr<AudioTap>*>(d); });
    gst_bin_add_many(GST_BIN(pipeline), q, depay, dec, conv, res, filter, volume, tee, qOut, sink, qTap, tapSink, nullptr);
    gst_element_link_many(q, depay, dec, conv, res, filter, volume, tee, nullptr);
    gst_element_link_many(tee, qOut, sink, nullptr);
    gst_element_link_many(tee, qTap, tapSink, nullptr);
    for (GstElement* e : {q, depay, dec, conv, res, filter, volume, tee, qOut, sink, qTap, tapSink})
        gst_element_sync_state_with_parent(e);
    GstPad* qs = gst_element_get_static_pad(q, "sink");
    gst_pad_link(pad, qs);
    gst_object_unref(qs);

    const QString mid = PeerConnection::midOfPad(pad);
    gst_object_ref(volume);
    gst_object_ref(sink);
    QMetaObject::invokeMethod(
        this,
        [this, mid, volume, sink, tap] {
            auto* track = new RemoteAudioTrack(volume, sink, tap, this);
            gst_object_unref(volume); // the pipeline keeps them
            gst_object_unref(sink);
            chains_.insert(mid, Chain{track, nullptr, {}});
            bindChains();
        },
        Qt::QueuedConnection);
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

QString Room::outputDevice() const {
    QMutexLocker lock(&outputMutex_);
    return options_.outputDevice;
}

bool Room::switchOutputDevice(const QString& deviceId) {
    if (!deviceId.isEmpty()) {
        bool listed = false;
        for (const AudioDevice& d : listAudioDevices(AudioDirection::Output))
            listed = listed || d.id == deviceId;
        if (!listed) {
            qCWarning(lcMedia) << "[media] output device not available:" << deviceId;
            return false;
        }
    }
    const QString previous = outputDevice();
    QList<RemoteAudioTrack*> moved;
    for (const Chain& c : std::as_const(chains_)) {
        if (!c.track->setOutputDevice(deviceId)) {
            for (RemoteAudioTrack* t : moved)
                t->setOutputDevice(previous);
            return false;
        }
        moved.append(c.track);
    }
    QMutexLocker lock(&outputMutex_);
    options_.outputDevice = deviceId;
    return true;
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

void Room::setMinimumPlayoutDelay(int ms) {
    const int before = playout_.currentMs();
    playout_.setFloorMs(ms);
    if (playout_.currentMs() != before)
        applyPlayoutDelay();
}

void Room::applyPlayoutDelay() {
    qCInfo(lcMedia) << "[media] receive delay" << playout_.currentMs() << "ms";
    if (sub_)
        sub_->setLatency(playout_.currentMs());
}

void Room::disconnectFromRoom() {
    if (finished_)
        return;
    if (signal_)
        signal_->leave();
    finish(QStringLiteral("client initiated"));
}

void Room::finish(const QString& reason) {
    if (finished_)
        return;
    finished_ = true;
    connectTimer_.stop();
    playoutTimer_.stop();
    const bool wasConnected = connected_;
    connected_ = false;
    for (OneShot* wait : std::as_const(publishWaits_))
        wait->fire(QStringLiteral("room ended"));
    if (reason == QLatin1String("client initiated"))
        qCInfo(lcMedia) << "[media] room ended:" << reason;
    else
        qCWarning(lcMedia) << "[media] room ended:" << reason;
    if (signal_ && signal_->state() != SignalClient::State::Closed)
        signal_->leave();
    // Stop media now; objects go with the room.
    if (pub_)
        gst_element_set_state(pub_->pipeline(), GST_STATE_NULL);
    if (sub_)
        gst_element_set_state(sub_->pipeline(), GST_STATE_NULL);
    if (!wasConnected)
        Q_EMIT connectFinished(reason);
    Q_EMIT disconnected(reason);
}

} // namespace parlora::media
