#pragma once

#include "db/Database.h"
#include "hub/HubServer.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>

namespace parlora::service {

struct ServiceOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 5080; // 0 = any free port
    QString dataDir;
    bool testControls = false; // routes under /api/test/ that let tests disturb the service
};

// parlora-service: the local stand-in of the hosted service.
class ServiceApp : public QObject {
    Q_OBJECT
public:
    explicit ServiceApp(ServiceOptions options, QObject* parent = nullptr);
    ~ServiceApp() override;

    // Opens the database and starts listening; returns an error text or null on success.
    QString start();
    quint16 port() const { return port_; }
    HubServer& hub() { return hub_; }

private:
    void installRoutes();

    ServiceOptions options_;
    Database db_;
    QHttpServer http_;
    HubServer hub_;
    quint16 port_ = 0;
};

} // namespace parlora::service
