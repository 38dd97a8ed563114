#pragma once

#include "hub/HubProtocol.h"
#include "hub/OneShot.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QWebSocket;

namespace parlora {

enum class HubState { Disconnected, Connecting, Connected, Reconnecting, Disconnecting };

// Outcome of start() and invoke(): success (with the completion's result) or a failure text.
struct HubResult {
    QString error;    // null on success
    QJsonValue value; // invoke(): the completion's result; undefined for a void completion
    bool ok() const { return error.isNull(); }
};

// A failure that means the access token was refused: it names "Unauthorized" or an HTTP 401.
bool isAuthorizationFailure(const QString& error);

struct HubOptions {
    QUrl url; // the hub, e.g. http://127.0.0.1:5080/hubs/chat
    // Asked before every connect and reconnect; an empty text connects without a token.
    std::function<QCoro::Task<QString>()> accessTokenProvider;
    QList<int> reconnectDelaysMs{0, 1000, 3000, 5000, 10000}; // empty: no automatic reconnect
    int keepAliveMs = 15000;     // a ping goes out after this long without sending
    int serverTimeoutMs = 30000; // the connection is lost after this long without receiving
    double timeScale = 1.0;      // multiplies every interval above (tests run them fast)
    QNetworkAccessManager* network = nullptr; // borrowed; null: the connection has its own
};

// A client of the JSON hub protocol over a WebSocket: negotiate, handshake, invocations with
// completions, events by target name, keep-alive, server time-out and automatic reconnect.
class HubConnection : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QJsonArray& arguments)>;

    explicit HubConnection(HubOptions options, QObject* parent = nullptr);
    ~HubConnection() override;

    HubState state() const { return state_; }
    QString connectionId() const { return connectionId_; }

    // The handler for server-to-client invocations of `target` (matched case-insensitively);
    // replaces an earlier one. Register before start() so that no early event is missed.
    void on(const QString& target, Handler handler);
    void off(const QString& target);

    // Connects from Disconnected. A failed start does not reconnect by itself.
    QCoro::Task<HubResult> start();
    // Ends the connection from any state; emits closed() when it had been up or reconnecting.
    QCoro::Task<> stop();
    // Calls a hub method and waits for its completion.
    QCoro::Task<HubResult> invoke(const QString& method, const QJsonArray& arguments = {});
    // Calls a hub method without waiting; false when not connected.
    bool send(const QString& method, const QJsonArray& arguments = {});

Q_SIGNALS:
    void reconnecting(const QString& error);
    void reconnected(const QString& connectionId);
    void closed(const QString& error); // error is null after stop() and a clean close
    void stateChanged(parlora::HubState state);

private:
    QCoro::Task<HubResult> connectTransport();
    QCoro::Task<bool> openSocket(QWebSocket* socket, const QUrl& url, const QString& token);
    QCoro::Task<> closeSocket();
    QCoro::Task<> reconnectLoop(QString error);
    QCoro::Task<bool> sleep(int ms);

    void onText(const QString& text);
    void handleRecord(const QByteArray& record);
    void handleHandshake(const QByteArray& record);
    void handleInvocation(const hubproto::Message& m);
    void handleCompletion(const hubproto::Message& m);
    void onSocketClosed();
    void transportLost(const QString& error, bool allowReconnect);
    void detachTransport();
    void failPending(const QString& error);
    bool sendRecord(const QByteArray& record);
    void setState(HubState state);
    int scaled(int ms) const;
    void warnOnce(const char* kind, const QString& detail = {});

    HubOptions options_;
    QNetworkAccessManager* network_;
    bool ownsNetwork_ = false;
    HubState state_ = HubState::Disconnected;
    QWebSocket* socket_ = nullptr;
    QString connectionId_;
    hubproto::RecordBuffer buffer_;
    bool handshaken_ = false;
    OneShot<QString> handshake_;     // null text: accepted
    OneShot<bool> opened_;           // the WebSocket being opened connected (true) or failed
    OneShot<bool> socketClosed_;     // the closing handshake of stop() ended
    OneShot<bool> wake_;             // interrupts a reconnect delay
    std::shared_ptr<QPointer<QNetworkReply>> negotiating_;
    QPointer<QWebSocket> opening_;
    QHash<QString, OneShot<HubResult>> pending_;
    QHash<QString, Handler> handlers_; // key: lower-case target
    QTimer keepAlive_;
    QTimer serverTimeout_;
    quint64 nextInvocationId_ = 0;
    quint64 transportEpoch_ = 0; // changes whenever a transport ends
    quint64 attempt_ = 0;        // changes when stop() cancels a connect attempt
    QSet<QByteArray> warned_;
};

} // namespace parlora
