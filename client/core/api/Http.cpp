/*
 * Runs one HTTP exchange on a Qt network manager as a coroutine, caps the downloaded size, and
 * reports aborted or unanswered exchanges as status 0 with no body.
 */
#include "api/Http.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <qcoro/qcoronetworkreply.h>

namespace parlora {

QCoro::Task<HttpResult> sendHttp(QNetworkAccessManager* nam, QNetworkRequest request, QByteArray verb, QByteArray body,
                                 qint64 maxBodyBytes) {
    QNetworkReply* reply = nam->sendCustomRequest(request, verb, body);
    // The reply is released with deleteLater on every exit from the coroutine.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(reply, [](QNetworkReply* r) { r->deleteLater(); });
    // Using reply as the context ties the lambda's life to the reply. Once more than maxBodyBytes
    // have arrived, the reply is aborted, and the cancel check below turns that into status 0.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBodyBytes](qint64 received, qint64) {
        if (received > maxBodyBytes)
            reply->abort();
    });
    // Waiting is skipped for a reply that has already finished; otherwise it waits with no time
    // limit.
    if (!reply->isFinished())
        co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    HttpResult result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::OperationCanceledError)
        result.status = 0;
    // The body is read only when a status arrived, so a refused connection gives both status 0 and
    // an empty body.
    if (result.status != 0)
        result.body = reply->readAll();
    co_return result;
}

} // namespace parlora
