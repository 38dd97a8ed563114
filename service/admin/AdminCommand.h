#pragma once

#include <QStringList>

namespace parlora::service {

// parlora-service admin <handoff|ban> [--data DIR] --user USERNAME
// Works on the data folder directly, also while the service runs. `handoff` prints a one-time
// handoff code for the account on standard output; `ban` restricts the account platform-wide.
// `arguments` starts with the program name; returns the process exit code.
int runAdminCommand(const QStringList& arguments, const QString& defaultDataDir);

} // namespace parlora::service
