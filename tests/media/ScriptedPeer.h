/*
 * Plays the server side of a signalling connection for tests. A QWebSocketServer listens on
 * localhost on a port the OS picks and accepts a client. Each binary frame from the client is
 * parsed as a livekit::SignalRequest, appended to requests and announced through requestReceived.
 * The test builds the SignalResponse messages and sends them itself. Wait for connected() before
 * calling send, sendRaw, sendJoin, close or abort, since each of them uses socket_.
 */
#pragma once

#include "livekit_signal.pb.h"

#include <QList>
#include <QWebSocket>
#include <QWebSocketServer>
#include <memory>

namespace parlora::test {

// A signalling peer driven by the test: accepts one WebSocket, records what the client sends
// and sends whatever the test tells it to.
class ScriptedPeer : public QObject {
    Q_OBJECT
public:
    ScriptedPeer() : server_(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode) {
        server_.listen(QHostAddress::LocalHost, 0);
        connect(&server_, &QWebSocketServer::newConnection, this, [this] {
            // Each new connection replaces the previous socket, so the peer only ever talks to the
            // latest client.
            socket_.reset(server_.nextPendingConnection());
            requestUrl = socket_->requestUrl();
            connect(socket_.get(), &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& frame) {
                livekit::SignalRequest req;
                // A frame that does not parse as a SignalRequest is dropped without being recorded
                // or signalled.
                if (!req.ParseFromArray(frame.constData(), int(frame.size())))
                    return;
                requests.append(req);
                Q_EMIT requestReceived(req);
            });
            connect(socket_.get(), &QWebSocket::disconnected, this, [this] { peerClosed = true; });
            Q_EMIT clientConnected();
        });
    }

    // Uses the http scheme; signalUrl turns it into the ws URL the client opens, as the SignalUrl
    // test shows.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
    bool connected() const { return socket_ != nullptr; }

    void send(const livekit::SignalResponse& msg) {
        const std::string bytes = msg.SerializeAsString();
        socket_->sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
    }
    void sendRaw(const QByteArray& bytes) { socket_->sendBinaryMessage(bytes); }
    // Sends a minimal JoinResponse with a fixed sid and identity; the ping interval and timeout
    // passed in steer the client's keep-alive.
    void sendJoin(int pingInterval, int pingTimeout) {
        livekit::SignalResponse msg;
        auto* join = msg.mutable_join();
        join->mutable_participant()->set_sid("PA_local");
        join->mutable_participant()->set_identity("u1");
        join->mutable_server_info()->set_version("test");
        join->set_ping_interval(pingInterval);
        join->set_ping_timeout(pingTimeout);
        send(msg);
    }
    void close(const QString& reason = {}) { socket_->close(QWebSocketProtocol::CloseCodeNormal, reason); }
    void abort() { socket_->abort(); }

    int count(livekit::SignalRequest::MessageCase c) const {
        int n = 0;
        for (const auto& r : requests)
            n += r.message_case() == c ? 1 : 0;
        return n;
    }

    QList<livekit::SignalRequest> requests;
    QUrl requestUrl;
    bool peerClosed = false;

Q_SIGNALS:
    void clientConnected();
    void requestReceived(const livekit::SignalRequest& request);

private:
    QWebSocketServer server_;
    std::unique_ptr<QWebSocket> socket_;
};

} // namespace parlora::test
