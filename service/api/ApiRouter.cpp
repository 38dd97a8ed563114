/*
 * Wraps QHttpServer route registration so every API handler runs behind one dispatch step. add
 * prefixes /api and registers a one-argument or a no-argument lambda depending on whether the path
 * has <arg>. Both lambdas capture the router by this, so the router must outlive the server's
 * routes. dispatch applies the size limit, the bearer check and JSON parsing before it calls the
 * handler with an ApiCall.
 */
#include "api/ApiRouter.h"

#include "ServiceContext.h"
#include "api/Authentication.h"
#include "api/Errors.h"

#include <QJsonDocument>

namespace parlora::service {
namespace {

constexpr qsizetype kDeviceLabelMax = 100;
constexpr qsizetype kUserAgentMax = 512;

bool carriesBody(QHttpServerRequest::Method m) {
    return m == QHttpServerRequest::Method::Post || m == QHttpServerRequest::Method::Patch ||
           m == QHttpServerRequest::Method::Put;
}

QString clipped(const QString& s, qsizetype max) { return s.size() > max ? s.left(max) : s; }

} // namespace

// Surrounding spaces are trimmed; a missing or all-blank header yields a null QString.
QString ApiCall::header(const char* name) const {
    const QByteArray value = request.value(QByteArray(name)).trimmed();
    return value.isEmpty() ? QString() : QString::fromUtf8(value);
}

DeviceInfo ApiCall::device() const {
    QHostAddress address = request.remoteAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    return {clipped(header("X-Device-Label"), kDeviceLabelMax), clipped(header("User-Agent"), kUserAgentMax),
            address.isNull() ? QString() : address.toString()};
}

void ApiRouter::add(QHttpServerRequest::Method method, const QString& path, Access access, Handler handler) {
    const QString full = QStringLiteral("/api") + path;
    if (path.contains(QLatin1String("<arg>"))) {
        http_.route(full, method, [this, access, handler](const QString& arg, const QHttpServerRequest& request) {
            return dispatch(request, arg, access, handler);
        });
    } else {
        http_.route(full, method, [this, access, handler](const QHttpServerRequest& request) {
            return dispatch(request, QString(), access, handler);
        });
    }
}

QHttpServerResponse ApiRouter::dispatch(const QHttpServerRequest& request, const QString& pathArg, Access access,
                                        const Handler& handler) {
    // The limit is checked on the whole body before authentication, so an oversized request gets
    // 413 even without a valid token.
    const QByteArray raw = request.body();
    if (raw.size() > kMaxBodyBytes)
        return errors::bodyTooLarge(kMaxBodyBytes);

    ApiCall call{request, {}, pathArg, std::nullopt};
    if (access == Access::Bearer) {
        // authenticate returns either the caller's account or the error response to send, which is
        // returned as it is.
        auto outcome = authenticate(bearerToken(request), context_.tokens, context_.users, ServiceContext::now());
        if (auto* failure = std::get_if<QHttpServerResponse>(&outcome))
            return std::move(*failure);
        call.me = std::move(std::get<StoredUser>(outcome));
    }

    // Only POST, PATCH and PUT bodies are parsed, and a blank body is allowed and leaves body
    // empty. Any other body must be a JSON object, so an array or a bare value gets 400.
    if (carriesBody(request.method()) && !raw.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(raw, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return errors::invalidRequest(QStringLiteral("The request body must be a JSON object."));
        call.body = doc.object();
    }
    return handler(call);
}

} // namespace parlora::service
