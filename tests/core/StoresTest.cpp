/*
 * Tests three workspace stores: WorkspaceStore's mutually exclusive selections and workspace-name
 * check, ToastStore's ids, type fallback, removal and expiry, and ConnectionStore's per-channel
 * typing lists and its change signal.
 */
#include "EventLoop.h"
#include "workspace/ConnectionStore.h"
#include "workspace/ToastStore.h"
#include "workspace/WorkspaceStore.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace parlora;

// A conversation clears the friend, a direct contact clears the conversation, and a friend clears
// both; updating the direct conversation id applies only when the user id matches the selected
// contact, and it also becomes the selected conversation.
TEST(WorkspaceStore, SelectionsExcludeEachOther) {
    WorkspaceStore store;
    store.setSelectedFriendId("f1");
    store.setSelectedConversationId("c1");
    EXPECT_TRUE(store.selectedFriendId().isNull());
    EXPECT_EQ(store.selectedConversationId(), "c1");

    store.setSelectedDirectContact(DirectContact{"u1", QString()});
    EXPECT_TRUE(store.selectedConversationId().isNull());
    ASSERT_TRUE(store.state().selectedDirectContact);

    store.updateSelectedDirectConversationId("someone-else", "c9"); // other user: nothing
    EXPECT_TRUE(store.selectedConversationId().isNull());
    store.updateSelectedDirectConversationId("u1", "c2");
    EXPECT_EQ(store.selectedConversationId(), "c2");
    ASSERT_TRUE(store.state().selectedDirectContact);
    EXPECT_EQ(store.state().selectedDirectContact->directConversationId, "c2");

    store.setSelectedFriendId("f2");
    EXPECT_FALSE(store.state().selectedDirectContact);
    EXPECT_TRUE(store.selectedConversationId().isNull());

    store.setActiveWorkspace("friends");
    store.setActiveWorkspace("elsewhere"); // not a workspace: ignored
    EXPECT_EQ(store.activeWorkspace(), "friends");
    store.reset();
    EXPECT_EQ(store.state(), WorkspaceState{});
}

TEST(ToastStore, ToastsExpireAndCanBeDismissed) {
    EXPECT_EQ(ToastStore::kLifetimeMs, 4000);
    // Ids are lowercase alphanumeric and distinct, and an unknown type becomes info; this store,
    // built with 80 as its second argument, must empty itself within the 2000 ms wait.
    ToastStore store(nullptr, 80);
    const QString first = store.add("saved", "success");
    const QString second = store.add("odd type", "shout");
    EXPECT_TRUE(QRegularExpression("^[0-9a-z]+$").match(first).hasMatch()) << first.toStdString();
    EXPECT_NE(first, second);
    ASSERT_EQ(store.rowCount(), 2);
    EXPECT_EQ(store.toasts()[1].type, "info");
    store.remove(second);
    EXPECT_EQ(store.rowCount(), 1);
    store.remove(second); // gone already: nothing happens
    EXPECT_TRUE(parlora::test::waitUntil([&] { return store.rowCount() == 0; }, 2000));
}

TEST(ConnectionStore, TypingEntriesMoveToTheEndAndClear) {
    ConnectionStore store;
    QSignalSpy changed(&store, &ConnectionStore::changed);
    // Re-adding u1 moves it to the end of the list with the new name; clearing the last user
    // removes the channel key.
    store.setTyping("ch", {"ch", "u1", "ada", "Ada"});
    store.setTyping("ch", {"ch", "u2", "bo", "Bo"});
    store.setTyping("ch", {"ch", "u1", "ada", "Ada L."});
    const auto& list = store.state().typing.value("ch");
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].userId, "u2");
    EXPECT_EQ(list[1].displayName, "Ada L.");
    store.clearTyping("ch", "u1");
    store.clearTyping("ch", "u2");
    EXPECT_FALSE(store.state().typing.contains("ch"));
    store.setStatus("connected");
    store.setLatency(42);
    store.reset();
    EXPECT_EQ(store.state(), ConnectionState{});
    // Eight changes: three setTyping, two clearTyping, setStatus, setLatency and reset, one signal
    // each.
    EXPECT_EQ(changed.count(), 8);
}
