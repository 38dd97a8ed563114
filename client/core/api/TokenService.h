#pragma once

#include "api/Http.h"
#include "records/Account.h"
#include "util/SingleFlight.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace parlora {

class StoredSession;

// Access-token upkeep shared by every caller: validity checks, the one refresh in flight,
// requests outside the API client, and the end of an expired session.
class TokenService : public QObject {
    Q_OBJECT
public:
    TokenService(StoredSession* session, QNetworkAccessManager* nam, QString apiBase, QObject* parent = nullptr);

    // The stored access token when valid for `minValiditySeconds`, else a refreshed one; null
    // without a stored token or when the refresh fails.
    QCoro::Task<QString> getValidAccessToken(bool forceRefresh = false, double minValiditySeconds = 60,
                                             bool restartRealtime = false);
    // One refresh for all concurrent callers. Null without a refresh token or on failure.
    QCoro::Task<std::optional<AuthResult>> refreshSession(bool restartRealtime = false);
    // A bearer request to `apiBase + path` outside the API client, retried once after a 401
    // with a forced refresh. Null when no token could be had. Never ends the session.
    QCoro::Task<std::optional<HttpResult>> authorizedFetch(QString path, QByteArray verb, QByteArray body = {},
                                                           double minValiditySeconds = 60, bool retryUnauthorized = true,
                                                           bool restartRealtimeOnRefresh = true);
    QCoro::Task<> clearStoredSession();
    // Stops the realtime connection, clears the stored session and rebuilds the client
    // signed out.
    QCoro::Task<> handleSessionExpired();

    QString apiBase() const { return apiBase_; }
    bool hasStoredAccessToken() const;
    QNetworkAccessManager* network() const { return nam_; }

    // Hooks filled by the parts that exist: the realtime connection and the client rebuild.
    std::function<QCoro::Task<>()> restartRealtimeHook;
    std::function<void()> stopRealtimeHook;

Q_SIGNALS:
    void refreshed(const parlora::AuthResult& result);
    void reloadRequested();

private:
    StoredSession* session_;
    QNetworkAccessManager* nam_;
    QString apiBase_;
    SingleFlight<std::optional<AuthResult>> refresh_;
    bool restartAfterFlight_ = false;
};

} // namespace parlora
