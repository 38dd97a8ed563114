/*
 * Converts the account records between their JSON form and their structs, reading each field
 * through the json helpers and writing the same keys back. Nullable strings are read with
 * nullableText and written through orNull; flags and lists use flag and texts or list. K only
 * shortens QLatin1String for the key names and is undefined at the end.
 */
#include "records/Account.h"

#include "records/Json.h"

namespace parlora {

using namespace json;
#define K(name) QLatin1String(name)

User User::fromJson(const QJsonObject& o) {
    User u;
    // User passes an explicit fallback to text, unlike the AuthResult and AuthSession readers.
    u.id = text(o, K("id"), QStringLiteral(""));
    u.username = text(o, K("username"), QStringLiteral(""));
    u.displayName = text(o, K("displayName"), QStringLiteral(""));
    u.email = text(o, K("email"), QStringLiteral(""));
    u.avatarUrl = nullableText(o, K("avatarUrl"));
    u.bannerUrl = nullableText(o, K("bannerUrl"));
    u.aboutMe = nullableText(o, K("aboutMe"));
    u.pronouns = nullableText(o, K("pronouns"));
    // The status is read through presence rather than text, and written back under the "status"
    // key.
    u.status = presence(o);
    u.isPlatformAdmin = flag(o, K("isPlatformAdmin"));
    // true is passed as flag's third argument, matching the field's default of true.
    u.allowDirectMessagesFromNonFriends = flag(o, K("allowDirectMessagesFromNonFriends"), true);
    return u;
}

QJsonObject User::toJson() const {
    return {{K("id"), id},
            {K("username"), username},
            {K("displayName"), displayName},
            {K("email"), email},
            {K("avatarUrl"), orNull(avatarUrl)},
            {K("bannerUrl"), orNull(bannerUrl)},
            {K("aboutMe"), orNull(aboutMe)},
            {K("pronouns"), orNull(pronouns)},
            {K("status"), status},
            {K("isPlatformAdmin"), isPlatformAdmin},
            {K("allowDirectMessagesFromNonFriends"), allowDirectMessagesFromNonFriends}};
}

AuthResult AuthResult::fromJson(const QJsonObject& o) {
    // The nested user object is read with User::fromJson; the tokens are read at the top level.
    return {User::fromJson(o.value(K("user")).toObject()), text(o, K("accessToken")), text(o, K("refreshToken"))};
}

QJsonObject AuthResult::toJson() const {
    return {{K("user"), user.toJson()}, {K("accessToken"), accessToken}, {K("refreshToken"), refreshToken}};
}

AuthSession AuthSession::fromJson(const QJsonObject& o) {
    // Positional brace initialisation: the order must follow the field order of AuthSession.
    return {text(o, K("id")),          nullableText(o, K("deviceLabel")), nullableText(o, K("userAgent")),
            nullableText(o, K("ipAddress")), nullableText(o, K("lastSeenAt")), flag(o, K("isCurrent"))};
}

QJsonObject AuthSession::toJson() const {
    return {{K("id"), id},
            {K("deviceLabel"), orNull(deviceLabel)},
            {K("userAgent"), orNull(userAgent)},
            {K("ipAddress"), orNull(ipAddress)},
            {K("lastSeenAt"), orNull(lastSeenAt)},
            {K("isCurrent"), isCurrent}};
}

LegalSection LegalSection::fromJson(const QJsonObject& o) {
    return {text(o, K("title")), texts(o, K("paragraphs")), texts(o, K("bullets"))};
}

QJsonObject LegalSection::toJson() const {
    // Only the title is always written; lists are added only when they are not empty.
    QJsonObject o{{K("title"), title}};
    if (!paragraphs.isEmpty())
        o.insert(K("paragraphs"), QJsonArray::fromStringList(paragraphs));
    if (!bullets.isEmpty())
        o.insert(K("bullets"), QJsonArray::fromStringList(bullets));
    return o;
}

LegalDocument LegalDocument::fromJson(const QJsonObject& o) {
    // list<LegalSection> reads each element of "sections" through LegalSection::fromJson; array
    // writes them back.
    return {text(o, K("slug")),    text(o, K("version")),   text(o, K("title")),
            text(o, K("summary")), text(o, K("eyebrow")),   text(o, K("updatedAt")),
            flag(o, K("requiredForRegistration")), list<LegalSection>(o, K("sections"))};
}

QJsonObject LegalDocument::toJson() const {
    return {{K("slug"), slug},       {K("version"), version}, {K("title"), title},
            {K("summary"), summary}, {K("eyebrow"), eyebrow}, {K("updatedAt"), updatedAt},
            {K("requiredForRegistration"), requiredForRegistration}, {K("sections"), array(sections)}};
}

#undef K

} // namespace parlora
