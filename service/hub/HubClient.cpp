/*
 * Drives one WebSocket connection of the hub: a JSON handshake first, then records cut out of the
 * incoming text by a RecordBuffer and dispatched as hub messages. Three single-shot timers limit
 * the handshake, send a ping after a quiet spell on the sending side, and drop a connection that
 * has sent nothing for too long. Every way out, whether a failed handshake, a Close, a time-out or
 * the socket disconnecting, ends in end(). end() stops the timers and emits ended() once, and
 * after that no record is sent or read.
 */
#include "hub/HubClient.h"

#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcServiceHub, "parlora.service.hub")

namespace parlora::service {
namespace {
// 1 << 20 is 1,048,576 bytes per record; the socket accepts messages up to four times that,
// 4,194,304 bytes.
constexpr qsizetype kMaxRecordBytes = 1 << 20;
}

HubClient::HubClient(std::unique_ptr<QWebSocket> socket, QString userId, QString connectionId,
                     const HubTimings& timings, QObject* parent)
    : QObject(parent),
      socket_(std::move(socket)),
      userId_(std::move(userId)),
      connectionId_(std::move(connectionId)),
      timings_(timings),
      reader_(kMaxRecordBytes) {
    // Single-shot because each timer is restarted by activity rather than firing on a period.
    for (QTimer* t : {&handshakeTimer_, &keepAlive_, &clientTimeout_})
        t->setSingleShot(true);
    connect(&handshakeTimer_, &QTimer::timeout, this, [this] {
        socket_->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("No handshake received."));
        end();
    });
    // Fires only after keepAliveMs without any send, because sendRecord() restarts keepAlive_ on
    // each send once the handshake is done.
    connect(&keepAlive_, &QTimer::timeout, this, [this] { sendRecord(hubproto::ping()); });
    connect(&clientTimeout_, &QTimer::timeout, this, [this] {
        qCInfo(lcServiceHub) << "[hub] dropping a silent connection";
        drop();
    });
    connect(socket_.get(), &QWebSocket::textMessageReceived, this, &HubClient::onText);
    connect(socket_.get(), &QWebSocket::binaryMessageReceived, this, [this] { warnOnce("binary"); });
    connect(socket_.get(), &QWebSocket::disconnected, this, &HubClient::end);
    socket_->setMaxAllowedIncomingMessageSize(kMaxRecordBytes * 4);
    handshakeTimer_.start(timings_.handshakeMs);
    clientTimeout_.start(timings_.clientTimeoutMs);
}

HubClient::~HubClient() {
    // The socket's signals are cut first: socket_ is destroyed after this body, and a
    // disconnected() emitted then must not reach end() on this half-destroyed client.
    if (socket_)
        QObject::disconnect(socket_.get(), nullptr, this, nullptr);
}

void HubClient::sendRecord(const QByteArray& record) {
    if (ended_)
        return;
    socket_->sendTextMessage(QString::fromUtf8(record));
    // Before the handshake completes no ping is scheduled, so handshakeTimer_ alone governs that
    // phase.
    if (ready_)
        keepAlive_.start(timings_.keepAliveMs);
}

void HubClient::close(const QString& error, bool allowReconnect) {
    // The Close record must go out before end(), because sendRecord() does nothing once ended_ is
    // set.
    sendRecord(hubproto::close(error, allowReconnect));
    socket_->close();
    end();
}

void HubClient::drop() {
    socket_->abort();
    end();
}

void HubClient::end() {
    // Guards so that timers stop and ended() is emitted only once, however many paths reach here.
    if (ended_)
        return;
    ended_ = true;
    handshakeTimer_.stop();
    keepAlive_.stop();
    clientTimeout_.stop();
    Q_EMIT ended(this);
}

void HubClient::onText(const QString& text) {
    if (ended_)
        return;
    // Any incoming text, pings included, counts as activity and restarts the client time-out.
    clientTimeout_.start(timings_.clientTimeoutMs);
    reader_.append(text.toUtf8());
    while (const auto record = reader_.next()) {
        // Handling a record can end the connection, for example a failed handshake or a Close, and
        // then the remaining records of the same message are discarded.
        if (ended_)
            return;
        // A handshake and the first invocations may arrive in one message: once the handshake
        // record sets ready_, the records after it are read as messages.
        if (ready_)
            handleMessage(*record);
        else
            handleHandshake(*record);
    }
    if (reader_.takeOversized())
        warnOnce("oversized");
}

void HubClient::handleHandshake(const QByteArray& record) {
    const QJsonObject request = QJsonDocument::fromJson(record).object();
    const QString protocol = request.value(QLatin1String("protocol")).toString();
    // A missing or non-numeric version reads as -1. Example:
    // {"protocol":"messagepack","version":1} gets "The protocol 'messagepack' version 1 is not
    // supported.", while text that is not a JSON object has no protocol and gets the generic
    // message.
    const int version = request.value(QLatin1String("version")).toInt(-1);
    if (protocol != QLatin1String("json") || version != 1) {
        const QString error = protocol.isEmpty()
                                  ? QStringLiteral("The handshake request is not valid.")
                                  : QStringLiteral("The protocol '%1' version %2 is not supported.").arg(protocol).arg(version);
        sendRecord(hubproto::record({{QStringLiteral("error"), error}}));
        socket_->close(QWebSocketProtocol::CloseCodeProtocolError, error);
        end();
        return;
    }
    handshakeTimer_.stop();
    // The empty JSON object is the handshake reply. ready_ is set after it, so this send does not
    // start keepAlive_; that timer is started explicitly next.
    sendRecord(hubproto::record(QJsonObject{}));
    ready_ = true;
    keepAlive_.start(timings_.keepAliveMs);
    Q_EMIT ready(this);
}

void HubClient::handleMessage(const QByteArray& record) {
    const std::optional<hubproto::Message> m = hubproto::parse(record);
    // A record that does not parse is switched on as type 0.
    switch (m ? m->type : 0) {
    case hubproto::Invocation: Q_EMIT invoked(this, m->invocationId, m->target, m->arguments); break;
    case hubproto::Ping: break; // keep-alive; receiving it already reset the time-out
    case hubproto::Close:
        socket_->close();
        end();
        break;
    case hubproto::Completion: break; // this hub never asks clients for results
    default: warnOnce("unknown"); break;
    }
}

void HubClient::warnOnce(const char* kind) {
    // Kept per connection, so each kind is logged at most once for each connection.
    if (warned_.contains(kind))
        return;
    warned_.insert(kind);
    qCWarning(lcServiceHub) << "[hub] ignored" << kind << "message from a connection";
}

} // namespace parlora::service
