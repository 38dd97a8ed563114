#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace parlora {

// A failed service call: the error envelope {code, message, metadata} when the service
// answered, or a network failure when nothing came back.
struct ApiError {
    int status = 0;            // HTTP status; 0 when there was no response
    bool networkError = false; // the request got no response at all
    QString code;
    QString message; // the service's own wording: never shown
    QJsonObject metadata;

    static ApiError fromResponse(int status, const QByteArray& body);
    static ApiError network() { return ApiError{0, true, {}, {}, {}}; }
};

// The result of one request: a JSON body on success, an ApiError otherwise.
struct ApiResponse {
    int status = 0;
    QJsonValue body;
    std::optional<ApiError> error;

    bool ok() const { return !error.has_value(); }
};

// The localized text for a failed call: "errors.api." + code with the metadata as parameters
// when the dictionary knows the code, the network text when nothing answered, else the
// caller's fallback key.
QString describeApiError(const std::optional<ApiError>& error,
                         const QString& fallbackKey = QStringLiteral("errors.common.unexpected"),
                         const QVariantMap& params = {});

} // namespace parlora
