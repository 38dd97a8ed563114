#pragma once

#include "auth/Passwords.h"
#include "db/Database.h"
#include "media/SfuServer.h"
#include "hub/HubServer.h"

#include <QHostAddress>
#include <QHttpServer>
#include <QObject>
#include <memory>

namespace parlora::service {

struct ServiceContext;
class ApiRouter;

struct ServiceOptions {
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 5080; // 0 = any free port
    QString dataDir;
    QByteArray jwtSecret;          // empty: the built-in development key, with a warning
    int accessTokenSeconds = 900;  // lifetime of access tokens
    PasswordCost passwordCost = PasswordCost::interactive();
    int loginMaxFailures = 5;      // failed sign-ins per identifier before 429 (0: no limit)
    int loginWindowSeconds = 60;   // the window those failures are counted in
    // Key pair that signs media access tokens (development default unless given).
    QString mediaApiKey = QString::fromLatin1(kDevelopmentMediaApiKey);
    QString mediaApiSecret = QString::fromLatin1(kDevelopmentMediaApiSecret);
    int mediaQualityIntervalMs = 5000; // how often the SFU judges and reports connection quality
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
    SfuServer& sfu() { return *sfu_; }
    HubServer& hub() { return hub_; }

private:
    void installRoutes();
    void onWebSocket();

    ServiceOptions options_;
    Database db_;
    QHttpServer http_;
    std::unique_ptr<ServiceContext> context_;
    std::unique_ptr<ApiRouter> router_;
    std::unique_ptr<SfuServer> sfu_;
    HubServer hub_;
    quint16 port_ = 0;
};

} // namespace parlora::service
