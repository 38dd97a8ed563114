#pragma once

class QHttpServer;

namespace parlora::service {

class HubServer;

// Routes that let tests disturb the hub; only installed with --test-controls.
//   POST /api/test/hub/drop-connections        every connection ends without a Close message
//   POST /api/test/hub/revoke-access/<userId>  PlatformAccessRevoked, then Close, to that user
void installHubTestRoutes(QHttpServer& http, HubServer& hub);

} // namespace parlora::service
