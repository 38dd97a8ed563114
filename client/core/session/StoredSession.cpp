/*
 * Keeps the signed-in session's tokens in memory, backed by a credential store, and keeps the
 * signed-in user as compact JSON in key-value storage. load first moves any tokens still found in
 * key-value storage into the credential store and then reads both tokens back. store writes new
 * tokens and the user, and clear wipes the tokens, the user and the voice resume entry in session
 * storage. Each method checks the pointers it uses before using them. A missing or failing
 * credential store leaves tokens only in memory and is reported through credentialsAvailable and
 * credentialError.
 */
#include "session/StoredSession.h"

#include "session/CredentialStore.h"
#include "storage/KeyValueStorage.h"

#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSession, "parlora.session")

namespace parlora {
namespace {
// Every token and the stored user text pass through here, so surrounding whitespace is never kept.
QString clean(const QString& s) { return s.trimmed(); }
// Named arrays rather than braced lists: temporaries of a range-for must not span a
// suspension point.
constexpr const char* kTokenKeys[] = {StoredSession::kAccessToken, StoredSession::kRefreshToken};
} // namespace

StoredSession::StoredSession(CredentialStore* credentials, KeyValueStorage* storage, SessionStorage* session)
    : credentials_(credentials), storage_(storage), session_(session) {}

QCoro::Task<bool> StoredSession::load() {
    // Tokens are cleared first, so a failed or partial load never leaves values from an earlier
    // session.
    access_.clear();
    refresh_.clear();
    if (!credentials_) {
        credentialsAvailable_ = false;
        co_return false;
    }
    bool ok = true;
    // A failing key does not stop the other one: the loop continues, ok ends false, and
    // credentialError_ keeps the error of the last failure.
    for (const char* key : kTokenKeys) {
        const QString name = QLatin1String(key);
        // A legacy token is removed from key-value storage only after the credential store accepts
        // it. On failure it stays there, so the move is tried again on the next load.
        if (storage_ && storage_->hasItem(name)) {
            const QString legacy = clean(storage_->getItem(name));
            const auto moved = legacy.isEmpty() ? CredentialResult{} : co_await credentials_->write(name, legacy);
            if (moved.ok)
                storage_->removeItem(name);
            else
                qCWarning(lcSession) << "[auth] could not move a stored token into the credential store";
        }
        // The credential store is read even right after a move, so the in-memory token always
        // comes from it and not from the legacy copy.
        const auto read = co_await credentials_->read(name);
        if (!read.ok) {
            ok = false;
            credentialError_ = read.error;
            continue;
        }
        (key == kAccessToken ? access_ : refresh_) = clean(read.value);
    }
    credentialsAvailable_ = ok;
    if (!ok)
        qCWarning(lcSession) << "[auth] credential store unavailable:" << credentialError_;
    co_return ok;
}

// Memory and the stored user are updated before any write, so the new session is usable even when
// the writes fail. Both tokens are written even when one is empty.
QCoro::Task<bool> StoredSession::store(AuthResult result) {
    access_ = clean(result.accessToken);
    refresh_ = clean(result.refreshToken);
    storeUser(result.user);
    bool ok = credentials_ != nullptr;
    if (credentials_) {
        for (const char* key : kTokenKeys) {
            const QString value = key == kAccessToken ? access_ : refresh_;
            const auto written = co_await credentials_->write(QLatin1String(key), value);
            if (!written.ok) {
                ok = false;
                credentialError_ = written.error;
            }
        }
    }
    credentialsAvailable_ = ok;
    if (!ok)
        qCWarning(lcSession) << "[auth] session kept in memory only: credential store unavailable";
    co_return ok;
}

void StoredSession::storeUser(const User& user) {
    if (storage_)
        storage_->setItem(QLatin1String(kUser), QString::fromUtf8(QJsonDocument(user.toJson()).toJson(QJsonDocument::Compact)));
}

// Memory and both storages are cleared before the first suspension. Failures to remove a
// credential are only logged.
QCoro::Task<> StoredSession::clear() {
    access_.clear();
    refresh_.clear();
    if (storage_)
        storage_->removeItem(QLatin1String(kUser));
    if (session_)
        session_->removeItem(QLatin1String(kVoiceResume));
    if (credentials_) {
        for (const char* key : kTokenKeys)
            if (!(co_await credentials_->remove(QLatin1String(key))).ok)
                qCWarning(lcSession) << "[auth] could not remove a token from the credential store";
    }
}

// Empty when there is no storage or it holds no user.
QString StoredSession::storedUserJson() const {
    return storage_ ? clean(storage_->getItem(QLatin1String(kUser))) : QString();
}

} // namespace parlora
