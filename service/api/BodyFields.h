#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace parlora::service {

// A text member of a request body: null when absent or JSON null, nothing when it holds
// another type (the caller answers with its error).
inline std::optional<QString> textMember(const QJsonObject& body, QLatin1String key) {
    const QJsonValue v = body.value(key);
    if (v.isUndefined() || v.isNull())
        return QString();
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

} // namespace parlora::service
