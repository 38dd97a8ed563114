/*
 * Runs the negotiate handshake against a hub and derives the WebSocket address from its result.
 * negotiate() posts to the negotiate endpoint in a loop. A response carrying "url" replaces the
 * hub address, and possibly the bearer token, and starts the next pass. Every other outcome ends
 * in either an error built by failure() or the connection id, token, final URL and token. While a
 * request runs, the caller's shared QPointer holds it so another party can abort it;
 * webSocketUrl() then turns the final URL and connection token into the transport address.
 */
#include "hub/Negotiate.h"

#include <QCoroNetworkReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>

namespace parlora {
namespace {

// The loop runs for values 0 through 100, so at most 101 requests are sent and 100 redirects are
// followed.
constexpr int kMaxRedirects = 100;

QUrl negotiateUrl(const QUrl& hub) {
    QUrl url = hub;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("negotiate"));
    QUrlQuery query(url);
    if (!query.hasQueryItem(QStringLiteral("negotiateVersion")))
        query.addQueryItem(QStringLiteral("negotiateVersion"), QStringLiteral("1"));
    url.setQuery(query);
    return url;
}

QString failure(const QString& detail) {
    return QStringLiteral("Failed to complete negotiation with the server: ") + detail;
}

// A body with no transport list counts as offering WebSockets; otherwise some entry must name
// "WebSockets" and list "Text" among its transfer formats.
bool offersWebSockets(const QJsonObject& body) {
    if (!body.contains(QLatin1String("availableTransports")))
        return true;
    for (const QJsonValue& t : body.value(QLatin1String("availableTransports")).toArray()) {
        const QJsonObject o = t.toObject();
        if (o.value(QLatin1String("transport")).toString() == QLatin1String("WebSockets") &&
            o.value(QLatin1String("transferFormats")).toArray().contains(QStringLiteral("Text")))
            return true;
    }
    return false;
}

} // namespace

QCoro::Task<NegotiateResult> negotiate(QNetworkAccessManager* network, QUrl hubUrl, QString accessToken,
                                       int timeoutMs, std::shared_ptr<QPointer<QNetworkReply>> inFlight) {
    NegotiateResult out;
    for (int redirects = 0; redirects <= kMaxRedirects; ++redirects) {
        QNetworkRequest request(negotiateUrl(hubUrl));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/plain;charset=UTF-8"));
        // With an empty token no Authorization header is sent at all.
        if (!accessToken.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
        request.setTransferTimeout(timeoutMs);
        QPointer<QNetworkReply> reply = network->post(request, QByteArray());
        *inFlight = reply;
        // Suspends until the reply finishes; the QPointer turns null if the reply is deleted
        // meanwhile, for instance by whoever holds inFlight.
        co_await reply.data();
        *inFlight = nullptr;
        if (!reply) {
            out.error = failure(QStringLiteral("the request was discarded"));
            co_return out;
        }
        // Deferred deletion, because the reply's status and body are still read below.
        reply->deleteLater();
        // An abort through inFlight shows up as this error code and is reported as a cancellation
        // rather than as a network failure.
        if (reply->error() == QNetworkReply::OperationCanceledError) {
            out.error = failure(QStringLiteral("the request was cancelled"));
            co_return out;
        }

        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        // Status 0 means no HTTP response arrived (connection failure or timeout), so Qt's own
        // error text is used.
        if (status == 0) {
            out.error = failure(reply->errorString());
            co_return out;
        }
        if (status != 200) {
            // Uses up to 300 bytes of the body, or the reason phrase when the body is blank.
            // Example: a 401 with an empty body reads "...: Unauthorized: Status code '401'".
            QString detail = QString::fromUtf8(body.left(300)).trimmed();
            if (detail.isEmpty())
                detail = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
            out.error = failure(QStringLiteral("%1: Status code '%2'").arg(detail).arg(status));
            co_return out;
        }
        const QJsonObject json = QJsonDocument::fromJson(body).object();
        // Unparsable bodies and non-object JSON both give an empty object; a literal {} is
        // rejected too.
        if (json.isEmpty()) {
            out.error = failure(QStringLiteral("the response is not a JSON object"));
            co_return out;
        }
        if (json.contains(QLatin1String("error"))) {
            out.error = failure(json.value(QLatin1String("error")).toString());
            co_return out;
        }
        if (json.contains(QLatin1String("ProtocolVersion"))) {
            out.error = failure(QStringLiteral("the server speaks an older, unsupported protocol"));
            co_return out;
        }
        // The token is replaced only when the redirect supplies "accessToken"; otherwise the old
        // token is sent to the new address.
        if (const QString redirect = json.value(QLatin1String("url")).toString(); !redirect.isEmpty()) {
            hubUrl = QUrl(redirect);
            if (json.contains(QLatin1String("accessToken")))
                accessToken = json.value(QLatin1String("accessToken")).toString();
            continue;
        }
        if (!offersWebSockets(json)) {
            out.error = failure(QStringLiteral("the server offers no WebSocket transport with text frames"));
            co_return out;
        }
        out.connectionId = json.value(QLatin1String("connectionId")).toString();
        // A response declaring negotiateVersion 1 or higher carries a separate connectionToken;
        // with an older response the connection id doubles as the token.
        out.connectionToken = json.value(QLatin1String("negotiateVersion")).toInt() >= 1
                                  ? json.value(QLatin1String("connectionToken")).toString()
                                  : out.connectionId;
        out.url = hubUrl;
        out.accessToken = accessToken;
        co_return out;
    }
    // Reached only when all 101 responses were redirects.
    out.error = failure(QStringLiteral("too many redirects"));
    co_return out;
}

QUrl webSocketUrl(const QUrl& hubUrl, const QString& connectionToken) {
    QUrl url = hubUrl;
    // Only https maps to wss; every other scheme, http included, becomes ws.
    url.setScheme(url.scheme() == QLatin1String("https") ? QStringLiteral("wss") : QStringLiteral("ws"));
    // An empty token adds no "id" query item.
    if (!connectionToken.isEmpty()) {
        QUrlQuery query(url);
        query.addQueryItem(QStringLiteral("id"), QString::fromLatin1(QUrl::toPercentEncoding(connectionToken)));
        url.setQuery(query);
    }
    return url;
}

} // namespace parlora
