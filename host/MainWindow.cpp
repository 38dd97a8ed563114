#include "MainWindow.h"

#include <QCloseEvent>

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
    Q_EMIT resized();
}

void showMainWindow(QWindow* window) {
    if (!window)
        return;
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
