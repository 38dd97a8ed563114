/*
 * Declares DeviceSessions, a QObject that exposes the security tab's state to QML. All of its
 * properties share the single changed signal, and load, revoke and revokeOthers can be called from
 * the view.
 */
#pragma once

#include "records/Account.h"

#include <QObject>
#include <QVariantList>

namespace parlora {

class AuthApi;
class StoredSession;
class ToastStore;

// The "Security" tab: the account's signed-in devices, revoking one or all others.
class DeviceSessions : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString revokingId READ revokingId NOTIFY changed)
    Q_PROPERTY(bool revokingOthers READ revokingOthers NOTIFY changed)
    Q_PROPERTY(bool canRevokeOthers READ canRevokeOthers NOTIFY changed)

public:
    DeviceSessions(AuthApi* api, StoredSession* session, ToastStore* toasts, QObject* parent = nullptr);

    bool loading() const { return loading_; }
    bool loaded() const { return loaded_; }
    QString errorText() const { return errorText_; }
    QVariantList rows() const;
    QString revokingId() const { return revokingId_; }
    bool revokingOthers() const { return revokingOthers_; }
    // Requires a loaded list with at least two sessions, so a lone current device cannot trigger
    // it, and no revoke-others already in flight.
    bool canRevokeOthers() const { return loaded_ && !revokingOthers_ && sessions_.size() > 1; }
    const QList<AuthSession>& sessions() const { return sessions_; }

    Q_INVOKABLE void load();
    Q_INVOKABLE void revoke(const QString& sessionId);
    Q_INVOKABLE void revokeOthers();

Q_SIGNALS:
    void changed();

private:
    AuthApi* api_;
    StoredSession* session_;
    ToastStore* toasts_;
    // The last list returned by the server; it is kept across failed loads.
    QList<AuthSession> sessions_;
    bool loading_ = false;
    bool loaded_ = false;
    QString errorText_;
    // Id of the session being revoked, empty when none. revoke checks it to refuse a second
    // request while one is pending.
    QString revokingId_;
    bool revokingOthers_ = false;
};

} // namespace parlora
