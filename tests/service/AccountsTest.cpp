// Accounts and sessions end to end: the real parlora-service over HTTP.
#include "EventLoop.h"
#include "HttpCall.h"
#include "LocalService.h"
#include "auth/Jwt.h"
#include "records/Account.h"
#include "records/Json.h"

#include <QDateTime>
#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>

using namespace parlora;
using test::bearer;
using test::Headers;
using test::httpCall;
using test::HttpReply;

namespace {

// Every account the fixture creates gets this password, so signedIn can sign any of them in again;
// the request-log test also checks that it never shows up in the service output.
const QString kPassword = QStringLiteral("s3cret-passw0rd");

// The user record and the token pair from one auth reply. accountOf fills it in, and withRefresh
// sends both tokens. After a successful refresh the stored refreshToken no longer works, so
// callers replace the whole Account with the one from the refresh reply.
struct Account {
    User user;
    QString accessToken;
    QString refreshToken;
};

// Takes the claims out of a compact JWT without checking its signature. It splits on '.', needs
// exactly three segments, base64url-decodes the middle one and parses it as a JSON object. Any
// other shape gives an empty object, so claim lookups read as 0 or empty text and the test still
// gets a failed comparison. For example, "h.p.s" decodes "p", while "h.p" gives {}.
QJsonObject payloadOf(const QString& token) {
    const auto parts = token.toLatin1().split('.');
    if (parts.size() != 3)
        return {};
    return QJsonDocument::fromJson(QByteArray::fromBase64(parts[1], QByteArray::Base64UrlEncoding)).object();
}

// A valid sign-in body of exactly `total` bytes.
QByteArray paddedSignIn(qsizetype total) {
    // The wrong password makes the exact-limit case reach the credential check and answer
    // auth.invalid_credentials. "pad" is an extra field, and the login handler has to tolerate it
    // for that case to pass.
    const QByteArray head = R"({"identifier":"max","password":"wrong-password","pad":")";
    const QByteArray tail = "\"}";
    // The filler length is total minus head and tail. For total = 1048576, that is 1048576 -
    // head.size() - 2 bytes of 'a', so the serialised body is exactly total bytes. Callers only
    // pass totals far larger than head plus tail.
    return head + QByteArray(total - head.size() - tail.size(), 'a') + tail;
}

// Whole seconds, the same unit as the iat and exp claims that are compared against it.
qint64 nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

// Signs any claims with the service's own JWT code. With the default key, the one the local
// service is started with, the result is accepted as genuine. Passing any other key gives a
// signature the service must refuse.
QString forged(const QJsonObject& payload, const QByteArray& key = test::LocalService::kJwtSecret) {
    return QString::fromLatin1(service::jwt::sign(payload, key));
}

// Sends the access token as a bearer header plus the refresh token in X-Refresh-Token. The
// sessions tests show that the service uses this header to mark the caller's session as isCurrent
// and to know which session revoke-others keeps.
Headers withRefresh(const Account& a) {
    return bearer(a.accessToken, {{"X-Refresh-Token", a.refreshToken.toUtf8()}});
}

// An error envelope: code and message are texts, metadata an object.
void expectEnvelope(const HttpReply& r, int status, const QString& code, const std::string& label) {
    // The label is printed with every failed check, so one failing row of a case table can be told
    // apart from the others.
    EXPECT_EQ(r.status, status) << label << ": " << r.body.constData();
    const QJsonObject e = r.json();
    EXPECT_EQ(e.value("code").toString(), code) << label << ": " << r.body.constData();
    EXPECT_TRUE(e.value("message").isString()) << label;
    EXPECT_TRUE(e.value("metadata").isObject()) << label;
}

// Each test gets its own LocalService. It is not started automatically, so every test calls
// startService first and can pass extra command-line options to change limits and lifetimes for
// that test alone.
class Accounts : public ::testing::Test {
protected:
    test::LocalService service;

    void startService(const QStringList& extra = {}) {
        ASSERT_TRUE(service.start(extra)) << service.log().toStdString();
    }

    // service.api maps a route to its URL under the service's /api prefix, which is the form the
    // request-log test looks for. POST always sends a JSON object, and GET sends an empty body.
    HttpReply post(const QString& path, const QJsonObject& body, const Headers& headers = {}) {
        return httpCall("POST", service.api(path), body, headers);
    }
    HttpReply get(const QString& path, const Headers& headers = {}) {
        return httpCall("GET", service.api(path), QByteArray(), headers);
    }

    // The catalog is read without authentication. A non-200 reply is recorded as a non-fatal
    // failure, and the "documents" array is still decoded, so the result may be empty.
    QList<LegalDocument> catalog() {
        const HttpReply r = get("/legal/catalog");
        EXPECT_EQ(r.status, 200) << r.body.constData();
        return json::list<LegalDocument>(r.json(), QLatin1String("documents"));
    }

    // {slug, version} of every document the live catalog requires.
    QJsonArray requiredAcceptances() {
        // Built from the live catalog on first use and then cached for the rest of the test, so
        // the accepted versions always match what the running service asks for. If the catalog
        // requires nothing, the cache stays empty and the catalog is fetched again on each call.
        if (required_.isEmpty())
            for (const LegalDocument& doc : catalog())
                if (doc.requiredForRegistration)
                    required_.append(QJsonObject{{"slug", doc.slug}, {"version", doc.version}});
        return required_;
    }

    QJsonObject registration(const QString& username) {
        return {{"username", username},
                {"email", QString(username + "@example.com")},
                {"password", kPassword},
                {"acceptedLegalDocuments", requiredAcceptances()}};
    }

    // Static because it reads only the reply. A reply that is not an auth result gives an Account
    // with empty fields, not an abort.
    static Account accountOf(const HttpReply& r) {
        const AuthResult result = AuthResult::fromJson(r.json());
        return {result.user, result.accessToken, result.refreshToken};
    }

    // The device headers (X-Device-Label, User-Agent) become the label and user agent of the
    // session this registration opens. That session shows up later in the sessions list.
    Account signedUp(const QString& username, const Headers& device = {}) {
        const HttpReply r = post("/auth/register", registration(username), device);
        EXPECT_EQ(r.status, 200) << r.body.constData();
        return accountOf(r);
    }

    // The identifier may be a user name or an e-mail address, and both resolve to the same
    // account.
    Account signedIn(const QString& identifier, const Headers& device = {}) {
        const HttpReply r = post("/auth/login", {{"identifier", identifier}, {"password", kPassword}}, device);
        EXPECT_EQ(r.status, 200) << r.body.constData();
        return accountOf(r);
    }

    // The token travels in the JSON body, not in a header. Each successful call rotates it, so the
    // token passed in stops working.
    HttpReply refresh(const QString& refreshToken, const Headers& device = {}) {
        return post("/auth/refresh", {{"token", refreshToken}}, device);
    }

    // The endpoint answers with a top-level JSON array, not an object, which is why r.array() is
    // read here.
    QList<AuthSession> sessions(const Headers& headers) {
        const HttpReply r = get("/auth/sessions", headers);
        EXPECT_EQ(r.status, 200) << r.body.constData();
        QList<AuthSession> out;
        for (const auto& v : r.array())
            out << AuthSession::fromJson(v.toObject());
        return out;
    }

private:
    // Cache for requiredAcceptances; it lives only as long as one test's fixture.
    QJsonArray required_;
};

} // namespace

TEST_F(Accounts, LegalCatalogHoldsRequiredAndOptionalDocumentsWithSections) {
    startService();
    const auto documents = catalog();
    int required = 0, optional = 0;
    for (const LegalDocument& doc : documents) {
        (doc.requiredForRegistration ? required : optional) += 1;
        EXPECT_FALSE(doc.slug.isEmpty() || doc.version.isEmpty() || doc.title.isEmpty() || doc.summary.isEmpty() ||
                     doc.eyebrow.isEmpty())
            << doc.slug.toStdString();
        // updatedAt must parse as ISO 8601 with milliseconds. A plain date or any other format
        // makes the QDateTime invalid.
        EXPECT_TRUE(QDateTime::fromString(doc.updatedAt, Qt::ISODateWithMs).isValid()) << doc.slug.toStdString();
        bool paragraphs = false, bullets = false;
        for (const LegalSection& s : doc.sections) {
            EXPECT_FALSE(s.title.isEmpty());
            paragraphs |= !s.paragraphs.isEmpty();
            bullets |= !s.bullets.isEmpty();
        }
        // Across its sections, each document needs at least one section with paragraphs and at
        // least one with bullets; one section can satisfy both.
        EXPECT_TRUE(paragraphs && bullets) << doc.slug.toStdString();
    }
    // At least two required documents must exist, because the registration-refusal cases use
    // required[0] and required[1].
    EXPECT_GE(required, 2);
    EXPECT_GE(optional, 1);
}

TEST_F(Accounts, RegistrationAnswersWithTheAccountAndASignedTokenPair) {
    startService();
    QJsonObject body = registration("alice");
    // The surrounding spaces check trimming: "  Alice A.  " is expected back as "Alice A.".
    body["displayName"] = "  Alice A.  ";
    const HttpReply r = post("/auth/register", body);
    ASSERT_EQ(r.status, 200) << r.body.constData();
    const Account a = accountOf(r);
    EXPECT_FALSE(a.user.id.isEmpty());
    EXPECT_EQ(a.user.username, "alice");
    EXPECT_EQ(a.user.displayName, "Alice A.");
    EXPECT_EQ(a.user.email, "alice@example.com");
    EXPECT_EQ(a.user.status, "online");
    EXPECT_TRUE(a.user.allowDirectMessagesFromNonFriends);
    // An unset profile text comes back as JSON null, which decodes to a null QString rather than
    // an empty one.
    EXPECT_TRUE(a.user.aboutMe.isNull());

    const QJsonObject claims = payloadOf(a.accessToken);
    EXPECT_EQ(claims["sub"].toString(), a.user.id);
    // 900 seconds is 15 minutes. AccessTokensStopWorkingWhenTheyExpire shows the lifetime changing
    // to 2 when --access-token-seconds is passed.
    EXPECT_EQ(claims["exp"].toInteger() - claims["iat"].toInteger(), 900); // the default lifetime
    // The service runs on the same machine, so its issue time should lie within 5 seconds of the
    // local clock.
    EXPECT_NEAR(double(claims["iat"].toInteger()), double(nowSeconds()), 5);
    EXPECT_GE(a.refreshToken.size(), 32);

    const HttpReply me = get("/users/me", bearer(a.accessToken));
    ASSERT_EQ(me.status, 200) << me.body.constData();
    // The profile read back with the new access token must equal the user record returned by
    // registration, field for field.
    EXPECT_EQ(User::fromJson(me.json()), a.user);

    // Without a display name the user name stands in.
    EXPECT_EQ(signedUp("bob").user.displayName, "bob");
}

TEST_F(Accounts, RegistrationRefusesInvalidFieldsMissingAgreementsAndTakenNames) {
    startService();
    signedUp("taken");
    // Both the partial-agreement case and the old-version case need two distinct required
    // documents.
    const QJsonArray required = requiredAcceptances();
    ASSERT_GE(required.size(), 2);
    const QJsonObject base = registration("newcomer");

    using Edit = std::function<void(QJsonObject&)>;
    // Each row is an edit to a valid body, plus the status and error code the service must answer
    // with. Both validation errors (400) and conflicts (409) are covered.
    const struct {
        const char* name;
        Edit edit;
        int status;
        const char* code;
    } cases[] = {
        {"no agreements", [](QJsonObject& b) { b.remove("acceptedLegalDocuments"); }, 400,
         "auth.legal_documents_required"},
        {"empty agreements", [](QJsonObject& b) { b["acceptedLegalDocuments"] = QJsonArray(); }, 400,
         "auth.legal_documents_required"},
        {"one required missing", [&](QJsonObject& b) { b["acceptedLegalDocuments"] = QJsonArray{required[0]}; }, 400,
         "auth.legal_documents_required"},
        {"required at an old version",
         [&](QJsonObject& b) {
             // A stale version of one required document, alongside a current version of the other.
             // The slugs are right but one version is not, and that must still be refused.
             QJsonObject old = required[0].toObject();
             old["version"] = "1999-01-01";
             b["acceptedLegalDocuments"] = QJsonArray{old, required[1]};
         },
         400, "auth.legal_documents_required"},
        {"agreements not a list", [](QJsonObject& b) { b["acceptedLegalDocuments"] = "all"; }, 400,
         "auth.legal_documents_required"},
        {"upper-case user name", [](QJsonObject& b) { b["username"] = "NewComer"; }, 400, "auth.username_invalid"},
        {"double separator", [](QJsonObject& b) { b["username"] = "new..comer"; }, 400, "auth.username_invalid"},
        {"trailing separator", [](QJsonObject& b) { b["username"] = "newcomer_"; }, 400, "auth.username_invalid"},
        {"user name too short", [](QJsonObject& b) { b["username"] = "nc"; }, 400, "auth.username_invalid"},
        {"user name not a text", [](QJsonObject& b) { b["username"] = 12345; }, 400, "auth.username_invalid"},
        {"no user name", [](QJsonObject& b) { b.remove("username"); }, 400, "auth.username_invalid"},
        {"e-mail without domain", [](QJsonObject& b) { b["email"] = "newcomer@"; }, 400, "auth.email_invalid"},
        {"no e-mail", [](QJsonObject& b) { b.remove("email"); }, 400, "auth.email_invalid"},
        {"password of 7", [](QJsonObject& b) { b["password"] = "1234567"; }, 400, "common.invalid_request"},
        {"display name of 65", [](QJsonObject& b) { b["displayName"] = QString(65, u'x'); }, 400,
         "common.invalid_request"},
        {"user name taken", [](QJsonObject& b) { b["username"] = "taken"; }, 409, "auth.username_taken"},
        {"e-mail taken in other case", [](QJsonObject& b) { b["email"] = "TAKEN@Example.com"; }, 409,
         "auth.email_taken"},
    };
    // Every case starts from a fresh copy of base, so edits never pile up. For example, the
    // taken-name row changes only the user name.
    for (const auto& c : cases) {
        QJsonObject body = base;
        c.edit(body);
        expectEnvelope(post("/auth/register", body), c.status, QString::fromLatin1(c.code), c.name);
    }

    // None of the refused attempts left an account behind.
    EXPECT_EQ(post("/auth/register", base).status, 200);
    // Accepting the optional document as well is fine.
    QJsonObject withOptional = registration("extra");
    // Accepts every catalog document, optional ones included, each at its current version.
    QJsonArray all;
    for (const LegalDocument& doc : catalog())
        all.append(QJsonObject{{"slug", doc.slug}, {"version", doc.version}});
    withOptional["acceptedLegalDocuments"] = all;
    EXPECT_EQ(post("/auth/register", withOptional).status, 200);
}

TEST_F(Accounts, SignInByUserNameOrEmailAndItsRefusals) {
    startService();
    const Account bob = signedUp("bob");
    EXPECT_EQ(signedIn("bob").user.id, bob.user.id);
    // The e-mail identifier matches regardless of case, and the next line shows that surrounding
    // spaces are trimmed.
    EXPECT_EQ(signedIn("BOB@Example.COM").user.id, bob.user.id);
    EXPECT_EQ(signedIn(" Bob ").user.id, bob.user.id);

    // Every refusal here is 400, not 401. An unknown user and a wrong password share one code, so
    // a reply does not tell which case occurred. Missing or non-text fields get a separate code.
    const struct {
        const char* name;
        QJsonObject body;
        const char* code;
    } cases[] = {
        {"wrong password", {{"identifier", "bob"}, {"password", "wrong-password"}}, "auth.invalid_credentials"},
        {"unknown user", {{"identifier", "nobody"}, {"password", kPassword}}, "auth.invalid_credentials"},
        {"unknown e-mail", {{"identifier", "nobody@example.com"}, {"password", kPassword}},
         "auth.invalid_credentials"},
        {"empty password", {{"identifier", "bob"}, {"password", ""}}, "auth.credential_required"},
        {"no identifier", {{"password", kPassword}}, "auth.credential_required"},
        {"identifier not a text", {{"identifier", 7}, {"password", kPassword}}, "auth.credential_required"},
    };
    for (const auto& c : cases)
        expectEnvelope(post("/auth/login", c.body), 400, QString::fromLatin1(c.code), c.name);
}

TEST_F(Accounts, RepeatedFailedSignInsAreRateLimitedPerIdentifier) {
    // Three failures inside a 120-second window lock that identifier.
    startService({"--login-max-failures", "3", "--login-window-seconds", "120"});
    signedUp("carol");
    signedUp("dan");
    // Failures 0, 1 and 2 use up the whole allowance.
    for (int i = 0; i < 3; ++i)
        expectEnvelope(post("/auth/login", {{"identifier", "carol"}, {"password", "wrong-password"}}), 400,
                       "auth.invalid_credentials", "failure " + std::to_string(i));

    // Locked now, even with the right password.
    const HttpReply limited = post("/auth/login", {{"identifier", "carol"}, {"password", kPassword}});
    // The fourth attempt has the right password and is still refused, because the lock is checked
    // before the credentials.
    expectEnvelope(limited, 429, "common.rate_limited", "fourth attempt");
    // A JSON number, which QJsonValue reports through isDouble. It must lie between 1 and the
    // 120-second window and equal the Retry-After header.
    const QJsonValue retry = limited.json()["metadata"].toObject()["retryAfterSeconds"];
    ASSERT_TRUE(retry.isDouble()) << limited.body.constData();
    EXPECT_GE(retry.toInt(), 1);
    EXPECT_LE(retry.toInt(), 120);
    EXPECT_EQ(limited.header("Retry-After").toInt(), retry.toInt());

    // Other identifiers are not affected.
    signedIn("dan");
}

// A refresh returns the same user with a new refresh token.
TEST_F(Accounts, RefreshRotatesTheRefreshToken) {
    startService();
    const Account first = signedUp("erin");
    const HttpReply r = refresh(first.refreshToken);
    ASSERT_EQ(r.status, 200) << r.body.constData();
    const Account second = accountOf(r);
    EXPECT_EQ(second.user, first.user);
    EXPECT_NE(second.refreshToken, first.refreshToken);
    EXPECT_EQ(get("/users/me", bearer(second.accessToken)).status, 200);

    // Once rotated, the first token is refused, even though it was valid a moment earlier.
    expectEnvelope(refresh(first.refreshToken), 401, "auth.refresh_token_invalid", "rotated-out token");
    // The replacement token can itself be refreshed, so rotation chains from token to token.
    const HttpReply third = refresh(second.refreshToken);
    EXPECT_EQ(third.status, 200) << third.body.constData();

    // Every one of these must fail with the same 401 and code. That includes an access token,
    // which is signed but is not a refresh token.
    const struct {
        const char* name;
        QJsonObject body;
    } bad[] = {
        {"no token", {}},
        {"empty token", {{"token", ""}}},
        {"token not a text", {{"token", 42}}},
        {"made-up token", {{"token", "bm90LWEtcmVhbC10b2tlbg"}}},
        {"an access token", {{"token", second.accessToken}}},
    };
    for (const auto& c : bad)
        expectEnvelope(post("/auth/refresh", c.body), 401, "auth.refresh_token_invalid", c.name);
}

TEST_F(Accounts, AccessTokensStopWorkingWhenTheyExpire) {
    // A 2-second access-token lifetime makes expiry observable within one test.
    startService({"--access-token-seconds", "2"});
    const Account a = signedUp("fay");
    const QJsonObject claims = payloadOf(a.accessToken);
    EXPECT_EQ(claims["exp"].toInteger() - claims["iat"].toInteger(), 2);
    ASSERT_EQ(get("/users/me", bearer(a.accessToken)).status, 200);

    HttpReply late;
    // Polls /users/me until it stops answering 200, pausing 150 ms after each success. The
    // 6-second budget covers the 2-second lifetime plus the whole-second rounding of iat and exp.
    const bool refused = test::waitUntil(
        [&] {
            late = get("/users/me", bearer(a.accessToken));
            if (late.status == 200)
                test::spin(150);
            return late.status != 200;
        },
        6000);
    ASSERT_TRUE(refused);
    expectEnvelope(late, 401, "auth.authentication_required", "expired token");
    // The refusal must not come early: by the time it arrives, the clock has reached the token's
    // exp.
    EXPECT_GE(nowSeconds(), claims["exp"].toInteger());

    // The refresh token outlives the expired access token and yields a working one.
    const HttpReply renewed = refresh(a.refreshToken);
    ASSERT_EQ(renewed.status, 200);
    EXPECT_EQ(get("/users/me", bearer(accountOf(renewed).accessToken)).status, 200);
}

TEST_F(Accounts, BearerRoutesRefuseMissingForgedAndMalformedTokens) {
    startService();
    const Account gus = signedUp("gus");
    const qint64 now = nowSeconds();
    // section('.', 0, 1) keeps the first two segments and drops the signature, so "h.p.s" becomes
    // "h.p".
    const QString threeDotless = gus.accessToken.section('.', 0, 1);

    const struct {
        const char* name;
        QByteArray authorization; // empty: no header
        int status;
        const char* code;
    } cases[] = {
        {"no header", "", 401, "auth.authentication_required"},
        {"scheme only", "Bearer", 401, "auth.authentication_required"},
        {"other scheme", "Basic " + gus.accessToken.toUtf8(), 401, "auth.authentication_required"},
        {"two segments", "Bearer " + threeDotless.toUtf8(), 401, "auth.authentication_required"},
        {"another key", "Bearer " + forged({{"sub", gus.user.id}, {"exp", now + 60}}, "guessed").toUtf8(), 401,
         "auth.authentication_required"},
        {"expired", "Bearer " + forged({{"sub", gus.user.id}, {"iat", now - 100}, {"exp", now - 10}}).toUtf8(), 401,
         "auth.authentication_required"},
        {"exp not a number", "Bearer " + forged({{"sub", gus.user.id}, {"exp", "soon"}}).toUtf8(), 401,
         "auth.authentication_required"},
        {"vanished account", "Bearer " + forged({{"sub", "no-such-user"}, {"exp", now + 60}}).toUtf8(), 401,
         "auth.session_user_unavailable"},
    };
    // An empty authorization value means the row sends no Authorization header at all.
    for (const auto& c : cases) {
        Headers headers;
        if (!c.authorization.isEmpty())
            headers.append({"Authorization", c.authorization});
        expectEnvelope(get("/users/me", headers), c.status, QString::fromLatin1(c.code), c.name);
    }

    // The same construction with the configured key is accepted, whatever the scheme's case.
    const QString good = forged({{"sub", gus.user.id}, {"exp", now + 60}});
    EXPECT_EQ(get("/users/me", {{"Authorization", "bearer " + good.toUtf8()}}).status, 200);
}

TEST_F(Accounts, SignedInDevicesCanBeListedAndRevoked) {
    startService();
    // Three sessions for one account: one labelled with a user agent, one labelled without, and
    // one with no label. A fourth account is created separately.
    const Account laptop = signedUp("hana", {{"X-Device-Label", "Laptop"}, {"User-Agent", "ParloraTest/1.0"}});
    Account desktop = signedIn("hana", {{"X-Device-Label", "Desktop"}});
    const Account phone = signedIn("hana@example.com");
    Account ivan = signedUp("ivan");

    // The laptop's refresh token identifies it, so exactly one entry should be current and carry
    // the laptop's label and agent.
    auto listed = sessions(withRefresh(laptop));
    ASSERT_EQ(listed.size(), 3);
    QString desktopId;
    int current = 0, unlabeled = 0;
    for (const AuthSession& s : listed) {
        // The test talks over loopback, so every session records 127.0.0.1.
        EXPECT_EQ(s.ipAddress, "127.0.0.1");
        EXPECT_TRUE(QDateTime::fromString(s.lastSeenAt, Qt::ISODateWithMs).isValid()) << s.lastSeenAt.toStdString();
        if (s.isCurrent) {
            ++current;
            EXPECT_EQ(s.deviceLabel, "Laptop");
            EXPECT_EQ(s.userAgent, "ParloraTest/1.0");
        }
        if (s.deviceLabel == "Desktop")
            desktopId = s.id;
        // A missing label decodes as a null QString, and the bool adds 0 or 1. Only the unlabelled
        // session counts.
        unlabeled += s.deviceLabel.isNull();
    }
    EXPECT_EQ(current, 1);
    EXPECT_EQ(unlabeled, 1);
    ASSERT_FALSE(desktopId.isEmpty());
    // Without X-Refresh-Token the list still loads, but no entry can be marked current.
    for (const AuthSession& s : sessions(bearer(laptop.accessToken)))
        EXPECT_FALSE(s.isCurrent) << "no X-Refresh-Token, no current session";
    // Another account sees only its own single session.
    EXPECT_EQ(sessions(withRefresh(ivan)).size(), 1);

    // Only one's own sessions can be revoked.
    expectEnvelope(httpCall("DELETE", service.api("/auth/sessions/" + desktopId), QByteArray(), bearer(ivan.accessToken)),
                   404, "common.resource_not_found", "someone else's session");
    // The foreign delete got 404 and removed nothing. This refresh proves the session is alive,
    // and it rotates the token, so desktop is replaced with the new pair.
    HttpReply stillThere = refresh(desktop.refreshToken);
    ASSERT_EQ(stillThere.status, 200);
    desktop = accountOf(stillThere);

    // The owner's delete of the same session id succeeds with 204 and no body.
    EXPECT_EQ(httpCall("DELETE", service.api("/auth/sessions/" + desktopId), QByteArray(), bearer(laptop.accessToken))
                  .status,
              204);
    // The revoked session's latest refresh token is refused.
    expectEnvelope(refresh(desktop.refreshToken), 401, "auth.refresh_token_invalid", "revoked session");
    EXPECT_EQ(sessions(withRefresh(laptop)).size(), 2);
    // Deleting an id that is already gone answers 404, not 204.
    EXPECT_EQ(httpCall("DELETE", service.api("/auth/sessions/" + desktopId), QByteArray(), bearer(laptop.accessToken))
                  .status,
              404);

    // Revoke the others: the calling device stays, the phone goes, other accounts are untouched.
    EXPECT_EQ(httpCall("POST", service.api("/auth/sessions/revoke-others"), QJsonObject(), withRefresh(laptop)).status,
              204);
    // The phone never used its refresh token, and revoke-others still invalidated it.
    expectEnvelope(refresh(phone.refreshToken), 401, "auth.refresh_token_invalid", "phone after revoke-others");
    // The laptop's token was only ever sent as a header, never rotated, so it still refreshes. The
    // rotated pair is then used to list what remains.
    const HttpReply kept = refresh(laptop.refreshToken);
    ASSERT_EQ(kept.status, 200) << kept.body.constData();
    const auto remaining = sessions(withRefresh(accountOf(kept)));
    ASSERT_EQ(remaining.size(), 1);
    EXPECT_TRUE(remaining[0].isCurrent);
    // revoke-others touched only the caller's account.
    EXPECT_EQ(refresh(ivan.refreshToken).status, 200);
}

TEST_F(Accounts, HandoffCodeFromTheAdminCommandSignsInOnce) {
    startService();
    const Account jo = signedUp("jo-handoff");
    // The admin command prints the handoff code on stdout. The code is trimmed of its newline and
    // must be at least 16 characters.
    const auto issued = service.runAdmin({"handoff", "--user", "jo-handoff"});
    ASSERT_EQ(issued.exitCode, 0) << issued.err.constData();
    const QString code = QString::fromUtf8(issued.out).trimmed();
    ASSERT_GE(code.size(), 16);

    // The device label sent with the exchange names the new session, just as it does for sign-in.
    const HttpReply exchanged = post("/auth/handoff/exchange", {{"code", code}}, {{"X-Device-Label", "Handed over"}});
    ASSERT_EQ(exchanged.status, 200) << exchanged.body.constData();
    const Account handed = accountOf(exchanged);
    EXPECT_EQ(handed.user.id, jo.user.id);
    EXPECT_EQ(get("/users/me", bearer(handed.accessToken)).status, 200);
    const auto listed = sessions(withRefresh(handed));
    // Two sessions: the one from registration and the one the exchange opened.
    EXPECT_EQ(listed.size(), 2);
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(),
                            [](const AuthSession& s) { return s.isCurrent && s.deviceLabel == "Handed over"; }));

    // The code is single-use. A second exchange gets the same invalid-code error as a code that
    // was never issued.
    expectEnvelope(post("/auth/handoff/exchange", {{"code", code}}), 400, "auth.handoff_code_invalid", "second use");
    expectEnvelope(post("/auth/handoff/exchange", {{"code", "made-up-code"}}), 400, "auth.handoff_code_invalid",
                   "unknown code");
    expectEnvelope(post("/auth/handoff/exchange", {}), 400, "auth.handoff_code_required", "no code");
    // A whitespace-only code counts as missing, not as invalid.
    expectEnvelope(post("/auth/handoff/exchange", {{"code", "  "}}), 400, "auth.handoff_code_required", "blank code");

    // An unknown user makes the admin command exit with status 1 and print nothing on stdout.
    const auto unknown = service.runAdmin({"handoff", "--user", "nobody"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.out.isEmpty());
    // The command without --user and the "promote" command both exit with status 2.
    EXPECT_EQ(service.runAdmin({"handoff"}).exitCode, 2);
    EXPECT_EQ(service.runAdmin({"promote", "--user", "jo-handoff"}).exitCode, 2);
}

TEST_F(Accounts, PlatformBanRefusesTheAccountEverywhere) {
    startService();
    const Account kim = signedUp("kim");
    const Account lee = signedUp("lee");
    // value(0) yields a default session, with an empty id, if the list comes back empty.
    const QString sessionId = sessions(withRefresh(kim)).value(0).id;
    // This code is issued before the ban and is used only afterwards.
    const auto pending = service.runAdmin({"handoff", "--user", "kim"});
    ASSERT_EQ(pending.exitCode, 0);

    const auto banned = service.runAdmin({"ban", "--user", "kim"});
    ASSERT_EQ(banned.exitCode, 0) << banned.err.constData();

    // Every route, whether it takes a password, a refresh token, a handoff code or a bearer token,
    // must answer 403 auth.platform_banned.
    const struct {
        const char* name;
        std::function<HttpReply()> call;
    } cases[] = {
        {"sign-in", [&] { return post("/auth/login", {{"identifier", "kim"}, {"password", kPassword}}); }},
        {"refresh", [&] { return refresh(kim.refreshToken); }},
        {"handoff issued before the ban",
         [&] { return post("/auth/handoff/exchange", {{"code", QString::fromUtf8(pending.out).trimmed()}}); }},
        {"GET /users/me", [&] { return get("/users/me", bearer(kim.accessToken)); }},
        {"PATCH /users/me",
         [&] { return httpCall("PATCH", service.api("/users/me"), QJsonObject{{"status", "idle"}}, bearer(kim.accessToken)); }},
        {"GET /auth/sessions", [&] { return get("/auth/sessions", withRefresh(kim)); }},
        {"DELETE /auth/sessions/{id}",
         [&] {
             return httpCall("DELETE", service.api("/auth/sessions/" + sessionId), QByteArray(), bearer(kim.accessToken));
         }},
        {"revoke-others",
         [&] { return httpCall("POST", service.api("/auth/sessions/revoke-others"), QJsonObject(), withRefresh(kim)); }},
    };
    for (const auto& c : cases) {
        const HttpReply r = c.call();
        expectEnvelope(r, 403, "auth.platform_banned", c.name);
        // The message must mention that the ban is platform-wide.
        EXPECT_TRUE(r.json()["message"].toString().contains("platform-wide")) << c.name;
    }
    // A wrong password says nothing about the ban; other accounts carry on.
    expectEnvelope(post("/auth/login", {{"identifier", "kim"}, {"password", "wrong-password"}}), 400,
                   "auth.invalid_credentials", "wrong password of a banned account");
    // The ban applies to one account only; the other account's token keeps working.
    EXPECT_EQ(get("/users/me", bearer(lee.accessToken)).status, 200);
}

TEST_F(Accounts, ProfileEditsAreValidatedAndKept) {
    startService();
    const Account nia = signedUp("nia");
    const auto patch = [&](const QJsonObject& body) {
        return httpCall("PATCH", service.api("/users/me"), body, bearer(nia.accessToken));
    };

    // Display name and about-me are sent with surrounding spaces to check trimming. Every editable
    // field is set in one request.
    const HttpReply edited = patch({{"displayName", " Nia N. "},
                                    {"status", "dnd"},
                                    {"aboutMe", " Hello there "},
                                    {"pronouns", "she/her"},
                                    {"allowDirectMessagesFromNonFriends", false}});
    ASSERT_EQ(edited.status, 200) << edited.body.constData();
    const User user = User::fromJson(edited.json());
    EXPECT_EQ(user.displayName, "Nia N.");
    EXPECT_EQ(user.status, "dnd");
    EXPECT_EQ(user.aboutMe, "Hello there");
    EXPECT_EQ(user.pronouns, "she/her");
    EXPECT_FALSE(user.allowDirectMessagesFromNonFriends);
    EXPECT_EQ(User::fromJson(get("/users/me", bearer(nia.accessToken)).json()), user);
    // The edited profile persists: a fresh sign-in returns the same record.
    EXPECT_EQ(signedIn("nia").user, user);

    // clearAboutMe sets aboutMe to null, and blank pronouns are stored as null. displayName is
    // left out of the request and keeps its value.
    const HttpReply cleared = patch({{"clearAboutMe", true}, {"pronouns", "  "}});
    ASSERT_EQ(cleared.status, 200);
    EXPECT_TRUE(User::fromJson(cleared.json()).aboutMe.isNull());
    EXPECT_TRUE(User::fromJson(cleared.json()).pronouns.isNull());
    EXPECT_EQ(User::fromJson(cleared.json()).displayName, "Nia N.");

    const struct {
        const char* name;
        QJsonObject body;
        const char* field;
    } bad[] = {
        {"unknown status", {{"status", "busy"}}, "status"},
        {"blank display name", {{"displayName", "   "}}, "displayName"},
        {"display name of 65", {{"displayName", QString(65, u'n')}}, "displayName"},
        {"about me not a text", {{"aboutMe", 3}}, "aboutMe"},
        {"pronouns too long", {{"pronouns", QString(41, u'p')}}, "pronouns"},
        {"choice not a bool", {{"allowDirectMessagesFromNonFriends", "yes"}}, "allowDirectMessagesFromNonFriends"},
    };
    // Each refusal names the offending field in metadata.field, for example "pronouns" for 41
    // characters.
    for (const auto& c : bad) {
        const HttpReply r = patch(c.body);
        expectEnvelope(r, 400, "common.invalid_request", c.name);
        EXPECT_EQ(r.json()["metadata"].toObject()["field"].toString(), c.field) << c.name;
    }
    // The refused patches changed nothing, so the status set earlier is still "dnd".
    EXPECT_EQ(User::fromJson(get("/users/me", bearer(nia.accessToken)).json()).status, "dnd");
}

TEST_F(Accounts, MalformedAndOversizedBodiesAreRefusedWithTheEnvelope) {
    startService();
    const Account max = signedUp("max");
    // The body limit is 1 MiB, which is 1048576 bytes.
    const qsizetype limit = 1024 * 1024;

    // Over the limit gives 413 both on a public route and on an authenticated one. A body of
    // exactly the limit is parsed, and its wrong password gives 400.
    const struct {
        const char* name;
        QByteArray method;
        const char* path;
        QByteArray body;
        bool signedIn;
        int status;
        const char* code;
    } cases[] = {
        {"broken JSON", "POST", "/auth/login", "{\"identifier\":", false, 400, "common.invalid_request"},
        {"JSON array", "POST", "/auth/register", "[1,2]", false, 400, "common.invalid_request"},
        {"JSON text", "POST", "/auth/refresh", "\"token\"", false, 400, "common.invalid_request"},
        {"not JSON at all", "PATCH", "/users/me", "status=idle", true, 400, "common.invalid_request"},
        {"one byte over the limit", "POST", "/auth/login", paddedSignIn(limit + 1), false, 413, "common.request_too_large"},
        {"over the limit, signed in", "PATCH", "/users/me", paddedSignIn(limit + 1), true, 413, "common.request_too_large"},
        {"exactly the limit", "POST", "/auth/login", paddedSignIn(limit), false, 400, "auth.invalid_credentials"},
    };
    // The bearer token is added only to the rows marked as signed in.
    for (const auto& c : cases) {
        const HttpReply r = httpCall(c.method, service.api(QString::fromLatin1(c.path)), c.body,
                                     c.signedIn ? bearer(max.accessToken) : Headers());
        expectEnvelope(r, c.status, QString::fromLatin1(c.code), c.name);
    }
    // The service still answers after the malformed and oversized bodies.
    EXPECT_EQ(get("/users/me", bearer(max.accessToken)).status, 200); // still serving
}

TEST_F(Accounts, RequestLogCountsRequestsAndHoldsNoSecrets) {
    startService();
    // Every value that must never be written to the log: the shared password, a wrong password
    // that is sent once, and the signing key. The tokens and handoff code are added as they are
    // issued.
    QStringList secrets{kPassword, QStringLiteral("wrong-password-123"), QString::fromLatin1(test::LocalService::kJwtSecret)};
    const Account olga = signedUp("olga");
    secrets << olga.accessToken << olga.refreshToken;
    expectEnvelope(post("/auth/login", {{"identifier", "olga"}, {"password", "wrong-password-123"}}), 400,
                   "auth.invalid_credentials", "wrong password");
    const Account again = signedIn("olga@example.com");
    secrets << again.accessToken << again.refreshToken;
    const HttpReply refreshed = refresh(again.refreshToken);
    ASSERT_EQ(refreshed.status, 200);
    secrets << accountOf(refreshed).accessToken << accountOf(refreshed).refreshToken;
    // The result is discarded; this call only gives the log one GET /api/auth/sessions entry.
    sessions(withRefresh(olga));
    const QString code = QString::fromUtf8(service.runAdmin({"handoff", "--user", "olga"}).out).trimmed();
    ASSERT_FALSE(code.isEmpty());
    secrets << code;
    ASSERT_EQ(post("/auth/handoff/exchange", {{"code", code}}).status, 200);
    // A token in the query string is no bearer token, and the query never reaches the log.
    expectEnvelope(get("/users/me?access_token=" + olga.accessToken), 401, "auth.authentication_required",
                   "query token");

    // Polled for up to 5 seconds before the exact counts are read. There are two logins here, the
    // failed one and the e-mail sign-in, because registration uses its own route.
    EXPECT_TRUE(test::waitUntil([&] { return service.requestCount("POST /api/auth/refresh") == 1; }, 5000));
    EXPECT_EQ(service.requestCount("POST /api/auth/login"), 2);
    EXPECT_EQ(service.requestCount("GET /api/auth/sessions"), 1);

    // Stopping with exit status 0 comes before reading the log, so the log is complete when it is
    // searched.
    EXPECT_EQ(service.stop(), 0);
    const QString log = QString::fromUtf8(service.log());
    EXPECT_TRUE(log.contains("POST /api/auth/register 200")) << log.toStdString();
    EXPECT_TRUE(log.contains("POST /api/auth/login 400"));
    EXPECT_TRUE(log.contains("POST /api/auth/handoff/exchange 200"));
    EXPECT_TRUE(log.contains("GET /api/users/me 401"));
    // None of the passwords, tokens, the key or the handoff code may appear anywhere in the log.
    for (const QString& secret : secrets)
        EXPECT_FALSE(log.contains(secret)) << "leaked: " << secret.toStdString();
    // The query string is left out of log lines, so even the parameter name must be absent.
    EXPECT_FALSE(log.contains("access_token"));
}
