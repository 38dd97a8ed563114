/*
 * Implements the account API handlers: registration, sign-in, refresh-token rotation, handoff-code
 * exchange, and listing and revoking sessions. Each handler reads its fields from the JSON body
 * through textMember, answers failures with an error envelope (400, 401, 403, 409, 429 or 500),
 * and on success opens or rotates a session through Sessions and issues an access token from
 * ctx.tokens. The install functions bind the handlers to paths through ApiRouter and capture the
 * context by reference, so the context must outlive the routes.
 */
#include "api/AuthRoutes.h"

#include "ServiceContext.h"
#include "accounts/Validation.h"
#include "api/ApiRouter.h"
#include "api/BodyFields.h"
#include "api/Envelope.h"
#include "api/Errors.h"
#include "legal/LegalCatalog.h"

#include <QJsonArray>
#include <QSet>

namespace parlora::service {
namespace {

using Method = QHttpServerRequest::Method;
using Status = QHttpServerResponse::StatusCode;
#define K(name) QLatin1String(name)

QHttpServerResponse failure(Status status, const char* code, const QString& message) {
    return errorResponse(status, QString::fromLatin1(code), message);
}

// Opens a session for the device of the call and answers with the account and both tokens.
QHttpServerResponse startSession(ServiceContext& ctx, const ApiCall& call, const User& user) {
    // One timestamp serves both the new session and the access token, so their times agree.
    const QDateTime now = ServiceContext::now();
    const auto session = ctx.sessions.open(user.id, call.device(), now);
    if (!session)
        return errors::internal();
    return QHttpServerResponse(AuthResult{user, ctx.tokens.issue(user.id, now.toSecsSinceEpoch()),
                                          QString::fromLatin1(session->refreshToken)}
                                   .toJson());
}

// The catalog documents the body accepts at their current versions, or nothing when a required
// one is missing or accepted at another version.
std::optional<QList<QPair<QString, QString>>> acceptedDocuments(const QJsonValue& accepted) {
    // Entries that are not objects, or that lack slug or version, become empty strings and match
    // nothing. Optional documents that were accepted are kept, and extra or stale ones are
    // dropped. For example, with a catalog of terms v2 (required) and news v1 (optional), a body
    // giving terms v1 fails, while terms v2 alone yields just terms v2.
    QSet<QPair<QString, QString>> given;
    for (const QJsonValue& entry : accepted.toArray()) {
        const QJsonObject o = entry.toObject();
        given.insert({o.value(K("slug")).toString(), o.value(K("version")).toString()});
    }
    QList<QPair<QString, QString>> out;
    for (const LegalDocument& doc : legalCatalog()) {
        if (given.contains({doc.slug, doc.version}))
            out.append({doc.slug, doc.version});
        else if (doc.requiredForRegistration)
            return std::nullopt;
    }
    return out;
}

// Checks run in a fixed order and the first failing one answers: user name, e-mail, password,
// display name, agreements, then the two uniqueness checks. A missing member reaches the
// validators as a null string and fails them, except displayName, which may be absent and then
// falls back to the user name. Password hashing comes only after all of these checks.
QHttpServerResponse registerAccount(ServiceContext& ctx, ApiCall& call) {
    const auto username = textMember(call.body, K("username"));
    if (!username || !isValidUsername(username->trimmed()))
        return failure(Status::BadRequest, "auth.username_invalid",
                       QStringLiteral("User names are 3 to 32 lower-case letters or digits, optionally separated "
                                      "by single dots, dashes or underscores."));
    const auto email = textMember(call.body, K("email"));
    if (!email || !isValidEmail(email->trimmed()))
        return failure(Status::BadRequest, "auth.email_invalid", QStringLiteral("Enter a valid e-mail address."));
    const auto password = textMember(call.body, K("password"));
    // The length is counted on the untrimmed password, so leading and trailing spaces count toward
    // the minimum of 8.
    if (!password || password->size() < limits::kPasswordMin)
        return errors::invalidRequest(
            QStringLiteral("Passwords have at least %1 characters.").arg(limits::kPasswordMin), QStringLiteral("password"));
    const auto displayName = textMember(call.body, K("displayName"));
    if (!displayName || displayName->trimmed().size() > limits::kDisplayNameMax)
        return errors::invalidRequest(
            QStringLiteral("Display names have at most %1 characters.").arg(limits::kDisplayNameMax),
            QStringLiteral("displayName"));
    const auto accepted = acceptedDocuments(call.body.value(K("acceptedLegalDocuments")));
    if (!accepted)
        return failure(Status::BadRequest, "auth.legal_documents_required",
                       QStringLiteral("Accept every required agreement at its current version to register."));

    NewUser fields;
    fields.username = username->trimmed();
    fields.email = email->trimmed();
    fields.displayName = displayName->trimmed().isEmpty() ? fields.username : displayName->trimmed();
    fields.acceptedDocuments = *accepted;
    if (ctx.users.usernameTaken(fields.username))
        return failure(Status::Conflict, "auth.username_taken", QStringLiteral("That user name is taken."));
    if (ctx.users.emailTaken(fields.email))
        return failure(Status::Conflict, "auth.email_taken",
                       QStringLiteral("An account with that e-mail address exists."));

    fields.passwordHash = hashPassword(*password, ctx.passwordCost);
    // An empty hash means hashing failed, which answers 500 before any row is written.
    if (fields.passwordHash.isEmpty())
        return errors::internal();
    const auto user = ctx.users.create(fields, ServiceContext::now());
    if (!user)
        return errors::internal();
    return startSession(ctx, call, *user);
}

// Wrong credentials answer 400, not 401: a 401 means "your access token is no good" to clients,
// which would try to refresh a session that a sign-in form does not have.
QHttpServerResponse signIn(ServiceContext& ctx, ApiCall& call) {
    const auto identifier = textMember(call.body, K("identifier"));
    const auto password = textMember(call.body, K("password"));
    if (!identifier || !password || identifier->trimmed().isEmpty() || password->isEmpty())
        return failure(Status::BadRequest, "auth.credential_required",
                       QStringLiteral("Enter your user name or e-mail address and your password."));

    const qint64 nowMs = ServiceContext::now().toMSecsSinceEpoch();
    // The throttle is keyed by the identifier exactly as sent, before trimming, and is consulted
    // before the lookup, so a locked-out name gets 429 without its password being checked. The
    // wait appears both in the metadata and in a Retry-After header.
    if (const int wait = ctx.loginThrottle.retryAfterSeconds(*identifier, nowMs); wait > 0) {
        auto response = errorResponse(Status::TooManyRequests, QStringLiteral("common.rate_limited"),
                                      QStringLiteral("Too many failed sign-ins. Try again in %1 seconds.").arg(wait),
                                      {{QStringLiteral("retryAfterSeconds"), wait}});
        response.setHeader(QByteArrayLiteral("Retry-After"), QByteArray::number(wait));
        return response;
    }

    const auto stored = ctx.users.bySignInName(*identifier);
    // An unknown name and a wrong password get the same answer, and both count as a failure for
    // this identifier.
    if (!stored || !verifyPassword(stored->passwordHash, *password)) {
        ctx.loginThrottle.recordFailure(*identifier, nowMs);
        return failure(Status::BadRequest, "auth.invalid_credentials",
                       QStringLiteral("The user name or password is incorrect."));
    }
    // Success clears the throttle before the ban check, so a banned account with the right
    // password resets its failures and then gets 403.
    ctx.loginThrottle.recordSuccess(*identifier);
    if (stored->banned)
        return errors::platformBanned();
    return startSession(ctx, call, stored->user);
}

QHttpServerResponse refresh(ServiceContext& ctx, ApiCall& call) {
    // Every failure to find a live session, its user or the rotated session answers this same 401;
    // only a banned owner gets 403.
    const auto invalid = [] {
        return failure(Status::Unauthorized, "auth.refresh_token_invalid",
                       QStringLiteral("The session has ended. Sign in again."));
    };
    const auto token = textMember(call.body, K("token"));
    if (!token || token->isEmpty())
        return invalid();
    const QDateTime now = ServiceContext::now();
    const auto session = ctx.sessions.find(token->toUtf8(), now);
    if (!session)
        return invalid();
    const auto stored = ctx.users.byId(session->userId);
    if (!stored)
        return invalid();
    // The ban check comes before rotation, so a banned owner's stored refresh token is left as it
    // was.
    if (stored->banned)
        return errors::platformBanned();
    // Rotation replaces the stored token, so the token just presented stops working and the client
    // must keep the new one from this answer.
    const auto rotated = ctx.sessions.rotate(*session, call.device(), now);
    if (!rotated)
        return invalid();
    return QHttpServerResponse(AuthResult{stored->user, ctx.tokens.issue(stored->user.id, now.toSecsSinceEpoch()),
                                          QString::fromLatin1(rotated->refreshToken)}
                                   .toJson());
}

QHttpServerResponse exchangeHandoff(ServiceContext& ctx, ApiCall& call) {
    const auto code = textMember(call.body, K("code"));
    if (!code || code->trimmed().isEmpty())
        return failure(Status::BadRequest, "auth.handoff_code_required", QStringLiteral("A handoff code is required."));
    // The code is trimmed before redeeming, so spaces pasted around a printed code do not matter.
    // redeem yields a null string for a code it rejects, and that case and a vanished account give
    // the same 400.
    const QString userId = ctx.handoffCodes.redeem(code->trimmed().toUtf8(), ServiceContext::now());
    const auto stored = userId.isNull() ? std::nullopt : ctx.users.byId(userId);
    if (!stored)
        return failure(Status::BadRequest, "auth.handoff_code_invalid",
                       QStringLiteral("The handoff code is unknown, used or expired."));
    if (stored->banned)
        return errors::platformBanned();
    return startSession(ctx, call, stored->user);
}

} // namespace

// Each lambda captures ctx by reference.
void installAuthRoutes(ApiRouter& router, ServiceContext& ctx) {
    using Access = ApiRouter::Access;
    router.add(Method::Post, QStringLiteral("/auth/register"), Access::Public,
               [&ctx](ApiCall& call) { return registerAccount(ctx, call); });
    router.add(Method::Post, QStringLiteral("/auth/login"), Access::Public,
               [&ctx](ApiCall& call) { return signIn(ctx, call); });
    router.add(Method::Post, QStringLiteral("/auth/refresh"), Access::Public,
               [&ctx](ApiCall& call) { return refresh(ctx, call); });
    router.add(Method::Post, QStringLiteral("/auth/handoff/exchange"), Access::Public,
               [&ctx](ApiCall& call) { return exchangeHandoff(ctx, call); });
}

void installSessionRoutes(ApiRouter& router, ServiceContext& ctx) {
    using Access = ApiRouter::Access;
    // X-Refresh-Token names the caller's own session: marked isCurrent, spared by revoke-others.
    router.add(Method::Get, QStringLiteral("/auth/sessions"), Access::Bearer, [&ctx](ApiCall& call) {
        // A missing X-Refresh-Token header becomes empty bytes, so no session is marked current.
        const auto sessions =
            ctx.sessions.list(call.user().id, call.header("X-Refresh-Token").toUtf8(), ServiceContext::now());
        QJsonArray out;
        for (const AuthSession& s : sessions)
            out.append(s.toJson());
        return QHttpServerResponse(out);
    });
    router.add(Method::Delete, QStringLiteral("/auth/sessions/<arg>"), Access::Bearer, [&ctx](ApiCall& call) {
        // A false result from revoke, such as for an unknown session id, answers 404.
        if (!ctx.sessions.revoke(call.user().id, call.pathArg))
            return errors::notFound(QStringLiteral("No such session."));
        return QHttpServerResponse(Status::NoContent);
    });
    router.add(Method::Post, QStringLiteral("/auth/sessions/revoke-others"), Access::Bearer, [&ctx](ApiCall& call) {
        // The count of ended sessions is ignored, and the answer is 204 even when none ended.
        // Without the header, every session of the user ends, including the caller's own.
        ctx.sessions.revokeOthers(call.user().id, call.header("X-Refresh-Token").toUtf8());
        return QHttpServerResponse(Status::NoContent);
    });
}

#undef K

} // namespace parlora::service
