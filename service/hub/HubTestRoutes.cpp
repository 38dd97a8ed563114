/*
 * Registers three public POST routes on the API router that let tests disturb a running hub: end
 * every connection, revoke one user's access, and switch refusal of new connections on or off.
 * Each handler captures the hub by reference, so the hub must outlive the router's handlers.
 */
#include "hub/HubTestRoutes.h"

#include "api/ApiRouter.h"
#include "api/Errors.h"
#include "hub/HubServer.h"

namespace parlora::service {

void installHubTestRoutes(ApiRouter& router, HubServer& hub) {
    using Method = QHttpServerRequest::Method;
    using Access = ApiRouter::Access;
    router.add(Method::Post, QStringLiteral("/test/hub/drop-connections"), Access::Public, [&hub](ApiCall&) {
        // Counted before the drop, so the reply reports how many connections were open when the
        // request ran.
        const int count = hub.connectionCount();
        hub.dropAllConnections();
        return QHttpServerResponse(QJsonObject{{QStringLiteral("dropped"), count}});
    });
    router.add(Method::Post, QStringLiteral("/test/hub/revoke-access/<arg>"), Access::Public, [&hub](ApiCall& call) {
        hub.revokeAccess(call.pathArg);
        return QHttpServerResponse(QJsonObject{{QStringLiteral("revoked"), call.pathArg}});
    });
    router.add(Method::Post, QStringLiteral("/test/hub/refuse"), Access::Public, [&hub](ApiCall& call) {
        const QJsonValue refuse = call.body.value(QLatin1String("refuse"));
        // Only a JSON boolean is taken; a missing key, a string such as "true" or a number is
        // answered as an invalid request rather than coerced.
        if (!refuse.isBool())
            return errors::invalidRequest(QStringLiteral("refuse must be true or false."), QStringLiteral("refuse"));
        hub.setRefusing(refuse.toBool());
        return QHttpServerResponse(QJsonObject{{QStringLiteral("refusing"), hub.isRefusing()}});
    });
}

} // namespace parlora::service
