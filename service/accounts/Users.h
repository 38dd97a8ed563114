#pragma once

#include "records/Account.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace parlora::service {

class Database;

// An account as stored: the public record plus what only the service sees.
struct StoredUser {
    User user;
    QByteArray passwordHash;
    bool banned = false;
};

struct NewUser {
    QString username;
    QString displayName;
    QString email;
    QByteArray passwordHash;
    QList<QPair<QString, QString>> acceptedDocuments; // slug, version
};

// The users table.
class Users {
public:
    explicit Users(const Database& db) : db_(db) {}

    std::optional<StoredUser> byId(const QString& id) const;
    std::optional<StoredUser> byUsername(const QString& username) const;
    // A user name or an e-mail address, either in any letter case.
    std::optional<StoredUser> bySignInName(const QString& identifier) const;

    bool usernameTaken(const QString& username) const;
    bool emailTaken(const QString& email) const;

    // Inserts the account with its accepted agreements; the new record, or nothing on failure.
    std::optional<User> create(const NewUser& fields, const QDateTime& now);
    // Writes the profile fields (display name, status, about me, pronouns, direct-message choice).
    bool saveProfile(const User& user);
    bool ban(const QString& id, const QDateTime& now);

    static QString emailKey(const QString& email) { return email.trimmed().toCaseFolded(); }

private:
    std::optional<StoredUser> one(const QString& where, const QVariantList& values) const;
    const Database& db_;
};

} // namespace parlora::service
