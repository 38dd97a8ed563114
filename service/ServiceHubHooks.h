#pragma once

#include "hub/HubHooks.h"

namespace parlora::service {

struct ServiceContext;

// The hub's questions answered by the account layer and the membership tables: access tokens
// of existing, unbanned accounts; servers, channels and conversations the user is a member of;
// presence from the stored status. The context must outlive the hooks.
HubHooks serviceHubHooks(const ServiceContext& ctx);

} // namespace parlora::service
