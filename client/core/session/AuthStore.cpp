/*
 * Keeps the signed-in user in memory, mirrors it to StoredSession and emits changed after every
 * update so bound views refresh. setAuth and initFromStorage both end in publish, and logout runs
 * the registered hooks before dropping the user.
 */
#include "session/AuthStore.h"

#include "session/StoredSession.h"

#include <QJsonDocument>

namespace parlora {

AuthStore::AuthStore(StoredSession* session, QObject* parent) : QObject(parent), session_(session) {}

// Returns an empty map when nobody is signed in.
QVariantMap AuthStore::userMap() const { return user_ ? user_->toJson().toVariantMap() : QVariantMap(); }

QCoro::Task<bool> AuthStore::setAuth(User user, QString accessToken, QString refreshToken) {
    // Coroutine arguments are passed by value: a temporary must not end at a suspension.
    AuthResult result{user, accessToken, refreshToken};
    // The tokens are written before the user is published, so listeners of changed already find
    // the stored session; the user is published even when saving failed.
    const bool saved = co_await session_->store(std::move(result));
    publish(user);
    co_return saved;
}

void AuthStore::publish(const User& user) {
    user_ = user;
    isAuthenticated_ = true;
    Q_EMIT changed();
}

void AuthStore::updateUser(const QJsonObject& partial) {
    if (!user_)
        return;
    QJsonObject merged = user_->toJson();
    // Keys in partial overwrite keys of the same name. The merged object is parsed back through
    // User::fromJson, so any key it does not read is dropped.
    for (auto it = partial.begin(); it != partial.end(); ++it)
        merged.insert(it.key(), it.value());
    const User next = User::fromJson(merged);
    session_->storeUser(next);
    user_ = next;
    Q_EMIT changed();
}

void AuthStore::initFromStorage() {
    const QString raw = session_->storedUserJson();
    // Both a stored user and an access token are required. Stored JSON that is not an object is
    // ignored, and the store stays signed out.
    if (raw.isEmpty() || session_->accessToken().isEmpty())
        return;
    const auto doc = QJsonDocument::fromJson(raw.toUtf8());
    if (!doc.isObject())
        return;
    publish(User::fromJson(doc.object()));
}

QCoro::Task<> AuthStore::logout() {
    if (leaveVoiceHook)
        co_await leaveVoiceHook();
    if (stopRealtimeHook)
        stopRealtimeHook();
    co_await session_->clear();
    if (resetPresenceHook)
        resetPresenceHook();
    for (const auto& reset : resetStoreHooks)
        reset();
    user_.reset();
    isAuthenticated_ = false;
    Q_EMIT changed();
}

} // namespace parlora
