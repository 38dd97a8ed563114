/*
 * A frameless QQuickView whose close request hides it instead of closing it, with a resize handler
 * that holds the minimum size. Two free helpers let the host bring the window forward and detect a
 * hidden launch.
 */
#include "MainWindow.h"

#include <QCloseEvent>
#include <QTimer>

namespace parlora::host {

MainWindow::MainWindow() {
    setObjectName(QStringLiteral("main"));
    setTitle(QStringLiteral("Parlora"));
    setFlags(Qt::Window | Qt::FramelessWindowHint);
    setResizeMode(QQuickView::SizeRootObjectToView);
    resize(kWidth, kHeight);
    setMinimumSize(QSize(kMinWidth, kMinHeight));
    setColor(QColor(0x1b, 0x1d, 0x21));
}

bool MainWindow::event(QEvent* e) {
    if (e->type() == QEvent::Close) {
        e->ignore();
        hide();
        return true;
    }
    return QQuickView::event(e);
}

void MainWindow::resizeEvent(QResizeEvent* e) {
    QQuickView::resizeEvent(e);
    // Not every window system enforces the minimum size hint; hold it ourselves.
    const QSize bounded = size().expandedTo(minimumSize());
    if (bounded != size()) {
        // The window is resized on the next event-loop turn, not inside this event. For example,
        // 800 x 700 becomes 900 x 700, and that second resize is the one that emits resized.
        QTimer::singleShot(0, this, [this] { resize(size().expandedTo(minimumSize())); });
        return;
    }
    Q_EMIT resized();
}

void showMainWindow(QWindow* window) {
    if (!window)
        return;
    // Clears only the minimized bit, so a window minimized from the maximized state comes back
    // maximized.
    if (window->windowStates() & Qt::WindowMinimized)
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->requestActivate();
}

bool launchedHidden(const QStringList& arguments) {
    return arguments.contains(QStringLiteral("--hidden"), Qt::CaseSensitive);
}

} // namespace parlora::host
