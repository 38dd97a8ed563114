#pragma once

namespace parlora::service {

class ApiRouter;
struct ServiceContext;

// Registration, sign-in, token refresh and handoff exchange.
void installAuthRoutes(ApiRouter& router, ServiceContext& context);
// The caller's signed-in devices: list, revoke one, revoke all others.
void installSessionRoutes(ApiRouter& router, ServiceContext& context);

} // namespace parlora::service
