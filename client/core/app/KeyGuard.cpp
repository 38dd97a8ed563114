/*
 * Decides which key presses to swallow and filters them out of both KeyPress and ShortcutOverride,
 * so neither shortcuts nor focused items react to them.
 */
#include "app/KeyGuard.h"

#include <QKeyEvent>

namespace parlora {

bool KeyGuard::isGuarded(const QKeyEvent& e) {
    // Only the four modifier bits count, so keypad or group flags do not break the matches below.
    const auto mods = e.modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier | Qt::ShiftModifier);
    // Control and Meta both count as the command key, so Ctrl+R and Meta+R match alike.
    const bool cmdOrCtrl = mods & (Qt::ControlModifier | Qt::MetaModifier);
    const int key = e.key();
    if (key == Qt::Key_F5 || key == Qt::Key_F12)
        return true;
    // Any added Alt or Shift lets the key through, e.g. Ctrl+Shift+R passes.
    if (cmdOrCtrl && (key == Qt::Key_R || key == Qt::Key_U) && !(mods & (Qt::AltModifier | Qt::ShiftModifier)))
        return true;
    if (cmdOrCtrl && (mods & Qt::AltModifier) && key == Qt::Key_I)
        return true;
    // This rule takes Control only, not Meta, together with Shift.
    if ((mods & Qt::ControlModifier) && (mods & Qt::ShiftModifier) && (key == Qt::Key_I || key == Qt::Key_J))
        return true;
    return false;
}

bool KeyGuard::eventFilter(QObject* watched, QEvent* event) {
    // Both event types are swallowed, so a guarded key reaches neither a shortcut nor a key
    // handler.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        if (isGuarded(*static_cast<QKeyEvent*>(event))) {
            event->accept();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace parlora
