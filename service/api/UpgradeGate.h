#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <functional>
#include <optional>

class QTcpSocket;

namespace parlora::service {

// The listening socket of the HTTP server, which looks at each connection's first request
// before the HTTP server does. QHttpServer 6.4 upgrades every WebSocket request it is given,
// whatever its path; a WebSocket upgrade that `refuse` turns down is answered here with a plain
// HTTP status instead (a client then sees its upgrade fail). Everything else is handed on
// unread.
class UpgradeGate : public QTcpServer {
    Q_OBJECT
public:
    struct Refusal {
        int status = 404;
        QByteArray reason = "Not Found";
        QByteArray body;
    };
    // Given the request path (no query) of a WebSocket upgrade; a refusal or nothing.
    using Screen = std::function<std::optional<Refusal>(const QByteArray& path)>;

    explicit UpgradeGate(Screen screen, QObject* parent = nullptr);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void inspect(QTcpSocket* socket);
    void handOn(QTcpSocket* socket);

    Screen screen_;
};

} // namespace parlora::service
