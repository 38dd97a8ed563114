/*
 * Turns an HTTP failure body into an ApiError and picks localized text for an error. The text
 * prefers a dictionary entry keyed by the service's code, then the network text, then the caller's
 * fallback key.
 */
#include "api/ApiError.h"

#include "i18n/Dictionary.h"
#include "i18n/Translate.h"

#include <QJsonDocument>

namespace parlora {

ApiError ApiError::fromResponse(int status, const QByteArray& body) {
    ApiError e;
    e.status = status;
    // A body that is not a JSON object gives an empty envelope, so code, message and metadata all
    // stay empty. A non-string code or message is dropped rather than converted.
    const auto envelope = QJsonDocument::fromJson(body).object();
    const auto code = envelope.value(QStringLiteral("code"));
    const auto message = envelope.value(QStringLiteral("message"));
    e.code = code.isString() ? code.toString() : QString();
    e.message = message.isString() ? message.toString() : QString();
    e.metadata = envelope.value(QStringLiteral("metadata")).toObject();
    return e;
}

QString describeApiError(const std::optional<ApiError>& error, const QString& fallbackKey, const QVariantMap& params) {
    if (error && !error->code.isEmpty()) {
        const QString key = QStringLiteral("errors.api.") + error->code;
        // A code the built-in dictionary lacks falls through to the network check and then to the
        // fallback key.
        if (Dictionary::builtIn().find(key)) {
            QVariantMap metadata;
            // Numbers stay numbers and everything else becomes text, so the translation can format
            // counts; for example, metadata {"seconds": 30} passes 30.0.
            for (auto it = error->metadata.begin(); it != error->metadata.end(); ++it)
                metadata.insert(it.key(), it.value().isDouble() ? QVariant(it.value().toDouble())
                                                                : QVariant(it.value().toVariant().toString()));
            return translate(key, metadata);
        }
    }
    if (error && error->networkError)
        return translate(QStringLiteral("errors.common.network"));
    return translate(fallbackKey, params);
}

} // namespace parlora
