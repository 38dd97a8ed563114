#include "api/ApiError.h"
#include "api/Tokens.h"
#include "i18n/Locale.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace parlora;

namespace {

QString tokenWithPayload(const QByteArray& payload) {
    const auto b64 = [](const QByteArray& raw) {
        return raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    return QString::fromLatin1(b64(R"({"alg":"HS256","typ":"JWT"})") + '.' + b64(payload) + ".c2ln");
}

QString tokenExpiringAt(double exp) {
    return tokenWithPayload(QJsonDocument(QJsonObject{{"sub", "u"}, {"exp", exp}}).toJson(QJsonDocument::Compact));
}

struct English {
    English() {
        setLocalePreferenceSource([] { return QStringLiteral("en"); });
    }
    ~English() { setLocalePreferenceSource({}); }
};

} // namespace

TEST(Tokens, ExpiryIsReadFromThePayloadOnly) {
    EXPECT_EQ(tokenExpiry(tokenExpiringAt(1700000000)), 1700000000.0);
    // A payload whose base64url text needs padding and carries '-' / '_'.
    EXPECT_EQ(tokenExpiry(tokenWithPayload(R"({"exp":1800000000,"n":"??>>"})")), 1800000000.0);
    const QString noExpiry[] = {
        "", "abc", "a.b", "a.b.c.d", tokenWithPayload("not json"), tokenWithPayload(R"({"exp":"soon"})"),
        tokenWithPayload(R"([1,2])"), "x.%%%.y",
    };
    for (const auto& t : noExpiry)
        EXPECT_FALSE(tokenExpiry(t).has_value()) << t.toStdString();
}

TEST(Tokens, ExpiringWindowPerCaller) {
    const double now = 1'000'000;
    const QString in44 = tokenExpiringAt(now + 44);
    const QString in50 = tokenExpiringAt(now + 50);
    EXPECT_TRUE(isTokenExpiring(in44, 45, now));  // every API request refreshes first
    EXPECT_FALSE(isTokenExpiring(in50, 45, now)); // requests keep the old token...
    EXPECT_TRUE(isTokenExpiring(in50, 60, now));  // ...but the hub start refreshes
    EXPECT_TRUE(isTokenExpiring(tokenExpiringAt(now + 60), 60, now)); // the boundary counts as expiring
    EXPECT_FALSE(isTokenExpiring(tokenWithPayload("garbage"), 45, now)); // no expiry: used as is
}

TEST(DescribeApiError, EnvelopeNetworkAndFallback) {
    English en;
    const auto slow = ApiError::fromResponse(
        429, R"({"code":"messages.slowmode_rate_limited","message":"yavaş","metadata":{"retryAfterSeconds":7}})");
    EXPECT_EQ(describeApiError(slow), "Slowmode is on. Try again in 7 seconds.");

    const auto unknown = ApiError::fromResponse(400, R"({"code":"nobody.knows","message":"Service wording"})");
    EXPECT_EQ(describeApiError(unknown, "login.error.generic"), "Something went wrong.");
    EXPECT_EQ(describeApiError(unknown), "An unexpected error occurred.");

    EXPECT_EQ(describeApiError(ApiError::network(), "login.error.generic"),
              "The server could not be reached. Check your connection and try again.");
    const auto garbage = ApiError::fromResponse(500, "<html>oops</html>");
    EXPECT_TRUE(garbage.code.isEmpty());
    EXPECT_EQ(describeApiError(garbage, "settings.security.loadFailed"), "Could not load sessions.");
    EXPECT_EQ(describeApiError(std::nullopt, "login.error.generic"), "Something went wrong.");
}
