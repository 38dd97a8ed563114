#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

namespace parlora::test {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct HttpReply {
    int status = 0; // 0: no response at all
    QByteArray body;
    Headers headers;

    QJsonObject json() const;
    QJsonArray array() const;
    QByteArray header(const QByteArray& name) const;
    // The error envelope's code, or empty.
    QString code() const { return json().value(QLatin1String("code")).toString(); }
};

// One blocking HTTP exchange, run on the event loop (for tests that talk to the real service).
HttpReply httpCall(const QByteArray& method, const QString& url, const QByteArray& body = {},
                   const Headers& headers = {});
HttpReply httpCall(const QByteArray& method, const QString& url, const QJsonObject& body,
                   const Headers& headers = {});

inline Headers bearer(const QString& accessToken, Headers more = {}) {
    more.append({QByteArrayLiteral("Authorization"), "Bearer " + accessToken.toUtf8()});
    return more;
}

} // namespace parlora::test
