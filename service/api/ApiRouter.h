#pragma once

#include "accounts/Sessions.h"
#include "accounts/Users.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonObject>
#include <functional>
#include <optional>

namespace parlora::service {

struct ServiceContext;

// One request as a route handler sees it: the parsed body and, on bearer routes, the caller.
struct ApiCall {
    const QHttpServerRequest& request;
    QJsonObject body;             // an empty object when the request carries none
    QString pathArg;              // the value of the path's placeholder, if it has one
    std::optional<StoredUser> me; // set on bearer routes

    QString header(const char* name) const;
    DeviceInfo device() const;
    const User& user() const { return me->user; }
};

// Registers the API's routes under /api and applies what every route shares: the body size
// limit (413), the bearer check (401/403) and JSON object bodies (400), in that order.
class ApiRouter {
public:
    static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;

    enum class Access { Public, Bearer };
    using Handler = std::function<QHttpServerResponse(ApiCall&)>;

    ApiRouter(QHttpServer& http, ServiceContext& context) : http_(http), context_(context) {}

    // `path` is relative to /api; a segment "<arg>" becomes ApiCall::pathArg.
    void add(QHttpServerRequest::Method method, const QString& path, Access access, Handler handler);

private:
    QHttpServerResponse dispatch(const QHttpServerRequest& request, const QString& pathArg, Access access,
                                 const Handler& handler);

    QHttpServer& http_;
    ServiceContext& context_;
};

} // namespace parlora::service
