/*
 * Builds the failure responses that several routes share. Each function fixes an HTTP status and a
 * dotted error code, then passes them with a message to errorResponse, so the same failure always
 * yields the same envelope. Only invalidRequest and bodyTooLarge add metadata.
 */
#include "api/Errors.h"

#include "api/Envelope.h"

#include <QJsonObject>

namespace parlora::service::errors {

using Status = QHttpServerResponse::StatusCode;

QHttpServerResponse invalidRequest(const QString& message, const QString& field) {
    QJsonObject metadata;
    // An empty field name leaves metadata empty rather than sending a blank "field" entry.
    if (!field.isEmpty())
        metadata.insert(QStringLiteral("field"), field);
    return errorResponse(Status::BadRequest, QStringLiteral("common.invalid_request"), message, metadata);
}

// The limit goes into JSON as a number (a double), so a limit of 1048576 is sent as maxBytes
// 1048576.
QHttpServerResponse bodyTooLarge(qsizetype limit) {
    return errorResponse(Status::PayloadTooLarge, QStringLiteral("common.request_too_large"),
                         QStringLiteral("The request body is too large."),
                         {{QStringLiteral("maxBytes"), double(limit)}});
}

QHttpServerResponse authenticationRequired() {
    return errorResponse(Status::Unauthorized, QStringLiteral("auth.authentication_required"),
                         QStringLiteral("Sign in to continue."));
}

// Same 401 as authenticationRequired but a different code, so a client can tell a session whose
// account is gone from a missing sign-in.
QHttpServerResponse sessionUserUnavailable() {
    return errorResponse(Status::Unauthorized, QStringLiteral("auth.session_user_unavailable"),
                         QStringLiteral("The account of this session no longer exists."));
}

// Clients recognise the ban by the word "platform-wide" in the message: keep it there.
QHttpServerResponse platformBanned() {
    return errorResponse(Status::Forbidden, QStringLiteral("auth.platform_banned"),
                         QStringLiteral("This account is restricted platform-wide."));
}

QHttpServerResponse notFound(const QString& message) {
    return errorResponse(Status::NotFound, QStringLiteral("common.resource_not_found"), message);
}

// The message is fixed and takes no argument, so no detail of the failure reaches the client.
QHttpServerResponse internal() {
    return errorResponse(Status::InternalServerError, QStringLiteral("common.internal_error"),
                         QStringLiteral("The service could not complete the request."));
}

} // namespace parlora::service::errors
