/*
 * Sends JSON requests to the token service's API base and turns each HTTP result into an
 * ApiResponse. Every request first gets an access token that stays valid for at least
 * kMinValiditySeconds, then a compact JSON body and a bearer header. A 401 on any path except the
 * refresh endpoint forces one session refresh and one resend with the new token. If that refresh
 * yields nothing, the session is ended through the token service and the first response is
 * returned. A 403 carrying the platform-wide ban wording also ends the session, and the verb
 * helpers only build a Request for send.
 */
#include "api/ApiClient.h"

#include "api/Http.h"
#include "api/TokenService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

namespace parlora {
namespace {

// The path is appended to the base as plain text, so a base ending in /api and the path /users/me
// join into one URL. An empty token adds no Authorization header, so signed-out calls go out
// without one.
QNetworkRequest buildRequest(const QString& base, const ApiClient::Request& r, const QString& token) {
    QUrl url(base + r.path);
    if (!r.query.isEmpty())
        url.setQuery(r.query);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Caller headers are set after Content-Type, so a caller's own Content-Type raw header
    // replaces the JSON one.
    for (const auto& [name, value] : r.headers)
        request.setRawHeader(name, value);
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

// Only an object or an array becomes bytes. Undefined (the default for GET and DELETE), null,
// strings and numbers all give an empty body.
QByteArray encodeBody(const QJsonValue& body) {
    if (body.isObject())
        return QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    if (body.isArray())
        return QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    return {};
}

// Status 0 means nothing answered, so it becomes a network error rather than an envelope parse,
// and a non-2xx status parses the error envelope from the body. On success, a body that is neither
// a JSON object nor an array (including an empty or malformed one) leaves a null body with no
// error.
ApiResponse toResponse(const HttpResult& http) {
    ApiResponse out;
    out.status = http.status;
    if (http.status == 0) {
        out.error = ApiError::network();
        return out;
    }
    if (!http.ok()) {
        out.error = ApiError::fromResponse(http.status, http.body);
        return out;
    }
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(http.body, &err);
    out.body = doc.isObject() ? QJsonValue(doc.object()) : doc.isArray() ? QJsonValue(doc.array()) : QJsonValue();
    return out;
}

bool isPlatformBan(const ApiResponse& r) {
    // Only a 403 that carries an error counts, and only when the service's message holds one of
    // the two platform-wide phrases. Any other 403 is left to the caller.
    if (r.status != 403 || !r.error)
        return false;
    return r.error->message.contains(QLatin1String("platform genelinde")) ||
           r.error->message.contains(QLatin1String("platform-wide"));
}

} // namespace

QCoro::Task<ApiResponse> ApiClient::send(Request r) {
    // The token is fetched before every send. An empty token still sends the request, just without
    // Authorization.
    const QString token = co_await tokens_->getValidAccessToken(false, kMinValiditySeconds);
    // The body is encoded once, so the retry after a refresh resends the same bytes.
    const QByteArray body = encodeBody(r.body);
    ApiResponse response =
        toResponse(co_await sendHttp(tokens_->network(), buildRequest(tokens_->apiBase(), r, token), r.verb, body));

    // A request to the refresh path gets its 401 returned as is, instead of starting another
    // refresh.
    if (response.status == 401 && !r.path.contains(QLatin1String("/auth/refresh"))) {
        // Passing true asks for a realtime restart after a successful refresh. Concurrent callers
        // share the one refresh in flight.
        const auto refreshed = co_await tokens_->refreshSession(true);
        if (refreshed) {
            // The retry's result is returned even if it is another 401; there is no second retry
            // and no session end on this branch.
            co_return toResponse(co_await sendHttp(tokens_->network(),
                                                   buildRequest(tokens_->apiBase(), r, refreshed->accessToken), r.verb,
                                                   body));
        }
        // The refresh failed or there was no refresh token: the session is cleared and reloaded,
        // yet the caller still receives the original 401.
        co_await tokens_->handleSessionExpired();
        co_return response;
    }
    // A platform ban ends the session, but the 403 is still returned to the caller.
    if (isPlatformBan(response))
        co_await tokens_->handleSessionExpired();
    co_return response;
}

namespace {
// Headers stay empty for every helper; only a hand-built Request passed to send can add them.
ApiClient::Request makeRequest(const char* verb, QString path, QUrlQuery query = {}, QJsonValue body = QJsonValue::Undefined) {
    ApiClient::Request r;
    r.verb = verb;
    r.path = std::move(path);
    r.query = std::move(query);
    r.body = std::move(body);
    return r;
}
} // namespace

QCoro::Task<ApiResponse> ApiClient::get(QString path, QUrlQuery query) {
    co_return co_await send(makeRequest("GET", std::move(path), std::move(query)));
}

QCoro::Task<ApiResponse> ApiClient::post(QString path, QJsonValue body) {
    co_return co_await send(makeRequest("POST", std::move(path), {}, std::move(body)));
}

QCoro::Task<ApiResponse> ApiClient::patch(QString path, QJsonValue body) {
    co_return co_await send(makeRequest("PATCH", std::move(path), {}, std::move(body)));
}

QCoro::Task<ApiResponse> ApiClient::del(QString path) { co_return co_await send(makeRequest("DELETE", std::move(path))); }

} // namespace parlora
