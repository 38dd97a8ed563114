#pragma once

#include "media/AccessToken.h"
#include "media/SfuServer.h"

namespace parlora::test {

// A media access token signed with the service's development key pair, as the voice admission
// of the service will hand out: the identity, its name in capitals, one room.
inline QString mediaToken(const QString& identity, const QString& room, bool canPublish = true) {
    service::MediaGrant grant;
    grant.identity = identity;
    grant.name = identity.toUpper();
    grant.room = room;
    grant.canPublish = canPublish;
    return service::mintMediaToken(QString::fromLatin1(service::kDevelopmentMediaApiKey),
                                   QString::fromLatin1(service::kDevelopmentMediaApiSecret), grant, 3600);
}

} // namespace parlora::test
