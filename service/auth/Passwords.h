#pragma once

#include <QByteArray>
#include <QString>
#include <cstddef>

namespace parlora::service {

// Argon2id work limits of password hashing (libsodium's operation and memory limits).
struct PasswordCost {
    unsigned long long opsLimit;
    std::size_t memLimit;

    static PasswordCost interactive(); // the service's default
    static PasswordCost minimum();     // the smallest limits libsodium allows: for tests only
};

// Argon2id hash in libsodium's self-describing text form (salt and limits included).
// Empty when hashing failed (out of memory).
QByteArray hashPassword(const QString& password, const PasswordCost& cost);
bool verifyPassword(const QByteArray& storedHash, const QString& password);

} // namespace parlora::service
