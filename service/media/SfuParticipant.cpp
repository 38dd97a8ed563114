/*
 * Runs one participant's signalling session. Binary protobuf SignalRequests from the WebSocket are
 * parsed in onFrame and dispatched by onRequest; replies go back through send, which drops them
 * whenever the socket is not connected. The constructor builds a publisher connection as answerer
 * and a subscriber connection as offerer, and relays their local descriptions and ICE candidates
 * as answer, offer and trickle messages. The state moves from JOINING to JOINED in sendJoin and to
 * ACTIVE when the subscriber connection connects. gone_ makes left() fire at most once, whether
 * the socket drops, the client leaves or the server kicks.
 */
#include "media/SfuParticipant.h"

#include "rtc/Gst.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTimer>

// Defined here and declared in the other SFU sources.
Q_LOGGING_CATEGORY(lcSfu, "parlora.sfu")

namespace parlora::service {

using media::PeerConnection;

// Appends 12 characters drawn uniformly from the alphabet; subtracting one from sizeof keeps the
// terminating NUL out of the range. No collision check is made, so uniqueness is only
// probabilistic.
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

    // Both connections are parented to this object and are deleted explicitly in the destructor
    // before slots_ is cleared.
    pub_ = new PeerConnection(QStringLiteral("sfu-pub-") + sid_, PeerConnection::Role::Answerer, 20, this);
    sub_ = new PeerConnection(QStringLiteral("sfu-sub-") + sid_, PeerConnection::Role::Offerer, 20, this);
    pub_->acceptAudioLevelExtension();
    // If either connection is invalid, the constructor stops here. No connection signals are wired
    // and neither connection is started, while the signal socket stays connected and requests are
    // still handled.
    if (!pub_->isValid() || !sub_->isValid()) {
        qCWarning(lcSfu) << "[sfu] media unavailable for" << sid_;
        return;
    }
    // DirectConnection makes linkPublisherPad run on the streaming thread while the pad is being
    // added; it queues its participant-side work back to this object's thread.
    connect(pub_, &PeerConnection::srcPadAdded, this, &SfuParticipant::linkPublisherPad, Qt::DirectConnection);
    connect(pub_, &PeerConnection::localDescription, this, [this](const QString& type, const QString& sdp) {
        livekit::SignalResponse msg;
        msg.mutable_answer()->set_type(type.toStdString());
        msg.mutable_answer()->set_sdp(sdp.toStdString());
        // The answer carries the id of the publisher offer it answers, which onPublisherOffer
        // stored.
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
        // Each subscriber offer gets a fresh id, and onRequest ignores answers that name an older
        // one. Every occupied slot's mid is mapped to the track sid it carries so the client can
        // match incoming tracks; free slots are left out.
        offer->set_id(++subOfferId_);
        for (const Slot& s : slots_)
            if (!s.trackSid.isEmpty())
                (*offer->mutable_mid_to_track_id())[PeerConnection::midOfPad(s.pad).toStdString()] = s.trackSid.toStdString();
        send(msg);
    });
    connect(sub_, &PeerConnection::stateChanged, this, [this](PeerConnection::State s) {
        // This runs on every transition to Connected, including later reconnections. Only video
        // slots ask, and each Uptrack throttles repeated requests.
        if (s == PeerConnection::State::Connected)
            for (const Slot& slot : slots_) // what was sent before the flow started is gone
                if (slot.video)
                    slot.down->requestKeyFrame();
        // Only the first transition to ACTIVE bumps the version and announces the participant.
        if (s == PeerConnection::State::Connected && state_ != livekit::ParticipantInfo::ACTIVE) {
            state_ = livekit::ParticipantInfo::ACTIVE;
            bumpVersion();
            Q_EMIT infoChanged();
        }
    });
    // A description that cannot be applied leaves the session without media: it ends.
    connect(sub_, &PeerConnection::failed, this, [this](const QString& why) {
        qCWarning(lcSfu) << "[sfu] subscriber connection of" << sid_ << "failed:" << why;
        // Clearing the flag means no queued renegotiation is started by a later answer.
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

// Before the pipelines stop, every link into and out of this participant is detached. Its
// published Uptracks drop all subscribers' Downtracks, and each slot's Downtrack is removed from
// its source, so later packets from other publishers no longer reach these Downtracks.
SfuParticipant::~SfuParticipant() {
    for (auto& t : published_)
        t.up->clear();
    for (Slot& s : slots_)
        if (auto up = s.source.lock())
            up->remove(s.down);
    // Stop the pipelines before anything they call back into goes away.
    delete pub_;
    delete sub_;
    // Runs after both connections are deleted, dropping the Downtrack references this object
    // holds.
    slots_.clear();
}

livekit::ParticipantInfo SfuParticipant::info() const {
    livekit::ParticipantInfo p;
    p.set_sid(sid_.toStdString());
    p.set_identity(grant_.identity.toStdString());
    p.set_name(grant_.name.toStdString());
    // A participant that has left reports DISCONNECTED whatever its last state was.
    p.set_state(gone_ ? livekit::ParticipantInfo::DISCONNECTED : state_);
    p.set_version(version_);
    // Both fields come from the same wall-clock timestamp, one in seconds and one in milliseconds.
    p.set_joined_at(joinedAt_ / 1000);
    p.set_joined_at_ms(joinedAt_);
    p.set_is_publisher(!published_.isEmpty());
    auto* perm = p.mutable_permission();
    perm->set_can_subscribe(grant_.canSubscribe);
    perm->set_can_publish(grant_.canPublish);
    // Data publishing follows the general publish permission.
    perm->set_can_publish_data(grant_.canPublish);
    for (const auto& t : published_)
        *p.add_tracks() = t.info;
    return p;
}

void SfuParticipant::bumpVersion() { ++version_; }

// Callers get no error: a missing, closing or closed socket silently swallows the message.
void SfuParticipant::send(const livekit::SignalResponse& msg) {
    if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState)
        return;
    const std::string bytes = msg.SerializeAsString();
    socket_->sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

// info() is taken before state_ changes, so the join response describes this participant as still
// JOINING.
void SfuParticipant::sendJoin(livekit::JoinResponse join) {
    *join.mutable_participant() = info();
    livekit::SignalResponse msg;
    *msg.mutable_join() = std::move(join);
    send(msg);
    state_ = livekit::ParticipantInfo::JOINED;
}

// The leave message is attempted even for a session that is already gone. Closing the socket and
// emitting left() happen at most once, and the disconnected handler then finds gone_ set and does
// nothing. left() is deferred through a zero-length timer, so listeners receive it after the
// current call returns.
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

// A frame that does not parse as a SignalRequest is logged with its size and dropped; the session
// continues.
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
        // An id of 0 is accepted as carrying no id. Any other id must equal the latest offer's, so
        // an answer to a superseded offer is not applied.
        if (req.answer().id() != 0 && req.answer().id() != subOfferId_) {
            qCInfo(lcSfu) << "[sfu] stale answer from" << sid_ << "ignored";
            break;
        }
        sub_->applyAnswer(QString::fromStdString(req.answer().sdp()));
        // A renegotiation marked pending runs only after an answer has been applied.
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
    // A client-initiated leave gets no leave reply and does not close the socket here; removal
    // follows through left().
    case livekit::SignalRequest::kLeave:
        if (!gone_) {
            gone_ = true;
            Q_EMIT left();
        }
        break;
    case livekit::SignalRequest::kPing: {
        livekit::SignalResponse msg;
        // pong carries the server's wall-clock milliseconds.
        msg.set_pong(QDateTime::currentMSecsSinceEpoch());
        send(msg);
        break;
    }
    case livekit::SignalRequest::kPingReq: {
        livekit::SignalResponse msg;
        // Echoes the client's timestamp next to the server's own, so the client can pair the reply
        // with its ping.
        msg.mutable_pong_resp()->set_last_ping_timestamp(req.ping_req().timestamp());
        msg.mutable_pong_resp()->set_timestamp(QDateTime::currentMSecsSinceEpoch());
        send(msg);
        break;
    }
    default: break; // manual subscription and the rest are not served
    }
}


} // namespace parlora::service
