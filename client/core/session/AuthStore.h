#pragma once

#include "records/Account.h"

#include <QJsonObject>
#include <QObject>
#include <QVariantMap>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace parlora {

class StoredSession;

// Who is signed in.
class AuthStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated NOTIFY changed)
    Q_PROPERTY(QVariantMap user READ userMap NOTIFY changed)

public:
    explicit AuthStore(StoredSession* session, QObject* parent = nullptr);

    const std::optional<User>& user() const { return user_; }
    bool isAuthenticated() const { return isAuthenticated_; }
    QVariantMap userMap() const;

    // Stores the session, then publishes the user. False when the credential store refused
    // the tokens (they are then kept for this run only).
    QCoro::Task<bool> setAuth(User user, QString accessToken, QString refreshToken);
    // Publishes a user as signed in (after a refresh wrote the stored keys itself).
    void publish(const User& user);
    // Merges known fields of `partial` into the user, stores and publishes it.
    void updateUser(const QJsonObject& partial);
    // Signed in from storage when both the user and an access token are stored.
    void initFromStorage();
    // Leaves voice, stops the realtime connection, clears the stored session, resets the
    // presence preference and every per-user store, then signs out. No request is sent.
    QCoro::Task<> logout();

    // Steps of sign-out that belong to other parts, in order; empty ones are skipped.
    std::function<QCoro::Task<>()> leaveVoiceHook;
    std::function<void()> stopRealtimeHook;
    std::function<void()> resetPresenceHook;
    std::vector<std::function<void()>> resetStoreHooks;

Q_SIGNALS:
    void changed();

private:
    StoredSession* session_;
    std::optional<User> user_;
    bool isAuthenticated_ = false;
};

} // namespace parlora
