/*
 * Backs the account's device list. load fetches the sessions with the stored refresh token, rows
 * turns them into display maps, and revoke or revokeOthers call the API and reload on success.
 * Each operation runs as a detached coroutine holding a QPointer, so a result that arrives after
 * this object is gone is dropped. Every state change is announced through changed.
 */
#include "session/DeviceSessions.h"

#include "api/ApiError.h"
#include "i18n/Formatters.h"
#include "i18n/Translate.h"
#include "session/AuthApi.h"
#include "session/StoredSession.h"
#include "workspace/ToastStore.h"

#include <QJsonArray>
#include <QPointer>

namespace parlora {

DeviceSessions::DeviceSessions(AuthApi* api, StoredSession* session, ToastStore* toasts, QObject* parent)
    : QObject(parent), api_(api), session_(session), toasts_(toasts) {}

QVariantList DeviceSessions::rows() const {
    QVariantList out;
    for (const auto& s : sessions_) {
        // The label falls back from the device label, to the user agent, to a translated
        // unknown-device text.
        QString label = !s.deviceLabel.isEmpty() ? s.deviceLabel
                        : !s.userAgent.isEmpty() ? s.userAgent
                                                 : translate(QStringLiteral("settings.security.unknownDevice"));
        QString detail = s.ipAddress.isEmpty() ? QStringLiteral("—") : s.ipAddress;
        if (!s.lastSeenAt.isEmpty())
            detail += QStringLiteral(" · ") +
                      translate(QStringLiteral("settings.security.lastSeen"),
                                {{QStringLiteral("date"), formatDateTime(s.lastSeenAt)}});
        if (s.isCurrent)
            detail += QStringLiteral(" · ") + translate(QStringLiteral("settings.security.thisDevice"));
        out << QVariantMap{{QStringLiteral("id"), s.id},
                           {QStringLiteral("label"), label},
                           {QStringLiteral("detail"), detail},
                           {QStringLiteral("isCurrent"), s.isCurrent}};
    }
    return out;
}

void DeviceSessions::load() {
    loading_ = true;
    Q_EMIT changed();
    // The lambda is invoked at once. It runs up to its first suspension, and the rest continues
    // when the response arrives.
    [](QPointer<DeviceSessions> self) -> QCoro::Task<> {
        const ApiResponse r = co_await self->api_->sessions(self->session_->refreshToken());
        if (!self)
            co_return;
        self->loading_ = false;
        if (r.ok()) {
            QList<AuthSession> list;
            // Entries that are not objects are skipped, and a body that is not an array gives an
            // empty list.
            for (const auto& v : r.body.toArray())
                if (v.isObject())
                    list << AuthSession::fromJson(v.toObject());
            // On failure sessions_ and loaded_ keep their previous values; only errorText_
            // changes.
            self->sessions_ = list;
            self->loaded_ = true;
            self->errorText_.clear();
        } else {
            self->errorText_ = describeApiError(r.error, QStringLiteral("settings.security.loadFailed"));
        }
        Q_EMIT self->changed();
    }(this);
}

void DeviceSessions::revoke(const QString& sessionId) {
    // Only one single-session revoke runs at a time; calls made while one is pending are ignored.
    if (!revokingId_.isEmpty())
        return;
    revokingId_ = sessionId;
    Q_EMIT changed();
    [](QPointer<DeviceSessions> self, QString id) -> QCoro::Task<> {
        const ApiResponse r = co_await self->api_->revokeSession(id);
        if (!self)
            co_return;
        self->revokingId_.clear();
        if (r.ok()) {
            self->toasts_->success(translate(QStringLiteral("settings.security.revokeSuccess")));
            // A successful revoke reloads the whole list instead of removing the row locally, so
            // the rows follow the server's answer.
            self->load();
        } else {
            self->toasts_->error(describeApiError(r.error, QStringLiteral("settings.security.revokeFailed")));
        }
        Q_EMIT self->changed();
    }(this, sessionId);
}

void DeviceSessions::revokeOthers() {
    if (!canRevokeOthers())
        return;
    revokingOthers_ = true;
    Q_EMIT changed();
    [](QPointer<DeviceSessions> self) -> QCoro::Task<> {
        const ApiResponse r = co_await self->api_->revokeOtherSessions(self->session_->refreshToken());
        if (!self)
            co_return;
        self->revokingOthers_ = false;
        if (r.ok()) {
            self->toasts_->success(translate(QStringLiteral("settings.security.revokeOthersSuccess")));
            self->load();
        } else {
            self->toasts_->error(describeApiError(r.error, QStringLiteral("settings.security.revokeFailed")));
        }
        Q_EMIT self->changed();
    }(this);
}

} // namespace parlora
