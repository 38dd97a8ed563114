#pragma once

#include <QString>
#include <optional>

namespace parlora {

// Expiry (seconds since the epoch) read from an access token's payload; none when the token
// is not three segments, the payload is not JSON, or `exp` is not a number.
std::optional<double> tokenExpiry(const QString& token);

// False for a token without expiry; else whether it expires within `minValiditySeconds`.
bool isTokenExpiring(const QString& token, double minValiditySeconds = 60, std::optional<double> nowSeconds = {});

} // namespace parlora
