#include "hub/HubTestRoutes.h"

#include "hub/HubServer.h"

#include <QHttpServer>

namespace parlora::service {

void installHubTestRoutes(QHttpServer& http, HubServer& hub) {
    http.route(QStringLiteral("/api/test/hub/drop-connections"), QHttpServerRequest::Method::Post, [&hub] {
        const int count = hub.connectionCount();
        hub.dropAllConnections();
        return QHttpServerResponse(QJsonObject{{QStringLiteral("dropped"), count}});
    });
    http.route(QStringLiteral("/api/test/hub/revoke-access/<arg>"), QHttpServerRequest::Method::Post,
               [&hub](const QString& userId) {
                   hub.revokeAccess(userId);
                   return QHttpServerResponse(QJsonObject{{QStringLiteral("revoked"), userId}});
               });
}

} // namespace parlora::service
