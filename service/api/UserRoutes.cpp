/*
 * Installs the routes for the caller's own account and the public legal catalog. updateMe copies
 * the signed-in user and applies each field present in the PATCH body after validating it. It
 * stops at the first invalid field with a 400 naming that field, so nothing is saved unless every
 * field passes. It then saves only if something changed, and republishes presence when the status
 * changed and the user is connected to the hub.
 */
#include "api/UserRoutes.h"

#include "ServiceContext.h"
#include "accounts/Validation.h"
#include "api/ApiRouter.h"
#include "api/BodyFields.h"
#include "api/Errors.h"
#include "hub/HubServer.h"
#include "legal/LegalCatalog.h"

#include <QJsonArray>

namespace parlora::service {
namespace {

using Method = QHttpServerRequest::Method;
#define K(name) QLatin1String(name)

// An optional profile text: trimmed, empty means none; `clearKey` set to true also means none.
// Returns an error message, or null when `field` was updated (or left alone).
QString applyOptionalText(const QJsonObject& body, QLatin1String key, QLatin1String clearKey, int max,
                          QString& field) {
    const QJsonValue clear = body.value(clearKey);
    // The clear flag must be absent or a boolean: "clearAboutMe": "yes" is rejected even when
    // aboutMe itself is valid.
    if (!clear.isUndefined() && !clear.isBool())
        return QStringLiteral("%1 must be true or false.").arg(clearKey);
    // Clearing wins over a value in the same body: {clearAboutMe: true, aboutMe: "hi"} leaves the
    // field empty.
    if (clear.toBool()) {
        field = QString();
        return {};
    }
    // An absent key leaves the field untouched. The returned null QString means success to the
    // caller.
    if (!body.contains(key))
        return {};
    const auto value = textMember(body, key);
    if (!value)
        return QStringLiteral("%1 must be a text.").arg(key);
    const QString trimmed = value->trimmed();
    // The length is checked after trimming, so surrounding spaces do not count toward max.
    if (trimmed.size() > max)
        return QStringLiteral("%1 has at most %2 characters.").arg(key).arg(max);
    // Text that is blank after trimming is stored as a null string, the same as clearing.
    field = trimmed.isEmpty() ? QString() : trimmed;
    return {};
}

QHttpServerResponse updateMe(ServiceContext& ctx, ApiCall& call) {
    // Edits a copy so that call.user() still holds the previous state for the comparisons after
    // validation.
    User user = call.user();
    const QJsonObject& body = call.body;

    if (body.contains(K("displayName"))) {
        const auto name = textMember(body, K("displayName"));
        // Unlike the optional texts, a display name cannot be blank; its trimmed length must be 1
        // to kDisplayNameMax.
        if (!name || name->trimmed().isEmpty() || name->trimmed().size() > limits::kDisplayNameMax)
            return errors::invalidRequest(
                QStringLiteral("Display names have 1 to %1 characters.").arg(limits::kDisplayNameMax),
                QStringLiteral("displayName"));
        user.displayName = name->trimmed();
    }
    if (body.contains(K("status"))) {
        const auto status = textMember(body, K("status"));
        if (!status || !isPresenceStatus(*status))
            return errors::invalidRequest(QStringLiteral("status is one of online, idle, dnd, offline."),
                                          QStringLiteral("status"));
        user.status = *status;
    }
    // Success is a null string, so the test is isNull and not isEmpty.
    if (const QString error = applyOptionalText(body, K("aboutMe"), K("clearAboutMe"), limits::kAboutMeMax, user.aboutMe);
        !error.isNull())
        return errors::invalidRequest(error, QStringLiteral("aboutMe"));
    if (const QString error =
            applyOptionalText(body, K("pronouns"), K("clearPronouns"), limits::kPronounsMax, user.pronouns);
        !error.isNull())
        return errors::invalidRequest(error, QStringLiteral("pronouns"));
    if (body.contains(K("allowDirectMessagesFromNonFriends"))) {
        const QJsonValue allow = body.value(K("allowDirectMessagesFromNonFriends"));
        // Only JSON true or false is accepted; 1 or "true" is rejected.
        if (!allow.isBool())
            return errors::invalidRequest(QStringLiteral("allowDirectMessagesFromNonFriends must be true or false."),
                                          QStringLiteral("allowDirectMessagesFromNonFriends"));
        user.allowDirectMessagesFromNonFriends = allow.toBool();
    }

    // A body that changes nothing skips the write. A failed save answers 500 before any presence
    // is published.
    if (user != call.user() && !ctx.users.saveProfile(user))
        return errors::internal();
    // Peers see a connected user's chosen status; while not connected they see offline anyway.
    if (user.status != call.user().status && ctx.hub && ctx.hub->isOnline(user.id))
        ctx.hub->publishPresence(user.id);
    // Answers with the resulting user even when nothing changed.
    return QHttpServerResponse(user.toJson());
}

} // namespace

void installUserRoutes(ApiRouter& router, ServiceContext& ctx) {
    using Access = ApiRouter::Access;
    // Both routes need a bearer token; GET returns the caller's user as JSON.
    router.add(Method::Get, QStringLiteral("/users/me"), Access::Bearer,
               [](ApiCall& call) { return QHttpServerResponse(call.user().toJson()); });
    router.add(Method::Patch, QStringLiteral("/users/me"), Access::Bearer,
               [&ctx](ApiCall& call) { return updateMe(ctx, call); });
}

void installLegalRoutes(ApiRouter& router) {
    // A public route: the documents are listed in the order legalCatalog returns them.
    router.add(Method::Get, QStringLiteral("/legal/catalog"), ApiRouter::Access::Public, [](ApiCall&) {
        QJsonArray documents;
        for (const LegalDocument& doc : legalCatalog())
            documents.append(doc.toJson());
        return QHttpServerResponse(QJsonObject{{QStringLiteral("documents"), documents}});
    });
}

#undef K

} // namespace parlora::service
