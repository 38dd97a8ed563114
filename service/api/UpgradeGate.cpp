/*
 * Acts as the HTTP server's listening socket and screens each connection first. It peeks at each
 * accepted socket's bytes without consuming them until the request head is complete or 16 KiB have
 * arrived. A WebSocket upgrade whose path the screen refuses is answered here with a raw HTTP
 * response and closed. Every other connection, and any connection silent for ten seconds, is
 * handed to the HTTP server through the pending-connection queue. A dynamic "handedOn" property
 * marks a socket the gate is done with, so later timers and readyRead signals ignore it.
 */
#include "api/UpgradeGate.h"

#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

namespace parlora::service {
namespace {

// Once this many bytes have arrived, the head is inspected as it is, even without the blank line
// that ends it.
constexpr qint64 kMaxHead = 16 * 1024;
constexpr int kHeadTimeoutMs = 10000;

// Value of a header in a request head (case-insensitive name), or empty.
QByteArray headerValue(const QByteArray& head, const QByteArray& name) {
    // Index 0 is the request line and is skipped. Lines are split on '\n' and trimmed, which also
    // drops the '\r'. The first header with a matching name wins.
    const QList<QByteArray> lines = head.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        // colon > 0 ignores lines that begin with a colon.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return {};
}

} // namespace

UpgradeGate::UpgradeGate(Screen screen, QObject* parent) : QTcpServer(parent), screen_(std::move(screen)) {}

void UpgradeGate::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspect(socket); });
    // Until handOn removes this link, the gate deletes the socket itself when the peer
    // disconnects.
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // A client that says nothing for long is handed on; the HTTP server deals with it.
    QTimer::singleShot(kHeadTimeoutMs, socket, [this, socket] {
        // Runs ten seconds after acceptance and does nothing if inspect already handed on or
        // refused the socket. Because the socket is the timer's context object, no call happens
        // once the socket is deleted.
        if (!socket->property("handedOn").toBool())
            handOn(socket);
    });
}

void UpgradeGate::inspect(QTcpSocket* socket) {
    if (socket->property("handedOn").toBool())
        return;
    // peek leaves the bytes buffered, so the HTTP server can still read the whole request.
    const QByteArray head = socket->peek(kMaxHead);
    if (!head.contains("\r\n\r\n") && head.size() < kMaxHead)
        return; // the head is not complete yet
    // "GET /ws?x=1 HTTP/1.1" splits into method, target and version; the target is index 1.
    const QList<QByteArray> requestLine = head.left(head.indexOf('\r')).split(' ');
    const bool upgrade = headerValue(head, "Upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    if (upgrade && requestLine.size() >= 2) {
        QByteArray path = requestLine[1];
        // The query is cut before screening: "/ws?x=1" is screened as "/ws".
        if (const qsizetype q = path.indexOf('?'); q >= 0)
            path.truncate(q);
        if (const std::optional<Refusal> refusal = screen_(path)) {
            socket->setProperty("handedOn", true);
            // Only this gate's connections are dropped; the deleteLater link stays, so the refused
            // socket is deleted once disconnectFromHost completes.
            disconnect(socket, nullptr, this, nullptr);
            // Logs the method, the path and the refusal status to stderr.
            QTextStream(stderr) << requestLine[0] << ' ' << path << ' ' << refusal->status << Qt::endl;
            socket->write("HTTP/1.1 " + QByteArray::number(refusal->status) + ' ' + refusal->reason +
                          "\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(refusal->body.size()) +
                          "\r\nConnection: close\r\n\r\n" + refusal->body);
            socket->disconnectFromHost();
            return;
        }
    }
    handOn(socket);
}

void UpgradeGate::handOn(QTcpSocket* socket) {
    socket->setProperty("handedOn", true);
    disconnect(socket, nullptr, this, nullptr);
    // From here on the HTTP server, not the gate, decides when the socket goes away.
    disconnect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    addPendingConnection(socket); // stays our child, as QTcpServer's own sockets are
    // Tells the HTTP server side a socket is queued; it takes it with nextPendingConnection.
    Q_EMIT newConnection();
    // The HTTP server waits for data to arrive; what arrived already is announced again.
    QMetaObject::invokeMethod(
        socket, [socket] { if (socket->bytesAvailable() > 0) Q_EMIT socket->readyRead(); }, Qt::QueuedConnection);
}

} // namespace parlora::service
