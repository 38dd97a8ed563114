/*
 * Plays the server side of a hub for client tests. An HTTP server on a free localhost port answers
 * POST /hub/negotiate, logging each request's time and Authorization header, and upgrades GET /hub
 * to WebSockets. Each accepted socket becomes the current one. Its text frames are split on 0x1e
 * into JSON records in received_, and handshakes and pings are answered if the flags allow.
 * sendRaw, send and dropSocket act only on the newest socket; older sockets are kept open but
 * their messages are ignored.
 */
#include "ScriptedPeer.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace parlora::test {

ScriptedPeer::ScriptedPeer() {
    clock_.start();
    http_.route(QStringLiteral("/hub/negotiate"), QHttpServerRequest::Method::Post,
                [this](const QHttpServerRequest& request) {
                    negotiations_.append({clock_.elapsed(), request.value("Authorization")});
                    if (negotiateReply)
                        return negotiateReply(request);
                    // The counter moves only when the default answer is used, so the first default
                    // reply is conn-1 with token-1, the next conn-2 with token-2.
                    const QString n = QString::number(++nextConnection_);
                    return QHttpServerResponse(QJsonObject{
                        {"negotiateVersion", 1},
                        {"connectionId", QString("conn-" + n)},
                        {"connectionToken", QString("token-" + n)},
                        {"availableTransports",
                         QJsonArray{QJsonObject{{"transport", QStringLiteral("WebSockets")},
                                                {"transferFormats", QJsonArray{QStringLiteral("Text")}}}}}});
                });
    // The HTTP server upgrades only requests that a route accepts and leaves unanswered.
    http_.route(QStringLiteral("/hub"), QHttpServerRequest::Method::Get,
                [](const QHttpServerRequest&, QHttpServerResponder&&) {});
    connect(&http_, &QHttpServer::newWebSocketConnection, this, &ScriptedPeer::onNewSocket);
    // Port 0 lets the system pick a free port, and hubUrl builds its address from the value
    // returned here.
    port_ = http_.listen(QHostAddress::LocalHost, 0);
}

ScriptedPeer::~ScriptedPeer() = default;

QString ScriptedPeer::hubUrl() const { return QStringLiteral("http://127.0.0.1:%1/hub").arg(port_); }

QList<QJsonObject> ScriptedPeer::receivedOfType(int type) const {
    QList<QJsonObject> out;
    for (const QJsonObject& o : received_)
        if (o.value("type").toInt() == type)
            out.append(o);
    return out;
}

void ScriptedPeer::onNewSocket() {
    while (http_.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> accepted = http_.nextPendingWebSocketConnection();
        QWebSocket* ws = accepted.get();
        lastSocketUrl_ = ws->requestUrl();
        lastSocketAuth_ = ws->request().rawHeader("Authorization");
        // received_ covers only the current socket. Clearing partial_ as well keeps an unfinished
        // record from the previous socket from being glued onto the new socket's first record.
        received_.clear();
        partial_.clear();
        connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString& text) {
            // Frames from sockets that have since been replaced are dropped, so they never mix
            // into the current socket's records.
            if (ws != socket())
                return;
            partial_ += text.toUtf8();
            qsizetype sep;
            // A frame may hold several records or part of one. For example, a frame `{"type":6}`
            // 0x1e `{"ty` yields one record and leaves `{"ty` in partial_ until a later frame
            // brings its separator.
            while ((sep = partial_.indexOf('\x1e')) >= 0) {
                const QJsonObject o = QJsonDocument::fromJson(partial_.left(sep)).object();
                partial_.remove(0, sep + 1);
                received_.append(o);
                // Only the handshake record carries "protocol", and it gets the empty-object
                // reply. Type 6 is echoed back only when the handshake branch did not fire.
                if (autoHandshake && o.contains("protocol"))
                    ws->sendTextMessage(QStringLiteral("{}\x1e"));
                else if (echoPings && o.value("type").toInt() == 6)
                    ws->sendTextMessage(QStringLiteral("{\"type\":6}\x1e"));
            }
        });
        // Every accepted socket is owned here for the peer's lifetime. socket() always means the
        // last one pushed.
        sockets_.push_back(std::move(accepted));
    }
}

void ScriptedPeer::sendRaw(const QString& text) {
    if (QWebSocket* ws = socket())
        ws->sendTextMessage(text);
}

void ScriptedPeer::send(const QJsonObject& message) {
    // Each message goes out in compact form with the record separator appended, so the client sees
    // exactly one record.
    sendRaw(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)) + QChar(0x1e));
}

void ScriptedPeer::dropSocket() {
    // abort drops the connection at once, so the client sees a lost connection rather than an
    // orderly close.
    if (QWebSocket* ws = socket())
        ws->abort();
}

} // namespace parlora::test
