#pragma once

#include <QHttpServerResponse>
#include <QJsonObject>
#include <QString>

namespace parlora::service {

// The JSON error envelope every failure answers with: {code, message, metadata}.
QHttpServerResponse errorResponse(QHttpServerResponse::StatusCode status, const QString& code,
                                  const QString& message, const QJsonObject& metadata = {});
QByteArray errorBody(const QString& code, const QString& message, const QJsonObject& metadata = {});

} // namespace parlora::service
