/*
 * Holds libsodium start-up, random token generation, and the digest under which secrets are
 * stored.
 */
#include "auth/Secrets.h"

#include <QCryptographicHash>
#include <sodium.h>

#include <cstdlib>

namespace parlora::service {

void ensureSodium() {
    // A function-local static is initialized once, even when several threads call at the same
    // time.
    static const bool ready = [] {
        if (sodium_init() < 0)
            std::abort(); // no secure randomness: nothing in the service can work safely
        return true;
    }();
    (void)ready;
}

QByteArray randomToken(int bytes) {
    ensureSodium();
    // Uninitialized memory is fine here, because randombytes_buf fills every byte. The default 32
    // bytes give 43 base64url characters.
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), std::size_t(raw.size()));
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray secretDigest(const QByteArray& secret) {
    // Unsalted SHA-256, so one secret always gives one digest; a presented secret can then be
    // looked up by its digest.
    return QCryptographicHash::hash(secret, QCryptographicHash::Sha256).toHex();
}

} // namespace parlora::service
