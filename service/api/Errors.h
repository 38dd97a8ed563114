/*
 * Declares the shared failure responses. Each returns a finished envelope with its own status and
 * error code, and invalidRequest names the offending field when one is given.
 */
#pragma once

#include <QHttpServerResponse>
#include <QString>

namespace parlora::service::errors {

// The failures several routes share, as envelopes.
QHttpServerResponse invalidRequest(const QString& message, const QString& field = {});
QHttpServerResponse bodyTooLarge(qsizetype limit);
QHttpServerResponse authenticationRequired();
QHttpServerResponse sessionUserUnavailable();
QHttpServerResponse platformBanned();
QHttpServerResponse notFound(const QString& message);
QHttpServerResponse internal();

} // namespace parlora::service::errors
