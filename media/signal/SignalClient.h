#pragma once

#include "livekit_signal.pb.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

namespace parlora::media {

// One LiveKit signal connection: binary protobuf frames over a WebSocket. It waits for the
// join response, keeps the connection alive with the server's ping interval and time-out, keeps
// the refreshed token, and turns every way of ending (leave from the server, socket loss,
// time-outs, refusal) into one `closed` signal with a reason. Other server messages are handed
// on through `received`.
class SignalClient : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Connecting, Joined, Closed };

    explicit SignalClient(QObject* parent = nullptr);
    ~SignalClient() override;

    void open(const QUrl& url);
    // Sends `leave` (client initiated) and closes with code 1000. No `closed` signal follows.
    void leave();

    // Each send returns false when the connection is not joined (the message is dropped).
    bool send(const livekit::SignalRequest& request);
    bool sendOffer(const livekit::SessionDescription& offer);
    bool sendAnswer(const livekit::SessionDescription& answer);
    bool sendTrickle(const QString& candidateInit, livekit::SignalTarget target);
    bool sendAddTrack(const livekit::AddTrackRequest& request);
    bool sendMute(const QString& trackSid, bool muted);
    bool sendSubscription(const QStringList& trackSids, bool subscribe);

    State state() const { return state_; }
    const livekit::JoinResponse& joinResponse() const { return join_; }
    QString refreshedToken() const { return refreshedToken_; }
    qint64 rttMs() const { return rttMs_; }

    // Length of one "second" of the server's ping interval and time-out and of the join
    // time-out (5 units). Tests shrink it; the product keeps 1000 ms.
    void setTimeUnitMs(int ms) { timeUnitMs_ = ms; }

Q_SIGNALS:
    void joined(const livekit::JoinResponse& join);
    void received(const livekit::SignalResponse& response);
    void closed(const QString& reason);

private:
    void onBinary(const QByteArray& frame);
    void onDisconnected();
    void sendPing();
    void finish(const QString& reason);
    bool sendRaw(const livekit::SignalRequest& request);

    QWebSocket socket_;
    State state_ = State::Idle;
    livekit::JoinResponse join_;
    QString refreshedToken_;
    QTimer joinTimer_;
    QTimer pingTimer_;
    QTimer silenceTimer_;
    QElapsedTimer clock_;
    qint64 rttMs_ = 0;
    int timeUnitMs_ = 1000;
    bool closingByUs_ = false;
    bool socketOpened_ = false;
};

} // namespace parlora::media
