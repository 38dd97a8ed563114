/*
 * Keeps one hub connection for the client and keeps the server, channel and conversation groups it
 * has joined in line with the groups callers want. startSignalR builds a HubConnection, wires its
 * reconnecting, reconnected and closed events, and runs one start attempt at a time through
 * starting_. After a connection comes up, afterConnected starts pings, announces presence and
 * calls synchronizeGroups. Callers change the desired sets; synchronizeGroups turns the difference
 * into Leave and Join invocations and records each success in the joined fields. Each coroutine
 * holds a QPointer to itself and compares connection_ with the connection it began with, so it
 * stops when the object dies or the connection is replaced.
 */
#include "realtime/RealtimeConnection.h"

#include "api/TokenService.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <cmath>

// Category for the warnings logged by this file.
Q_LOGGING_CATEGORY(lcRealtime, "parlora.signalr")

namespace parlora {
namespace {

// Passed to getValidAccessToken as its second argument when connecting; a restart passes the
// smaller kRestartTokenValidity.
constexpr double kHubTokenValidity = 60;
constexpr double kRestartTokenValidity = 30;

// The hub asks for a token before every connect and reconnect.
QCoro::Task<QString> hubToken(QPointer<TokenService> tokens) {
    // Once the TokenService is gone the provider returns a null token instead of calling through a
    // dangling pointer.
    if (!tokens)
        co_return QString();
    co_return co_await tokens->getValidAccessToken(false, kHubTokenValidity);
}

// Wraps a single id as the argument array that hub invoke and send take.
QJsonArray one(const QString& id) { return QJsonArray{id}; }

} // namespace

RealtimeConnection::RealtimeConnection(TokenService* tokens, ConnectionStore* store, Options options, QObject* parent)
    : QObject(parent), tokens_(tokens), store_(store), options_(std::move(options)) {
    pingTimer_.setInterval(options_.pingPeriodMs);
    connect(&pingTimer_, &QTimer::timeout, this, [this] { measureLatency(); });
}

RealtimeConnection::~RealtimeConnection() {
    pingTimer_.stop();
    if (connection_) {
        // Cuts this object's slots off the connection, so the lambdas that capture this cannot run
        // after destruction.
        connection_->disconnect(this);
        // Closes the socket and ends every wait on the connection; nothing here waits for it.
        connection_->stop();
        // The lambda holds the last shared_ptr until the next event-loop turn, so the
        // HubConnection is destroyed after this destructor has returned.
        QTimer::singleShot(0, [keep = std::move(connection_)] {});
    }
}

bool RealtimeConnection::isConnected() const { return connection_ && connection_->state() == HubState::Connected; }

// Only reports whether a token is stored, not whether it is still valid.
bool RealtimeConnection::hasStoredToken() const { return tokens_->hasStoredAccessToken(); }

// Clears only the record of joined groups; the desired groups stay, so the next synchronizeGroups
// joins them again.
void RealtimeConnection::forgetJoined() {
    joinedServers_.clear();
    joinedChannel_.clear();
    joinedConversation_.clear();
}

QCoro::Task<> RealtimeConnection::startSignalR() {
    QPointer<RealtimeConnection> self(this);
    const QString token = co_await tokens_->getValidAccessToken(false, kHubTokenValidity);
    if (!self)
        co_return;
    // Without a token there is nothing to connect with; wanted groups are kept for a later start.
    if (token.isEmpty()) {
        store_->setStatus(QStringLiteral("disconnected"));
        store_->setLatency(std::nullopt);
        co_return;
    }
    // When already connected, a start only brings the groups up to date.
    if (isConnected()) {
        co_await synchronizeGroups();
        co_return;
    }
    // A second caller during a start waits for the running attempt rather than building another
    // connection.
    if (auto running = starting_.current()) {
        co_await SingleFlight<bool>::wait(running);
        co_return;
    }
    auto flight = starting_.begin();
    // Drops any older connection but keeps the wanted groups, which the new connection joins after
    // it connects.
    co_await stopConnection(true);
    if (!self)
        co_return;

    HubOptions hub;
    hub.url = options_.hubUrl;
    hub.network = tokens_->network();
    // Scales each reconnect delay; for example 2000 ms with a scale of 0.01 becomes 20 ms.
    for (int& delay : hub.reconnectDelaysMs)
        delay = int(delay * options_.reconnectScale);
    // The provider is asked again on every connect and reconnect, so each attempt gets a fresh
    // token.
    hub.accessTokenProvider = [tokens = QPointer<TokenService>(tokens_)] { return hubToken(tokens); };
    auto conn = std::make_shared<HubConnection>(hub);
    HubConnection* raw = conn.get();

    connect(raw, &HubConnection::reconnecting, this, [this, raw](const QString&) {
        // Events from a connection that has since been replaced are ignored; each handler repeats
        // this check.
        if (connection_.get() != raw)
            return;
        stopPinging();
        store_->setStatus(QStringLiteral("connecting"));
        store_->setLatency(std::nullopt);
        publishOwnStatus(presencePreference ? presencePreference() : QStringLiteral("online"));
    });
    connect(raw, &HubConnection::reconnected, this, [this, raw](const QString&) {
        if (connection_.get() != raw)
            return;
        // Records of joined groups are cleared so synchronizeGroups invokes Join again for every
        // wanted group on the new transport.
        forgetJoined();
        store_->setStatus(QStringLiteral("connected"));
        // The coroutine lambda takes self and conn as parameters rather than captures, so they are
        // copied into its frame and outlive the temporary lambda object.
        [](QPointer<RealtimeConnection> self, std::shared_ptr<HubConnection> conn) -> QCoro::Task<> {
            co_await self->announcePresence();
            if (!self || self->connection_ != conn)
                co_return;
            const bool synced = co_await self->synchronizeGroups();
            if (!self || self->connection_ != conn)
                co_return;
            self->startPinging();
            if (!synced) {
                self->store_->setStatus(QStringLiteral("error"));
                self->store_->setLatency(std::nullopt);
            }
        }(this, connection_);
    });
    connect(raw, &HubConnection::closed, this, [this, raw](const QString& error) {
        if (connection_.get() != raw)
            return;
        // A null error is not logged; any other error is logged as a warning.
        if (!error.isNull())
            qCWarning(lcRealtime).noquote() << "[signalr] connection closed:" << error;
        forgetJoined();
        stopPinging();
        store_->setStatus(QStringLiteral("disconnected"));
        store_->setLatency(std::nullopt);
        publishOwnStatus(QStringLiteral("offline"));
    });
    // Handlers are registered before start, so no server event that arrives during the first
    // connect is missed.
    if (registerHandlers)
        registerHandlers(*raw);
    // connection_ is set before start so that the events and afterConnected recognise this
    // connection as the current one.
    connection_ = conn;

    const bool ok = co_await runStartAttempt(conn);
    if (!self)
        co_return;
    starting_.finish(flight, ok);
}

// Tries to start; after an authorization failure it refreshes the session and retries once. A
// second authorization failure, or a failed refresh, ends as "disconnected"; any other failure
// ends as "error".
QCoro::Task<bool> RealtimeConnection::runStartAttempt(std::shared_ptr<HubConnection> conn) {
    QPointer<RealtimeConnection> self(this);
    store_->setStatus(QStringLiteral("connecting"));
    HubResult result = co_await conn->start();
    if (!self)
        co_return false;
    if (result.ok()) {
        const bool done = co_await afterConnected(conn);
        co_return done;
    }
    if (isAuthorizationFailure(result.error)) {
        const auto refreshed = co_await tokens_->refreshSession(false);
        if (!self)
            co_return false;
        // The retry is skipped when the connection was replaced during the refresh.
        if (refreshed && connection_ == conn) {
            result = co_await conn->start();
            if (!self)
                co_return false;
            if (result.ok()) {
                const bool done = co_await afterConnected(conn);
                co_return done;
            }
            if (!isAuthorizationFailure(result.error)) {
                store_->setStatus(QStringLiteral("error"));
                store_->setLatency(std::nullopt);
                co_return false;
            }
        }
        store_->setStatus(QStringLiteral("disconnected"));
    } else {
        qCWarning(lcRealtime).noquote() << "[signalr] start failed:" << result.error;
        store_->setStatus(QStringLiteral("error"));
    }
    store_->setLatency(std::nullopt);
    co_return false;
}

// Returns true only when the connection is still current and every group call succeeded; pinging
// starts before presence and groups so latency shows at once.
QCoro::Task<bool> RealtimeConnection::afterConnected(std::shared_ptr<HubConnection> conn) {
    QPointer<RealtimeConnection> self(this);
    if (connection_ != conn)
        co_return false;
    store_->setStatus(QStringLiteral("connected"));
    startPinging();
    co_await announcePresence();
    if (!self || connection_ != conn)
        co_return false;
    const bool synced = co_await synchronizeGroups();
    if (!self)
        co_return false;
    if (!synced) {
        store_->setStatus(QStringLiteral("error"));
        store_->setLatency(std::nullopt);
    }
    co_return synced;
}

// With keepWanted false the desired groups are cleared too, so a later start joins nothing.
QCoro::Task<> RealtimeConnection::stopConnection(bool keepWanted) {
    forgetJoined();
    stopPinging();
    store_->setLatency(std::nullopt);
    if (!keepWanted) {
        desiredServers_.clear();
        desiredChannel_.clear();
        desiredConversation_.clear();
    }
    std::shared_ptr<HubConnection> conn = std::move(connection_);
    // Leaves connection_ empty before any await, so events and coroutines comparing against it
    // treat the old connection as replaced.
    connection_.reset();
    if (!conn)
        co_return;
    // A stop can be asked from inside one of the connection's own events (a revoked account
    // signs out): the last reference is dropped on a later turn of the event loop.
    QTimer::singleShot(0, [keep = conn] {});
    // stop is skipped for a connection that has already disconnected.
    if (conn->state() != HubState::Disconnected)
        co_await conn->stop();
}

QCoro::Task<> RealtimeConnection::stopSignalR() {
    QPointer<RealtimeConnection> self(this);
    co_await stopConnection(false);
    if (!self)
        co_return;
    store_->setStatus(QStringLiteral("disconnected"));
    store_->setLatency(std::nullopt);
    // Publishes "offline" as the own status after the connection has gone.
    publishOwnStatus(QStringLiteral("offline"));
}

QCoro::Task<> RealtimeConnection::restartSignalR() {
    QPointer<RealtimeConnection> self(this);
    // An empty token at restart ends in a full stop, which also clears the wanted groups.
    const QString token = co_await tokens_->getValidAccessToken(false, kRestartTokenValidity);
    if (!self)
        co_return;
    if (token.isEmpty()) {
        co_await stopSignalR();
        co_return;
    }
    // Stops first so startSignalR does not take the path where the connection is already connected
    // and only synchronizes.
    co_await stopConnection(true);
    if (!self)
        co_return;
    co_await startSignalR();
}

// After the wanted groups changed: connect (which joins at the end) or synchronize.
QCoro::Task<> RealtimeConnection::applyWanted() {
    // Without a stored token the change stays recorded only in the desired fields.
    if (!hasStoredToken())
        co_return;
    if (!connection_ || connection_->state() == HubState::Disconnected)
        co_await startSignalR();
    else
        co_await synchronizeGroups();
}

QCoro::Task<> RealtimeConnection::joinServer(QString serverId) {
    desiredServers_.insert(serverId);
    co_await applyWanted();
}

QCoro::Task<> RealtimeConnection::leaveServer(QString serverId) {
    desiredServers_.remove(serverId);
    // While disconnected there is nothing to invoke, so the server is only dropped from the joined
    // record.
    if (!connection_ || connection_->state() == HubState::Disconnected)
        joinedServers_.remove(serverId);
    else
        co_await synchronizeGroups();
}

QCoro::Task<> RealtimeConnection::joinChannel(QString channelId) {
    desiredChannel_ = channelId;
    co_await applyWanted();
}

QCoro::Task<> RealtimeConnection::leaveChannel(QString channelId) {
    // Clears the wanted channel only when it is still this one, so leaving an old channel after
    // joining a new one keeps the new choice.
    if (desiredChannel_ == channelId)
        desiredChannel_.clear();
    if (joinedChannel_ == channelId)
        co_await synchronizeGroups();
}

QCoro::Task<> RealtimeConnection::joinConversation(QString conversationId) {
    desiredConversation_ = conversationId;
    co_await applyWanted();
}

QCoro::Task<> RealtimeConnection::leaveConversation(QString conversationId) {
    if (desiredConversation_ == conversationId)
        desiredConversation_.clear();
    if (joinedConversation_ == conversationId)
        co_await synchronizeGroups();
}

// Leaves what is no longer wanted, then joins what is, one invocation after another. The
// first failure ends the run; what was recorded so far stays recorded.
QCoro::Task<bool> RealtimeConnection::synchronizeGroups() {
    // Not connected counts as success; the groups are joined after the next connect.
    if (!isConnected())
        co_return true;
    QPointer<RealtimeConnection> self(this);
    // Copied so every invocation in this run goes to the connection current at its start.
    std::shared_ptr<HubConnection> conn = connection_;
    // A coroutine lambda without captures; its arguments live in its frame across the await.
    const auto call = [](std::shared_ptr<HubConnection> c, QString method, QString id) -> QCoro::Task<bool> {
        const HubResult r = co_await c->invoke(method, one(id));
        if (!r.ok())
            qCWarning(lcRealtime).noquote() << "[signalr]" << method << "failed:" << r.error;
        co_return r.ok();
    };

    if (!joinedChannel_.isEmpty() && joinedChannel_ != desiredChannel_) {
        if (!co_await call(conn, QStringLiteral("LeaveChannel"), joinedChannel_) || !self)
            co_return false;
        joinedChannel_.clear();
    }
    if (!joinedConversation_.isEmpty() && joinedConversation_ != desiredConversation_) {
        if (!co_await call(conn, QStringLiteral("LeaveConversation"), joinedConversation_) || !self)
            co_return false;
        joinedConversation_.clear();
    }
    // The differences are taken as lists before the loop, so set changes during an await do not
    // disturb it. Example: joined {A, B} and desired {B, C} give LeaveServer A, then JoinServer C.
    const QStringList toLeave = QStringList((joinedServers_ - desiredServers_).values());
    for (const QString& id : toLeave) {
        if (!co_await call(conn, QStringLiteral("LeaveServer"), id) || !self)
            co_return false;
        joinedServers_.remove(id);
    }
    const QStringList toJoin = QStringList((desiredServers_ - joinedServers_).values());
    for (const QString& id : toJoin) {
        if (!co_await call(conn, QStringLiteral("JoinServer"), id) || !self)
            co_return false;
        joinedServers_.insert(id);
    }
    if (!desiredChannel_.isEmpty() && desiredChannel_ != joinedChannel_) {
        // Copied before the await, so joinedChannel_ records the channel actually joined even if
        // desiredChannel_ changes meanwhile.
        const QString id = desiredChannel_;
        if (!co_await call(conn, QStringLiteral("JoinChannel"), id) || !self)
            co_return false;
        joinedChannel_ = id;
    }
    if (!desiredConversation_.isEmpty() && desiredConversation_ != joinedConversation_) {
        const QString id = desiredConversation_;
        if (!co_await call(conn, QStringLiteral("JoinConversation"), id) || !self)
            co_return false;
        joinedConversation_ = id;
    }
    co_return true;
}

void RealtimeConnection::sendTyping(const QString& channelId) {
    // Typing signals are dropped while not connected, with no queue and no error.
    if (isConnected())
        connection_->send(QStringLiteral("StartTyping"), one(channelId));
}

void RealtimeConnection::sendConversationTyping(const QString& conversationId) {
    if (isConnected())
        connection_->send(QStringLiteral("StartConversationTyping"), one(conversationId));
}

void RealtimeConnection::recordTyping(const QString& scopeId, const TypingEntry& entry) {
    store_->setTyping(scopeId, entry);
    // The newline joins scope and user into one key, giving one timer per user per scope.
    const QString key = scopeId + QLatin1Char('\n') + entry.userId;
    QTimer* timer = typingTimers_.value(key);
    if (!timer) {
        timer = new QTimer(this);
        timer->setSingleShot(true);
        typingTimers_.insert(key, timer);
        connect(timer, &QTimer::timeout, this, [this, key, scopeId, userId = entry.userId] {
            store_->clearTyping(scopeId, userId);
            if (QTimer* t = typingTimers_.take(key))
                t->deleteLater();
        });
    }
    // Restarting an existing timer extends the entry; with a lifetime of 3000 ms, signals at 0 and
    // 2000 ms clear it at 5000 ms.
    timer->start(options_.typingLifetimeMs);
}

QCoro::Task<> RealtimeConnection::announcePresence() {
    QPointer<RealtimeConnection> self(this);
    const QString status = presencePreference ? presencePreference() : QStringLiteral("online");
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("status"), status}}).toJson(QJsonDocument::Compact);
    // The fetch result is not examined; the status is published whenever this object still exists.
    co_await tokens_->authorizedFetch(QStringLiteral("/users/me"), "PATCH", body);
    if (self)
        publishOwnStatus(status);
}

void RealtimeConnection::publishOwnStatus(const QString& status) {
    // Both callbacks are optional; without an own user id nothing is published.
    const QString id = ownUserId ? ownUserId() : QString();
    if (!id.isEmpty() && updateMemberStatus)
        updateMemberStatus(id, status);
}

void RealtimeConnection::startPinging() {
    // Stopping first restarts the period from now; the immediate measurement shows latency without
    // waiting a whole period.
    pingTimer_.stop();
    measureLatency();
    pingTimer_.start();
}

void RealtimeConnection::stopPinging() { pingTimer_.stop(); }

QCoro::Task<> RealtimeConnection::measureLatency() {
    if (!isConnected()) {
        store_->setLatency(std::nullopt);
        co_return;
    }
    QPointer<RealtimeConnection> self(this);
    std::shared_ptr<HubConnection> conn = connection_;
    QElapsedTimer clock;
    clock.start();
    const HubResult r = co_await conn->invoke(QStringLiteral("Ping"));
    if (!self)
        co_return;
    if (r.ok())
        store_->setLatency(std::max<qint64>(0, std::llround(clock.nsecsElapsed() / 1e6)));
    else
        store_->setLatency(std::nullopt);
}

} // namespace parlora
