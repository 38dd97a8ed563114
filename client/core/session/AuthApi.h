/*
 * Declares AuthApi, a thin wrapper over a borrowed ApiClient with one coroutine per authentication
 * endpoint, each resolving to the server's ApiResponse.
 */
#pragma once

#include "api/ApiClient.h"
#include "records/Account.h"

#include <QList>
#include <QPair>
#include <qcoro/qcorotask.h>

namespace parlora {

// Sign-in, registration, handoff, device sessions and the agreement catalog.
class AuthApi {
public:
    // The ApiClient is not owned and must outlive this object.
    explicit AuthApi(ApiClient* api) : api_(api) {}

    QCoro::Task<ApiResponse> login(QString identifier, QString password);
    // accepted holds (slug, version) pairs of the legal documents the user agreed to.
    QCoro::Task<ApiResponse> registerAccount(QString username, QString displayName, QString email, QString password,
                                             QList<QPair<QString, QString>> accepted);
    QCoro::Task<ApiResponse> exchangeHandoff(QString code);
    QCoro::Task<ApiResponse> sessions(QString refreshToken);
    QCoro::Task<ApiResponse> revokeSession(QString sessionId);
    QCoro::Task<ApiResponse> revokeOtherSessions(QString refreshToken);
    QCoro::Task<ApiResponse> legalCatalog();

private:
    ApiClient* api_;
};

} // namespace parlora
