#pragma once

namespace parlora::service {

class ApiRouter;
class HubServer;

// Routes that let tests disturb the hub; only installed with --test-controls.
//   POST /api/test/hub/drop-connections        every connection ends without a Close message
//   POST /api/test/hub/revoke-access/<userId>  PlatformAccessRevoked, then Close, to that user
//   POST /api/test/hub/refuse {refuse: bool}   while true, negotiations and upgrades answer 503
void installHubTestRoutes(ApiRouter& router, HubServer& hub);

} // namespace parlora::service
