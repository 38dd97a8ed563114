#pragma once

#include <QElapsedTimer>
#include <QHttpServer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QWebSocket>
#include <functional>
#include <memory>

namespace parlora::test {

// A hub peer whose every answer the test decides: a negotiate endpoint at /hub/negotiate and
// WebSockets on the same port. It records what the client sends, split into records.
class ScriptedPeer : public QObject {
    Q_OBJECT
public:
    struct Negotiation {
        qint64 atMs = 0;           // since the peer started
        QByteArray authorization;  // the Authorization header
    };

    ScriptedPeer();
    ~ScriptedPeer() override;

    QString hubUrl() const;

    // Negotiate answers: by default 200 with a fresh connection token.
    std::function<QHttpServerResponse(const QHttpServerRequest&)> negotiateReply;
    // Answer the handshake with "{}" by itself (false: the test answers).
    bool autoHandshake = true;
    // Answer pings with pings (false: a silent server).
    bool echoPings = true;

    const QList<Negotiation>& negotiations() const { return negotiations_; }
    int socketCount() const { return int(sockets_.size()); }
    QWebSocket* socket() const { return sockets_.empty() ? nullptr : sockets_.back().get(); }
    QUrl lastSocketUrl() const { return lastSocketUrl_; }
    QByteArray lastSocketAuthorization() const { return lastSocketAuth_; }
    // Every record received on the current socket (handshake first), as parsed JSON objects.
    const QList<QJsonObject>& received() const { return received_; }
    QList<QJsonObject> receivedOfType(int type) const;

    void sendRaw(const QString& text); // on the current socket, exactly as given
    void send(const QJsonObject& message); // one record
    void dropSocket();                 // abort without a Close message
    qint64 elapsedMs() const { return clock_.elapsed(); }

private:
    void onNewSocket();

    QHttpServer http_;
    quint16 port_ = 0;
    QElapsedTimer clock_;
    QList<Negotiation> negotiations_;
    std::vector<std::unique_ptr<QWebSocket>> sockets_;
    QUrl lastSocketUrl_;
    QByteArray lastSocketAuth_;
    QList<QJsonObject> received_;
    QByteArray partial_;
    int nextConnection_ = 0;
};

} // namespace parlora::test
