/*
 * Tests the tray menu on its own: its entries and Turkish labels at creation, and how sync maps
 * sign-in state and a presence string onto enabled items and the checked presence. It also checks
 * which menu choices become signals and the fixed sentence sync returns when it fails.
 */
#include "Tray.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <gtest/gtest.h>

using parlora::host::Tray;

namespace {
// Concatenates the checked presence names, each with its 9-character "presence_" prefix removed,
// so "presence_dnd" gives "dnd". One checked item gives its bare name, none gives an empty string,
// and several would run together.
QString checkedPresence(Tray& tray) {
    QString out;
    for (const char* id : {"presence_online", "presence_idle", "presence_dnd", "presence_offline"})
        if (tray.item(id)->isChecked())
            out += QLatin1String(id).mid(9);
    return out;
}
} // namespace

TEST(Tray, MenuAtCreation) {
    Tray tray;
    QStringList ids;
    for (auto* a : tray.menu()->actions())
        ids << (a->isSeparator() ? "-" : (a->menu() ? a->menu()->objectName() : a->objectName()));
    EXPECT_EQ(ids, (QStringList{"show", "presence", "-", "logout", "quit"}));
    EXPECT_EQ(tray.item("show")->text(), "Parlora'i Göster");
    EXPECT_EQ(tray.item("quit")->text(), "Uygulamayı kapat");
    EXPECT_EQ(tray.state().presenceMenu->title(), "Durum değiştir");
    EXPECT_TRUE(tray.state().presenceMenu->isEnabled());
    EXPECT_FALSE(tray.item("logout")->isEnabled());
    EXPECT_EQ(checkedPresence(tray), "online");
    EXPECT_EQ(tray.icon()->toolTip(), "Parlora");
}

// sync returns a null string on success. An empty, unknown or wrongly cased presence ("DND",
// "away") falls back to online, and the checked presence is applied even when signed out. Sign-in
// alone decides whether the presence menu and logout are enabled.
TEST(Tray, SyncStates) {
    struct Case {
        bool signedIn;
        QString presence;
        QString checked;
    } cases[] = {
        {false, "idle", "idle"}, {true, "dnd", "dnd"}, {true, "offline", "offline"},
        {true, "", "online"},    {true, "DND", "online"}, {false, "away", "online"},
    };
    Tray tray;
    for (const auto& c : cases) {
        EXPECT_TRUE(tray.sync(c.signedIn, c.presence).isNull());
        EXPECT_EQ(tray.state().presenceMenu->isEnabled(), c.signedIn);
        EXPECT_EQ(tray.item("logout")->isEnabled(), c.signedIn);
        EXPECT_TRUE(tray.item("presence_online")->isEnabled()); // check items stay enabled
        EXPECT_EQ(checkedPresence(tray), c.checked) << c.presence.toStdString();
    }
}

// Choosing a presence checks it at once and emits setPresence. Logout emits only after it has been
// enabled, and unknown ids passed to handleMenuItem emit nothing. Quit goes through quitRequested
// instead of trayAction, which is why exactly two actions are recorded.
TEST(Tray, MenuChoicesEmitTrayActions) {
    Tray tray;
    QSignalSpy actions(&tray, &Tray::trayAction);
    QSignalSpy quit(&tray, &Tray::quitRequested);
    tray.item("presence_idle")->trigger();
    EXPECT_EQ(checkedPresence(tray), "idle"); // marked before the client hears of it
    tray.item("logout")->setEnabled(true);
    tray.item("logout")->trigger();
    tray.handleMenuItem("presence_bogus");
    tray.handleMenuItem("nothing");
    tray.item("quit")->trigger();
    ASSERT_EQ(actions.size(), 2);
    const auto first = actions[0][0].toJsonObject();
    EXPECT_EQ(first["kind"].toString(), "setPresence");
    EXPECT_EQ(first["presence"].toString(), "idle");
    const auto second = actions[1][0].toJsonObject();
    EXPECT_EQ(second["kind"].toString(), "logout");
    EXPECT_TRUE(second["presence"].isNull());
    EXPECT_EQ(quit.size(), 1);
}

TEST(Tray, SyncFailureGivesTheFixedSentence) {
    Tray tray;
    // Deleting the offline action leaves sync without one of its items, and it then returns the
    // fixed failure sentence instead of a null string.
    delete tray.state().offline.data(); // a menu entry went away
    EXPECT_EQ(tray.sync(true, "offline"), "Tray menüsü güncellenemedi.");
}
