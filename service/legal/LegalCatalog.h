#pragma once

#include "records/Account.h"

#include <QList>

namespace parlora::service {

// The agreements the service publishes, each at its current version. Registration requires
// every document marked requiredForRegistration, accepted at exactly that version.
const QList<LegalDocument>& legalCatalog();

} // namespace parlora::service
