// The service's authentication building blocks on their own: token signing, password hashing,
// the sign-in throttle and the account field rules.
#include "accounts/Validation.h"
#include "auth/AccessTokens.h"
#include "auth/Jwt.h"
#include "auth/LoginThrottle.h"
#include "auth/Passwords.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>
#include <gtest/gtest.h>

using namespace parlora::service;

namespace {

const QByteArray kKey = "unit-test-key";

// Encodes with the URL-safe alphabet and without '=' padding, the form each JWT segment takes. The
// round-trip test checks this by looking for '=', '+' and '/' in every part.
QByteArray b64url(const QByteArray& raw) {
    return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Turns an object into one token segment by encoding its compact JSON, so the tests can build
// their own headers and payloads.
QByteArray segment(const QJsonObject& o) { return b64url(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

// header.payload signed with kKey, whatever the payload holds.
QByteArray signedRaw(const QByteArray& header, const QByteArray& payload) {
    const QByteArray input = header + '.' + payload;
    // The signature is HMAC-SHA256 with kKey over the "header.payload" text, encoded like the
    // other segments. The check before the rejection table confirms that this matches jwt::sign.
    // That way the correctly signed bad-payload cases fail only on their content.
    return input + '.' + b64url(QMessageAuthenticationCode::hash(input, kKey, QCryptographicHash::Sha256));
}

} // namespace

TEST(Jwt, SignedPayloadRoundTripsAndHasThreeBase64UrlSegments) {
    // The note mixes non-ASCII and URL-special characters, so the round trip also covers UTF-8
    // text inside a claim.
    const QJsonObject payload{{"sub", "user-1"}, {"exp", 2000000000}, {"note", "ü+/?"}};
    const QByteArray token = jwt::sign(payload, kKey);
    const auto parts = token.split('.');
    ASSERT_EQ(parts.size(), 3);
    for (const auto& part : parts)
        EXPECT_FALSE(part.contains('=') || part.contains('+') || part.contains('/')) << part.constData();
    // The header is decoded with the URL-safe alphabet, which is the alphabet it was encoded with.
    // The service must announce HMAC-SHA256 there.
    const auto header = QJsonDocument::fromJson(QByteArray::fromBase64(parts[0], QByteArray::Base64UrlEncoding));
    EXPECT_EQ(header["alg"].toString(), "HS256");
    // verify hands back the payload as an optional object, and it must equal the signed object
    // field for field.
    EXPECT_EQ(jwt::verify(token, kKey), payload);
}

// The table covers broken structure, tampered or foreign signatures, the unsigned "none"
// algorithm, and payloads that are signed but are not JSON objects.
TEST(Jwt, RejectsEveryAlteredOrForeignToken) {
    const QByteArray good = jwt::sign({{"sub", "user-1"}, {"exp", 2000000000}}, kKey);
    const auto parts = good.split('.');
    const QByteArray otherPayload = segment({{"sub", "admin"}, {"exp", 2000000000}});
    const QByteArray noneHeader = segment({{"alg", "none"}, {"typ", "JWT"}});
    ASSERT_EQ(signedRaw(parts[0], parts[1]), good); // the helper signs as the service does

    // Each case carries a name, so a failing token is reported by what it tests.
    const struct {
        const char* name;
        QByteArray token;
    } cases[] = {
        {"empty", ""},
        {"two segments", parts[0] + '.' + parts[1]},
        {"four segments", good + ".x"},
        {"empty signature", parts[0] + '.' + parts[1] + '.'},
        {"payload swapped", parts[0] + '.' + otherPayload + '.' + parts[2]},
        {"signature cut short", parts[0] + '.' + parts[1] + '.' + parts[2].left(20)},
        {"signed with another key", jwt::sign({{"sub", "user-1"}, {"exp", 2000000000}}, "other-key")},
        {"alg none", noneHeader + '.' + parts[1] + '.'},
        {"alg none with the old signature", noneHeader + '.' + parts[1] + '.' + parts[2]},
        {"signature not base64url", parts[0] + '.' + parts[1] + ".***"},
        {"payload not JSON, correctly signed", signedRaw(parts[0], b64url("not json"))},
        {"payload a JSON array, correctly signed", signedRaw(parts[0], b64url("[1,2]"))},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(jwt::verify(c.token, kKey).has_value()) << c.name;
}

TEST(AccessTokens, CarrySubjectIssueTimeAndExpiryAndStopAtExpiry) {
    // The lifetime is 90 seconds: issuing at 1'000'000 gives exp 1'000'090. The token is accepted
    // at 1'000'089 and refused at exactly 1'000'090, so it is valid only while now < exp.
    const AccessTokens tokens(kKey, 90);
    const QString token = tokens.issue("user-7", 1'000'000);
    // The issued token is a QString, but it holds only base64url characters and dots, so toLatin1
    // gives the exact bytes.
    const auto payload = jwt::verify(token.toLatin1(), kKey);
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["sub"].toString(), "user-7");
    EXPECT_EQ((*payload)["iat"].toInteger(), 1'000'000);
    EXPECT_EQ((*payload)["exp"].toInteger(), 1'000'090);

    EXPECT_EQ(tokens.verify(token.toLatin1(), 1'000'000), "user-7");
    EXPECT_EQ(tokens.verify(token.toLatin1(), 1'000'089), "user-7");
    EXPECT_TRUE(tokens.verify(token.toLatin1(), 1'000'090).isNull());
    // A verifier with another key returns a null string rather than the subject.
    EXPECT_TRUE(AccessTokens("other-key", 90).verify(token.toLatin1(), 1'000'000).isNull());
}

TEST(AccessTokens, RefuseWellSignedTokensWithoutUsableClaims) {
    const AccessTokens tokens(kKey, 90);
    // Every payload here is correctly signed with kKey, so only the claim checks in
    // AccessTokens::verify can reject it.
    const QJsonObject cases[] = {
        {{"exp", 2000000000}},                      // no subject
        {{"sub", ""}, {"exp", 2000000000}},         // empty subject
        {{"sub", 42}, {"exp", 2000000000}},         // subject not a text
        {{"sub", "user-1"}},                        // no expiry
        {{"sub", "user-1"}, {"exp", "2000000000"}}, // expiry not a number
    };
    for (const auto& payload : cases)
        EXPECT_TRUE(tokens.verify(jwt::sign(payload, kKey), 1'000'000).isNull())
            << QJsonDocument(payload).toJson().constData();
}

TEST(Passwords, Argon2idHashesVerifyOnlyTheirPassword) {
    // The minimum cost keeps the test fast. The result is an encoded string that names the
    // algorithm and never holds the plain password.
    const QByteArray hash = hashPassword("correct horse ✓", PasswordCost::minimum());
    ASSERT_FALSE(hash.isEmpty());
    EXPECT_TRUE(hash.startsWith("$argon2id$")) << hash.constData();
    EXPECT_FALSE(hash.contains("correct horse"));
    EXPECT_TRUE(verifyPassword(hash, "correct horse ✓"));
    EXPECT_FALSE(verifyPassword(hash, "correct horse"));
    EXPECT_FALSE(verifyPassword(hash, ""));
    // The same password hashed twice gives different strings, because each hash gets its own salt.
    EXPECT_NE(hashPassword("correct horse ✓", PasswordCost::minimum()), hash); // salted
    // A stored value that is not a hash, or is empty, verifies nothing rather than failing in some
    // other way.
    EXPECT_FALSE(verifyPassword("not a hash", "correct horse ✓"));
    EXPECT_FALSE(verifyPassword({}, ""));
}

TEST(LoginThrottle, RefusesAfterTheLimitUntilTheWindowEnds) {
    // The limit is three failures per 60-second window, and the times passed in are in
    // milliseconds. The window starts at the first failure, t0, and ends at t0 + 60'000. At t0 +
    // 2000, 58'000 ms remain, which gives 58. At t0 + 59'500, 500 ms remain, which rounds up to 1.
    // Names match after trimming and ignoring case.
    LoginThrottle throttle(3, 60);
    const qint64 t0 = 1'000'000'000;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(throttle.retryAfterSeconds("Alice", t0 + i * 1000), 0) << i;
        throttle.recordFailure("Alice", t0 + i * 1000);
    }
    // The window started with the first failure: 60 s after t0.
    EXPECT_EQ(throttle.retryAfterSeconds("alice", t0 + 2000), 58);
    EXPECT_EQ(throttle.retryAfterSeconds(" ALICE ", t0 + 59'500), 1);
    EXPECT_EQ(throttle.retryAfterSeconds("bob", t0 + 2000), 0);
    EXPECT_EQ(throttle.retryAfterSeconds("alice", t0 + 60'000), 0);
    throttle.recordFailure("alice", t0 + 60'000); // a fresh window with one failure
    EXPECT_EQ(throttle.retryAfterSeconds("alice", t0 + 60'001), 0);
}

TEST(LoginThrottle, SuccessForgetsFailuresAndZeroTurnsItOff) {
    // With a limit of two, recordSuccess for "Carol" clears the failures of "carol". The failure
    // at 1000 is therefore the first again, and only the one at 2000 reaches the limit.
    LoginThrottle throttle(2, 60);
    throttle.recordFailure("carol", 0);
    throttle.recordSuccess("Carol");
    throttle.recordFailure("carol", 1000);
    EXPECT_EQ(throttle.retryAfterSeconds("carol", 1000), 0);
    throttle.recordFailure("carol", 2000);
    EXPECT_GT(throttle.retryAfterSeconds("carol", 2000), 0);

    // A limit of zero disables the throttle: fifty failures still leave no wait.
    LoginThrottle off(0, 60);
    for (int i = 0; i < 50; ++i)
        off.recordFailure("dave", i);
    EXPECT_EQ(off.retryAfterSeconds("dave", 50), 0);
}

// Three to 32 characters are allowed. Only lowercase ASCII letters, digits, '.', '-' and '_' may
// appear. A separator may not start or end the name or follow another separator.
TEST(AccountRules, UserNames) {
    const struct {
        const char* name;
        bool valid;
    } cases[] = {
        {"bob", true},
        {"alex.smith", true},
        {"a-b_c.d", true},
        {"user2024", true},
        {"abcdefghijabcdefghijabcdefghijab", true},  // 32
        {"abcdefghijabcdefghijabcdefghijabc", false}, // 33
        {"ab", false},
        {"Alex.Smith", false},
        {"alex..smith", false},
        {"alex._smith", false},
        {"alex_", false},
        {"_alex", false},
        {".alex", false},
        {"alex smith", false},
        {"çağrı", false},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!", false}, // a near-miss that is slow for a backtracking pattern
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidUsername(QString::fromUtf8(c.name)), c.valid) << c.name;
}

// One '@' is needed, with a non-empty local part and a dotted domain. Empty domain labels, a
// trailing dot, a leading hyphen and spaces are refused. Mixed case is accepted.
TEST(AccountRules, EmailAddresses) {
    const struct {
        const char* email;
        bool valid;
    } cases[] = {
        {"a@b.io", true},
        {"first.last+tag@mail.example.com", true},
        {"Alice@Example.COM", true},
        {"", false},
        {"plain", false},
        {"@b.io", false},
        {"a@b", false},
        {"a@@b.io", false},
        {"a@b@c.io", false},
        {"a@b..io", false},
        {"a@.b.io", false},
        {"a@b.io.", false},
        {"a b@c.io", false},
        {"a@-b.io", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidEmail(QString::fromUtf8(c.email)), c.valid) << c.email;
    // This address is 255 characters long and otherwise well formed, so its refusal shows that a
    // length limit applies.
    EXPECT_FALSE(isValidEmail(QString(250, u'a') + "@b.io"));
}
