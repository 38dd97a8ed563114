/*
 * Keeps the stored access token usable. It hands out the stored token while enough validity is
 * left, and otherwise refreshes it against the refresh endpoint under the API base. Concurrent
 * refreshes are merged through a SingleFlight, so one POST serves every waiting caller. A
 * successful refresh is stored, announced through refreshed, and may restart the realtime
 * connection through its hook. authorizedFetch sends bearer requests outside ApiClient with one
 * forced-refresh retry, and handleSessionExpired stops realtime, clears storage and asks for a
 * reload.
 */
#include "api/TokenService.h"

#include "api/Tokens.h"
#include "session/StoredSession.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <qcoro/qcorosignal.h>

Q_DECLARE_LOGGING_CATEGORY(lcSession)

namespace parlora {

TokenService::TokenService(StoredSession* session, QNetworkAccessManager* nam, QString apiBase, QObject* parent)
    : QObject(parent), session_(session), nam_(nam), apiBase_(std::move(apiBase)) {}

QCoro::Task<QString> TokenService::getValidAccessToken(bool forceRefresh, double minValiditySeconds,
                                                       bool restartRealtime) {
    const QString token = session_->accessToken();
    // Without a stored access token nothing is refreshed, even if a refresh token exists; the
    // caller gets an empty string.
    if (token.isEmpty())
        co_return QString();
    // A token with no readable expiry counts as not expiring, so it is returned as is.
    if (!forceRefresh && !isTokenExpiring(token, minValiditySeconds))
        co_return token;
    const auto result = co_await refreshSession(restartRealtime);
    co_return result ? result->accessToken : QString();
}

QCoro::Task<std::optional<AuthResult>> TokenService::refreshSession(bool restartRealtime) {
    const QString refreshToken = session_->refreshToken();
    if (refreshToken.isEmpty())
        co_return std::nullopt;
    // The restart wish is recorded before joining a running flight, so a caller that joins still
    // gets the restart if the running flight succeeds.
    if (restartRealtime)
        restartAfterFlight_ = true;
    // A caller arriving while a refresh runs waits for that result instead of sending the refresh
    // token a second time.
    if (auto running = refresh_.current())
        co_return co_await SingleFlight<std::optional<AuthResult>>::wait(running);

    auto flight = refresh_.begin();
    QNetworkRequest request(QUrl(apiBase_ + QStringLiteral("/auth/refresh")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("token"), refreshToken}}).toJson(QJsonDocument::Compact);
    const HttpResult reply = co_await sendHttp(nam_, request, "POST", body);

    std::optional<AuthResult> result;
    // A result counts only when the reply is 2xx, its body is a JSON object, and both tokens are
    // present; anything else is a failure.
    if (reply.ok()) {
        const auto doc = QJsonDocument::fromJson(reply.body);
        if (doc.isObject()) {
            auto parsed = AuthResult::fromJson(doc.object());
            if (!parsed.accessToken.isEmpty() && !parsed.refreshToken.isEmpty())
                result = parsed;
        }
    }
    // The session is stored and refreshed is emitted before publish, so by then the stored tokens
    // already match the result.
    if (result) {
        co_await session_->store(*result);
        Q_EMIT refreshed(*result);
        refresh_.publish(flight, result);
        // The flag is cleared before the hook is awaited, so a restart requested during that await
        // waits for the next successful flight.
        if (restartAfterFlight_) {
            restartAfterFlight_ = false;
            if (restartRealtimeHook)
                co_await restartRealtimeHook();
        }
    } else {
        // A failed refresh drops any pending restart, so a later success does not restart on
        // behalf of an earlier caller.
        restartAfterFlight_ = false;
        qCWarning(lcSession) << "[auth] session refresh failed";
    }
    // finish runs on both outcomes, after any realtime restart has completed.
    refresh_.finish(flight, result);
    co_return result;
}

QCoro::Task<std::optional<HttpResult>> TokenService::authorizedFetch(QString path, QByteArray verb, QByteArray body,
                                                                     double minValiditySeconds, bool retryUnauthorized,
                                                                     bool restartRealtimeOnRefresh) {
    // Null comes back only when no token can be had. When the forced refresh fails, the first
    // reply (for example a 401) is returned.
    QString token = co_await getValidAccessToken(false, minValiditySeconds);
    if (token.isEmpty())
        co_return std::nullopt;
    QNetworkRequest request(QUrl(apiBase_ + path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    HttpResult reply = co_await sendHttp(nam_, request, verb, body);
    // The retry forces a refresh with zero minimum validity and, by default, asks for a realtime
    // restart; unlike ApiClient, it never ends the session.
    if (retryUnauthorized && reply.status == 401) {
        token = co_await getValidAccessToken(true, 0, restartRealtimeOnRefresh);
        if (token.isEmpty())
            co_return reply;
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        reply = co_await sendHttp(nam_, request, verb, body);
    }
    co_return reply;
}

bool TokenService::hasStoredAccessToken() const { return !session_->accessToken().isEmpty(); }

QCoro::Task<> TokenService::clearStoredSession() { co_await session_->clear(); }

// Realtime stops before the storage is cleared, and reloadRequested then asks for the signed-out
// rebuild.
QCoro::Task<> TokenService::handleSessionExpired() {
    if (stopRealtimeHook)
        stopRealtimeHook();
    co_await clearStoredSession();
    Q_EMIT reloadRequested();
}

} // namespace parlora

