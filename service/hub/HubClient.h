#pragma once

#include "hub/HubHooks.h"
#include "hub/HubProtocol.h"

#include <QJsonArray>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <QWebSocket>
#include <memory>

namespace parlora::service {

// One connection to the hub: handshake, framing, keep-alive and the client time-out.
// Invocations go to the server through invoked(); ended() fires once when it is gone.
class HubClient : public QObject {
    Q_OBJECT
public:
    HubClient(std::unique_ptr<QWebSocket> socket, QString userId, QString connectionId, const HubTimings& timings,
              QObject* parent = nullptr);
    ~HubClient() override;

    const QString& userId() const { return userId_; }
    const QString& connectionId() const { return connectionId_; }
    bool isReady() const { return ready_; }
    QSet<QString>& groups() { return groups_; }

    void sendRecord(const QByteArray& record);
    // A Close message, then the socket closes.
    void close(const QString& error, bool allowReconnect);
    // The socket ends at once, without a Close message.
    void drop();

Q_SIGNALS:
    void ready(parlora::service::HubClient* client);
    void invoked(parlora::service::HubClient* client, const QString& invocationId, const QString& target,
                 const QJsonArray& arguments);
    void ended(parlora::service::HubClient* client);

private:
    void onText(const QString& text);
    void handleHandshake(const QByteArray& record);
    void handleMessage(const QByteArray& record);
    void end();
    void warnOnce(const char* kind);

    std::unique_ptr<QWebSocket> socket_;
    QString userId_;
    QString connectionId_;
    HubTimings timings_;
    hubproto::RecordBuffer reader_;
    QTimer handshakeTimer_;
    QTimer keepAlive_;
    QTimer clientTimeout_;
    QSet<QString> groups_;
    QSet<QByteArray> warned_;
    bool ready_ = false;
    bool ended_ = false;
};

} // namespace parlora::service
