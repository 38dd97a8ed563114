#pragma once

#include <QQuickView>

namespace parlora::host {

// The one main window: frameless (the client draws its own title bar), 1280 x 800 at start,
// never smaller than 900 x 600. A close request hides it; the process stays in the tray.
class MainWindow : public QQuickView {
    Q_OBJECT
public:
    static constexpr int kWidth = 1280, kHeight = 800, kMinWidth = 900, kMinHeight = 600;

    MainWindow();

Q_SIGNALS:
    void resized();

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
};

// Un-minimizes, shows and focuses the window; each step runs even if an earlier one did nothing.
void showMainWindow(QWindow* window);

// True when an argument is exactly "--hidden" (the launch-on-login form).
bool launchedHidden(const QStringList& arguments);

} // namespace parlora::host
