#pragma once

#include "i18n/Locale.h"

#include <QObject>
#include <QPointer>
#include <memory>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

class QQmlEngine;
class QQuickWindow;

namespace parlora {

class ApiClient;
class AuthApi;
class AuthStore;
class ConnectionStore;
class CredentialStore;
class DeviceSessions;
class EventDispatcher;
class RealtimeConnection;
class HostBridge;
class LoginForm;
class StoredSession;
class TokenService;
class I18nObject;
class KeyValueStorage;
class SessionStorage;
class SettingsStore;
class ThemeObject;
class ToastStore;
class WorkspaceStore;

// What survives a rebuild of the client half: storages and the host seam.
struct ClientEnvironment {
    KeyValueStorage* storage = nullptr;
    SessionStorage* session = nullptr;
    HostBridge* bridge = nullptr; // null outside the desktop host
    CredentialStore* credentials = nullptr;
    QString apiBase; // apiOrigin + "/api"
    double realtimeReconnectScale = 1.0; // tests shorten the hub's reconnect delays
    bool realtimeOnSignIn = true;   // tests of the transport alone leave the hub off
};

// The client half: every store and the objects the views read, exposed to QML as `App`.
// Rebuilding the client (what a page reload is in a browser shell) destroys this object and
// creates a new one from the same environment.
class ClientHalf : public QObject {
    Q_OBJECT
    Q_MOC_INCLUDE("settings/SettingsStore.h")
    Q_MOC_INCLUDE("settings/ThemeTokens.h")
    Q_MOC_INCLUDE("workspace/WorkspaceStore.h")
    Q_MOC_INCLUDE("workspace/ToastStore.h")
    Q_MOC_INCLUDE("workspace/ConnectionStore.h")
    Q_MOC_INCLUDE("app/I18nObject.h")
    Q_MOC_INCLUDE("session/AuthStore.h")
    Q_MOC_INCLUDE("session/LoginForm.h")
    Q_MOC_INCLUDE("session/DeviceSessions.h")
    Q_PROPERTY(parlora::SettingsStore* settings READ settings CONSTANT)
    Q_PROPERTY(parlora::WorkspaceStore* workspace READ workspace CONSTANT)
    Q_PROPERTY(parlora::ToastStore* toasts READ toasts CONSTANT)
    Q_PROPERTY(parlora::ConnectionStore* connection READ connection CONSTANT)
    Q_PROPERTY(parlora::ThemeObject* theme READ theme CONSTANT)
    Q_PROPERTY(parlora::I18nObject* i18n READ i18n NOTIFY localeChanged)
    Q_PROPERTY(bool insideHost READ insideHost CONSTANT)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY signedInChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY readyChanged)
    Q_PROPERTY(parlora::AuthStore* auth READ auth CONSTANT)
    Q_PROPERTY(parlora::LoginForm* login READ login CONSTANT)
    Q_PROPERTY(parlora::DeviceSessions* devices READ devices CONSTANT)
    Q_PROPERTY(QString updateGatePhase READ updateGatePhase NOTIFY updateGatePhaseChanged)
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)

public:
    explicit ClientHalf(const ClientEnvironment& env, QObject* parent = nullptr);
    ~ClientHalf() override;

    SettingsStore* settings() const { return settings_; }
    WorkspaceStore* workspace() const { return workspace_; }
    ToastStore* toasts() const { return toasts_; }
    ConnectionStore* connection() const { return connection_; }
    ThemeObject* theme() const { return theme_; }
    I18nObject* i18n() const { return i18n_; }
    HostBridge* bridge() const { return env_.bridge; }
    const ClientEnvironment& environment() const { return env_; }
    bool insideHost() const { return env_.bridge != nullptr; }

    AuthStore* auth() const { return auth_; }
    LoginForm* login() const { return login_; }
    DeviceSessions* devices() const { return devices_; }
    TokenService* tokens() const { return tokens_; }
    ApiClient* api() const { return api_.get(); }
    AuthApi* authApi() const { return authApi_.get(); }
    StoredSession* storedSession() const { return session_.get(); }
    RealtimeConnection* realtime() const { return realtime_; }
    EventDispatcher* events() const { return events_; }
    // The hub address: apiOrigin + "/hubs/chat".
    static QString hubUrlFor(const QString& apiBase);

    bool signedIn() const;
    bool ready() const { return ready_; }
    // Reads the stored session and signs in from it when it holds one.
    QCoro::Task<> start();
    Q_INVOKABLE void signOut();
    // A one-time sign-in code handed over by the web site.
    QCoro::Task<bool> exchangeHandoff(QString code);
    QString updateGatePhase() const { return updateGatePhase_; }
    QString productName() const;
    QString version() const;

    // Window controls for the title bar; no-ops outside the host.
    Q_INVOKABLE void minimizeWindow();
    Q_INVOKABLE void toggleMaximizeWindow();
    Q_INVOKABLE void closeWindow();
    Q_INVOKABLE void startWindowDrag();
    Q_INVOKABLE bool isWindowMaximized() const;

    // The connection banner's "Reconnect"; restarts the realtime connection once it exists.
    Q_INVOKABLE void reconnect();

    // The page start: key guard on the window, `App` in the engine, the root view loaded.
    void mount(QQmlEngine* engine, QQuickWindow* window);

Q_SIGNALS:
    void localeChanged();
    void signedInChanged();
    void readyChanged();
    // The session ended: the client must be rebuilt signed out.
    void reloadRequested();
    void updateGatePhaseChanged();
    void windowResized();
    void presencePreferenceChanged();
    void reconnectRequested();
    void reconnectFinished();

private:
    void refreshLocale();
    void syncTrayMenu();
    void onSignedInChanged();
    QString storedUserId() const;
    void onHostEvent(const QString& name, const QJsonValue& payload);
    bool eventFilter(QObject* watched, QEvent* e) override;

    ClientEnvironment env_;
    SettingsStore* settings_;
    WorkspaceStore* workspace_;
    ToastStore* toasts_;
    ConnectionStore* connection_;
    ThemeObject* theme_;
    I18nObject* i18n_ = nullptr;
    std::unique_ptr<QNetworkAccessManager> nam_;
    std::unique_ptr<StoredSession> session_;
    TokenService* tokens_;
    std::unique_ptr<ApiClient> api_;
    std::unique_ptr<AuthApi> authApi_;
    AuthStore* auth_;
    LoginForm* login_;
    DeviceSessions* devices_;
    RealtimeConnection* realtime_;
    EventDispatcher* events_;
    bool ready_ = false;
    QString presencePreference_ = QStringLiteral("online");
    QString updateGatePhase_ = QStringLiteral("idle");
    QObject* keyGuard_ = nullptr;
};

} // namespace parlora
