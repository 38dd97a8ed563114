/*
 * Assembles the local service: the database, the context shared by routes, the realtime hub, the
 * SFU and every HTTP route on a single QHttpServer. It also decides how each WebSocket upgrade and
 * each unmatched request is answered. The constructor builds the context first, because the hub
 * hooks and the router keep references to it, and then installs the routes. start() opens the
 * database and only then binds the server to an UpgradeGate listener that refuses /rtc/v1
 * upgrades. Requests are logged to stderr by method, path and status, and hub invocations by
 * target, argument and outcome.
 */
#include "ServiceApp.h"

#include "ServiceContext.h"
#include "ServiceHubHooks.h"
#include "api/ApiRouter.h"
#include "api/AuthRoutes.h"
#include "api/Envelope.h"
#include "api/TestSeedRoutes.h"
#include "api/UpgradeGate.h"
#include "api/UserRoutes.h"
#include "hub/HubTestRoutes.h"

#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QTextStream>

Q_LOGGING_CATEGORY(lcService, "parlora.service")

namespace parlora::service {
namespace {

// Used only when no --jwt-secret is given; anyone who reads this source can forge its tokens.
constexpr char kDevelopmentJwtSecret[] = "parlora-development-only-insecure-jwt-secret";

// A non-empty configured key is used as given. An empty one falls back to the built-in development
// key and logs a warning.
QByteArray signingKey(const QByteArray& configured) {
    if (!configured.isEmpty())
        return configured;
    qCWarning(lcService, "[auth] no --jwt-secret given: access tokens are signed with the built-in development "
                         "key; never run a shared service like this");
    return QByteArray(kDevelopmentJwtSecret);
}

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
    // url().path() leaves out the query string, so tokens passed as query parameters never reach
    // the log.
    QTextStream(stderr) << methodName(req.method()) << ' ' << req.url().path() << ' ' << status << Qt::endl;
}

// Hub log line: method as invoked, its id argument (or "-") and the outcome. Arguments are ids;
// they are cut short and kept on one line whatever a client sends.
void logInvocation(const QString& target, const QString& argument, bool ok) {
    // Keeps at most 100 characters and turns every non-printable or whitespace character into '?',
    // so one entry stays one space-separated word. For example, "a b\n" logs as "a?b?" and an
    // empty text logs as "-".
    const auto oneWord = [](const QString& text) {
        QString out = text.left(100);
        for (QChar& c : out)
            if (!c.isPrint() || c.isSpace())
                c = QLatin1Char('?');
        return out.isEmpty() ? QStringLiteral("-") : out;
    };
    QTextStream(stderr) << "HUB " << oneWord(target) << ' ' << oneWord(argument) << ' '
                        << (ok ? "ok" : "error") << Qt::endl;
}

} // namespace

ServiceApp::ServiceApp(ServiceOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {
    // The warning fires when either Argon2id limit is below the interactive preset.
    if (options_.passwordCost.opsLimit < PasswordCost::interactive().opsLimit ||
        options_.passwordCost.memLimit < PasswordCost::interactive().memLimit)
        qCWarning(lcService, "[auth] passwords are hashed with reduced Argon2id limits (for tests only)");
    // db_ is only referenced here; it is opened later, in start().
    context_ = std::make_unique<ServiceContext>(
        db_, AccessTokens(signingKey(options_.jwtSecret), options_.accessTokenSeconds), options_.passwordCost,
        LoginThrottle(options_.loginMaxFailures, options_.loginWindowSeconds));
    context_->hub = &hub_;
    hub_.setHooks(serviceHubHooks(*context_));
    connect(&hub_, &HubServer::invocationHandled, this, &logInvocation);
    router_ = std::make_unique<ApiRouter>(http_, *context_);
    SfuOptions media;
    media.apiKey = options_.mediaApiKey;
    media.apiSecret = options_.mediaApiSecret;
    media.qualityIntervalMs = options_.mediaQualityIntervalMs;
    sfu_ = std::make_unique<SfuServer>(media);
    installRoutes();
    connect(&http_, &QAbstractHttpServer::newWebSocketConnection, this, &ServiceApp::onWebSocket);
}

// WebSocket upgrades are accepted for the paths that have a route; each goes to its endpoint.
void ServiceApp::onWebSocket() {
    // Drains every pending upgrade on each signal, because one signal may stand for several
    // connections.
    while (http_.hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = http_.nextPendingWebSocketConnection();
        const QString path = socket->requestUrl().path();
        // Both paths are handed to the SFU here, but the UpgradeGate set up in start() refuses
        // /rtc/v1 upgrades with 404 first.
        if (path == QLatin1String("/rtc") || path == QLatin1String("/rtc/v1")) {
            sfu_->accept(std::move(socket));
        } else if (path == hub_.path()) {
            hub_.accept(std::move(socket));
        } else {
            // An unknown path is closed with a policy-violation code. Ownership passes to Qt, and
            // the socket deletes itself once it has disconnected.
            QWebSocket* raw = socket.release();
            connect(raw, &QWebSocket::disconnected, raw, &QObject::deleteLater);
            raw->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no such endpoint"));
        }
    }
}

ServiceApp::~ServiceApp() {
    // The hooks capture the context by reference, so they are cleared before the context goes. The
    // router also holds the context, so it is reset first. The database is closed last.
    hub_.setHooks({}); // they read the context
    router_.reset();
    context_.reset();
    db_.close();
}

void ServiceApp::installRoutes() {
    installAuthRoutes(*router_, *context_);
    installSessionRoutes(*router_, *context_);
    installUserRoutes(*router_, *context_);
    installLegalRoutes(*router_);
    http_.route(QStringLiteral("/api/health"), [] {
        return QHttpServerResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}});
    });
    // The media server's signalling: WebSocket upgrades only (the handler writes nothing for
    // them); plain requests get 404 as on the LiveKit server.
    for (const char* path : {"/rtc", "/rtc/v1"}) {
        // An upgrade request returns without writing anything, which leaves the socket to
        // onWebSocket. The header comparison ignores case.
        http_.route(QString::fromLatin1(path), [](const QHttpServerRequest& req, QHttpServerResponder&& responder) {
            if (req.value("Upgrade").compare("websocket", Qt::CaseInsensitive) == 0)
                return;
            logRequest(req, 404);
            responder.write(QByteArrayLiteral("not found"), QByteArrayLiteral("text/plain"),
                            QHttpServerResponder::StatusCode::NotFound);
        });
    }
    for (const char* path : {"/rtc/validate", "/rtc/v1/validate"})
        http_.route(QString::fromLatin1(path), [this](const QHttpServerRequest& req) { return sfu_->validate(req); });
    // Logs every response returned by a handler. The responder-based handlers (the /rtc 404 and
    // the missing handler) call logRequest themselves.
    http_.afterRequest([](QHttpServerResponse&& resp, const QHttpServerRequest& req) {
        logRequest(req, int(resp.statusCode()));
        return std::move(resp);
    });
    hub_.install(http_);
    // Routes that let tests disturb or seed the service are installed only when testControls is
    // set.
    if (options_.testControls) {
        installHubTestRoutes(*router_, hub_);
        installTestSeedRoutes(*router_, *context_);
    }
    http_.setMissingHandler([this](const QHttpServerRequest& req, QHttpServerResponder&& responder) {
        // A non-zero status means the hub has already answered a refused upgrade. Zero falls
        // through to the JSON 404.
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
    // A database error returns before anything listens, so the server stays unbound.
    if (const QString err = db_.open(options_.dataDir); !err.isNull())
        return err;
    // Single-connection signalling (/rtc/v1) is not served: its WebSocket upgrade must fail with
    // 404 (not open and close), or LiveKit clients never fall back to /rtc.
    auto* gate = new UpgradeGate([](const QByteArray& path) -> std::optional<UpgradeGate::Refusal> {
        if (path == "/rtc/v1")
            return UpgradeGate::Refusal{404, "Not Found", "single peer connection mode is not served"};
        return std::nullopt;
    });
    if (!gate->listen(options_.address, options_.port)) {
        // When listen fails, the gate has not been handed to http_, so it is deleted here.
        delete gate;
        return QStringLiteral("cannot listen on %1:%2").arg(options_.address.toString()).arg(options_.port);
    }
    // Read back from the listener, so a configured port of 0 reports the port the system actually
    // chose.
    port_ = gate->serverPort();
    http_.bind(gate);
    return {};
}

} // namespace parlora::service
