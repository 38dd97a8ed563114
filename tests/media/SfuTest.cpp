/*
 * Checks the media service's token rules and its SFU signalling front end. verifyMediaToken runs
 * against a table of bad tokens, refused joins are checked as a Room reports them, and the HTTP
 * validate endpoint and single-connection paths are probed. Malformed frames are sent on a joined
 * socket, and rooms are checked for isolation and publish grants. Tokens are minted with the
 * development key pair, and each SFU test starts its own test::LocalService and talks to it over
 * loopback.
 */
#include "EventLoop.h"
#include "LocalService.h"
#include "media/AccessToken.h"
#include "media/SfuServer.h"
#include "devices/AudioDevices.h"
#include "room/Room.h"
#include "signal/SignalUrl.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace parlora;
using service::MediaGrant;

namespace {

const QString kKey = QString::fromLatin1(service::kDevelopmentMediaApiKey);
const QString kSecret = QString::fromLatin1(service::kDevelopmentMediaApiSecret);

// A grant for one identity in one room, with the display name equal to the identity; the other
// fields keep MediaGrant's defaults, which the token test shows include publishing.
MediaGrant grantFor(const QString& identity, const QString& room) {
    MediaGrant g;
    g.identity = identity;
    g.name = identity;
    g.room = room;
    return g;
}

// status is the HTTP status code, body the whole reply and cors the Access-Control-Allow-Origin
// header.
struct Http {
    int status = 0;
    QByteArray body;
    QByteArray cors;
};

// Blocks on a fresh QNetworkAccessManager until the reply finishes, running the event loop through
// test::waitUntil.
Http get(const QUrl& url) {
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(url)));
    test::waitUntil([&] { return reply->isFinished(); });
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->rawHeader("Access-Control-Allow-Origin")};
}

} // namespace

TEST(MediaToken, VerifiesSignatureKeyTimeAndGrant) {
    // A fixed instant keeps token times deterministic; the checks shift it to land inside or
    // outside the 600 s lifetime.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    const QString good = service::mintMediaToken(kKey, kSecret, grantFor("u42", "voice-7"), 600, now);
    const service::TokenCheck ok = service::verifyMediaToken(good, kKey, kSecret, now.addSecs(10));
    ASSERT_TRUE(ok.ok) << ok.error.toStdString();
    EXPECT_EQ(ok.grant.identity, "u42");
    EXPECT_EQ(ok.grant.room, "voice-7");
    EXPECT_TRUE(ok.grant.canPublish);

    MediaGrant noJoin = grantFor("u1", "r");
    noJoin.roomJoin = false;
    QString tampered = good;
    // Flips one character five places into the claims segment, choosing A or B so it always
    // changes, which must break the signature without breaking the format.
    tampered[tampered.indexOf('.') + 5] = tampered[tampered.indexOf('.') + 5] == 'A' ? 'B' : 'A';
    struct Row {
        const char* name;
        QString token;
        QString key, secret;
        QDateTime at;
        const char* error;
        int status;
    };
    // Expiry at 600 s plus 61 s fails while 600 s plus 50 s passes at the end, so the leeway lies
    // between 50 and 61 s; a check 120 s before issue is not valid yet. Every failure carries
    // status 401 except a missing room or identity, which carry 400.
    const Row rows[] = {
        {"wrong secret", good, kKey, "other-secret", now, "invalid token signature", 401},
        {"unknown key", service::mintMediaToken("k2", kSecret, grantFor("u", "r"), 600, now), kKey, kSecret, now,
         "unknown API key", 401},
        {"tampered claims", tampered, kKey, kSecret, now, "invalid token signature", 401},
        {"expired past the leeway", good, kKey, kSecret, now.addSecs(600 + 61), "token expired", 401},
        {"not valid yet", good, kKey, kSecret, now.addSecs(-120), "token not valid yet", 401},
        {"no room join", service::mintMediaToken(kKey, kSecret, noJoin, 600, now), kKey, kSecret, now, "permissions denied", 401},
        {"no room", service::mintMediaToken(kKey, kSecret, grantFor("u", ""), 600, now), kKey, kSecret, now, "no room name", 400},
        {"no identity", service::mintMediaToken(kKey, kSecret, grantFor("", "r"), 600, now), kKey, kSecret, now,
         "identity cannot be empty", 400},
        {"not a JWT", "abc.def", kKey, kSecret, now, "malformed access token", 401},
        {"empty", "", kKey, kSecret, now, "no access token", 401},
    };
    for (const Row& row : rows) {
        const service::TokenCheck c = service::verifyMediaToken(row.token, row.key, row.secret, row.at);
        EXPECT_FALSE(c.ok) << row.name;
        EXPECT_EQ(c.error.toStdString(), row.error) << row.name;
        EXPECT_EQ(c.status, row.status) << row.name;
    }
    // Within the leeway an expired token still passes.
    EXPECT_TRUE(service::verifyMediaToken(good, kKey, kSecret, now.addSecs(600 + 50)).ok);
}

TEST(Sfu, RefusesBadJoinsAndAnswersValidateAsTheLiveKitServerDoes) {
    test::LocalService service;
    ASSERT_TRUE(service.start()) << service.log().toStdString();
    const QString good = service::mintMediaToken(kKey, kSecret, grantFor("u1", "r"), 600);
    const QString forged = service::mintMediaToken(kKey, "not-the-secret", grantFor("u1", "r"), 600);

    // The client reports a clear failure for each refused token, and ends in `disconnected`.
    MediaGrant noJoin = grantFor("u1", "r");
    noJoin.roomJoin = false;
    // The expired row is issued an hour ago with a 600 s lifetime, so it expired 3000 s before the
    // join.
    const struct {
        QString token;
        const char* reason;
    } refused[] = {
        {forged, "join refused: invalid token signature"},
        {service::mintMediaToken(kKey, kSecret, grantFor("u1", "r"), 600, QDateTime::currentDateTimeUtc().addSecs(-3600)),
         "join refused: token expired"},
        {service::mintMediaToken(kKey, kSecret, noJoin, 600), "join refused: permissions denied"},
        {"not-a-token", "join refused: malformed access token"},
    };
    // Each refused join must surface its reason both as connectTo's result and through the
    // disconnected signal, with the same text.
    for (const auto& row : refused) {
        media::Room room;
        QString ended;
        QObject::connect(&room, &media::Room::disconnected, [&](const QString& r) { ended = r; });
        const QString result = QCoro::waitFor(room.connectTo(service.origin(), row.token));
        EXPECT_EQ(result.toStdString(), row.reason);
        EXPECT_EQ(ended, result);
    }

    const QUrl goodUrl = media::validateUrl(media::signalUrl(service.origin(), good));
    const QUrl badUrl = media::validateUrl(media::signalUrl(service.origin(), forged));
    // A valid token on the validate endpoint answers 200 "success" and allows any origin.
    const Http ok = get(goodUrl);
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.body, "success");
    EXPECT_EQ(ok.cors, "*");
    const Http bad = get(badUrl);
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.body, "invalid token signature");
    // Single-connection mode is not served: 404 without the "room does not exist" text, so the
    // JS SDK falls back to /rtc.
    QUrl v1 = goodUrl;
    v1.setPath("/rtc/v1/validate");
    const Http single = get(v1);
    EXPECT_EQ(single.status, 404);
    EXPECT_FALSE(single.body.contains("requested room does not exist"));
    QUrl plain = goodUrl;
    plain.setPath("/rtc");
    EXPECT_EQ(get(plain).status, 404);
    // The single-connection WebSocket itself is refused at the upgrade (HTTP 404), not opened
    // and closed: only a failed upgrade makes LiveKit clients ask the validate endpoint.
    QWebSocket singleSocket;
    bool opened = false, ended = false;
    QObject::connect(&singleSocket, &QWebSocket::connected, [&] { opened = true; });
    QObject::connect(&singleSocket, &QWebSocket::disconnected, [&] { ended = true; });
    QUrl singleUrl = media::signalUrl(service.origin(), good);
    singleUrl.setPath("/rtc/v1");
    singleSocket.open(singleUrl);
    EXPECT_TRUE(test::waitUntil([&] { return ended; }));
    EXPECT_FALSE(opened);
    // Exactly one GET of /rtc/v1 reached the service, so the failed upgrade was not retried.
    EXPECT_EQ(service.requestCount("GET /rtc/v1"), 1);

    // Garbage on a joined socket is dropped; the session and the service carry on.
    QWebSocket raw;
    int frames = 0;
    QObject::connect(&raw, &QWebSocket::binaryMessageReceived, [&](const QByteArray&) { ++frames; });
    raw.open(media::signalUrl(service.origin(), good));
    ASSERT_TRUE(test::waitUntil([&] { return frames >= 1; })); // join response
    // Two frames that are not valid requests; the ping after them checks the session still
    // answers.
    raw.sendBinaryMessage(QByteArray("\xff\xff\xff\xff\xff\x01", 6));
    raw.sendBinaryMessage(QByteArray("\x0a\x50\x0a", 3)); // truncated offer
    livekit::SignalRequest ping;
    ping.set_ping(42);
    const std::string bytes = ping.SerializeAsString();
    // Counted before the ping is sent, so only a reply to it can raise frames above this value.
    const int before = frames;
    raw.sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
    EXPECT_TRUE(test::waitUntil([&] { return frames > before; })); // still answered
    EXPECT_EQ(raw.state(), QAbstractSocket::ConnectedState);

    // A well-formed request carrying a description the SFU cannot apply ends that session with
    // a reason; the service carries on.
    livekit::SignalResponse last;
    // A second handler keeps the last frame parsed, which after the close must be the server's
    // leave.
    QObject::connect(&raw, &QWebSocket::binaryMessageReceived,
                     [&](const QByteArray& f) { last.ParseFromArray(f.constData(), int(f.size())); });
    livekit::SignalRequest offer;
    offer.mutable_offer()->set_type("offer");
    offer.mutable_offer()->set_sdp("v=0\r\nnot a session description\r\n");
    offer.mutable_offer()->set_id(1);
    const std::string offerBytes = offer.SerializeAsString();
    raw.sendBinaryMessage(QByteArray(offerBytes.data(), qsizetype(offerBytes.size())));
    // The service closes the socket itself; the test never calls close on it.
    EXPECT_TRUE(test::waitUntil([&] { return raw.state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_TRUE(last.has_leave());
    EXPECT_EQ(last.leave().reason(), livekit::MEDIA_FAILURE);
    media::Room after;
    // A fresh Room joining with the same token shows the service still accepts sessions.
    EXPECT_EQ(QCoro::waitFor(after.connectTo(service.origin(), good)), QString());
    after.disconnectFromRoom();
    // The service must still stop with 0 after all the bad input, and the malformed frames must
    // appear in its log.
    EXPECT_EQ(service.stop(), 0);
    EXPECT_TRUE(QString::fromUtf8(service.log()).contains("malformed request"));
}

TEST(Sfu, KeepsRoomsApartAndRefusesPublishingWithoutTheGrant) {
    test::LocalService service;
    ASSERT_TRUE(service.start()) << service.log().toStdString();
    // Three rooms: a and the listener share r1, other sits alone in r2, and the listener's grant
    // forbids publishing.
    media::RoomOptions opts;
    opts.outputDevice = media::kNoAudioDevice;
    media::Room a(opts), other(opts), listener(opts);
    MediaGrant listenOnly = grantFor("l1", "r1");
    listenOnly.canPublish = false;
    ASSERT_EQ(QCoro::waitFor(a.connectTo(service.origin(), service::mintMediaToken(kKey, kSecret, grantFor("a1", "r1"), 600))), "");
    ASSERT_EQ(QCoro::waitFor(other.connectTo(service.origin(), service::mintMediaToken(kKey, kSecret, grantFor("o1", "r2"), 600))), "");
    ASSERT_EQ(QCoro::waitFor(listener.connectTo(service.origin(), service::mintMediaToken(kKey, kSecret, listenOnly, 600))), "");
    int otherSubscriptions = 0;
    QObject::connect(&other, &media::Room::trackSubscribed, [&] { ++otherSubscriptions; });
    bool listenerHears = false;
    QObject::connect(&listener, &media::Room::trackSubscribed, [&] { listenerHears = true; });

    media::TrackPublication* mic = QCoro::waitFor(a.publishAudio(media::TrackSource::Microphone, "mic"));
    ASSERT_NE(mic, nullptr);
    // A silent frame pushed every 10 ms keeps packets flowing, so the SFU has media to forward to
    // subscribers.
    qint16 frame[media::kFrameSamples] = {};
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] { mic->localTrack->pushFrame(frame); });
    pump.start(10);
    EXPECT_TRUE(test::waitUntil([&] { return listenerHears; }, 10000));
    EXPECT_EQ(listener.remoteParticipant("a1") != nullptr, true);
    // Other is in r2, so it must see no participants and no subscriptions from r1.
    EXPECT_TRUE(other.remoteParticipants().isEmpty()); // room r2 never sees r1
    EXPECT_EQ(otherSubscriptions, 0);

    // The listener may subscribe but not publish.
    EXPECT_EQ(QCoro::waitFor(listener.publishAudio(media::TrackSource::Microphone, "mic")), nullptr);
    // publishAudio yields nullptr without the publish grant, and A sees the listener with no
    // publications, so the refused attempt never reached other clients.
    EXPECT_TRUE(a.remoteParticipant("l1")->publications.isEmpty());
}
