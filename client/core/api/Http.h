#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace parlora {

// One HTTP exchange. `status` is 0 when no response came back (refused, aborted, reset).
struct HttpResult {
    int status = 0;
    QByteArray body;
    bool ok() const { return status >= 200 && status < 300; }
};

// Sends a request and waits for its end. A body larger than `maxBodyBytes` aborts the
// exchange, which then counts as no response.
QCoro::Task<HttpResult> sendHttp(QNetworkAccessManager* nam, QNetworkRequest request, QByteArray verb,
                                 QByteArray body = {}, qint64 maxBodyBytes = 32 * 1024 * 1024);

} // namespace parlora
