/*
 * Tests the session layer against in-memory stores: AuthStore restoring a signed-in user, logging
 * out through its hooks in a fixed order, and merging user fields. It also tests sendHttp giving
 * up on refused connections and on bodies over a size limit. A Fixture wires a KeyValueStorage
 * with an empty path, a SessionStorage and a MemoryCredentialStore into a StoredSession, which the
 * AuthStore reads. StoredSession::load has to complete before initFromStorage can see any stored
 * token.
 */
#include "EventLoop.h"
#include "api/Http.h"
#include "session/AuthStore.h"
#include "session/CredentialStore.h"
#include "session/StoredSession.h"
#include "storage/KeyValueStorage.h"

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

using namespace parlora;
using parlora::test::awaitTask;

namespace {

// Members are declared in dependency order, so the pointers handed to StoredSession and AuthStore
// point at members already constructed, and destruction runs in reverse.
struct Fixture {
    KeyValueStorage storage{QString()};
    SessionStorage session;
    MemoryCredentialStore credentials;
    StoredSession stored{&credentials, &storage, &session};
    AuthStore auth{&stored};
};

} // namespace

TEST(AuthStore, InitFromStorageNeedsAReadableUserAndAnAccessToken) {
    // Each row seeds the stored user JSON and the access token independently. Only a JSON object
    // user together with a non-blank token signs in. Broken JSON, a JSON array, a missing side or
    // a whitespace-only token all leave the store signed out.
    struct Case {
        const char* user; // nullptr: nothing stored
        const char* token;
        bool signedIn;
    } cases[] = {
        {R"({"id":"u1","username":"ada"})", "a.b.c", true},
        {R"({"id":"u1","username":"ada"})", nullptr, false},
        {nullptr, "a.b.c", false},
        {"{broken", "a.b.c", false},
        {"[1,2]", "a.b.c", false},
        {R"({"id":"u1"})", "   ", false}, // blank counts as absent
    };
    for (const auto& c : cases) {
        Fixture f;
        if (c.user)
            f.storage.setItem("user", c.user);
        if (c.token)
            f.credentials.items.insert("accessToken", c.token);
        // Tokens live in the credential store, so the session must be loaded before
        // initFromStorage runs.
        ASSERT_TRUE(awaitTask(f.stored.load()));
        f.auth.initFromStorage();
        EXPECT_EQ(f.auth.isAuthenticated(), c.signedIn) << (c.user ? c.user : "(none)");
        if (c.signedIn) {
            // The stored user JSON has no status or direct-message field, so these check the
            // defaults restored for absent fields.
            EXPECT_EQ(f.auth.user()->status, "offline"); // missing status restores offline
            EXPECT_TRUE(f.auth.user()->allowDirectMessagesFromNonFriends);
        }
    }
}

TEST(AuthStore, LogoutRunsItsStepsInOrderAndClearsTheSession) {
    Fixture f;
    ASSERT_TRUE(awaitTask(f.auth.setAuth(User{"u1", "ada"}, "a.b.c", "refresh")));
    EXPECT_TRUE(f.auth.isAuthenticated());
    EXPECT_EQ(f.credentials.items.value("refreshToken"), "refresh");
    f.session.setItem("parlora.voice.resume", "{}");

    QStringList steps;
    // Each hook appends its name. The presence hook also records whether the credential store is
    // already empty, so the expected list pins both the call order and that credentials are
    // cleared before presence is reset.
    f.auth.leaveVoiceHook = [&steps]() -> QCoro::Task<> {
        steps << "voice";
        co_return;
    };
    f.auth.stopRealtimeHook = [&] { steps << "hub"; };
    f.auth.resetPresenceHook = [&] { steps << (f.credentials.items.isEmpty() ? "presence-after-clear" : "presence"); };
    f.auth.resetStoreHooks = {[&] { steps << "stores"; }};
    ASSERT_TRUE(awaitTask(f.auth.logout()));
    EXPECT_EQ(steps, (QStringList{"voice", "hub", "presence-after-clear", "stores"}));
    EXPECT_FALSE(f.auth.isAuthenticated());
    EXPECT_FALSE(f.auth.user().has_value());
    EXPECT_TRUE(f.storage.getItem("user").isEmpty());
    EXPECT_TRUE(f.session.getItem("parlora.voice.resume").isEmpty());
}

TEST(AuthStore, UpdateUserMergesAndStores) {
    Fixture f;
    // With no signed-in user the update is dropped rather than creating a user.
    f.auth.updateUser({{"displayName", "Nobody"}}); // no user: nothing
    EXPECT_FALSE(f.auth.user().has_value());
    awaitTask(f.auth.setAuth(User{"u1", "ada", "Ada"}, "a.b.c", "r"));
    // Known keys overwrite fields, the unknown key is ignored, and the merged user is written back
    // to storage as JSON.
    f.auth.updateUser({{"displayName", "Ada L."}, {"status", "dnd"}, {"unknown", 1}});
    EXPECT_EQ(f.auth.user()->displayName, "Ada L.");
    EXPECT_EQ(f.auth.user()->status, "dnd");
    EXPECT_TRUE(f.storage.getItem("user").contains("Ada L."));
}

TEST(Http, RefusedConnectionsAndHugeBodiesEndAsNoResponse) {
    QNetworkAccessManager nam;
    // Nothing listens on this port.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Listening and then closing yields a loopback port that is very likely without a listener, so
    // the request below is refused.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    const auto refused = awaitTask(sendHttp(&nam, QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(closedPort))), "GET"));
    EXPECT_EQ(refused.status, 0);

    // A server that answers with an endless body.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket* s = server.nextPendingConnection();
        // On the first request bytes the server announces a 100 MB body and writes 8 MiB at once.
        // That already exceeds the 4 MiB limit passed to sendHttp below.
        QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
            s->readAll();
            s->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100000000\r\n\r\n");
            const QByteArray chunk(1 << 20, ' ');
            for (int i = 0; i < 8; ++i)
                s->write(chunk);
        });
        // Whenever less than 1 MiB is queued the socket is topped up again, so the body keeps
        // coming until the client disconnects.
        QObject::connect(s, &QTcpSocket::bytesWritten, s, [s](qint64) {
            if (s->bytesToWrite() < (1 << 20) && s->state() == QAbstractSocket::ConnectedState)
                s->write(QByteArray(1 << 20, ' '));
        });
    });
    // The last argument caps the body at 4 * 1024 * 1024 bytes. Going past it must end as status 0
    // with an empty body, not as a truncated one.
    const auto huge = awaitTask(sendHttp(&nam, QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort()))), "GET", {}, 4 * 1024 * 1024));
    EXPECT_EQ(huge.status, 0);
    EXPECT_TRUE(huge.body.isEmpty());
}
