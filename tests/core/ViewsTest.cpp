/*
 * Drives the QML shell offscreen through QmlHarness and checks the sign-in stage, column widths,
 * the connection banner, live language switching, toasts, title-bar window controls, the focus
 * trap, the text context menu and theme rendering. Most tests force an English system language,
 * load the default root and publish a User to reach the workspace. After each state change they
 * call settle before reading item properties. Window actions are counted by FakeBridge, and QML
 * warnings are collected by the harness so a test can require that none occurred.
 */
#include "EventLoop.h"
#include "FakeBridge.h"
#include "Locales.h"
#include "QmlHarness.h"
#include "i18n/Locale.h"
#include "i18n/Translate.h"
#include "session/AuthStore.h"
#include "settings/SettingsStore.h"
#include "settings/ThemeTokens.h"
#include "workspace/ConnectionStore.h"
#include "workspace/ToastStore.h"

#include <QFile>
#include <QQmlEngine>
#include <QTest>
#include <gtest/gtest.h>

using namespace parlora;
using parlora::test::FakeBridge;
using parlora::test::QmlHarness;
using parlora::test::EnglishSystem;

namespace {

// Counts a missing or hidden item as width 0, so a collapsed column still fits the rail + side +
// members + center sum below.
double widthOf(QmlHarness& h, const char* name) {
    auto* item = h.find(name);
    return item && item->isVisible() ? item->width() : 0;
}

} // namespace

// With no user published, the root must show only the sign-in stage. The connection banner exists
// but stays hidden.
TEST(AppRoot, SignedOutShowsSignInStageAndNoBanner) {
    EnglishSystem en;
    QmlHarness h;
    ASSERT_TRUE(h.load());
    EXPECT_NE(h.find("signInStage"), nullptr);
    EXPECT_EQ(h.find("workspacePage"), nullptr);
    EXPECT_FALSE(h.find("connectionBanner")->isVisible());
    EXPECT_EQ(h.find("mainStage")->property("stageClass").toString(), "login-stage");
    // The collected QML warnings are joined into the failure message so that any stray warning is
    // visible in the test output.
    EXPECT_TRUE(h.warnings().isEmpty()) << h.warnings().join('\n').toStdString();
}

TEST(WorkspacePage, ColumnsFollowTheWindowWidth) {
    EnglishSystem en;
    QmlHarness h;
    ASSERT_TRUE(h.load());
    // Publishing a default User switches the root from the sign-in stage to the workspace page.
    h.app()->auth()->publish(User{});
    h.settle();
    struct Case {
        int width;
        double rail, side, members;
    } cases[] = {{1500, 76, 248, 252}, {1380, 76, 232, 232}, {1200, 76, 232, 0}, {960, 68, 196, 0}};
    for (const auto& c : cases) {
        // Only the width changes; the height stays at 800 so that each row tests the width
        // breakpoints alone.
        h.view().resize(c.width, 800);
        h.settle();
        EXPECT_EQ(widthOf(h, "workspace-rail"), c.rail) << c.width;
        EXPECT_EQ(widthOf(h, "workspace-side-column"), c.side) << c.width;
        EXPECT_EQ(widthOf(h, "members-panel"), c.members) << c.width;
        // The center takes whatever is left. For example, 1500 − 76 − 248 − 252 = 924 and 960 − 68
        // − 196 − 0 = 696.
        EXPECT_EQ(widthOf(h, "workspace-center"), c.width - c.rail - c.side - c.members) << c.width;
    }
    EXPECT_EQ(h.find("mainStage")->property("stageClass").toString(), "app-stage");
    EXPECT_EQ(h.text("emptyStateKicker"), "MISSION DECK");
    EXPECT_EQ(h.text("emptyStateTitle"), "You do not have a workspace yet");
    EXPECT_EQ(h.text("addServerButton"), "Add server");
    EXPECT_EQ(h.text("channelPlaceholderTitle"), "Channel area is waiting");
}

TEST(WorkspacePage, WaitingPanelWhileNoChannelIsOpen) {
    EnglishSystem en;
    QmlHarness h;
    ASSERT_TRUE(h.load());
    h.app()->auth()->publish(User{});
    h.settle();
    // The property is set directly on the page so that the waiting panel appears without creating
    // a real server.
    h.find("workspacePage")->setProperty("hasActiveServer", true);
    h.settle();
    EXPECT_FALSE(h.find("emptyState")->isVisible());
    EXPECT_EQ(h.text("waitingPanelTitle"), "Waiting for channel selection");
    auto* focus = h.find("focusCard");
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus->isVisible());
    h.find("workspacePage")->setProperty("focusText", "Ship notes only");
    h.settle();
    // Walks the focus card and all its descendants breadth first and collects each item's text
    // property. Items without one add an empty string, which does no harm to the contains checks.
    QStringList texts;
    QList<QQuickItem*> pending{focus};
    while (!pending.isEmpty()) {
        auto* item = pending.takeFirst();
        texts << item->property("text").toString();
        pending += item->childItems();
    }
    EXPECT_TRUE(texts.contains("Ship notes only"));
    EXPECT_TRUE(texts.contains("There is no active channel yet"));
}

TEST(ConnectionBanner, FollowsTheConnectionStatus) {
    EnglishSystem en;
    QmlHarness h;
    ASSERT_TRUE(h.load());
    h.app()->auth()->publish(User{});
    h.settle();
    auto* banner = h.find("connectionBanner");
    // Right after sign-in the connection is not yet "connected", so the banner shows the lost
    // state with an enabled button.
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(h.text("connectionBannerTitle"), "Connection lost");
    EXPECT_EQ(h.text("reconnectButton"), "Reconnect");
    EXPECT_TRUE(h.find("reconnectButton")->isEnabled());

    // While connecting, the button is disabled so that a second reconnect cannot be started from
    // the banner.
    h.app()->connection()->setStatus("connecting");
    h.settle();
    EXPECT_EQ(h.text("connectionBannerTitle"), "Reconnecting");
    EXPECT_EQ(h.text("reconnectButton"), "Connecting...");
    EXPECT_FALSE(h.find("reconnectButton")->isEnabled());

    h.app()->connection()->setStatus("connected");
    h.settle();
    EXPECT_FALSE(banner->isVisible());
    // Signing out resets the status to "disconnected". The banner still stays hidden, because it
    // is shown only in the signed-in workspace.
    h.app()->signOut();
    h.settle();
    EXPECT_EQ(h.app()->connection()->status(), "disconnected");
    EXPECT_FALSE(banner->isVisible());
}

TEST(AppRoot, LanguageSwitchesWithoutRebuild) {
    EnglishSystem en;
    QmlHarness h;
    ASSERT_TRUE(h.load());
    h.app()->auth()->publish(User{});
    h.settle();
    EXPECT_EQ(h.text("addServerButton"), "Add server");
    // Changing the preference retranslates the loaded items in place; the root is not reloaded.
    h.app()->settings()->setLocalePreference("tr");
    h.settle();
    EXPECT_EQ(h.text("addServerButton"), "Sunucu ekle");
    // The expected text comes from translateIn, not a literal, so the check holds whatever the
    // Turkish wording is.
    EXPECT_EQ(h.text("connectionBannerTitle"), translateIn(Locale::Tr, "connection.disconnectedTitle"));
    h.app()->settings()->setLocalePreference("system");
    h.settle();
    EXPECT_EQ(h.text("addServerButton"), "Add server");
}

TEST(ToastView, ShowsToastsAndRemovesOnClick) {
    EnglishSystem en;
    QmlHarness h;
    ASSERT_TRUE(h.load());
    // add returns the id that forms the toast item's objectName, "toast-<id>".
    const QString id = h.app()->toasts()->add("Profile saved", "success");
    h.app()->toasts()->error("Something broke");
    h.settle();
    auto* toast = h.find("toast-" + id);
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->property("cls").toString(), "is-success");
    const QPointF center = toast->mapToScene(QPointF(toast->width() / 2, toast->height() / 2));
    // The view defaults to 1280×800, so these bounds place the toast center within 400×200 of the
    // bottom-right corner, inside a 28 px margin.
    EXPECT_GT(center.x(), 1280 - 28 - 400); // bottom right
    EXPECT_GT(center.y(), 800 - 28 - 200);
    // A click removes only the clicked toast; the error toast remains, which leaves one row.
    QTest::mouseClick(&h.view(), Qt::LeftButton, {}, center.toPoint());
    h.settle();
    EXPECT_EQ(h.app()->toasts()->rowCount(), 1);
    EXPECT_EQ(h.find("toast-" + id), nullptr);
}

TEST(TitleBar, DragThresholdDoubleClickAndButtons) {
    EnglishSystem en;
    FakeBridge bridge;
    // FakeBridge counts drags, maximize toggles, closes and minimizes, so the title bar is checked
    // without a real window host.
    QmlHarness h(&bridge);
    ASSERT_TRUE(h.load());
    auto* area = h.find("titleDragArea");
    ASSERT_NE(area, nullptr);
    const QPoint start = area->mapToScene(QPointF(300, 15)).toPoint();
    QTest::mousePress(&h.view(), Qt::LeftButton, {}, start);
    // A (3,3) move stays under the drag threshold and starts no drag. The later (4,0) move crosses
    // it and starts exactly one.
    QTest::mouseMove(&h.view(), start + QPoint(3, 3));
    h.settle(20);
    EXPECT_EQ(bridge.drags, 0);
    QTest::mouseMove(&h.view(), start + QPoint(4, 0));
    h.settle(20);
    EXPECT_EQ(bridge.drags, 1);
    QTest::mouseRelease(&h.view(), Qt::LeftButton, {}, start + QPoint(4, 0));

    // A double-click on the drag area toggles maximize once. After that the maximize button's
    // label switches to the restore wording, and a click switches it back.
    QTest::mouseDClick(&h.view(), Qt::LeftButton, {}, start);
    h.settle(20);
    EXPECT_EQ(bridge.maximizeToggles, 1);
    auto* maximize = h.find("maximizeButton");
    EXPECT_EQ(maximize->property("label").toString(), "Eski boyuta getir");
    QMetaObject::invokeMethod(maximize, "clicked");
    h.settle(20);
    EXPECT_EQ(maximize->property("label").toString(), "Büyüt");
    // Close and minimize have no label change; the bridge counters alone show that each click
    // reached the host.
    QMetaObject::invokeMethod(h.find("closeButton"), "clicked");
    QMetaObject::invokeMethod(h.find("minimizeButton"), "clicked");
    EXPECT_EQ(bridge.closes, 1);
    EXPECT_EQ(bridge.minimized, 1);
    EXPECT_EQ(h.find("closeButton")->property("label").toString(), "Kapat");
}

// Without a bridge there is no window host, so the window buttons are hidden.
TEST(TitleBar, NoWindowButtonsOutsideTheHost) {
    QmlHarness h;
    ASSERT_TRUE(h.load());
    EXPECT_FALSE(h.find("closeButton")->isVisible());
}

TEST(DialogFocusTrap, FocusWrapsEscapesAndReturns) {
    // A smaller 400×300 view loads a probe QML file from the test data directory instead of the
    // application root.
    QmlHarness h(nullptr, {400, 300});
    ASSERT_TRUE(h.load(QStringLiteral("file://" PARLORA_TEST_DATA "/FocusTrapProbe.qml")));
    auto* opener = h.find("opener");
    opener->forceActiveFocus();
    auto* trap = h.find("trap");
    QMetaObject::invokeMethod(trap, "open");
    h.settle(20);
    // Opening the trap moves focus to its first enabled control.
    EXPECT_TRUE(h.find("first")->hasActiveFocus());
    QTest::keyClick(&h.view(), Qt::Key_Tab);
    EXPECT_TRUE(h.find("last")->hasActiveFocus()); // the disabled button is skipped
    QTest::keyClick(&h.view(), Qt::Key_Tab);
    h.settle(20);
    EXPECT_TRUE(h.find("first")->hasActiveFocus());
    QTest::keyClick(&h.view(), Qt::Key_Backtab);
    h.settle(20);
    EXPECT_TRUE(h.find("last")->hasActiveFocus());
    QTest::keyClick(&h.view(), Qt::Key_Escape);
    h.settle(20);
    // Escape sends exactly one close request, hides the trap and gives focus back to the item that
    // had it before opening.
    EXPECT_EQ(h.view().rootObject()->property("closeRequests").toInt(), 1);
    EXPECT_FALSE(trap->isVisible());
    EXPECT_TRUE(opener->hasActiveFocus());
}

TEST(TextInputField, ContextMenuOnlyInTextFields) {
    QmlHarness h(nullptr, {400, 300});
    ASSERT_TRUE(h.load(QStringLiteral("file://" PARLORA_TEST_DATA "/FocusTrapProbe.qml")));
    auto* menu = h.view().rootObject()->findChild<QObject*>("textContextMenu");
    ASSERT_NE(menu, nullptr);
    // A right-click outside any text field must not open the context menu; one inside the field
    // must.
    QTest::mouseClick(&h.view(), Qt::RightButton, {}, QPoint(260, 80)); // plain area
    h.settle(30);
    EXPECT_FALSE(menu->property("visible").toBool());
    QTest::mouseClick(&h.view(), Qt::RightButton, {}, QPoint(40, 75)); // inside the field
    h.settle(30);
    EXPECT_TRUE(menu->property("visible").toBool());
}

// Applies each theme in turn and renders the signed-in shell with one info toast showing.
TEST(WorkspaceShell, RendersInEveryThemeWithoutWarnings) {
    EnglishSystem en;
    QmlHarness h;
    ASSERT_TRUE(h.load());
    h.app()->auth()->publish(User{});
    h.app()->toasts()->info("Synchronizing");
    for (const char* theme : {"amber", "mercan", "zumrut", "gece", "mor", "gunisigi"}) {
        h.app()->settings()->setTheme(theme);
        // Each theme's screenshot gets its own name, so all six are kept side by side.
        const QImage shot = h.screenshot(QStringLiteral("workspace-%1").arg(theme));
        ASSERT_FALSE(shot.isNull());
        const QColor expected(h.app()->theme()->colors().value("surface").toString());
        // Samples the horizontal center 40 px above the bottom edge and requires it to match the
        // theme's surface color exactly.
        const QColor center = shot.pixelColor(shot.width() / 2, shot.height() - 40);
        EXPECT_EQ(center.rgb(), expected.rgb()) << theme;
    }
    EXPECT_TRUE(h.warnings().isEmpty()) << h.warnings().join('\n').toStdString();
}
