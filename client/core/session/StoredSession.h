#pragma once

#include "records/Account.h"

#include <QString>
#include <qcoro/qcorotask.h>

namespace parlora {

class CredentialStore;
class KeyValueStorage;
class SessionStorage;

// The stored session: tokens in the credential store (read once and kept in memory), the
// signed-in user in key-value storage.
class StoredSession {
public:
    static constexpr auto kAccessToken = "accessToken";
    static constexpr auto kRefreshToken = "refreshToken";
    static constexpr auto kUser = "user";
    static constexpr auto kVoiceResume = "parlora.voice.resume";

    StoredSession(CredentialStore* credentials, KeyValueStorage* storage, SessionStorage* session);

    // Moves tokens that older installations kept in key-value storage into the credential
    // store, then reads both tokens. False when the credential store cannot be used.
    QCoro::Task<bool> load();
    // Writes the three keys. Tokens stay usable for this run even when the credential store
    // refuses them (never written anywhere else); false then.
    QCoro::Task<bool> store(AuthResult result);
    void storeUser(const User& user);
    // Removes both tokens, the stored user and the voice resume marker.
    QCoro::Task<> clear();

    QString accessToken() const { return access_; }
    QString refreshToken() const { return refresh_; }
    QString storedUserJson() const;
    bool credentialsAvailable() const { return credentialsAvailable_; }
    QString credentialError() const { return credentialError_; }

private:
    CredentialStore* credentials_;
    KeyValueStorage* storage_;
    SessionStorage* session_;
    QString access_;
    QString refresh_;
    bool credentialsAvailable_ = true;
    QString credentialError_;
};

} // namespace parlora
