/*
 * Runs the LiveKit signal protocol over a WebSocket as binary protobuf frames, moving through
 * Idle, Connecting, Joined and Closed. The first frame the server sends must be the join response.
 * Later frames are either handled here (pongs, token refresh, leave) or passed on through
 * `received`. Three timers share the session: joinTimer_ bounds the wait for the join, pingTimer_
 * sends keep-alives at the server's interval, and silenceTimer_ ends the session when no frame
 * arrives within the server's timeout. Every way a session ends goes through finish, which emits
 * `closed` once; outgoing requests are sent only while the state is Joined.
 */
#include "signal/SignalClient.h"

#include "Log.h"

#include <QDateTime>

namespace parlora::media {
namespace {

// Counted in timeUnitMs_ units, as the server's ping interval and timeout are.
constexpr int kJoinTimeoutUnits = 5;

QString leaveReasonText(const livekit::LeaveRequest& leave) {
    switch (leave.reason()) {
    case livekit::DUPLICATE_IDENTITY: return QStringLiteral("joined from another device");
    case livekit::SERVER_SHUTDOWN: return QStringLiteral("server shut down");
    case livekit::PARTICIPANT_REMOVED: return QStringLiteral("removed from the room");
    // ROOM_DELETED falls through, so both reasons read as "room closed". Reasons not listed show
    // their numeric value.
    case livekit::ROOM_DELETED:
    case livekit::ROOM_CLOSED: return QStringLiteral("room closed");
    case livekit::JOIN_FAILURE: return QStringLiteral("join failed");
    case livekit::CONNECTION_TIMEOUT: return QStringLiteral("connection timed out");
    case livekit::MEDIA_FAILURE: return QStringLiteral("media negotiation failed");
    case livekit::STATE_MISMATCH: return QStringLiteral("session state mismatch");
    default: return QStringLiteral("server ended the session (reason %1)").arg(int(leave.reason()));
    }
}

} // namespace

SignalClient::SignalClient(QObject* parent) : QObject(parent) {
    joinTimer_.setSingleShot(true);
    silenceTimer_.setSingleShot(true);
    connect(&socket_, &QWebSocket::binaryMessageReceived, this, &SignalClient::onBinary);
    connect(&socket_, &QWebSocket::textMessageReceived, this, [](const QString&) {
        qCWarning(lcMedia) << "[media] text signal frame ignored (binary protocol expected)";
    });
    // socketOpened_ lets onDisconnected tell a server that was never reached from one that refused
    // the join.
    connect(&socket_, &QWebSocket::connected, this, [this] { socketOpened_ = true; });
    connect(&socket_, &QWebSocket::disconnected, this, &SignalClient::onDisconnected);
    connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this](QAbstractSocket::SocketError) {
        // Socket errors only end the session while it is still connecting. Errors on an open
        // socket are left to the disconnected handler.
        if (state_ == State::Connecting && socket_.state() != QAbstractSocket::ConnectedState)
            finish(QStringLiteral("cannot reach the media server: ") + socket_.errorString());
    });
    connect(&joinTimer_, &QTimer::timeout, this, [this] { finish(QStringLiteral("no join response from the server")); });
    connect(&silenceTimer_, &QTimer::timeout, this, [this] { finish(QStringLiteral("ping timeout")); });
    connect(&pingTimer_, &QTimer::timeout, this, &SignalClient::sendPing);
}

SignalClient::~SignalClient() {
    // Set before abort so that the disconnect abort may raise is ignored by onDisconnected and
    // `closed` is not emitted during destruction.
    closingByUs_ = true;
    socket_.abort();
}

void SignalClient::open(const QUrl& url) {
    // Single use: once the client leaves Idle it never reopens, even after it has closed.
    if (state_ != State::Idle) {
        qCWarning(lcMedia) << "[media] signal client opened twice";
        return;
    }
    if (!url.isValid()) {
        // The state moves to Connecting at once, so a second open() is refused. finish is queued,
        // so `closed` arrives after open() has returned.
        state_ = State::Connecting;
        QMetaObject::invokeMethod(this, [this] { finish(QStringLiteral("invalid server URL")); }, Qt::QueuedConnection);
        return;
    }
    state_ = State::Connecting;
    clock_.start();
    // With a unit of 1000 ms this is 5 * 1000 * 3 = 15000 ms for the upgrade and the join response
    // together.
    joinTimer_.start(kJoinTimeoutUnits * timeUnitMs_ * 3); // upgrade plus join response
    socket_.open(url);
}

void SignalClient::leave() {
    if (state_ == State::Closed || state_ == State::Idle)
        return;
    livekit::SignalRequest req;
    req.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
    req.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
    // The leave request is only sent after a join. Before that, the socket is just closed.
    if (state_ == State::Joined)
        sendRaw(req);
    state_ = State::Closed;
    closingByUs_ = true;
    joinTimer_.stop();
    pingTimer_.stop();
    silenceTimer_.stop();
    socket_.close(QWebSocketProtocol::CloseCodeNormal);
}

bool SignalClient::sendRaw(const livekit::SignalRequest& request) {
    const std::string bytes = request.SerializeAsString();
    // Succeeds only when the socket reports the whole frame as written.
    return socket_.sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size()))) == qint64(bytes.size());
}

bool SignalClient::send(const livekit::SignalRequest& request) {
    // Every send* helper goes through this check, so they all return false before the join and
    // after close.
    if (state_ != State::Joined)
        return false;
    return sendRaw(request);
}

bool SignalClient::sendOffer(const livekit::SessionDescription& offer) {
    livekit::SignalRequest req;
    *req.mutable_offer() = offer;
    return send(req);
}

bool SignalClient::sendAnswer(const livekit::SessionDescription& answer) {
    livekit::SignalRequest req;
    *req.mutable_answer() = answer;
    return send(req);
}

bool SignalClient::sendTrickle(const QString& candidateInit, livekit::SignalTarget target) {
    livekit::SignalRequest req;
    req.mutable_trickle()->set_candidateinit(candidateInit.toStdString());
    req.mutable_trickle()->set_target(target);
    return send(req);
}

bool SignalClient::sendAddTrack(const livekit::AddTrackRequest& request) {
    livekit::SignalRequest req;
    *req.mutable_add_track() = request;
    return send(req);
}

bool SignalClient::sendMute(const QString& trackSid, bool muted) {
    livekit::SignalRequest req;
    req.mutable_mute()->set_sid(trackSid.toStdString());
    req.mutable_mute()->set_muted(muted);
    return send(req);
}

bool SignalClient::sendSubscription(const QStringList& trackSids, bool subscribe) {
    livekit::SignalRequest req;
    for (const QString& sid : trackSids)
        req.mutable_subscription()->add_track_sids(sid.toStdString());
    req.mutable_subscription()->set_subscribe(subscribe);
    return send(req);
}

void SignalClient::sendPing() {
    // Sends both the legacy ping and ping_req with the same timestamp. ping_req also carries the
    // last measured round trip.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    livekit::SignalRequest legacy;
    legacy.set_ping(now);
    send(legacy);
    livekit::SignalRequest ping;
    ping.mutable_ping_req()->set_timestamp(now);
    ping.mutable_ping_req()->set_rtt(rttMs_);
    send(ping);
}

void SignalClient::onBinary(const QByteArray& frame) {
    // Frames that arrive after close are dropped.
    if (state_ == State::Closed)
        return;
    livekit::SignalResponse msg;
    if (!msg.ParseFromArray(frame.constData(), int(frame.size()))) {
        // A frame that cannot be parsed ends the session before the join, but after the join it is
        // only logged.
        if (state_ != State::Joined) {
            finish(QStringLiteral("malformed join response"));
            return;
        }
        qCWarning(lcMedia) << "[media] malformed signal frame dropped," << frame.size() << "bytes";
        return;
    }
    // Any parsed frame after the join restarts the silence deadline. For example, a ping_timeout
    // of 15 with a unit of 1000 ms gives 15000 ms.
    if (state_ == State::Joined && join_.ping_timeout() > 0)
        silenceTimer_.start(join_.ping_timeout() * timeUnitMs_);

    if (state_ != State::Joined) {
        // Before the join, a leave means the server refused the join, and anything other than a
        // join response ends the session.
        if (msg.has_leave()) {
            finish(QStringLiteral("join refused: ") + leaveReasonText(msg.leave()));
            return;
        }
        if (!msg.has_join()) {
            finish(QStringLiteral("the server did not start with a join response"));
            return;
        }
        join_ = msg.join();
        // A join response without a participant sid is treated as a failure.
        if (join_.participant().sid().empty()) {
            finish(QStringLiteral("join response without a participant"));
            return;
        }
        state_ = State::Joined;
        joinTimer_.stop();
        // An interval or timeout of 0 turns the matching timer off.
        if (join_.ping_interval() > 0) {
            pingTimer_.start(join_.ping_interval() * timeUnitMs_);
        } else {
            qCWarning(lcMedia) << "[media] server gave no ping interval; keep-alive off";
        }
        if (join_.ping_timeout() > 0)
            silenceTimer_.start(join_.ping_timeout() * timeUnitMs_);
        Q_EMIT joined(join_);
        return;
    }

    switch (msg.message_case()) {
    case livekit::SignalResponse::kPongResp: {
        const qint64 sent = msg.pong_resp().last_ping_timestamp();
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The server echoes our timestamp, so sent 1000 and now 1080 give an rtt of 80 ms. The
        // value is ignored when it is 0 or the clock went backwards.
        if (sent > 0 && now >= sent)
            rttMs_ = now - sent;
        return;
    }
    case livekit::SignalResponse::kPong: return;
    case livekit::SignalResponse::kRefreshToken:
        // The token is only stored here, nothing more is done with it.
        refreshedToken_ = QString::fromStdString(msg.refresh_token());
        return;
    case livekit::SignalResponse::kLeave:
        finish(leaveReasonText(msg.leave()));
        return;
    case livekit::SignalResponse::kJoin:
        qCWarning(lcMedia) << "[media] second join response ignored";
        return;
    // Messages this protobuf schema does not know parse as MESSAGE_NOT_SET and are dropped.
    case livekit::SignalResponse::MESSAGE_NOT_SET:
        return; // a message this client does not know
    default:
        Q_EMIT received(msg);
    }
}

void SignalClient::onDisconnected() {
    // Closes started by this client, through leave, finish or the destructor, are ignored.
    if (closingByUs_ || state_ == State::Closed)
        return;
    QString reason = socket_.closeReason();
    // Never opened means the server was unreachable, opened but not joined means the join was
    // refused, and joined means the connection was lost.
    if (!socketOpened_)
        finish(QStringLiteral("cannot reach the media server: ") + socket_.errorString());
    else if (state_ != State::Joined)
        finish(reason.isEmpty() ? QStringLiteral("join refused: ") + socket_.errorString()
                                : QStringLiteral("join refused: ") + reason);
    else
        finish(QStringLiteral("signal connection lost") + (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
}

void SignalClient::finish(const QString& reason) {
    if (state_ == State::Closed)
        return;
    // The state is set to Closed first, so calls that re-enter through the socket close return at
    // the check above.
    state_ = State::Closed;
    joinTimer_.stop();
    pingTimer_.stop();
    silenceTimer_.stop();
    // Set before close so the disconnect that follows does not reach finish again through
    // onDisconnected.
    closingByUs_ = true;
    qCWarning(lcMedia) << "[media] signal closed:" << reason;
    if (socket_.state() != QAbstractSocket::UnconnectedState)
        socket_.close(QWebSocketProtocol::CloseCodeNormal);
    Q_EMIT closed(reason);
}

} // namespace parlora::media
