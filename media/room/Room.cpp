/*
 * Runs one conference room over a signalling client and two peer connections, a publisher that
 * offers and a subscriber that answers. connectTo opens signalling and awaits connectFinished.
 * onJoined then builds the local participant, the remote participants and the ICE servers, creates
 * and wires both connections, and starts the connect timeout. onMessage dispatches server
 * messages: descriptions and candidates, participant updates that are synced into Participant and
 * TrackPublication objects with signals, publish acknowledgements that end publishWaits_,
 * speakers, quality and server mutes. finish ends everything once, stopping the pipelines and
 * failing pending publish waits, while a playout timer feeds the subscriber's late packet count
 * into PlayoutDelay.
 */
#include "room/Room.h"

#include "Log.h"
#include "OneShot.h"
#include "rtc/Gst.h"
#include "rtc/Sdp.h"
#include "signal/SignalUrl.h"

#include <QCoroSignal>
#include <algorithm>

namespace parlora::media {
namespace {

// Any source not listed maps to Unknown.
TrackSource sourceFrom(livekit::TrackSource s) {
    switch (s) {
    case livekit::CAMERA: return TrackSource::Camera;
    case livekit::MICROPHONE: return TrackSource::Microphone;
    case livekit::SCREEN_SHARE: return TrackSource::ScreenShare;
    case livekit::SCREEN_SHARE_AUDIO: return TrackSource::ScreenShareAudio;
    default: return TrackSource::Unknown;
    }
}

// Any value not listed, including EXCELLENT, gives Excellent.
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
    // The msid is the stream id and the track id separated by a space. A TR_ track id comes first,
    // then the part after '|' in the stream id, then the offer's mid map: "PA_a|TR_b x" gives
    // "TR_b". When nothing matches the result is empty and the caller skips that mid.
    const QString stream = msid.section(QLatin1Char(' '), 0, 0);
    const QString track = msid.section(QLatin1Char(' '), 1, 1);
    if (track.startsWith(QLatin1String("TR_")))
        return track;
    if (stream.section(QLatin1Char('|'), 1).startsWith(QLatin1String("TR_")))
        return stream.section(QLatin1Char('|'), 1);
    const auto it = map.find(s.mid().toStdString());
    return it == map.end() ? QString() : QString::fromStdString(it->second);
}


// The floor is the jitter latency and the ceiling is never below it: latency 50 with ceiling 30
// gives 50 to 50. The other limits keep their defaults.
PlayoutDelay::Limits playoutLimits(const RoomOptions& o) {
    PlayoutDelay::Limits l;
    l.floorMs = o.jitterLatencyMs;
    l.ceilingMs = std::max(o.jitterLatencyMs, o.jitterCeilingMs);
    return l;
}

} // namespace


// Gives the first publication with that source, or null when there is none.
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

// True only when a microphone publication exists and is not muted.
bool Participant::microphoneEnabled() const {
    const TrackPublication* p = publication(TrackSource::Microphone);
    return p && !p->muted;
}


Room::Room(RoomOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), playout_(playoutLimits(options_)) {
    // The timer ticks once per time unit, but only the primary connection reaching Connected
    // starts it.
    playoutTimer_.setInterval(options_.timeUnitMs);
    connect(&playoutTimer_, &QTimer::timeout, this, [this] {
        const int before = playout_.currentMs();
        // Reapplies the delay only when this tick changed it; before the subscriber exists nothing
        // is updated.
        if (sub_ && playout_.update(sub_->latePackets()) != before)
            applyPlayoutDelay();
    });
    connectTimer_.setSingleShot(true);
    // The single-shot timeout ends the room; since the room is not yet connected, finish reports
    // the reason through connectFinished.
    connect(&connectTimer_, &QTimer::timeout, this, [this] { finish(QStringLiteral("media connection timed out")); });
}

Room::~Room() {
    // finished_ is set first so a finish() triggered during teardown does nothing.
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

// A Room connects once: a second call fails. The result is empty on success, else the reason the
// room ended.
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
    // Resolves with an empty string when the primary connection connects, or with finish's reason
    // if the room ends before that.
    const QString error = co_await qCoro(this, &Room::connectFinished);
    co_return error;
}

void Room::onJoined(const livekit::JoinResponse& join) {
    local_ = new Participant(this);
    local_->isLocal = true;
    local_->sid = QString::fromStdString(join.participant().sid());
    local_->identity = QString::fromStdString(join.participant().identity());
    local_->name = QString::fromStdString(join.participant().name());
    // Participants already in the room are added without participantConnected or trackPublished
    // signals (announce is false).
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
    // The publisher gets the fixed jitter latency, the subscriber the current adaptive delay.
    pub_ = new PeerConnection(QStringLiteral("publisher"), PeerConnection::Role::Offerer, options_.jitterLatencyMs, this);
    sub_ = new PeerConnection(QStringLiteral("subscriber"), PeerConnection::Role::Answerer, playout_.currentMs(), this);
    // An invalid connection ends the room before any wiring is done.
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
        // Each offer gets the next id, so onMessage can ignore answers to older offers.
        d.set_id(++pubOfferId_);
        signal_->sendOffer(d);
    });
    connect(sub_, &PeerConnection::localDescription, this, [this](const QString& type, const QString& sdp) {
        livekit::SessionDescription d;
        d.set_type(type.toStdString());
        d.set_sdp(sdp.toStdString());
        // The answer carries the id of the offer it answers, which onSubscriberOffer recorded.
        d.set_id(lastSubOfferId_);
        signal_->sendAnswer(d);
    });
    connect(pub_, &PeerConnection::localCandidate, this,
            [this](const QString& c) { signal_->sendTrickle(c, livekit::PUBLISHER); });
    connect(sub_, &PeerConnection::localCandidate, this,
            [this](const QString& c) { signal_->sendTrickle(c, livekit::SUBSCRIBER); });
    connect(pub_, &PeerConnection::negotiationNeeded, this, &Room::negotiatePublisher);
    connect(pub_, &PeerConnection::elementFailed, this, &Room::onPublisherElementFailed);
    // A direct connection: onRemotePad runs on the thread that emits srcPadAdded instead of being
    // queued.
    connect(sub_, &PeerConnection::srcPadAdded, this, &Room::onRemotePad, Qt::DirectConnection);
    // The state of one connection decides the room's state: the subscriber when the server marks
    // it primary, else the publisher.
    PeerConnection* primary = join.subscriber_primary() ? sub_ : pub_;
    connect(primary, &PeerConnection::stateChanged, this, [this](PeerConnection::State s) {
        // connected_ makes the transition happen once, and the playout timer starts only here.
        if (s == PeerConnection::State::Connected && !connected_) {
            connected_ = true;
            connectTimer_.stop();
            playoutTimer_.start();
            Q_EMIT connectFinished(QString());
        } else if (s == PeerConnection::State::Failed) {
            // A failure before connecting is reported as failed, through connectFinished in
            // finish; after connecting it is reported as lost.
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
    // The timeout is units times the unit length: 10 units of 1000 ms give 10 s.
    connectTimer_.start(options_.connectTimeoutUnits * options_.timeUnitMs);
    // The publisher negotiates at once unless the subscriber is primary and fast publish is off.
    if (!join.subscriber_primary() || join.fast_publish())
        negotiatePublisher();
}


void Room::onMessage(const livekit::SignalResponse& msg) {
    switch (msg.message_case()) {
    case livekit::SignalResponse::kOffer: onSubscriberOffer(msg.offer()); break;
    case livekit::SignalResponse::kAnswer:
        // An id of 0 is accepted as unnumbered.
        if (msg.answer().id() != 0 && msg.answer().id() != pubOfferId_)
            break; // answer to an older offer
        pub_->applyAnswer(QString::fromStdString(msg.answer().sdp()));
        // A negotiation flagged in pubPending_ runs now that the answer is applied.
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
        // Stored under our own track cid, and a waiter for that cid is fired with an empty string,
        // meaning success.
        publishedByCid_.insert(cid, msg.track_published().track());
        if (OneShot* wait = publishWaits_.value(cid))
            wait->fire(QString());
        break;
    }
    case livekit::SignalResponse::kSpeakersChanged: {
        for (const auto& s : msg.speakers_changed().speakers()) {
            const QString sid = QString::fromStdString(s.sid());
            // The local participant is matched by sid, otherwise the remotes by sid; unknown sids
            // are skipped.
            Participant* p = sid == local_->sid ? local_ : remotes_.value(sid);
            if (!p)
                continue;
            p->speaking = s.active();
            p->audioLevel = s.level();
            // Removing before appending keeps each participant in the list at most once. The list
            // is then sorted loudest first and emitted once per message.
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
            // Emitted for every update, even when the quality did not change.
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
    // The id is recorded before the offer is applied, so the answer the subscriber produces
    // carries it.
    lastSubOfferId_ = offer.id();
    sub_->applyOffer(QString::fromStdString(offer.sdp()));
    // The mid-to-track map is rebuilt from scratch from each offer, skipping non-media and paused
    // sections.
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


// Searches every remote participant; owner is an optional out parameter.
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
    // Before onJoined, local_ is null and no sid is skipped.
    if (local_ && sid == local_->sid)
        return;
    Participant* p = remotes_.value(sid);
    // A disconnected participant is removed if known and otherwise ignored.
    if (info.state() == livekit::ParticipantInfo::DISCONNECTED) {
        if (p)
            removeParticipant(p);
        return;
    }
    // A lower version than the known one is stale; an equal version is applied again.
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
    // A new participant is announced before its tracks, so participantConnected comes first.
    if (isNew && announce)
        Q_EMIT participantConnected(p);
    syncPublications(p, info, announce);
}

// Creates publications for new sids, emits mute changes for known ones, and removes every
// publication the info no longer lists.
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
    // Iterates over a copy because removeAll changes the list; deleteLater keeps pub readable for
    // trackUnpublished receivers.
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
    // activeSpeakersChanged fires only if the participant was in the list.
    if (speakers_.removeAll(p) > 0)
        Q_EMIT activeSpeakersChanged(speakers_);
    Q_EMIT participantDisconnected(p);
    // deleteLater keeps p valid for receivers of participantDisconnected.
    p->deleteLater();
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
    // Runs once; every later call returns at the top.
    finished_ = true;
    connectTimer_.stop();
    playoutTimer_.stop();
    const bool wasConnected = connected_;
    connected_ = false;
    // Pending publish waits end with "room ended"; a OneShot ignores any later fire.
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
    // connectFinished carries the reason only while connectTo is still waiting; after connecting,
    // only disconnected reports it.
    if (!wasConnected)
        Q_EMIT connectFinished(reason);
    Q_EMIT disconnected(reason);
}

} // namespace parlora::media
