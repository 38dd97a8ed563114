/*
 * Reads and writes rows of the users table through the shared database handle. Every lookup goes
 * through one(), which prepares a SELECT of kColumns with a caller-given WHERE fragment, binds
 * positional values in order and converts the first row with readRow, so the column list and
 * readRow's indexes must stay in step. E-mail lookups and inserts go through emailKey, so letter
 * case and surrounding space do not matter, and user names are trimmed and lower-cased before
 * lookup. Account creation writes the user and its accepted agreements in one transaction, then
 * reads the row back.
 */
#include "accounts/Users.h"

#include "db/Database.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace parlora::service {
namespace {

// The order here is the index order readRow uses. The last column yields only whether banned_at is
// set, so the ban time itself is never read.
const QString kColumns = QStringLiteral(
    "id, username, display_name, email, avatar_url, banner_url, about_me, pronouns, status, is_platform_admin,"
    " allow_dms_from_non_friends, password_hash, banned_at IS NOT NULL");

// Keeps SQL NULL apart from empty text: a NULL column becomes a null QString. nullable does the
// reverse when writing, binding a typed NULL for a null QString so optional profile fields are
// stored as NULL rather than as empty text.
QString textOrNull(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }
QVariant nullable(const QString& s) { return s.isNull() ? QVariant(QMetaType::fromType<QString>()) : QVariant(s); }

// Expects the query to sit on a row selected with kColumns; values 0 to 12 map one-to-one to its
// columns. The password hash is stored as text and turned back into Latin-1 bytes, matching the
// QString::fromLatin1 in create.
StoredUser readRow(const QSqlQuery& q) {
    StoredUser s;
    s.user.id = q.value(0).toString();
    s.user.username = q.value(1).toString();
    s.user.displayName = q.value(2).toString();
    s.user.email = q.value(3).toString();
    s.user.avatarUrl = textOrNull(q.value(4));
    s.user.bannerUrl = textOrNull(q.value(5));
    s.user.aboutMe = textOrNull(q.value(6));
    s.user.pronouns = textOrNull(q.value(7));
    s.user.status = q.value(8).toString();
    s.user.isPlatformAdmin = q.value(9).toBool();
    s.user.allowDirectMessagesFromNonFriends = q.value(10).toBool();
    s.passwordHash = q.value(11).toString().toLatin1();
    s.banned = q.value(12).toBool();
    return s;
}

// Binds values in list order to the ? placeholders of a query that is already prepared; the count
// must match the placeholders.
bool exec(QSqlQuery& q, const QVariantList& values) {
    for (const auto& v : values)
        q.addBindValue(v);
    return q.exec();
}

} // namespace

// Only the first matching row is returned. A failed query and a missing row both yield nothing, so
// callers cannot tell a database error from an absent user.
std::optional<StoredUser> Users::one(const QString& where, const QVariantList& values) const {
    QSqlQuery q(db_.handle());
    q.prepare(QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM users WHERE ") + where);
    if (!exec(q, values) || !q.next())
        return std::nullopt;
    return readRow(q);
}

std::optional<StoredUser> Users::byId(const QString& id) const { return one(QStringLiteral("id = ?"), {id}); }

std::optional<StoredUser> Users::byUsername(const QString& username) const {
    return one(QStringLiteral("username = ?"), {username.trimmed().toLower()});
}

std::optional<StoredUser> Users::bySignInName(const QString& identifier) const {
    const QString key = identifier.trimmed();
    if (key.contains(QLatin1Char('@')))
        return one(QStringLiteral("email_key = ?"), {emailKey(key)});
    return byUsername(key);
}

bool Users::usernameTaken(const QString& username) const { return byUsername(username).has_value(); }

bool Users::emailTaken(const QString& email) const {
    return one(QStringLiteral("email_key = ?"), {emailKey(email)}).has_value();
}

// The transaction makes the user row and its legal acceptances land together: once an insert fails
// the loop stops and everything is rolled back. INSERT OR IGNORE lets a repeated slug and version
// pair in acceptedDocuments pass without failing. The returned record is read back by id, so
// columns not inserted here, such as status, come from the stored row.
std::optional<User> Users::create(const NewUser& fields, const QDateTime& now) {
    auto db = db_.handle();
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // One timestamp, with milliseconds, is used for the user row and for every acceptance row.
    const QString at = now.toString(Qt::ISODateWithMs);
    db.transaction();
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO users (id, username, email, email_key, display_name, password_hash,"
                                  " created_at) VALUES (?, ?, ?, ?, ?, ?, ?)"));
    bool ok = exec(insert, {id, fields.username, fields.email.trimmed(), emailKey(fields.email), fields.displayName,
                            QString::fromLatin1(fields.passwordHash), at});
    for (const auto& [slug, version] : fields.acceptedDocuments) {
        if (!ok)
            break;
        QSqlQuery accept(db);
        accept.prepare(QStringLiteral(
            "INSERT OR IGNORE INTO legal_acceptances (user_id, slug, version, accepted_at) VALUES (?, ?, ?, ?)"));
        ok = exec(accept, {id, slug, version, at});
    }
    if (!ok) {
        db.rollback();
        return std::nullopt;
    }
    db.commit();
    const auto created = byId(id);
    return created ? std::optional<User>(created->user) : std::nullopt;
}

// Succeeds only when exactly one row was updated, so an unknown id reports false. The
// direct-message choice is bound as 0 or 1.
bool Users::saveProfile(const User& user) {
    QSqlQuery q(db_.handle());
    q.prepare(QStringLiteral("UPDATE users SET display_name = ?, status = ?, about_me = ?, pronouns = ?,"
                             " allow_dms_from_non_friends = ? WHERE id = ?"));
    return exec(q, {user.displayName, user.status, nullable(user.aboutMe), nullable(user.pronouns),
                    int(user.allowDirectMessagesFromNonFriends), user.id}) &&
           q.numRowsAffected() == 1;
}

// COALESCE keeps the first ban time: banning an account that is already banned still matches one
// row and returns true, but leaves banned_at unchanged.
bool Users::ban(const QString& id, const QDateTime& now) {
    QSqlQuery q(db_.handle());
    q.prepare(QStringLiteral("UPDATE users SET banned_at = COALESCE(banned_at, ?) WHERE id = ?"));
    return exec(q, {now.toString(Qt::ISODateWithMs), id}) && q.numRowsAffected() == 1;
}

} // namespace parlora::service
