/*
 * Hosts the SFU. It checks access tokens for HTTP validation and WebSocket joins, groups
 * participants into rooms keyed by the token's room name, and turns each participant's signals
 * into room-wide actions. When a track is published, every other participant in the room
 * subscribes to it; when it is unpublished or its publisher leaves, they unsubscribe. Info changes
 * are broadcast as participant updates. Two timers sweep every room: one derives active speakers
 * from audio levels, the other judges link quality, and each sends only changes. A room is created
 * on its first join and erased when its last participant leaves.
 */
#include "media/SfuServer.h"

#include "rtc/Gst.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <cmath>

Q_DECLARE_LOGGING_CATEGORY(lcSfu)

namespace parlora::service {
namespace {

// Sent in each join response as the client's ping interval and ping timeout.
constexpr int kPingInterval = 5;
constexpr int kPingTimeout = 15;
constexpr int kProtocol = 17;

// A Bearer Authorization header wins over the access_token query parameter; what follows its
// seven-character prefix is trimmed.
QString tokenOf(const QUrl& url, const QByteArray& authorization) {
    if (authorization.startsWith("Bearer "))
        return QString::fromLatin1(authorization.mid(7)).trimmed();
    return QUrlQuery(url).queryItemValue(QStringLiteral("access_token"), QUrl::FullyDecoded);
}

// Any path containing /rtc/v1 is refused by both validate and accept.
bool isV1(const QString& path) { return path.contains(QLatin1String("/rtc/v1")); }

} // namespace

// GStreamer is initialised before any participant can build a pipeline, and both timers start at
// once, even with no rooms.
SfuServer::SfuServer(SfuOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    media::ensureGStreamer();
    connect(&speakerTimer_, &QTimer::timeout, this, &SfuServer::updateSpeakers);
    connect(&qualityTimer_, &QTimer::timeout, this, &SfuServer::updateQuality);
    speakerTimer_.start(options_.speakerIntervalMs);
    qualityTimer_.start(options_.qualityIntervalMs);
}

// Participants are deleted directly rather than through remove, so no leave updates go out at
// shutdown.
SfuServer::~SfuServer() {
    for (Room& room : rooms_)
        qDeleteAll(room.participants);
}

int SfuServer::participantCount() const {
    int n = 0;
    for (const Room& r : rooms_)
        n += int(r.participants.size());
    return n;
}

// Answers in plain text: success with 200, or the token error with the check's status. Any origin
// is allowed.
QHttpServerResponse SfuServer::validate(const QHttpServerRequest& request) const {
    QByteArray body = "success";
    auto status = QHttpServerResponse::StatusCode::Ok;
    if (isV1(request.url().path())) {
        body = "single peer connection mode is not served";
        status = QHttpServerResponse::StatusCode::NotFound;
    } else {
        const TokenCheck check = verifyMediaToken(tokenOf(request.url(), request.value("Authorization")), options_.apiKey,
                                                  options_.apiSecret);
        if (!check.ok) {
            body = check.error.toUtf8();
            status = QHttpServerResponse::StatusCode(check.status);
        }
    }
    QHttpServerResponse resp(QByteArrayLiteral("text/plain"), body, status);
    resp.addHeader(QByteArrayLiteral("Access-Control-Allow-Origin"), QByteArrayLiteral("*"));
    return resp;
}

// A refused socket is released from the unique_ptr, closed with a policy-violation code and the
// reason, and deletes itself once it disconnects.
void SfuServer::accept(std::unique_ptr<QWebSocket> socket) {
    QString refusal;
    MediaGrant grant;
    if (isV1(socket->requestUrl().path())) {
        refusal = QStringLiteral("single peer connection mode is not served");
    } else {
        const TokenCheck check = verifyMediaToken(tokenOf(socket->requestUrl(), socket->request().rawHeader("Authorization")),
                                                  options_.apiKey, options_.apiSecret);
        if (check.ok)
            grant = check.grant;
        else
            refusal = check.error;
    }
    if (!refusal.isEmpty()) {
        qCInfo(lcSfu) << "[sfu] join refused:" << refusal;
        QWebSocket* raw = socket.release();
        connect(raw, &QWebSocket::disconnected, raw, &QObject::deleteLater);
        raw->close(QWebSocketProtocol::CloseCodePolicyViolated, refusal);
        return;
    }
    join(std::move(socket), grant);
}

livekit::Room SfuServer::roomInfo(const Room& room) const {
    livekit::Room r;
    r.set_sid(room.sid.toStdString());
    r.set_name(room.name.toStdString());
    r.set_creation_time(room.createdAt / 1000);
    r.set_creation_time_ms(room.createdAt);
    r.set_num_participants(quint32(room.participants.size()));
    r.set_empty_timeout(300);
    auto* codec = r.add_enabled_codecs();
    codec->set_mime("audio/opus");
    return r;
}

void SfuServer::join(std::unique_ptr<QWebSocket> socket, const MediaGrant& grant) {
    // operator[] creates a missing room, and an empty sid marks it as new.
    Room& room = rooms_[grant.room];
    if (room.sid.isEmpty()) {
        room.sid = newSid(QStringLiteral("RM_"));
        room.name = grant.room;
        room.createdAt = QDateTime::currentMSecsSinceEpoch();
    }
    // Iterates over a copy because remove() edits room.participants. An older session with the
    // same identity is kicked and removed at once, so the newcomer never sees it as another
    // participant.
    for (SfuParticipant* other : QList<SfuParticipant*>(room.participants))
        if (other->grant().identity == grant.identity) {
            qCInfo(lcSfu) << "[sfu] identity joined again, the older session leaves";
            other->kick(livekit::DUPLICATE_IDENTITY);
            remove(other);
        }
    // remove() may have erased the room from rooms_, leaving the earlier reference dangling, so
    // the room is looked up again.
    Room& r = rooms_[grant.room];

    auto* p = new SfuParticipant(std::move(socket), grant, newSid(QStringLiteral("PA_")), this);
    // The lambdas capture the raw participant; Qt drops these connections when p, their sender, is
    // destroyed.
    connect(p, &SfuParticipant::trackPublished, this, [this, p](const QString& sid) { onTrackPublished(p, sid); });
    connect(p, &SfuParticipant::trackUnpublished, this, [this, p](const QString& sid) { onTrackUnpublished(p, sid); });
    connect(p, &SfuParticipant::infoChanged, this, [this, p] {
        if (Room* room = roomOf(p))
            broadcastUpdate(*room, p->info(), nullptr);
        // Any info change of an active participant runs a quality round over every room at once,
        // which also restarts every track's reception window.
        if (p->active())
            updateQuality();
    });
    // Queued, so removal and deleteLater happen after the emitting code returns, even when left()
    // is emitted from inside the participant's own handlers.
    connect(p, &SfuParticipant::left, this, [this, p] { remove(p); }, Qt::QueuedConnection);

    livekit::JoinResponse join;
    // The newcomer is appended before roomInfo, so num_participants counts it, and the loop below
    // leaves only the newcomer out of the others list.
    r.participants.append(p);
    *join.mutable_room() = roomInfo(r);
    for (SfuParticipant* other : r.participants)
        if (other != p)
            *join.add_other_participants() = other->info();
    join.set_subscriber_primary(true);
    join.set_ping_interval(kPingInterval);
    join.set_ping_timeout(kPingTimeout);
    join.set_server_version("0.1.0");
    join.mutable_server_info()->set_version("0.1.0");
    join.mutable_server_info()->set_protocol(kProtocol);
    join.mutable_server_info()->set_node_id("parlora-service");
    // Fast publish is offered only to participants allowed to publish.
    join.set_fast_publish(grant.canPublish);
    join.add_enabled_publish_codecs()->set_mime("audio/opus");
    p->sendJoin(join);
    qCInfo(lcSfu) << "[sfu]" << p->sid() << "joined room" << r.name;

    // Refreshed token: same grant, at least ten minutes.
    livekit::SignalResponse refresh;
    refresh.set_refresh_token(mintMediaToken(options_.apiKey, options_.apiSecret, grant, 600).toStdString());
    p->send(refresh);

    // Fast start: the first subscriber offer already carries the room's tracks.
    for (SfuParticipant* other : r.participants)
        if (other != p)
            for (const PublishedTrack& t : other->published())
                p->subscribe(other->sid(), t);
    // Called even when nothing was subscribed, so every newcomer gets a subscriber offer.
    p->renegotiate();
    // Tells the others about the newcomer; the newcomer already has its own info from the join
    // response.
    broadcastUpdate(r, p->info(), p);
}

// A linear search over all rooms; returns null once the participant has been removed.
SfuServer::Room* SfuServer::roomOf(SfuParticipant* p) {
    for (Room& r : rooms_)
        if (r.participants.contains(p))
            return &r;
    return nullptr;
}

// Returns early for a participant no longer in a room, so a kick followed by a queued left()
// removes it only once. After removal, the others unsubscribe from its tracks, receive its
// DISCONNECTED info, lose its speaker and quality records, and an emptied room is erased. The
// object itself is deleted later from the event loop.
void SfuServer::remove(SfuParticipant* p) {
    Room* room = roomOf(p);
    if (!room)
        return;
    room->participants.removeAll(p);
    for (SfuParticipant* other : room->participants)
        for (const QString& sid : p->published().keys())
            other->unsubscribe(sid);
    livekit::ParticipantInfo info = p->info();
    info.set_state(livekit::ParticipantInfo::DISCONNECTED);
    // Raising the version makes this update newer than any info sent earlier for the participant.
    info.set_version(info.version() + 1);
    broadcastUpdate(*room, info, p);
    room->speakerLevels.remove(p->sid());
    room->quality.remove(p->sid());
    qCInfo(lcSfu) << "[sfu]" << p->sid() << "left room" << room->name;
    if (room->participants.isEmpty())
        rooms_.remove(room->name);
    p->deleteLater();
}

void SfuServer::broadcastUpdate(Room& room, const livekit::ParticipantInfo& info, SfuParticipant* except) {
    livekit::SignalResponse msg;
    *msg.mutable_update()->add_participants() = info;
    for (SfuParticipant* p : room.participants)
        if (p != except)
            p->send(msg);
}

void SfuServer::onTrackPublished(SfuParticipant* publisher, const QString& trackSid) {
    Room* room = roomOf(publisher);
    if (!room)
        return;
    // The track is copied out before the loop, and each subscriber reaches the Uptrack through
    // this copy.
    const PublishedTrack track = publisher->published().value(trackSid);
    // Sent to the whole room, the publisher included.
    broadcastUpdate(*room, publisher->info(), nullptr);
    for (SfuParticipant* other : room->participants)
        if (other != publisher)
            other->subscribe(publisher->sid(), track);
}

void SfuServer::onTrackUnpublished(SfuParticipant* publisher, const QString& trackSid) {
    Room* room = roomOf(publisher);
    if (!room)
        return;
    // Every participant, the publisher included, is asked to unsubscribe before the new info,
    // without the track, is broadcast.
    for (SfuParticipant* other : room->participants)
        other->unsubscribe(trackSid);
    broadcastUpdate(*room, publisher->info(), nullptr);
}

void SfuServer::updateSpeakers() {
    const qint64 now = monotonicMs();
    for (Room& room : rooms_) {
        QHash<QString, float> current;
        for (SfuParticipant* p : room.participants) {
            float best = 0;
            for (const PublishedTrack& t : p->published())
                if (t.info.type() == livekit::AUDIO && !t.info.muted() && now - t.up->lastPacketMs < 1000)
                    best = std::max(best, t.up->level.load());
            // Levels below 0.35 do not count as speaking; the rest are rounded up to eighths, so
            // small fluctuations send no update. Example: 0.41 × 8 = 3.28, ceil gives 4, so the
            // level is 0.5.
            if (best >= 0.35f)
                current.insert(p->sid(), std::ceil(best * 8.0f) / 8.0f);
        }
        livekit::SignalResponse msg;
        auto* changed = msg.mutable_speakers_changed();
        for (auto it = current.cbegin(); it != current.cend(); ++it)
            if (room.speakerLevels.value(it.key(), -1.0f) != it.value()) {
                auto* s = changed->add_speakers();
                s->set_sid(it.key().toStdString());
                s->set_level(it.value());
                s->set_active(true);
            }
        // A speaker who fell silent is sent once with level 0 and active false, then forgotten
        // when speakerLevels is replaced.
        for (auto it = room.speakerLevels.cbegin(); it != room.speakerLevels.cend(); ++it)
            if (!current.contains(it.key())) {
                auto* s = changed->add_speakers();
                s->set_sid(it.key().toStdString());
                s->set_level(0);
                s->set_active(false);
            }
        room.speakerLevels = current;
        // Nothing is sent when no speaker changed.
        if (changed->speakers_size() > 0)
            for (SfuParticipant* p : room.participants)
                p->send(msg);
    }
}

namespace {
// A participant's link, judged from what its unmuted tracks delivered since the last call.
// Participants that publish nothing have nothing to judge and count as excellent.
QualityVerdict judgeParticipant(SfuParticipant* p) {
    ReceptionCounter::Window sum;
    bool expecting = false;
    for (PublishedTrack& t : p->published()) {
        if (!t.up)
            continue;
        // Every track's window is taken, muted ones included, so packets counted while muted never
        // carry over into the window after unmuting.
        const ReceptionCounter::Window w = t.up->takeReception();
        if (t.info.muted())
            continue;
        sum.expected += w.expected;
        sum.received += w.received;
        // packets is cumulative, so expecting turns true once any unmuted track has ever delivered
        // media, and an empty window then counts as lost rather than idle.
        expecting = expecting || t.up->packets > 0;
    }
    return judgeQuality(sum, expecting);
}
} // namespace

void SfuServer::updateQuality() {
    for (Room& room : rooms_) {
        livekit::SignalResponse msg;
        auto* update = msg.mutable_connection_quality();
        for (SfuParticipant* p : room.participants) {
            // Participants that are not yet ACTIVE are skipped and keep no recorded verdict.
            if (!p->active())
                continue;
            const QualityVerdict verdict = judgeParticipant(p);
            // The default -1 stands for no verdict yet, so the first verdict is always sent. After
            // that, only changes of quality are sent, each with the score of that moment.
            if (room.quality.value(p->sid(), -1) == verdict.quality)
                continue;
            room.quality.insert(p->sid(), verdict.quality);
            auto* info = update->add_updates();
            info->set_participant_sid(p->sid().toStdString());
            info->set_quality(verdict.quality);
            info->set_score(verdict.score);
        }
        if (update->updates_size() > 0)
            for (SfuParticipant* p : room.participants)
                p->send(msg);
    }
}

} // namespace parlora::service
