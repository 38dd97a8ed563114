#pragma once

#include "i18n/Locale.h"

#include <QObject>
#include <QPointer>
#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace parlora {

class ConnectionStore;
class HostBridge;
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
    Q_PROPERTY(parlora::SettingsStore* settings READ settings CONSTANT)
    Q_PROPERTY(parlora::WorkspaceStore* workspace READ workspace CONSTANT)
    Q_PROPERTY(parlora::ToastStore* toasts READ toasts CONSTANT)
    Q_PROPERTY(parlora::ConnectionStore* connection READ connection CONSTANT)
    Q_PROPERTY(parlora::ThemeObject* theme READ theme CONSTANT)
    Q_PROPERTY(parlora::I18nObject* i18n READ i18n NOTIFY localeChanged)
    Q_PROPERTY(bool insideHost READ insideHost CONSTANT)
    Q_PROPERTY(bool signedIn READ signedIn WRITE setSignedIn NOTIFY signedInChanged)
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

    bool signedIn() const { return signedIn_; }
    void setSignedIn(bool on);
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
    void updateGatePhaseChanged();
    void windowResized();
    void presencePreferenceChanged();
    void reconnectRequested();
    void reconnectFinished();

private:
    void refreshLocale();
    void syncTrayMenu();
    void onHostEvent(const QString& name, const QJsonValue& payload);
    bool eventFilter(QObject* watched, QEvent* e) override;

    ClientEnvironment env_;
    SettingsStore* settings_;
    WorkspaceStore* workspace_;
    ToastStore* toasts_;
    ConnectionStore* connection_;
    ThemeObject* theme_;
    I18nObject* i18n_ = nullptr;
    bool signedIn_ = false;
    QString presencePreference_ = QStringLiteral("online");
    QString updateGatePhase_ = QStringLiteral("idle");
    QObject* keyGuard_ = nullptr;
};

} // namespace parlora
