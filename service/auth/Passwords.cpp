/*
 * Wraps libsodium's Argon2id string hashing. hashPassword produces text that includes the salt and
 * limits. verifyPassword reads those back from the stored text, so a hash made at any cost still
 * verifies after the default changes.
 */
#include "auth/Passwords.h"

#include "auth/Secrets.h"

#include <sodium.h>

namespace parlora::service {

PasswordCost PasswordCost::interactive() {
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordCost PasswordCost::minimum() { return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN}; }

QByteArray hashPassword(const QString& password, const PasswordCost& cost) {
    ensureSodium();
    // The password is hashed as UTF-8 bytes; verifyPassword encodes it the same way, so both sides
    // match.
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, utf8.constData(), std::size_t(utf8.size()), cost.opsLimit, cost.memLimit,
                              crypto_pwhash_ALG_ARGON2ID13) != 0)
        return {};
    // libsodium writes a NUL-terminated string into out, so this copies up to the terminator.
    return QByteArray(out);
}

bool verifyPassword(const QByteArray& storedHash, const QString& password) {
    ensureSodium();
    // An empty stored value, or one too long to fit crypto_pwhash_STRBYTES with its terminator, is
    // refused before libsodium is called.
    if (storedHash.isEmpty() || storedHash.size() >= crypto_pwhash_STRBYTES)
        return false;
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_str_verify(storedHash.constData(), utf8.constData(), std::size_t(utf8.size())) == 0;
}

} // namespace parlora::service
