#pragma once

#include "api/ApiError.h"

#include <QJsonValue>
#include <QUrlQuery>
#include <qcoro/qcorotask.h>

namespace parlora {

class TokenService;

// JSON requests to the API base with the bearer token, one retry after a 401 (with a
// refresh), the end of the session when that refresh fails, and the platform-ban rule.
class ApiClient {
public:
    static constexpr double kMinValiditySeconds = 45;

    explicit ApiClient(TokenService* tokens) : tokens_(tokens) {}

    struct Request {
        QByteArray verb = "GET";
        QString path;
        QUrlQuery query;
        QJsonValue body = QJsonValue::Undefined;
        QList<QPair<QByteArray, QByteArray>> headers;
    };

    QCoro::Task<ApiResponse> send(Request request);
    QCoro::Task<ApiResponse> get(QString path, QUrlQuery query = {});
    QCoro::Task<ApiResponse> post(QString path, QJsonValue body = QJsonObject());
    QCoro::Task<ApiResponse> patch(QString path, QJsonValue body);
    QCoro::Task<ApiResponse> del(QString path);

private:
    TokenService* tokens_;
};

} // namespace parlora
