/*
 * Builds the JSON error envelope the API shares: an object with code, message and metadata,
 * written in compact form and sent as application/json with the given status.
 */
#include "api/Envelope.h"

#include <QJsonDocument>

namespace parlora::service {

QByteArray errorBody(const QString& code, const QString& message, const QJsonObject& metadata) {
    // The metadata key is always written, even when the object is empty.
    const QJsonObject envelope{{QStringLiteral("code"), code},
                               {QStringLiteral("message"), message},
                               {QStringLiteral("metadata"), metadata}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

QHttpServerResponse errorResponse(QHttpServerResponse::StatusCode status, const QString& code, const QString& message,
                                  const QJsonObject& metadata) {
    return QHttpServerResponse(QByteArrayLiteral("application/json"), errorBody(code, message, metadata), status);
}

} // namespace parlora::service
