/*
 * Test double for HostBridge that never touches a real window or host. invoke appends each command
 * and its arguments to calls and answers success, or a fixed failure message while failNext is
 * set; failNext stays set until the test clears it. The window methods only count calls, and
 * maximized flips on each toggle and is reported back by isWindowMaximized.
 */
#pragma once

#include "bridge/HostBridge.h"

#include <QList>
#include <QPair>

namespace parlora::test {

// A host seam that records what the client asked of it.
class FakeBridge : public HostBridge {
    Q_OBJECT
public:
    using HostBridge::HostBridge;

    QCoro::Task<HostCommandResult> invoke(QString command, QJsonObject args) override {
        calls.append({command, args});
        co_return failNext ? HostCommandResult::failure(QStringLiteral("Tray menüsü güncellenemedi."))
                           : HostCommandResult::success();
    }
    void minimizeWindow() override { ++minimized; }
    void toggleMaximizeWindow() override {
        ++maximizeToggles;
        maximized = !maximized;
    }
    void closeWindow() override { ++closes; }
    void startWindowDrag() override { ++drags; }
    bool isWindowMaximized() const override { return maximized; }

    QList<QPair<QString, QJsonObject>> calls;
    bool failNext = false;
    bool maximized = false;
    int minimized = 0, maximizeToggles = 0, closes = 0, drags = 0;
};

} // namespace parlora::test
