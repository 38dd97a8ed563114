#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;

namespace parlora {

struct NegotiateResult {
    QString error;           // null on success
    QString connectionId;
    QString connectionToken; // goes into the transport's "id" query
    QUrl url;                // the hub after any redirects
    QString accessToken;     // the bearer token to use from here on (a redirect may replace it)
    bool ok() const { return error.isNull(); }
};

// POST {hub}/negotiate?negotiateVersion=1 with the bearer token, following redirects.
// `inFlight` points at the request while it runs, so that a stop can abort it.
QCoro::Task<NegotiateResult> negotiate(QNetworkAccessManager* network, QUrl hubUrl, QString accessToken,
                                       int timeoutMs, std::shared_ptr<QPointer<QNetworkReply>> inFlight);

// The WebSocket address of a negotiated connection: ws(s) scheme and the "id" query.
QUrl webSocketUrl(const QUrl& hubUrl, const QString& connectionToken);

} // namespace parlora
