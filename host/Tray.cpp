/*
 * Builds the tray icon and its context menu, then turns menu clicks and icon activation into
 * signals the host connects. The presence entries act as a radio group kept by
 * TrayMenuState::setPresence, both when the client syncs state through sync and when the user
 * picks an entry. Each action's object name is its id, which item looks up and handleMenuItem
 * dispatches on.
 */
#include "Tray.h"

#include <QAction>
#include <QGuiApplication>
#include <QIcon>
#include <QLoggingCategory>
#include <QMenu>

Q_LOGGING_CATEGORY(lcHost, "parlora.host")

namespace parlora::host {

bool TrayMenuState::setPresence(const QString& word) {
    QPointer<QAction> picked;
    if (word == QLatin1String("online"))
        picked = online;
    else if (word == QLatin1String("idle"))
        picked = idle;
    else if (word == QLatin1String("dnd"))
        picked = dnd;
    else if (word == QLatin1String("offline"))
        picked = offline;
    else {
        qCWarning(lcHost).noquote() << QStringLiteral("unknown presence preference received: \"%1\"").arg(word);
        // An unrecognised word is logged and treated as online.
        picked = online;
    }
    for (const auto& item : {online, idle, dnd, offline}) {
        // A deleted action stops the update at that point, after the earlier items were already
        // set, and reports failure.
        if (!item)
            return false;
        item->setChecked(item == picked);
    }
    return true;
}

Tray::Tray(QObject* parent) : QObject(parent), menu_(std::make_unique<QMenu>()) {
    const auto add = [this](QMenu* into, const char* id, const QString& text, bool checkable = false) {
        auto* action = into->addAction(text);
        action->setObjectName(QLatin1String(id));
        action->setCheckable(checkable);
        // Every caller passes a string literal, so the captured id pointer stays valid for the
        // action's whole life.
        connect(action, &QAction::triggered, this, [this, id] { handleMenuItem(QLatin1String(id)); });
        return action;
    };
    add(menu_.get(), "show", QStringLiteral("Parlora'i Göster"));
    // The submenu is created as a child of menu_, so item's recursive findChild also reaches the
    // presence entries.
    state_.presenceMenu = menu_->addMenu(QStringLiteral("Durum değiştir"));
    state_.presenceMenu->setObjectName(QStringLiteral("presence"));
    state_.online = add(state_.presenceMenu, "presence_online", QStringLiteral("Çevrim içi"), true);
    state_.idle = add(state_.presenceMenu, "presence_idle", QStringLiteral("Dışarıda"), true);
    state_.dnd = add(state_.presenceMenu, "presence_dnd", QStringLiteral("Meşgul"), true);
    state_.offline = add(state_.presenceMenu, "presence_offline", QStringLiteral("Çevrim dışı"), true);
    state_.online->setChecked(true);
    menu_->addSeparator();
    state_.logout = add(menu_.get(), "logout", QStringLiteral("Çıkış yap"));
    // Logout, and through sync the presence menu, are enabled only once the client reports an
    // authenticated user.
    state_.logout->setEnabled(false);
    add(menu_.get(), "quit", QStringLiteral("Uygulamayı kapat"));

    // Falls back to the bundled icon when no application window icon is set.
    const QIcon image = QGuiApplication::windowIcon().isNull() ? QIcon(QStringLiteral(":/parlora/icons/parlora.svg"))
                                                               : QGuiApplication::windowIcon();
    if (image.isNull())
        qFatal("the application icon is missing");
    icon_ = new QSystemTrayIcon(image, this);
    icon_->setObjectName(QStringLiteral("main"));
    icon_->setToolTip(QStringLiteral("Parlora"));
    // The menu has no Qt parent; menu_ owns it.
    icon_->setContextMenu(menu_.get());
    connect(icon_, &QSystemTrayIcon::activated, this, &Tray::handleActivated);
    icon_->show();
}

Tray::~Tray() = default;

QAction* Tray::item(const QString& id) const { return menu_->findChild<QAction*>(id); }

QString Tray::sync(bool isAuthenticated, const QString& presencePreference) {
    if (!state_.presenceMenu || !state_.logout)
        return QString::fromUtf8(kSyncError);
    state_.presenceMenu->setEnabled(isAuthenticated);
    state_.logout->setEnabled(isAuthenticated);
    if (!state_.setPresence(presencePreference))
        return QString::fromUtf8(kSyncError);
    // A null QString is the success value that the host's command checks with isNull.
    return {};
}

void Tray::handleMenuItem(const QString& id) {
    if (id == QLatin1String("show")) {
        Q_EMIT showRequested();
    } else if (id == QLatin1String("quit")) {
        Q_EMIT quitRequested();
    } else if (id == QLatin1String("logout")) {
        // The logout event carries a null presence, so both event kinds share one payload shape.
        Q_EMIT trayAction({{QStringLiteral("kind"), QStringLiteral("logout")}, {QStringLiteral("presence"), QJsonValue()}});
    } else if (id.startsWith(QLatin1String("presence_"))) {
        // Drops the nine-character "presence_" prefix.
        const QString word = id.mid(9);
        if (word != QLatin1String("online") && word != QLatin1String("idle") && word != QLatin1String("dnd") &&
            word != QLatin1String("offline"))
            return;
        // Triggering a checkable action toggles it, so clicking the entry that is already checked
        // would uncheck it. setPresence restores the check marks before the choice is reported.
        state_.setPresence(word);
        Q_EMIT trayAction({{QStringLiteral("kind"), QStringLiteral("setPresence")}, {QStringLiteral("presence"), word}});
    }
}

void Tray::handleActivated(QSystemTrayIcon::ActivationReason reason) {
    // Only a left click (reported on release) toggles the window.
    if (reason == QSystemTrayIcon::Trigger)
        Q_EMIT toggleRequested();
}

} // namespace parlora::host
