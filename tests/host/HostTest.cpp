/*
 * Tests the desktop host: detecting the hidden launch flag, and assembling facilities, window and
 * commands. It also checks that the tray shows and hides the window and follows sign-in, and that
 * the client half is rebuilt when a session ends. Each Host is built over its own temporary
 * storage file, so stored preferences never leak between tests. runCommand waits up to 2000 ms for
 * a command task.
 */
#include "EventLoop.h"
#include "Facilities.h"
#include "Host.h"
#include "MainWindow.h"
#include "Tray.h"
#include "session/AuthStore.h"
#include "settings/SettingsStore.h"

#include <QAction>
#include <QMenu>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace parlora;
using namespace parlora::host;

namespace {

HostCommandResult runCommand(Host& host, const QString& name, const QJsonObject& args) {
    return test::awaitTask(host.invoke(name, args), 2000);
}

} // namespace

// Only the exact argument "--hidden" counts, even when repeated. A change of case, a "=1" suffix
// or a leading space does not count.
TEST(HostStart, HiddenOnlyForAnExactArgument) {
    struct Case {
        QStringList args;
        bool hidden;
    } cases[] = {
        {{"parlora"}, false},
        {{"parlora", "--hidden"}, true},
        {{"parlora", "--hidden", "--hidden"}, true},
        {{"parlora", "--HIDDEN"}, false},
        {{"parlora", "--hidden=1"}, false},
        {{"parlora", " --hidden"}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(launchedHidden(c.args), c.hidden) << c.args.join(' ').toStdString();
}

TEST(HostStart, AssemblesFacilitiesWindowAndCommands) {
    QTemporaryDir dir;
    Host host({{"parlora"}, dir.filePath("storage.json"), {}, true});

    QStringList order;
    // The facilities come in a fixed order, so index 3 below is autostart, and the qobject_cast
    // check guards that assumption.
    for (auto* f : host.facilities())
        order << f->objectName();
    EXPECT_EQ(order, (QStringList{"deep-link", "notifications", "global-shortcut", "autostart", "updater"}));
    auto* autostart = qobject_cast<AutostartFacility*>(host.facilities()[3]);
    ASSERT_NE(autostart, nullptr);
    // Autostart relaunches with "--hidden", which launchedHidden accepts, so an autostarted app
    // starts in the tray.
    EXPECT_EQ(autostart->launchArguments(), QStringList{"--hidden"});

    MainWindow* w = host.window();
    EXPECT_EQ(w->objectName(), "main");
    EXPECT_EQ(w->title(), "Parlora");
    EXPECT_EQ(w->size(), QSize(1280, 800));
    EXPECT_EQ(w->minimumSize(), QSize(900, 600));
    EXPECT_TRUE(w->flags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(w->isVisible());
    // 600x400 is below the 900x600 minimum, so once the event loop has run, both sides are clamped
    // to at least the minimum.
    w->resize(600, 400);
    test::spin(50);
    EXPECT_GE(w->width(), 900);
    EXPECT_GE(w->height(), 600);
    ASSERT_NE(w->rootObject(), nullptr);
    EXPECT_EQ(w->rootObject()->objectName(), "appRoot");

    // Six commands are known. An unknown name gives Unknown, and a string where the flag is
    // expected gives Error. Every known name, even with empty arguments, must at least be
    // recognised.
    EXPECT_EQ(Host::commandNames().size(), 6);
    const auto unknown = runCommand(host, "format_disk", {});
    EXPECT_EQ(unknown.status, HostCommandResult::Status::Unknown);
    const auto badArgs = runCommand(host, "sync_tray_menu_state", {{"isAuthenticated", "yes"}});
    EXPECT_EQ(badArgs.status, HostCommandResult::Status::Error);
    for (const auto& name : Host::commandNames())
        EXPECT_NE(runCommand(host, name, {}).status, HostCommandResult::Status::Unknown) << name.toStdString();
}

TEST(HostStart, LaunchedHiddenKeepsTheWindowHiddenUntilTheTrayShowsIt) {
    QTemporaryDir dir;
    Host host({{"parlora", "--hidden"}, dir.filePath("storage.json"), {}, true});
    EXPECT_FALSE(host.window()->isVisible());
    EXPECT_NE(host.tray()->icon(), nullptr);
    // When launched hidden, a double click does nothing, while each single click (Trigger) toggles
    // the window, and the show item brings it back.
    host.tray()->handleActivated(QSystemTrayIcon::DoubleClick); // ignored
    EXPECT_FALSE(host.window()->isVisible());
    host.tray()->handleActivated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(host.window()->isVisible());
    host.tray()->handleActivated(QSystemTrayIcon::Trigger);
    EXPECT_FALSE(host.window()->isVisible());
    host.tray()->item("show")->trigger();
    EXPECT_TRUE(host.window()->isVisible());
}

TEST(HostWindow, CloseHidesAndShowRestoresFromMinimized) {
    QTemporaryDir dir;
    Host host({{"parlora"}, dir.filePath("storage.json"), {}, true});
    MainWindow* w = host.window();
    // QPointer becomes null if the window is deleted, so ASSERT_TRUE(alive) proves that closing
    // hides the window instead of destroying it.
    QPointer<MainWindow> alive(w);
    host.closeWindow(); // the title bar's close button
    test::spin(20);
    ASSERT_TRUE(alive);
    EXPECT_FALSE(w->isVisible());

    w->show();
    w->showMinimized();
    test::spin(20);
    // showMainWindow must both show the window and clear the minimized state; given a null pointer
    // it does nothing.
    showMainWindow(w);
    test::spin(20);
    EXPECT_TRUE(w->isVisible());
    EXPECT_FALSE(w->windowStates() & Qt::WindowMinimized);
    showMainWindow(nullptr); // no window: nothing happens
}

TEST(HostClient, TrayFollowsSignInAndTrayActionsReachTheClient) {
    QTemporaryDir dir;
    Host host({{"parlora"}, dir.filePath("storage.json"), {}, true});
    Tray* tray = host.tray();
    test::spin(20);
    // At start the client syncs the tray as signed out, which disables the presence menu;
    // publishing a user enables it together with logout.
    EXPECT_FALSE(tray->state().presenceMenu->isEnabled()); // the client synced "signed out"
    host.client()->auth()->publish(User{});
    test::spin(20);
    EXPECT_TRUE(tray->state().presenceMenu->isEnabled());
    EXPECT_TRUE(tray->item("logout")->isEnabled());

    tray->item("presence_dnd")->trigger();
    test::spin(20);
    EXPECT_TRUE(tray->item("presence_dnd")->isChecked()); // kept by the client's next sync

    // Logout from the tray reaches the client, which signs out and syncs the tray back to its
    // disabled state.
    tray->item("logout")->trigger();
    test::spin(20);
    EXPECT_FALSE(host.client()->signedIn());
    EXPECT_FALSE(tray->item("logout")->isEnabled());
    EXPECT_FALSE(tray->state().presenceMenu->isEnabled());
}

// reloadRequested makes the host destroy the client half and build a new one. The QPointer turning
// null shows the old half is gone, and the new one must come up signed out with the window on the
// login stage.
TEST(HostClient, AnEndedSessionRebuildsTheClientSignedOut) {
    QTemporaryDir dir;
    Host host({{"parlora"}, dir.filePath("storage.json"), {}, true});
    host.client()->auth()->publish(User{});
    test::spin(20);
    QPointer<ClientHalf> before = host.client();
    Q_EMIT host.client()->reloadRequested();
    ASSERT_TRUE(test::waitUntil([&] { return !before; }, 2000));
    ASSERT_TRUE(test::waitUntil([&] { return host.client() && host.client()->ready(); }, 2000));
    EXPECT_FALSE(host.client()->signedIn());
    ASSERT_NE(host.window()->rootObject(), nullptr);
    EXPECT_EQ(host.window()->rootObject()->property("stage").toString(), "login-stage");
}

TEST(HostClient, RebuildKeepsStoredPreferences) {
    QTemporaryDir dir;
    Host host({{"parlora"}, dir.filePath("storage.json"), {}, true});
    host.client()->settings()->setTheme("zumrut");
    QPointer<ClientHalf> before = host.client();
    // The rebuild destroys the old client before returning, as the null QPointer right after
    // shows. The new client reads the theme back from the same storage file.
    host.rebuildClient();
    EXPECT_FALSE(before);
    ASSERT_NE(host.client(), nullptr);
    EXPECT_EQ(host.client()->settings()->theme(), "zumrut");
    ASSERT_NE(host.window()->rootObject(), nullptr);
}
