#pragma once

namespace parlora::service {

class ApiRouter;
struct ServiceContext;

// Routes that let tests create what has no API of its own yet; only installed with
// --test-controls. Members are named by user name; unknown names answer 404.
//   POST /api/test/seed/server {name, memberUsernames: [..], channels: [{name, type}]}
//        → {serverId, channels: [{id, name, type}]}   (the first member owns the server)
//   POST /api/test/seed/conversation {type: direct|group, memberUsernames: [..], name?}
//        → {conversationId}                          (direct: exactly two members)
void installTestSeedRoutes(ApiRouter& router, ServiceContext& ctx);

} // namespace parlora::service
