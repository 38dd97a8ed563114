/*
 * Builds the client's application object and wires its parts together: the stores for settings,
 * workspace, toasts and connection, the stored session, token service, API client, auth store,
 * login and device forms, the realtime connection and its event dispatcher. The constructor joins
 * them through hooks and signals. The token service can restart or stop realtime, and the auth
 * store resets stores and presence on logout. Sign-in changes start realtime and re-sync the host
 * tray menu. start must run to load the stored session before ready is set, and mount exposes this
 * object to QML as App.
 */
#include "app/ClientHalf.h"

#include "app/I18nObject.h"
#include "api/ApiClient.h"
#include "api/ApiError.h"
#include "api/TokenService.h"
#include "app/KeyGuard.h"
#include "i18n/Translate.h"
#include "realtime/EventDispatcher.h"
#include "realtime/RealtimeConnection.h"
#include "session/AuthApi.h"
#include "session/AuthStore.h"
#include "session/DeviceSessions.h"
#include "session/LoginForm.h"
#include "session/StoredSession.h"
#include "storage/KeyValueStorage.h"
#include "bridge/HostBridge.h"
#include "settings/SettingsStore.h"
#include "settings/ThemeTokens.h"
#include "workspace/ConnectionStore.h"
#include "workspace/ToastStore.h"
#include "workspace/WorkspaceStore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QLoggingCategory>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

Q_LOGGING_CATEGORY(lcApp, "parlora.app")

namespace parlora {

// Later members get raw pointers from earlier ones (session_, nam_, tokens_, api_, authApi_).
// events_ starts null and is built in the body once its callback set is filled.
ClientHalf::ClientHalf(const ClientEnvironment& env, QObject* parent)
    : QObject(parent),
      env_(env),
      settings_(new SettingsStore(env.storage, this)),
      workspace_(new WorkspaceStore(this)),
      toasts_(new ToastStore(this)),
      connection_(new ConnectionStore(this)),
      theme_(new ThemeObject(settings_, this)),
      nam_(std::make_unique<QNetworkAccessManager>()),
      session_(std::make_unique<StoredSession>(env.credentials, env.storage, env.session)),
      tokens_(new TokenService(session_.get(), nam_.get(), env.apiBase, this)),
      api_(std::make_unique<ApiClient>(tokens_)),
      authApi_(std::make_unique<AuthApi>(api_.get())),
      auth_(new AuthStore(session_.get(), this)),
      login_(new LoginForm(authApi_.get(), auth_, toasts_, this)),
      devices_(new DeviceSessions(authApi_.get(), session_.get(), toasts_, this)),
      realtime_(new RealtimeConnection(tokens_, connection_,
                                       RealtimeConnection::Options{QUrl(hubUrlFor(env.apiBase)), env.realtimeReconnectScale},
                                       this)),
      events_(nullptr) {
    EventTargets targets;
    // Message ownership uses the auth store's user, while ownUserId reads the id from the stored
    // user JSON; both give an empty string when there is no user.
    targets.messageOwnUserId = [this] { return auth_->user() ? auth_->user()->id : QString(); };
    targets.ownUserId = [this] { return storedUserId(); };
    targets.recordTyping = [this](QString scope, QString userId, QString username, QString displayName) {
        realtime_->recordTyping(scope, TypingEntry{scope, userId, username, displayName});
    };
    targets.updateOwnUser = [this](QJsonObject fields) { auth_->updateUser(fields); };
    targets.logout = [this] { auth_->logout(); };
    targets.toastInfo = [this](QString m) { toasts_->info(m); };
    targets.toastError = [this](QString m) { toasts_->error(m); };
    targets.leaveChannel = [this](QString id) { realtime_->leaveChannel(id); };
    targets.leaveServer = [this](QString id) { realtime_->leaveServer(id); };
    events_ = new EventDispatcher(tokens_, std::move(targets), this);

    // These callbacks let the realtime connection register the dispatcher's handlers on each hub
    // connection and read the current presence and own user id.
    realtime_->registerHandlers = [this](HubConnection& c) { events_->registerOn(c); };
    realtime_->presencePreference = [this] { return presencePreference_; };
    realtime_->ownUserId = [this] { return storedUserId(); };
    // A token refresh may restart realtime, and an expired session stops it; the auth store is
    // given the same stop action.
    tokens_->restartRealtimeHook = [this] { return realtime_->restartSignalR(); };
    tokens_->stopRealtimeHook = [this] { realtime_->stopSignalR(); };
    auth_->stopRealtimeHook = [this] { realtime_->stopSignalR(); };
    connect(this, &ClientHalf::signedInChanged, this, &ClientHalf::onSignedInChanged);
    // After each successful refresh, the auth store republishes the user from the refresh result.
    connect(tokens_, &TokenService::refreshed, auth_, [this](const AuthResult& r) { auth_->publish(r.user); });
    connect(tokens_, &TokenService::reloadRequested, this, &ClientHalf::reloadRequested);
    // was starts false and lives inside the lambda, so signedInChanged fires only when
    // authentication actually flips, not on every auth change.
    connect(auth_, &AuthStore::changed, this, [this, was = false]() mutable {
        if (auth_->isAuthenticated() != was) {
            was = auth_->isAuthenticated();
            Q_EMIT signedInChanged();
        }
    });
    // Logout resets presence: the stored preference is removed, and the in-memory value returns to
    // online, emitting only when it differed.
    auth_->resetPresenceHook = [this] {
        if (env_.storage)
            env_.storage->removeItem(QStringLiteral("presencePreference"));
        if (presencePreference_ != QLatin1String("online")) {
            presencePreference_ = QStringLiteral("online");
            Q_EMIT presencePreferenceChanged();
        }
    };
    auth_->resetStoreHooks = {[this] { connection_->reset(); }, [this] { workspace_->reset(); }};
    // The QPointer makes the source fall back to system once the settings store is gone.
    setLocalePreferenceSource([s = QPointer<SettingsStore>(settings_)] {
        return s ? s->localePreference() : QStringLiteral("system");
    });
    // The locale is computed once now, then again on each settings change and on system locale or
    // language events.
    refreshLocale();
    connect(settings_, &SettingsStore::changed, this, &ClientHalf::refreshLocale);
    // An application-wide filter is needed because locale and language change events are sent to
    // the application object.
    QCoreApplication::instance()->installEventFilter(this);
    if (env_.bridge) {
        connect(env_.bridge, &HostBridge::hostEvent, this, &ClientHalf::onHostEvent);
        connect(env_.bridge, &HostBridge::windowResized, this, &ClientHalf::windowResized);
    }
    connect(this, &ClientHalf::signedInChanged, this, &ClientHalf::syncTrayMenu);
    connect(this, &ClientHalf::presencePreferenceChanged, this, &ClientHalf::syncTrayMenu);
    // An initial sync makes the tray match the state at construction.
    syncTrayMenu();
}

ClientHalf::~ClientHalf() {
    // The global locale source is emptied first, so it no longer refers to this object's settings
    // while members are torn down.
    setLocalePreferenceSource({});
    // The realtime connection borrows the network manager, a member that dies before the
    // QObject children: end it first.
    delete events_;
    delete realtime_;
    delete devices_;
    delete login_;
}

// The system language can change while the program runs; the views follow it.
bool ClientHalf::eventFilter(QObject* watched, QEvent* e) {
    if (watched == QCoreApplication::instance() &&
        (e->type() == QEvent::LocaleChange || e->type() == QEvent::LanguageChange))
        refreshLocale();
    return QObject::eventFilter(watched, e);
}

// A new I18nObject is made only when the locale differs. The old one is deleted later, after
// localeChanged has gone out.
void ClientHalf::refreshLocale() {
    const Locale next = currentLocale();
    if (i18n_ && i18n_->locale() == next)
        return;
    auto* old = i18n_;
    i18n_ = new I18nObject(next, this);
    Q_EMIT localeChanged();
    if (old)
        old->deleteLater();
}

bool ClientHalf::signedIn() const { return auth_->isAuthenticated(); }

QCoro::Task<> ClientHalf::start() {
    // The QPointer guards the resume: if this object is destroyed while the session loads, the
    // coroutine stops before touching members.
    QPointer<ClientHalf> self(this);
    const bool available = co_await session_->load();
    if (!self)
        co_return;
    // A failed load matters only when a credential store is configured; then sign-ins are kept for
    // this run only.
    if (!available && env_.credentials)
        qCWarning(lcApp) << "[app] credential store unavailable; signing in will last for this run only";
    // ready is set only after the auth store is filled from storage, so views waiting on
    // readyChanged see the loaded sign-in state.
    auth_->initFromStorage();
    ready_ = true;
    Q_EMIT readyChanged();
}

void ClientHalf::signOut() { auth_->logout(); }

// On failure, it shows a toast with the API error text or the handoff fallback and returns false.
// On success, it stores the exchanged user and tokens through the auth store.
QCoro::Task<bool> ClientHalf::exchangeHandoff(QString code) {
    QPointer<ClientHalf> self(this);
    const ApiResponse r = co_await authApi_->exchangeHandoff(code);
    if (!self)
        co_return false;
    if (!r.ok()) {
        toasts_->error(describeApiError(r.error, QStringLiteral("app.handoff.failed")));
        co_return false;
    }
    const AuthResult result = AuthResult::fromJson(r.body.toObject());
    co_await auth_->setAuth(result.user, result.accessToken, result.refreshToken);
    co_return true;
}

QString ClientHalf::productName() const { return QStringLiteral("Parlora"); }
QString ClientHalf::version() const { return QStringLiteral(PARLORA_VERSION); }

void ClientHalf::minimizeWindow() {
    if (env_.bridge)
        env_.bridge->minimizeWindow();
}
void ClientHalf::toggleMaximizeWindow() {
    if (env_.bridge)
        env_.bridge->toggleMaximizeWindow();
}
void ClientHalf::closeWindow() {
    if (env_.bridge)
        env_.bridge->closeWindow();
}
void ClientHalf::startWindowDrag() {
    if (env_.bridge)
        env_.bridge->startWindowDrag();
}
bool ClientHalf::isWindowMaximized() const { return env_.bridge && env_.bridge->isWindowMaximized(); }

void ClientHalf::reconnect() {
    // reconnectRequested goes out at once, and reconnectFinished follows after the restart
    // completes, if this object still exists.
    Q_EMIT reconnectRequested();
    [](QPointer<ClientHalf> self) -> QCoro::Task<> {
        co_await self->realtime_->restartSignalR();
        if (self)
            Q_EMIT self->reconnectFinished();
    }(this);
}

// A base ending in /api loses those four characters before /hubs/chat is added; any other base
// gets /hubs/chat appended as is.
QString ClientHalf::hubUrlFor(const QString& apiBase) {
    QString origin = apiBase;
    if (origin.endsWith(QLatin1String("/api")))
        origin.chop(4);
    return origin + QStringLiteral("/hubs/chat");
}

QString ClientHalf::storedUserId() const {
    // The result is empty when the stored JSON is missing or malformed, or when it has no string
    // id.
    const auto doc = QJsonDocument::fromJson(session_->storedUserJson().toUtf8());
    return doc.object().value(QStringLiteral("id")).toString();
}

// Signing in starts the workspace's realtime line; signing out has already stopped it.
void ClientHalf::onSignedInChanged() {
    // env_.realtimeOnSignIn can keep realtime off. Signing out needs nothing here, because the
    // stop happens through the auth store's hook.
    if (auth_->isAuthenticated() && env_.realtimeOnSignIn)
        realtime_->startSignalR();
}

// The host call runs detached, with copies of the bridge pointer and the arguments, and a failure
// is only logged.
void ClientHalf::syncTrayMenu() {
    if (!env_.bridge)
        return;
    const QJsonObject args{{QStringLiteral("isAuthenticated"), signedIn()},
                           {QStringLiteral("presencePreference"), presencePreference_}};
    [](QPointer<HostBridge> bridge, QJsonObject a) -> QCoro::Task<> {
        const auto result = co_await bridge->invoke(QStringLiteral("sync_tray_menu_state"), a);
        if (!result.ok())
            qCWarning(lcApp) << "[app] tray menu sync failed";
    }(env_.bridge, args);
}

void ClientHalf::onHostEvent(const QString& name, const QJsonValue& payload) {
    // Only tray-action events are handled, and kinds other than logout and setPresence are
    // ignored.
    if (name != QLatin1String("parlora://tray-action"))
        return;
    const auto obj = payload.toObject();
    const QString kind = obj.value(QStringLiteral("kind")).toString();
    if (kind == QLatin1String("logout")) {
        signOut();
    } else if (kind == QLatin1String("setPresence")) {
        const QString presence = obj.value(QStringLiteral("presence")).toString();
        static const QStringList words{QStringLiteral("online"), QStringLiteral("idle"), QStringLiteral("dnd"),
                                       QStringLiteral("offline")};
        // A presence outside these four, or one equal to the current value, changes nothing. The
        // change is sent to the server only while signed in, and the tray re-syncs through
        // presencePreferenceChanged.
        if (words.contains(presence) && presence != presencePreference_) {
            presencePreference_ = presence;
            Q_EMIT presencePreferenceChanged();
            if (signedIn())
                realtime_->announcePresence();
        }
    }
}

void ClientHalf::mount(QQmlEngine* engine, QQuickWindow* window) {
    // The key guard filters only the given window; without a window, the object is still exposed
    // as App.
    if (window) {
        keyGuard_ = new KeyGuard(this);
        window->installEventFilter(keyGuard_);
    }
    engine->rootContext()->setContextProperty(QStringLiteral("App"), this);
}

} // namespace parlora
