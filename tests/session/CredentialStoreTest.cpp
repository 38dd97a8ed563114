// Runs twice: inside the test session's secret service, and with no D-Bus session at all
// (PARLORA_EXPECT_NO_SECRET_SERVICE=1), where storing must fail cleanly.
#include "EventLoop.h"
#include "records/Account.h"
#include "session/CredentialStore.h"
#include "session/StoredSession.h"
#include "storage/KeyValueStorage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>
#include <gtest/gtest.h>

using namespace parlora;

namespace {

using parlora::test::awaitTask;

// Set to 1 for the run without a D-Bus session, where keychain writes are expected to fail.
bool expectUnreachable() { return qgetenv("PARLORA_EXPECT_NO_SECRET_SERVICE") == "1"; }

} // namespace

TEST(Keychain, StoresReadsAndRemovesTokens) {
    // A random service name per test keeps entries of separate runs and tests apart in the shared
    // secret service.
    const QString service = "com.vorq.parlora.tests." + QUuid::createUuid().toString(QUuid::WithoutBraces);
    KeychainCredentialStore store(service);
    const auto written = awaitTask(store.write("accessToken", "header.payload.sig"));
    // Without a secret service the write must fail with a non-empty error message, and nothing
    // further can be checked.
    if (expectUnreachable()) {
        EXPECT_FALSE(written.ok);
        EXPECT_FALSE(written.error.isEmpty());
        return;
    }
    ASSERT_TRUE(written.ok) << written.error.toStdString();
    EXPECT_EQ(awaitTask(store.read("accessToken")).value, "header.payload.sig");
    EXPECT_TRUE(awaitTask(store.remove("accessToken")).ok);
    // After removal a read still succeeds but yields a null value, which tells an absent entry
    // apart from a failed read.
    const auto gone = awaitTask(store.read("accessToken"));
    EXPECT_TRUE(gone.ok);
    EXPECT_TRUE(gone.value.isNull());
}

TEST(Keychain, SessionNeverLandsInPlainStorage) {
    QTemporaryDir dir;
    const QString path = dir.filePath("storage.json");
    KeyValueStorage storage(path);
    SessionStorage session;
    // An older installation left its tokens in plain storage.
    storage.setItem("accessToken", "  legacy.access.token ");
    storage.setItem("refreshToken", "legacy-refresh");
    KeychainCredentialStore credentials("com.vorq.parlora.tests." + QUuid::createUuid().toString(QUuid::WithoutBraces));
    StoredSession stored(&credentials, &storage, &session);

    const bool loaded = awaitTask(stored.load());
    // A fresh session is stored even when the keychain is unreachable. The raw file is then
    // checked: neither fresh token may appear on disk, while the user record does.
    const bool saved = awaitTask(stored.store(AuthResult{User{}, "fresh.access.token", "fresh-refresh"}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    EXPECT_FALSE(onDisk.contains("fresh.access.token"));
    EXPECT_FALSE(onDisk.contains("fresh-refresh"));
    EXPECT_TRUE(onDisk.contains("\"user\"")); // the user record is not a secret
    // The in-memory copy serves the token for this run whether or not the keychain write worked.
    EXPECT_EQ(stored.accessToken(), "fresh.access.token"); // usable for this run either way

    if (expectUnreachable()) {
        // With no keychain both load and store report failure, and the legacy tokens remain in
        // plain storage.
        EXPECT_FALSE(loaded);
        EXPECT_FALSE(saved);
        EXPECT_FALSE(stored.credentialsAvailable());
        // The legacy tokens stay where they were rather than being lost.
        EXPECT_EQ(storage.getItem("refreshToken"), "legacy-refresh");
        return;
    }
    EXPECT_TRUE(loaded);
    EXPECT_TRUE(saved);
    // With a keychain the legacy tokens leave plain storage on load. A new StoredSession over the
    // same stores reads back the fresh tokens from the keychain.
    EXPECT_FALSE(onDisk.contains("legacy"));      // moved out of plain storage
    EXPECT_FALSE(storage.hasItem("accessToken"));

    StoredSession reread(&credentials, &storage, &session);
    ASSERT_TRUE(awaitTask(reread.load()));
    EXPECT_EQ(reread.accessToken(), "fresh.access.token");
    EXPECT_EQ(reread.refreshToken(), "fresh-refresh");

    session.setItem("parlora.voice.resume", "{}");
    // clear also empties session storage, which the voice resume entry checks.
    ASSERT_TRUE(awaitTask(reread.clear()));
    StoredSession cleared(&credentials, &storage, &session);
    ASSERT_TRUE(awaitTask(cleared.load()));
    EXPECT_TRUE(cleared.accessToken().isEmpty());
    EXPECT_TRUE(cleared.storedUserJson().isEmpty());
    EXPECT_TRUE(session.getItem("parlora.voice.resume").isEmpty());
}
