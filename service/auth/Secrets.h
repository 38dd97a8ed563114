#pragma once

#include <QByteArray>

namespace parlora::service {

// Initializes libsodium once; safe to call from anywhere, any number of times.
void ensureSodium();

// `bytes` random bytes from libsodium as base64url text without padding.
QByteArray randomToken(int bytes = 32);

// Lower-case hex SHA-256 of a secret: the only form in which refresh tokens and handoff codes
// are stored.
QByteArray secretDigest(const QByteArray& secret);

} // namespace parlora::service
