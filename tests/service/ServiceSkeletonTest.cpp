/*
 * Drives a real service process and the database layer from outside. One test starts the service,
 * checks the health route and the error envelope of an unknown route, then stops it and inspects
 * its captured log. One opens the same data folder twice and then a folder that cannot be created.
 * One checks that a second process refuses a port already taken.
 */
#include "EventLoop.h"
#include "LocalService.h"
#include "db/Database.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace parlora;

namespace {

struct Reply {
    int status = 0;
    QJsonObject json;
};

// The reply is declared after the manager, so it is destroyed first. The wait result is not
// checked, so a request that never finishes surfaces as a failed status comparison in the caller.
Reply get(const QString& url) {
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(QUrl(url))));
    test::waitUntil([&] { return reply->isFinished(); }, 5000);
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            QJsonDocument::fromJson(reply->readAll()).object()};
}

} // namespace

TEST(ServiceSkeleton, AnswersUnknownRoutesWithTheEnvelopeAndStopsCleanly) {
    test::LocalService service;
    ASSERT_TRUE(service.start()) << service.log().toStdString();

    const Reply health = get(service.origin() + "/api/health");
    EXPECT_EQ(health.status, 200);

    // The query carries a token so the log check further down can show that query strings are left
    // out of request lines.
    const Reply missing = get(service.origin() + "/api/nothing/here?access_token=secret-value");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json["code"].toString(), "common.resource_not_found");
    EXPECT_TRUE(missing.json.contains("message"));
    EXPECT_TRUE(missing.json["metadata"].isObject());

    // stop() drains the rest of stderr into the log only after the process has exited, so every
    // log assertion comes after it.
    EXPECT_EQ(service.stop(), 0);
    const QString log = QString::fromUtf8(service.log());
    EXPECT_TRUE(log.contains("GET /api/nothing/here 404")) << log.toStdString();
    EXPECT_FALSE(log.contains("secret-value")); // query strings never reach the log
    EXPECT_TRUE(log.contains("stopped"));
}

TEST(ServiceSkeleton, DatabaseMigratesOnceAndReopens) {
    QTemporaryDir dir;
    {
        service::Database db;
        // open returns a null value on success and an error otherwise. Reopening an already
        // migrated folder must still succeed and report a schema version of at least 1.
        ASSERT_TRUE(db.open(dir.filePath("data")).isNull());
        EXPECT_GE(db.schemaVersion(), 1);
        db.close();
    }
    service::Database again;
    ASSERT_TRUE(again.open(dir.filePath("data")).isNull());
    EXPECT_GE(again.schemaVersion(), 1);
    again.close();

    service::Database blocked;
    // A path under /proc cannot be created, so open must return an error. close is still called on
    // the failed database.
    EXPECT_FALSE(blocked.open(QStringLiteral("/proc/parlora-no-such-place")).isNull());
    blocked.close();
}

TEST(ServiceSkeleton, RefusesAPortInUse) {
    test::LocalService first;
    ASSERT_TRUE(first.start());
    QProcess second;
    // The second process takes the first one's port but a data folder of its own, so only the port
    // clash can make it exit non-zero.
    second.start(QStringLiteral(PARLORA_SERVICE_BINARY),
                 {"--port", QString::number(first.port()), "--data", first.dataDir() + "/other"});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_NE(second.exitCode(), 0);
}
