#pragma once

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <memory>

class QAction;
class QMenu;

namespace parlora::host {

// Handles to the menu entries that change after creation; they are the live menu's own.
struct TrayMenuState {
    QPointer<QMenu> presenceMenu;
    QPointer<QAction> logout;
    QPointer<QAction> online;
    QPointer<QAction> idle;
    QPointer<QAction> dnd;
    QPointer<QAction> offline;

    // Moves the check mark to `word`; an unknown word is logged and shown as online.
    bool setPresence(const QString& word);
};

// The tray icon and its presence menu (texts in Turkish only).
class Tray : public QObject {
    Q_OBJECT
public:
    static constexpr auto kSyncError = "Tray menüsü güncellenemedi.";

    explicit Tray(QObject* parent = nullptr);
    ~Tray() override;

    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* icon() const { return icon_; }
    TrayMenuState& state() { return state_; }
    QAction* item(const QString& id) const;

    // The `sync_tray_menu_state` command: null on success, else the error sentence.
    QString sync(bool isAuthenticated, const QString& presencePreference);

    void handleMenuItem(const QString& id);
    void handleActivated(QSystemTrayIcon::ActivationReason reason);

Q_SIGNALS:
    void showRequested();
    void toggleRequested();
    void quitRequested();
    // Payload of "parlora://tray-action".
    void trayAction(const QJsonObject& payload);

private:
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_ = nullptr;
    TrayMenuState state_;
};

} // namespace parlora::host
