/*
 * Plain data records for the signed-in user, authentication answers, signed-in devices and legal
 * agreements, each with a JSON reader, a JSON writer and member-wise equality. Optional texts are
 * held as QStrings, with a null string when absent.
 */
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace parlora {

// The signed-in account.
struct User {
    QString id;
    QString username;
    QString displayName;
    QString email;
    QString avatarUrl; // null when none
    QString bannerUrl;
    QString aboutMe;
    QString pronouns;
    // Starts as "offline" until a status is read.
    QString status = QStringLiteral("offline");
    bool isPlatformAdmin = false;
    bool allowDirectMessagesFromNonFriends = true;

    static User fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    // A defaulted comparison compares every member in declaration order.
    bool operator==(const User&) const = default;
};

// Answer of sign-in, registration, handoff exchange and token refresh.
struct AuthResult {
    User user;
    // Returned together with the user by AuthResult::fromJson.
    QString accessToken;
    QString refreshToken;

    static AuthResult fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const AuthResult&) const = default;
};

// One signed-in device.
struct AuthSession {
    QString id;
    QString deviceLabel; // null when unknown
    QString userAgent;
    QString ipAddress;
    QString lastSeenAt;
    bool isCurrent = false;

    static AuthSession fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const AuthSession&) const = default;
};

struct LegalSection {
    // Written into JSON every time, even when empty.
    QString title;
    QStringList paragraphs;
    QStringList bullets;

    static LegalSection fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const LegalSection&) const = default;
};

// An agreement shown at registration.
struct LegalDocument {
    QString slug;
    QString version;
    QString title;
    QString summary;
    QString eyebrow;
    QString updatedAt;
    // Read as a flag with no default argument, so an absent key gives flag's own default.
    bool requiredForRegistration = false;
    QList<LegalSection> sections;

    static LegalDocument fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const LegalDocument&) const = default;
};

} // namespace parlora
