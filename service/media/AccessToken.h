#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace parlora::service {

// What a media access token grants (the LiveKit claim set we use).
struct MediaGrant {
    QString identity; // the user id ("sub")
    QString name;     // display name
    QString room;
    bool roomJoin = true;
    bool canPublish = true;
    bool canSubscribe = true;
    QStringList canPublishSources; // empty = every source
};

struct TokenCheck {
    bool ok = false;
    MediaGrant grant;
    QString error;   // why it was refused
    int status = 401; // HTTP status the refusal maps to
    QDateTime expiresAt;
};

// HS256 JWT with iss = API key, sub = identity, nbf/iat/exp and the "video" room grant.
QString mintMediaToken(const QString& apiKey, const QString& apiSecret, const MediaGrant& grant, qint64 ttlSeconds,
                       const QDateTime& now = QDateTime::currentDateTimeUtc());

// Verifies signature, key, time window (60 s leeway) and the room grant.
TokenCheck verifyMediaToken(const QString& token, const QString& apiKey, const QString& apiSecret,
                            const QDateTime& now = QDateTime::currentDateTimeUtc());

} // namespace parlora::service
