/*
 * Implements blocking HTTP helpers for tests that talk to a running service. httpCall sends any
 * method with a JSON content type plus extra raw headers. It spins the event loop until the reply
 * finishes and packs status, body and headers into an HttpReply, whose helpers parse the body as
 * JSON or look up one header.
 */
#include "HttpCall.h"

#include "EventLoop.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <memory>

namespace parlora::test {

QJsonObject HttpReply::json() const { return QJsonDocument::fromJson(body).object(); }
QJsonArray HttpReply::array() const { return QJsonDocument::fromJson(body).array(); }

// Names match case-insensitively and the first match wins. An absent header yields an empty array.
QByteArray HttpReply::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpReply httpCall(const QByteArray& method, const QString& url, const QByteArray& body, const Headers& headers) {
    QNetworkAccessManager nam;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    for (const auto& [key, value] : headers)
        request.setRawHeader(key, value);
    std::unique_ptr<QNetworkReply> reply(nam.sendCustomRequest(request, method, body));
    // A reply not finished within 30 seconds gives a default HttpReply with status 0. The
    // unique_ptr then deletes the pending reply before the manager goes away.
    if (!waitUntil([&] { return reply->isFinished(); }, 30000))
        return {};
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
            reply->rawHeaderPairs()};
}

HttpReply httpCall(const QByteArray& method, const QString& url, const QJsonObject& body, const Headers& headers) {
    // The object is serialized in compact form and sent through the raw-body overload.
    return httpCall(method, url, QJsonDocument(body).toJson(QJsonDocument::Compact), headers);
}

} // namespace parlora::test
