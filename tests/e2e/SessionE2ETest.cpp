// The client core against a real parlora-service: registration, sign-in, restart, refresh,
// session expiry, platform ban, error texts, handoff and device sessions.
#include "ClientRig.h"
#include "HttpCall.h"
#include "LocalService.h"
#include "Locales.h"
#include "api/ApiClient.h"
#include "api/ApiError.h"
#include "api/TokenService.h"
#include "i18n/Locale.h"
#include "i18n/Translate.h"
#include "session/AuthStore.h"
#include "session/DeviceSessions.h"
#include "session/LoginForm.h"
#include "session/StoredSession.h"
#include "workspace/ToastStore.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace parlora;
using namespace parlora::test;

namespace {

// Drives the login form as a user would: switch to login mode, fill in identifier and password,
// submit, and wait until the form is no longer busy. The default is the password that the later
// successful sign-ins rely on. ASSERT_TRUE inside a void helper only returns from the helper, so
// callers check signedIn() themselves afterwards.
void signIn(ClientRig& rig, const QString& identifier, const QString& password = "correct horse battery") {
    LoginForm* form = rig->login();
    form->setMode("login");
    form->setIdentifier(identifier);
    form->setPassword(password);
    form->submit();
    ASSERT_TRUE(waitUntil([&] { return !form->busy(); }));
}

// Sends an authenticated GET for the current user and blocks until the task ends. The tests read
// its ok() and status together with the service's request counts to see which token path was
// taken.
ApiResponse getMe(ClientRig& rig) { return awaitTask(rig->api()->get("/users/me")); }

} // namespace

// Takes one account through registration, a restart that must restore the session from storage,
// and a logout that must survive another restart. It ends with a failed sign-in and then a
// successful one.
TEST(SessionE2E, RegisterRestartSignOutAndSignIn) {
    EnglishSystem en;
    LocalService service;
    ASSERT_TRUE(service.start());
    ClientRig rig(service.api(""));

    // Without the agreements nothing is sent.
    LoginForm* form = rig->login();
    form->setMode("register");
    // Register mode loads the agreement catalog first, so waiting here means the submit below is
    // judged against a loaded catalog.
    ASSERT_TRUE(waitUntil([&] { return !form->catalogLoading(); }));
    form->setUsername("Ada.Lovelace");
    // The username setter lowercases its input: mixed-case text comes back all lowercase.
    EXPECT_EQ(form->username(), "ada.lovelace");
    form->setEmail("ada@example.test");
    form->setPassword("correct horse battery");
    form->submit();
    // The agreements were never accepted, so submit stops at local validation, and the zero count
    // of register requests shows that nothing reached the service.
    EXPECT_EQ(form->errorText(), "You must accept every current agreement to complete registration.");
    EXPECT_EQ(service.requestCount("POST /api/auth/register"), 0);

    ASSERT_TRUE(registerThroughForm(rig, "ada.lovelace"));
    EXPECT_EQ(rig->auth()->user()->username, "ada.lovelace");
    EXPECT_FALSE(rig.credentials().items.value("accessToken").isEmpty());
    // The access token is in the credential store but must not appear inside the stored "user"
    // entry.
    EXPECT_FALSE(rig.storage().getItem("user").contains(rig.credentials().items.value("accessToken")));

    // The rig keeps its credentials and storage across restart, so being signed in afterwards and
    // a working /users/me mean the session was rebuilt from them.
    rig.restart();
    EXPECT_TRUE(rig->signedIn());
    EXPECT_TRUE(getMe(rig).ok());

    awaitTask(rig->auth()->logout());
    EXPECT_FALSE(rig->signedIn());
    // Logout must empty every credential entry, not just the access token.
    EXPECT_TRUE(rig.credentials().items.isEmpty());
    rig.restart();
    EXPECT_FALSE(rig->signedIn());

    // The identifier is an email address here, while a later test signs in by username, so both
    // forms are accepted.
    signIn(rig, "ada.lovelace@example.test", "wrong password!");
    EXPECT_EQ(rig->login()->errorText(), "The username or password is incorrect.");
    EXPECT_FALSE(rig->signedIn());
    signIn(rig, "ada.lovelace@example.test");
    EXPECT_TRUE(rig->signedIn()) << rig->login()->errorText().toStdString();
}

// Access tokens from this service live 40 s, so every fresh token falls inside the API margin. The
// first request refreshes, and a burst of requests after it must share a single further refresh.
TEST(SessionE2E, ExpiringTokenRefreshesOnceForManyParallelRequests) {
    LocalService service;
    ASSERT_TRUE(service.start({"--access-token-seconds", "40"}));
    ClientRig rig(service.api(""));
    ASSERT_TRUE(registerThroughForm(rig, "grace"));
    // Kept so the test can prove that the refresh rotated the refresh token.
    const QString refreshBefore = rig->storedSession()->refreshToken();

    // 40 s left is inside the 45 s margin of API requests: refresh first, then send.
    ASSERT_TRUE(getMe(rig).ok());
    EXPECT_EQ(service.requestCount("POST /api/auth/refresh"), 1);
    EXPECT_NE(rig->storedSession()->refreshToken(), refreshBefore); // rotated and stored
    EXPECT_EQ(rig.credentials().items.value("refreshToken"), rig->storedSession()->refreshToken());

    // Ten requests at once share one refresh.
    int done = 0, ok = 0;
    // QCoro tasks start at once and run up to their first co_await, so the loop leaves all ten
    // requests in flight together. The coroutine lambda captures nothing and takes pointers as
    // parameters, which live in its frame. The locals they point to stay alive because waitUntil
    // below blocks until done reaches 10.
    for (int i = 0; i < 10; ++i)
        [](ClientRig* r, int* d, int* o) -> QCoro::Task<> {
            const ApiResponse resp = co_await (*r)->api()->get("/users/me");
            *o += resp.ok();
            ++*d;
        }(&rig, &done, &ok);
    ASSERT_TRUE(waitUntil([&] { return done == 10; }, 20000));
    EXPECT_EQ(ok, 10);
    // Two refreshes in total. The first comes from the earlier getMe. The new token it produced
    // again has only 40 s, so the burst must refresh, and it does so once instead of ten times.
    EXPECT_EQ(service.requestCount("POST /api/auth/refresh"), 2);
}

// A 55 s token is outside the 45 s API margin, so it is sent unchanged. A caller asking for 60 s
// of validity must refresh, because 55 < 60.
TEST(SessionE2E, TokenOutsideTheMarginIsUsedAsIs) {
    LocalService service;
    ASSERT_TRUE(service.start({"--access-token-seconds", "55"}));
    ClientRig rig(service.api(""));
    ASSERT_TRUE(registerThroughForm(rig, "hopper"));
    ASSERT_TRUE(getMe(rig).ok()); // 55 s > 45 s: no refresh for API requests
    EXPECT_EQ(service.requestCount("POST /api/auth/refresh"), 0);
    // The realtime start asks for 60 s and refreshes.
    EXPECT_FALSE(awaitTask(rig->tokens()->getValidAccessToken(false, 60)).isEmpty());
    EXPECT_EQ(service.requestCount("POST /api/auth/refresh"), 1);
}

// A token that cannot be parsed gives no expiry to compare with the margin, so it is sent as is.
// The 401 leads to one refresh and one repeat of the request, with no reload.
TEST(SessionE2E, UnreadableTokenIsSentUntilA401ThenRefreshed) {
    LocalService service;
    ASSERT_TRUE(service.start());
    ClientRig rig(service.api(""));
    ASSERT_TRUE(registerThroughForm(rig, "turing"));
    const User user = *rig->auth()->user();
    // Only the access token is replaced; the user and the real refresh token are stored again
    // unchanged.
    awaitTask(rig->storedSession()->store(AuthResult{user, "not.a-token.at-all", rig->storedSession()->refreshToken()}));

    const ApiResponse me = getMe(rig);
    EXPECT_TRUE(me.ok());
    EXPECT_EQ(service.requestCount("GET /api/users/me"), 2); // the 401, then the retry
    EXPECT_EQ(service.requestCount("POST /api/auth/refresh"), 1);
    EXPECT_EQ(rig.reloads, 0);
}

// A second client on the same account revokes all other sessions, and this device's access token
// is broken too. The 401 therefore leads to a refresh that fails, and the client must stop there:
// one refresh request, one reload, empty credentials and user entry, and still signed out after a
// restart.
TEST(SessionE2E, FailedRefreshAfterA401EndsTheSessionWithoutLooping) {
    LocalService service;
    ASSERT_TRUE(service.start());
    ClientRig rig(service.api(""));
    ASSERT_TRUE(registerThroughForm(rig, "knuth"));
    ClientRig other(service.api(""));
    signIn(other, "knuth");
    ASSERT_TRUE(other->signedIn());

    // The other device signs this one out; this device's access token is also unusable.
    other->devices()->load();
    ASSERT_TRUE(waitUntil([&] { return other->devices()->loaded(); }));
    other->devices()->revokeOthers();
    // revokeOthers keeps only the current session, so a list of one means the revocation reached
    // the service.
    ASSERT_TRUE(waitUntil([&] { return other->devices()->sessions().size() == 1; }));
    const User user = *rig->auth()->user();
    awaitTask(rig->storedSession()->store(AuthResult{user, "stale.token.x", rig->storedSession()->refreshToken()}));

    const ApiResponse me = getMe(rig);
    EXPECT_FALSE(me.ok());
    EXPECT_EQ(me.status, 401);
    EXPECT_EQ(service.requestCount("POST /api/auth/refresh"), 1); // one try, no loop
    EXPECT_EQ(rig.reloads, 1);
    EXPECT_TRUE(rig.credentials().items.isEmpty());
    EXPECT_TRUE(rig.storage().getItem("user").isEmpty());
    rig.restart();
    EXPECT_FALSE(rig->signedIn());
}

// With an empty refresh token the failed request ends the session directly: no refresh request is
// sent and one reload is asked for.
TEST(SessionE2E, NoRefreshTokenMeansNoRefreshRequest) {
    LocalService service;
    ASSERT_TRUE(service.start());
    ClientRig rig(service.api(""));
    ASSERT_TRUE(registerThroughForm(rig, "dijkstra"));
    awaitTask(rig->storedSession()->store(AuthResult{*rig->auth()->user(), "stale.token.x", QString()}));
    EXPECT_FALSE(getMe(rig).ok());
    EXPECT_EQ(service.requestCount("POST /api/auth/refresh"), 0);
    EXPECT_EQ(rig.reloads, 1);
}

// After the admin ban the next request gets 403, and the client ends the session as it does for a
// failed refresh. No English locale is forced here, so the expected text is the ban key translated
// in whatever locale is current.
TEST(SessionE2E, PlatformBanClearsTheSession) {
    LocalService service;
    ASSERT_TRUE(service.start());
    ClientRig rig(service.api(""));
    ASSERT_TRUE(registerThroughForm(rig, "mallory"));
    ASSERT_EQ(service.runAdmin({"ban", "--user", "mallory"}).exitCode, 0);
    const ApiResponse me = getMe(rig);
    EXPECT_EQ(me.status, 403);
    EXPECT_EQ(rig.reloads, 1);
    EXPECT_TRUE(rig.credentials().items.isEmpty());
    EXPECT_EQ(describeApiError(me.error), translateIn(currentLocale(), "errors.api.auth.platform_banned"));
}

TEST(SessionE2E, ErrorTextsFromRealEnvelopes) {
    EnglishSystem en;
    LocalService service;
    // With failures limited to 2, the third wrong sign-in in the loop below gets the rate-limit
    // envelope instead of the wrong-password text.
    ASSERT_TRUE(service.start({"--login-max-failures", "2"}));
    ClientRig rig(service.api(""));
    for (int i = 0; i < 3; ++i)
        signIn(rig, "nobody", "wrong password!");
    const QString limited = rig->login()->errorText();
    EXPECT_TRUE(limited.startsWith("You are going too fast. Try again in ")) << limited.toStdString();
    // The message template must be filled in: no brace placeholder may remain, and a number of
    // seconds must be present.
    EXPECT_FALSE(limited.contains('{'));
    EXPECT_NE(limited.indexOf(QRegularExpression("\\d+ seconds")), -1) << limited.toStdString();

    const ApiResponse missing = awaitTask(rig->api()->get("/no/such/route"));
    EXPECT_EQ(missing.error->code, "common.resource_not_found");
    // For this not-found error, describeApiError returns the text of the key passed as its second
    // argument.
    EXPECT_EQ(describeApiError(missing.error, "settings.security.loadFailed"), "Could not load sessions.");

    // Once the service is stopped, the request fails at the network level, and the text comes from
    // that flag instead of from an envelope.
    service.stop();
    const ApiResponse down = awaitTask(rig->api()->get("/legal/catalog"));
    EXPECT_TRUE(down.error->networkError);
    EXPECT_EQ(describeApiError(down.error), "The server could not be reached. Check your connection and try again.");
}

TEST(SessionE2E, HandoffCodeSignsInOnce) {
    EnglishSystem en;
    LocalService service;
    ASSERT_TRUE(service.start());
    {
        ClientRig first(service.api(""));
        ASSERT_TRUE(registerThroughForm(first, "linus"));
    }
    const auto admin = service.runAdmin({"handoff", "--user", "linus"});
    ASSERT_EQ(admin.exitCode, 0);
    // The admin tool prints the code on standard output; trimming drops the surrounding
    // whitespace.
    const QString code = QString::fromUtf8(admin.out).trimmed();
    ASSERT_FALSE(code.isEmpty());

    ClientRig rig(service.api(""));
    EXPECT_TRUE(awaitTask(rig->exchangeHandoff(code)));
    EXPECT_TRUE(rig->signedIn());
    EXPECT_EQ(rig->auth()->user()->username, "linus");

    // A second exchange of the same code must fail, leave the new client signed out and show
    // exactly one error toast.
    ClientRig again(service.api(""));
    EXPECT_FALSE(awaitTask(again->exchangeHandoff(code)));
    EXPECT_FALSE(again->signedIn());
    ASSERT_EQ(again->toasts()->toasts().size(), 1);
    EXPECT_EQ(again->toasts()->toasts()[0].type, "error");
    EXPECT_EQ(again->toasts()->toasts()[0].message, "The sign-in link is invalid or has expired.");
}

// Three clients on one account give three device sessions as seen from the first client, exactly
// one of them marked current.
TEST(SessionE2E, DeviceSessionsListRevokeAndRevokeOthers) {
    EnglishSystem en;
    LocalService service;
    ASSERT_TRUE(service.start());
    ClientRig a(service.api(""));
    ASSERT_TRUE(registerThroughForm(a, "barbara"));
    ClientRig b(service.api(""));
    signIn(b, "barbara");
    ClientRig c(service.api(""));
    signIn(c, "barbara");

    DeviceSessions* devices = a->devices();
    devices->load();
    ASSERT_TRUE(waitUntil([&] { return devices->loaded() && !devices->loading(); }));
    ASSERT_EQ(devices->sessions().size(), 3);
    int current = 0;
    QString otherId;
    // Counts the sessions marked current and keeps the id of a non-current one, the last one met,
    // to revoke below.
    for (const auto& s : devices->sessions()) {
        current += s.isCurrent;
        if (!s.isCurrent)
            otherId = s.id;
    }
    EXPECT_EQ(current, 1);
    EXPECT_TRUE(devices->canRevokeOthers());
    const auto row = devices->rows().constFirst().toMap();
    EXPECT_FALSE(row.value("label").toString().isEmpty());

    devices->revoke(otherId);
    // Waits for both the shorter list and a cleared revokingId, so the toast check runs only after
    // the revoke has finished.
    ASSERT_TRUE(waitUntil([&] { return devices->sessions().size() == 2 && devices->revokingId().isEmpty(); }));
    EXPECT_EQ(a->toasts()->toasts().constLast().message, "Session revoked.");

    devices->revokeOthers();
    // After revokeOthers only the current session remains, which also turns off canRevokeOthers.
    ASSERT_TRUE(waitUntil([&] { return devices->sessions().size() == 1 && !devices->revokingOthers(); }));
    EXPECT_TRUE(devices->sessions()[0].isCurrent);
    EXPECT_FALSE(devices->canRevokeOthers());
    EXPECT_EQ(a->toasts()->toasts().constLast().message, "Other sessions revoked.");
}

// A restart that needs a refresh itself (the realtime start after a refused token) runs
// inside the refresh in flight; it must take that flight's result, not wait on it.
TEST(SessionE2E, RefreshAskedFromTheRestartInsideTheFlightCompletes) {
    LocalService service;
    ASSERT_TRUE(service.start());
    ClientRig rig(service.api(""));
    ASSERT_TRUE(registerThroughForm(rig, "ritchie"));
    bool restarted = false;
    // The hook calls refreshSession while the outer refresh, started with true, is still in
    // flight. The inner coroutine lambda receives the token service and the flag as parameters, so
    // both live in its frame. restarted records whether that nested refresh produced a value.
    rig->tokens()->restartRealtimeHook = [tokens = rig->tokens(), &restarted]() -> QCoro::Task<> {
        return [](TokenService* t, bool* flag) -> QCoro::Task<> {
            const auto again = co_await t->refreshSession(false);
            *flag = again.has_value();
        }(tokens, &restarted);
    };
    // If the nested call waited on the flight, the outer refresh could never finish and this 5000
    // ms wait would fail. A single refresh request shows that the nested call reused the flight's
    // result.
    const auto result = awaitTask(rig->tokens()->refreshSession(true), 5000);
    EXPECT_TRUE(result.has_value());
    EXPECT_TRUE(restarted);
    EXPECT_EQ(service.requestCount("POST /api/auth/refresh"), 1);
}
