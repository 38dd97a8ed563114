#pragma once

namespace parlora::service {

class ApiRouter;
struct ServiceContext;

// The caller's own account: GET and PATCH /users/me.
void installUserRoutes(ApiRouter& router, ServiceContext& context);
// The published agreements: GET /legal/catalog.
void installLegalRoutes(ApiRouter& router);

} // namespace parlora::service
