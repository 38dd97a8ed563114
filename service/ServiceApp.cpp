#include "ServiceApp.h"

#include "api/Envelope.h"
#include "hub/HubTestRoutes.h"

#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QTextStream>

Q_LOGGING_CATEGORY(lcService, "parlora.service")

namespace parlora::service {
namespace {

QString methodName(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get: return QStringLiteral("GET");
    case QHttpServerRequest::Method::Post: return QStringLiteral("POST");
    case QHttpServerRequest::Method::Put: return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Patch: return QStringLiteral("PATCH");
    case QHttpServerRequest::Method::Delete: return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Options: return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Head: return QStringLiteral("HEAD");
    default: return QStringLiteral("OTHER");
    }
}

// Request log line: method, path (never the query, which may carry tokens) and status.
void logRequest(const QHttpServerRequest& req, int status) {
    QTextStream(stderr) << methodName(req.method()) << ' ' << req.url().path() << ' ' << status << Qt::endl;
}

} // namespace

ServiceApp::ServiceApp(ServiceOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    installRoutes();
}

ServiceApp::~ServiceApp() { db_.close(); }

void ServiceApp::installRoutes() {
    http_.route(QStringLiteral("/api/health"), [] {
        return QHttpServerResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    });
    http_.afterRequest([](QHttpServerResponse&& resp, const QHttpServerRequest& req) {
        logRequest(req, int(resp.statusCode()));
        return std::move(resp);
    });
    hub_.install(http_);
    if (options_.testControls)
        installHubTestRoutes(http_, hub_);
    http_.setMissingHandler([this](const QHttpServerRequest& req, QHttpServerResponder&& responder) {
        if (const int status = hub_.answerRefusedUpgrade(req, responder)) {
            logRequest(req, status);
            return;
        }
        logRequest(req, 404);
        responder.write(errorBody(QStringLiteral("common.resource_not_found"), QStringLiteral("No such route.")),
                        QByteArrayLiteral("application/json"), QHttpServerResponder::StatusCode::NotFound);
    });
}

QString ServiceApp::start() {
    if (const QString err = db_.open(options_.dataDir); !err.isNull())
        return err;
    port_ = http_.listen(options_.address, options_.port);
    if (port_ == 0)
        return QStringLiteral("cannot listen on %1:%2").arg(options_.address.toString()).arg(options_.port);
    return {};
}

} // namespace parlora::service
