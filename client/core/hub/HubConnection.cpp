/*
 * Runs one hub connection through its states. start() calls connectTransport(), which asks for a
 * token, negotiates over HTTP, opens a WebSocket and waits for the handshake record. Incoming text
 * is split into records by buffer_ and sent on to handlers, pending invocations or the
 * transport-loss path. Each wait is a OneShot member that another path sets. Every resumed
 * coroutine compares attempt_ (bumped by stop() and the destructor) or transportEpoch_ (bumped
 * when a transport detaches) with its captured value and ends quietly when they differ.
 * transportLost() chooses between failing the handshake, reconnectLoop() and closing.
 */
#include "hub/HubConnection.h"

#include "hub/Negotiate.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

Q_LOGGING_CATEGORY(lcHub, "parlora.signalr")

namespace parlora {
namespace {

// Size limit handed to the record buffer: 4 << 20 is 4,194,304 bytes. onText() logs an oversized
// record once.
constexpr qsizetype kMaxRecordBytes = 4 << 20;
// Largest incoming WebSocket message, 64 << 20 bytes; connectTransport() sets it on each new
// socket.
constexpr qint64 kMaxSocketMessageBytes = 64 << 20;
// Upper bound on closeSocket()'s wait for the socket to report closing, before time scaling.
constexpr int kCloseWaitMs = 2000;

QString stoppedText() { return QStringLiteral("The connection was stopped before it was established."); }
QString canceledText() {
    return QStringLiteral("Invocation canceled due to the underlying connection being closed.");
}
QString notConnectedText() {
    return QStringLiteral("Cannot send data if the connection is not in the 'Connected' state.");
}

// Resumes a waiter from the event loop rather than from inside the caller (used while destroying).
template <typename T>
void setLater(const OneShot<T>& shot, T value) {
    // The timer runs in the context of the application instance, not this object, so it still
    // fires after the connection is deleted. The lambda holds its own copies of the shot and the
    // value.
    QTimer::singleShot(0, QCoreApplication::instance(), [shot, value] { shot.set(value); });
}

} // namespace

// Plain text matching: any error sentence containing either phrase counts, e.g. one that includes
// "Status code '401'".
bool isAuthorizationFailure(const QString& error) {
    return error.contains(QLatin1String("Unauthorized")) || error.contains(QLatin1String("Status code '401'"));
}

// negotiating_ is a shared slot where negotiate() records its in-flight reply, so stop() and the
// destructor can reach and abort it.
HubConnection::HubConnection(HubOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      network_(options_.network),
      buffer_(kMaxRecordBytes),
      negotiating_(std::make_shared<QPointer<QNetworkReply>>()) {
    // Without a borrowed manager the connection makes and owns one; ownsNetwork_ tells the
    // destructor to release it.
    if (!network_) {
        network_ = new QNetworkAccessManager(this);
        ownsNetwork_ = true;
    }
    // Both timers are single-shot and restarted by traffic, so each fires only after a full quiet
    // interval.
    for (QTimer* t : {&keepAlive_, &serverTimeout_}) {
        t->setSingleShot(true);
        t->setTimerType(Qt::PreciseTimer);
    }
    // The ping goes through sendRecord(), which restarts keepAlive_ once handshaken, so pings
    // repeat for as long as nothing else is sent.
    connect(&keepAlive_, &QTimer::timeout, this, [this] { sendRecord(hubproto::ping()); });
    // Silence from the server is treated as a lost transport that may reconnect.
    connect(&serverTimeout_, &QTimer::timeout, this, [this] {
        transportLost(QStringLiteral("Server timeout elapsed without receiving a message from the server."), true);
    });
}

HubConnection::~HubConnection() {
    // Nothing may run inside the destructor: every waiter resumes later, finds this object gone
    // and ends.
    ++attempt_;
    // The socket's signals are cut first, so abort() cannot call back into onSocketClosed() during
    // destruction.
    if (socket_) {
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
    }
    if (opening_)
        QObject::disconnect(opening_, nullptr, nullptr, nullptr);
    // The abort is queued with the reply as context, which keeps the reply's callbacks out of the
    // destructor.
    if (QNetworkReply* reply = *negotiating_)
        QTimer::singleShot(0, reply, [reply] { reply->abort(); });
    if (ownsNetwork_) { // outlives a request in flight, which must still finish
        network_->setParent(nullptr);
        network_->deleteLater();
    }
    // Every waiter gets a final value. A suspended coroutine resumes later, finds its QPointer
    // null and returns.
    setLater(handshake_, stoppedText());
    setLater(opened_, false);
    setLater(socketClosed_, false);
    setLater(wake_, false);
    // Each pending invoke() resolves with the cancellation text instead of hanging.
    for (const auto& waiter : std::as_const(pending_))
        setLater(waiter, HubResult{canceledText()});
}

// Targets are stored lower-case, so on("ReceiveMessage") also matches a server target
// "receivemessage".
void HubConnection::on(const QString& target, Handler handler) { handlers_.insert(target.toLower(), std::move(handler)); }

void HubConnection::off(const QString& target) { handlers_.remove(target.toLower()); }

// Works only from Disconnected. A second start() during a connect returns an error instead of
// starting a second attempt.
QCoro::Task<HubResult> HubConnection::start() {
    if (state_ != HubState::Disconnected)
        co_return HubResult{QStringLiteral("Cannot start a connection that is not in the 'Disconnected' state.")};
    QPointer<HubConnection> self(this);
    const quint64 attempt = attempt_;
    setState(HubState::Connecting);
    HubResult result = co_await connectTransport();
    // If stop() or the destructor ran during the attempt, the caller gets the stopped text even if
    // the transport came up.
    if (!self || attempt != attempt_)
        co_return HubResult{stoppedText()};
    setState(result.ok() ? HubState::Connected : HubState::Disconnected);
    co_return result;
}

QCoro::Task<> HubConnection::stop() {
    // The prior state is kept so that closed() fires only for a connection that had been up or
    // reconnecting.
    const HubState was = state_;
    if (was == HubState::Disconnected || was == HubState::Disconnecting)
        co_return;
    QPointer<HubConnection> self(this);
    setState(HubState::Disconnecting);
    // Bumping attempt_ makes any connectTransport() or reconnectLoop() in flight end when it next
    // resumes.
    ++attempt_;
    // A graceful close is tried only on a handshaken socket; otherwise the transport is torn down
    // at once.
    if (socket_ && handshaken_) {
        co_await closeSocket();
        if (!self)
            co_return;
    }
    detachTransport();
    setState(HubState::Disconnected);
    // Wake whatever the cancelled attempt waits on; it sees the new attempt number and ends.
    wake_.set(false);
    // Aborting the negotiate request and the socket being opened resumes a suspended
    // connectTransport(), which then sees the new attempt number.
    if (QNetworkReply* reply = *negotiating_; reply && !reply->isFinished())
        reply->abort();
    if (opening_)
        opening_->abort();
    // These waiters are resolved as well, in case the attempt is suspended on them instead of on a
    // request.
    opened_.set(false);
    handshake_.set(stoppedText());
    failPending(canceledText());
    if (self && (was == HubState::Connected || was == HubState::Reconnecting))
        Q_EMIT closed(QString());
}

// Arms a fresh socketClosed_, which transportLost() sets true when the socket reports its close
// during Disconnecting. The timer sets it false after kCloseWaitMs, e.g. 200 ms at timeScale 0.1,
// so the wait is bounded.
QCoro::Task<> HubConnection::closeSocket() {
    socketClosed_ = OneShot<bool>();
    const OneShot<bool> done = socketClosed_;
    sendRecord(hubproto::close());
    QTimer::singleShot(scaled(kCloseWaitMs), this, [done] { done.set(false); });
    socket_->close();
    co_await done;
}

QCoro::Task<HubResult> HubConnection::invoke(const QString& method, const QJsonArray& arguments) {
    if (state_ != HubState::Connected)
        co_return HubResult{notConnectedText()};
    // Ids count up from 1 for the whole life of the object and are never reset on reconnect, so a
    // late completion cannot match a newer call.
    const QString id = QString::number(++nextInvocationId_);
    const OneShot<HubResult> done;
    pending_.insert(id, done);
    // A failed send removes the waiter at once, because no completion can arrive for it.
    if (!sendRecord(hubproto::invocation(id, method, arguments))) {
        pending_.remove(id);
        co_return HubResult{notConnectedText()};
    }
    co_return co_await done; // `this` may be gone once this resumes
}

bool HubConnection::send(const QString& method, const QJsonArray& arguments) {
    // No waiter is registered in pending_. True only means the socket took a non-empty text.
    return state_ == HubState::Connected && sendRecord(hubproto::invocation(QString(), method, arguments));
}

// Shared by start() and reconnectLoop(). Each await is followed by a cancellation check against
// the attempt number captured on entry.
QCoro::Task<HubResult> HubConnection::connectTransport() {
    QPointer<HubConnection> self(this);
    const quint64 attempt = attempt_;
    const auto cancelled = [&] { return !self || attempt != attempt_; };

    QString token;
    // A token is fetched for every connect, so a reconnect can present a refreshed one.
    if (options_.accessTokenProvider)
        token = co_await options_.accessTokenProvider();
    if (cancelled())
        co_return HubResult{stoppedText()};

    // The negotiate time-out reuses serverTimeoutMs; negotiating_ lets stop() and the destructor
    // abort the request.
    const NegotiateResult negotiated =
        co_await negotiate(network_, options_.url, token, scaled(options_.serverTimeoutMs), negotiating_);
    if (cancelled())
        co_return HubResult{stoppedText()};
    if (!negotiated.ok())
        co_return HubResult{negotiated.error};

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(kMaxSocketMessageBytes);
    const bool opened =
        co_await openSocket(socket, webSocketUrl(negotiated.url, negotiated.connectionToken), negotiated.accessToken);
    // On failure or cancellation the socket is discarded. When cancelled, the caller gets the
    // stopped text rather than the WebSocket error.
    if (cancelled() || !opened) {
        const QString error = QStringLiteral("WebSocket failed to connect: ") + socket->errorString();
        // The socket is a child of this connection, so if the connection is gone the socket went
        // with it.
        if (self)
            socket->deleteLater();
        co_return HubResult{cancelled() ? stoppedText() : error};
    }

    // From here the socket is current. The buffer and handshake flag are reset and a fresh
    // handshake_ is armed before the request goes out, so a fast reply cannot be lost.
    socket_ = socket;
    connectionId_ = negotiated.connectionId;
    buffer_.clear();
    handshaken_ = false;
    handshake_ = OneShot<QString>();
    const OneShot<QString> handshake = handshake_;
    connect(socket, &QWebSocket::textMessageReceived, this, &HubConnection::onText);
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this] { warnOnce("binary"); });
    connect(socket, &QWebSocket::disconnected, this, &HubConnection::onSocketClosed);
    sendRecord(hubproto::handshakeRequest());
    // If no response arrives within serverTimeoutMs, the timer fires transportLost() while the
    // connection is not yet handshaken, which fails the handshake.
    serverTimeout_.start(scaled(options_.serverTimeoutMs));

    const QString error = co_await handshake;
    if (cancelled())
        co_return HubResult{stoppedText()};
    if (!error.isNull())
        co_return HubResult{error}; // the transport is already detached
    // Pings start only once the handshake is accepted.
    keepAlive_.start(scaled(options_.keepAliveMs));
    co_return HubResult{};
}

// Resolves true on connected, or false on disconnected or time-out, whichever comes first. The
// lambdas are bound to the socket and die with it.
QCoro::Task<bool> HubConnection::openSocket(QWebSocket* socket, const QUrl& url, const QString& token) {
    opened_ = OneShot<bool>();
    const OneShot<bool> opened = opened_;
    opening_ = socket;
    connect(socket, &QWebSocket::connected, socket, [opened] { opened.set(true); });
    connect(socket, &QWebSocket::disconnected, socket, [opened] { opened.set(false); });
    // An unopened socket is aborted after serverTimeoutMs scaled, e.g. 30000 ms at scale 1.0 or
    // 300 ms at 0.01.
    QTimer::singleShot(scaled(options_.serverTimeoutMs), socket, [opened, socket] {
        if (!opened.isSet()) {
            opened.set(false);
            socket->abort();
        }
    });
    QNetworkRequest request(url);
    // An empty token sends no Authorization header.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    socket->open(request);
    co_return co_await opened;
}

// Walks reconnectDelaysMs once. With the default list a drop is retried at once, then after 1, 3,
// 5 and 10 seconds, five tries in all, before closed() carries the last error.
QCoro::Task<> HubConnection::reconnectLoop(QString error) {
    QPointer<HubConnection> self(this);
    const quint64 run = attempt_;
    // Ends when the object is destroyed, when stop() bumped attempt_, or when another path left
    // Reconnecting.
    const auto over = [&] { return !self || run != attempt_ || state_ != HubState::Reconnecting; };
    const QList<int> delays = options_.reconnectDelaysMs;
    for (const int delay : delays) {
        // stop() sets wake_, so a pending delay ends early.
        co_await sleep(scaled(delay));
        if (over())
            co_return;
        const HubResult result = co_await connectTransport();
        if (over())
            co_return;
        if (result.ok()) {
            setState(HubState::Connected);
            Q_EMIT reconnected(connectionId_);
            co_return;
        }
        error = result.error;
        qCInfo(lcHub).noquote() << "[signalr] reconnect attempt failed:" << error;
    }
    qCWarning(lcHub).noquote() << "[signalr] reconnect attempts exhausted:" << error;
    setState(HubState::Disconnected);
    Q_EMIT closed(error);
}

// Each call replaces wake_, so only the latest delay can be interrupted; the timer resolves true,
// and stop() resolves false.
QCoro::Task<bool> HubConnection::sleep(int ms) {
    wake_ = OneShot<bool>();
    const OneShot<bool> woken = wake_;
    QTimer::singleShot(ms, Qt::PreciseTimer, this, [woken] { woken.set(true); });
    co_return co_await woken;
}

// Text that arrives while stop() is closing is dropped. Each message restarts the server time-out
// and may carry several records or part of one.
void HubConnection::onText(const QString& text) {
    if (state_ == HubState::Disconnecting)
        return;
    serverTimeout_.start(scaled(options_.serverTimeoutMs));
    buffer_.append(text.toUtf8());
    if (buffer_.takeOversized())
        warnOnce("oversized");
    QPointer<HubConnection> self(this);
    const quint64 epoch = transportEpoch_;
    while (const auto record = buffer_.next()) {
        handleRecord(*record);
        // A handler or a resumed caller may have stopped or replaced the transport.
        if (!self || epoch != transportEpoch_ || state_ == HubState::Disconnecting)
            return;
    }
    // Checked again after draining, for a remainder the loop left over the limit.
    if (buffer_.takeOversized())
        warnOnce("oversized");
}

// The first record on a socket must be the handshake response; later ones are parsed as hub
// messages.
void HubConnection::handleRecord(const QByteArray& record) {
    if (!handshaken_) {
        handleHandshake(record);
        return;
    }
    const auto message = hubproto::parse(record);
    if (!message) {
        // Only the first 80 bytes of an unreadable record are logged.
        warnOnce("unreadable", QString::fromUtf8(record.left(80)));
        return;
    }
    switch (message->type) {
    case hubproto::Invocation: handleInvocation(*message); break;
    case hubproto::Completion: handleCompletion(*message); break;
    case hubproto::Ping: break;
    // A close without an error passes a null error, which closed() reports as a clean close; the
    // server's flag decides whether a reconnect is allowed.
    case hubproto::Close:
        transportLost(message->error.isNull() ? QString()
                                              : QStringLiteral("Server returned an error on close: ") + message->error,
                      message->allowReconnect);
        break;
    default: warnOnce("type", QString::number(message->type)); break;
    }
}

// A valid response is a JSON object without a type field. A record with a type means a message
// came first, which fails the handshake without reconnect.
void HubConnection::handleHandshake(const QByteArray& record) {
    const QJsonDocument doc = QJsonDocument::fromJson(record);
    const QJsonObject response = doc.object();
    if (!doc.isObject() || response.contains(QLatin1String("type"))) {
        transportLost(QStringLiteral("Expected a handshake response from the server."), false);
        return;
    }
    // An error field, even an empty one, fails the handshake.
    if (const QJsonValue error = response.value(QLatin1String("error")); !error.isUndefined()) {
        transportLost(QStringLiteral("Server returned handshake error: ") + error.toString(), false);
        return;
    }
    handshaken_ = true;
    handshake_.set(QString()); // resumes the connect attempt, which marks the connection up
}

void HubConnection::handleInvocation(const hubproto::Message& m) {
    // This client never returns results to the server.
    if (!m.invocationId.isNull())
        sendRecord(hubproto::completionError(m.invocationId, QStringLiteral("Client did not provide a result.")));
    // The target is lower-cased just as on() stored it.
    const auto it = handlers_.constFind(m.target.toLower());
    if (it == handlers_.cend()) {
        warnOnce("event", m.target);
        return;
    }
    const Handler handler = it.value(); // the handler may replace or remove itself
    handler(m.arguments);
}

// The entry is erased before the waiter is set, so a resumed caller never sees a finished entry. A
// null error yields success with the result value.
void HubConnection::handleCompletion(const hubproto::Message& m) {
    const auto it = pending_.find(m.invocationId);
    if (it == pending_.end()) {
        // E.g. a completion that arrives after failPending() already cleared the table.
        warnOnce("completion", m.invocationId);
        return;
    }
    const OneShot<HubResult> waiter = it.value();
    pending_.erase(it);
    waiter.set(m.error.isNull() ? HubResult{QString(), m.result} : HubResult{m.error});
}

// Example: code 1006 with no reason gives "WebSocket closed with status code: 1006 (no reason
// given).", always with reconnect allowed.
void HubConnection::onSocketClosed() {
    QString reason = socket_ ? socket_->closeReason() : QString();
    const int code = socket_ ? int(socket_->closeCode()) : 0;
    if (reason.isEmpty())
        reason = QStringLiteral("no reason given");
    transportLost(QStringLiteral("WebSocket closed with status code: %1 (%2).").arg(code).arg(reason), true);
}

// Cases in order: stop() in progress (only its close waiter is set), handshake not done (the
// connect attempt fails), connected (reconnect or close), anything else (invocations are just
// cancelled).
void HubConnection::transportLost(const QString& error, bool allowReconnect) {
    if (state_ == HubState::Disconnecting) {
        socketClosed_.set(true); // stop() is closing on purpose
        return;
    }
    // Before the handshake, the error goes to the waiting connectTransport(); a null error becomes
    // a generic handshake sentence.
    if (!handshaken_) {
        detachTransport();
        handshake_.set(error.isNull() ? QStringLiteral("The connection closed during the handshake.") : error);
        return;
    }
    detachTransport();
    if (state_ != HubState::Connected) {
        failPending(canceledText());
        return;
    }
    if (!error.isNull())
        qCWarning(lcHub).noquote() << "[signalr] connection lost:" << error;
    // An empty delay list disables automatic reconnect, so the drop closes the connection.
    if (allowReconnect && !options_.reconnectDelaysMs.isEmpty()) {
        setState(HubState::Reconnecting);
        Q_EMIT reconnecting(error);
        // A reconnecting() handler may call stop() synchronously; the loop starts only if
        // Reconnecting survived the signal.
        if (state_ == HubState::Reconnecting)
            reconnectLoop(error);
    } else {
        setState(HubState::Disconnected);
        Q_EMIT closed(error);
    }
    // Pending invocations fail after the state change and signal, because no completion can come
    // over the lost socket.
    failPending(canceledText());
}

// Bumping transportEpoch_ stops onText() from dispatching more records from the old socket.
// Signals are cut before abort(), so its disconnected signal cannot re-enter transportLost().
void HubConnection::detachTransport() {
    ++transportEpoch_;
    keepAlive_.stop();
    serverTimeout_.stop();
    if (socket_) {
        QObject::disconnect(socket_, nullptr, this, nullptr);
        socket_->abort();
        // deleteLater, because this may run inside one of the socket's own signal handlers.
        socket_->deleteLater();
        socket_ = nullptr;
    }
    buffer_.clear();
    handshaken_ = false;
}

void HubConnection::failPending(const QString& error) {
    // The table is swapped out before resolving, so a resumed caller that invokes again adds to a
    // fresh table instead of the one being walked.
    const auto pending = std::exchange(pending_, {});
    for (const auto& waiter : pending)
        waiter.set(HubResult{error});
}

bool HubConnection::sendRecord(const QByteArray& record) {
    if (!socket_)
        return false;
    const qint64 sent = socket_->sendTextMessage(QString::fromUtf8(record));
    // Any send attempt after the handshake restarts keepAlive_, so a ping goes out only after
    // keepAliveMs of sending nothing.
    if (handshaken_)
        keepAlive_.start(scaled(options_.keepAliveMs));
    return sent > 0;
}

void HubConnection::setState(HubState state) {
    // Emits only on a real change.
    if (state_ == state)
        return;
    state_ = state;
    Q_EMIT stateChanged(state);
}

// Example: 15000 ms at timeScale 0.01 gives 150 ms; a negative product is clamped to 0.
int HubConnection::scaled(int ms) const { return qMax(0, qRound(ms * options_.timeScale)); }

void HubConnection::warnOnce(const char* kind, const QString& detail) {
    // Keyed by kind only, so a second unknown event target is not logged even if its name differs.
    if (warned_.contains(kind))
        return;
    warned_.insert(kind);
    qCWarning(lcHub).noquote() << "[signalr] ignored" << kind << "message" << detail;
}

} // namespace parlora
