/*
 * Turns each authentication call into one request on the shared ApiClient and hands back the raw
 * ApiResponse without reading it, so callers such as the login form and the device list decide
 * what the body means. Bodies are built as JSON objects. The two session calls that need the
 * refresh token send it as a header, not in the body.
 */
#include "session/AuthApi.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrl>

namespace parlora {
namespace {
// An empty token yields no header at all, so the request goes out without X-Refresh-Token rather
// than with an empty value.
QList<QPair<QByteArray, QByteArray>> refreshHeader(const QString& token) {
    if (token.isEmpty())
        return {};
    return {qMakePair(QByteArrayLiteral("X-Refresh-Token"), token.toUtf8())};
}
} // namespace

QCoro::Task<ApiResponse> AuthApi::login(QString identifier, QString password) {
    QJsonObject body;
    body.insert(QString::fromUtf8("identifier"), identifier);
    body.insert(QString::fromUtf8("password"), password);
    co_return co_await api_->post(QString::fromUtf8("/auth/login"), body);
}

QCoro::Task<ApiResponse> AuthApi::registerAccount(QString username, QString displayName, QString email,
                                                  QString password, QList<QPair<QString, QString>> accepted) {
    QJsonArray documents;
    // Each accepted pair becomes one object; for example ("terms", "3") appends
    // {"slug":"terms","version":"3"} to acceptedLegalDocuments.
    for (const auto& [slug, version] : accepted) {
        QJsonObject doc;
        doc.insert(QString::fromUtf8("slug"), slug);
        doc.insert(QString::fromUtf8("version"), version);
        documents.append(doc);
    }
    QJsonObject body;
    body.insert(QString::fromUtf8("username"), username);
    body.insert(QString::fromUtf8("email"), email);
    body.insert(QString::fromUtf8("password"), password);
    body.insert(QString::fromUtf8("acceptedLegalDocuments"), documents);
    // A blank or whitespace-only display name is left out of the body entirely; otherwise it is
    // sent trimmed.
    if (!displayName.trimmed().isEmpty())
        body.insert(QString::fromUtf8("displayName"), displayName.trimmed());
    co_return co_await api_->post(QString::fromUtf8("/auth/register"), body);
}

QCoro::Task<ApiResponse> AuthApi::exchangeHandoff(QString code) {
    QJsonObject body;
    body.insert(QString::fromUtf8("code"), code);
    co_return co_await api_->post(QString::fromUtf8("/auth/handoff/exchange"), body);
}

QCoro::Task<ApiResponse> AuthApi::sessions(QString refreshToken) {
    // A Request is built here instead of calling get so the refresh header can be attached; no
    // verb is set, so the Request's default is used.
    ApiClient::Request r;
    r.path = QString::fromUtf8("/auth/sessions");
    r.headers = refreshHeader(refreshToken);
    co_return co_await api_->send(r);
}

QCoro::Task<ApiResponse> AuthApi::revokeSession(QString sessionId) {
    // The id is percent-encoded so characters such as '/' or '?' in it stay inside this one path
    // segment.
    co_return co_await api_->del(QString::fromUtf8("/auth/sessions/") + QString::fromUtf8(QUrl::toPercentEncoding(sessionId)));
}

QCoro::Task<ApiResponse> AuthApi::revokeOtherSessions(QString refreshToken) {
    ApiClient::Request r;
    r.verb = "POST";
    r.path = QString::fromUtf8("/auth/sessions/revoke-others");
    r.body = QJsonObject();
    r.headers = refreshHeader(refreshToken);
    co_return co_await api_->send(r);
}

QCoro::Task<ApiResponse> AuthApi::legalCatalog() { co_return co_await api_->get(QString::fromUtf8("/legal/catalog")); }

} // namespace parlora
