/*
 * Registers two public POST routes that create servers and conversations straight from a JSON
 * body. Both resolve memberUsernames to account ids through memberIds, which returns either the id
 * list or a finished error response in a variant. Each handler returns that error at once, or else
 * validates its own fields and calls the matching store's create. A failed create answers 500;
 * success answers with the new ids.
 */
#include "api/TestSeedRoutes.h"

#include "ServiceContext.h"
#include "api/ApiRouter.h"
#include "api/BodyFields.h"
#include "api/Errors.h"

#include <QJsonArray>
#include <variant>

namespace parlora::service {
namespace {

using Method = QHttpServerRequest::Method;
// Wraps a literal as QLatin1String for JSON key lookups; it is undefined at the end of the file.
#define K(name) QLatin1String(name)

// The ids of the accounts named in body["memberUsernames"], in order and without repeats, or
// the error response.
std::variant<QStringList, QHttpServerResponse> memberIds(const ServiceContext& ctx, const QJsonObject& body) {
    const QJsonValue names = body.value(K("memberUsernames"));
    // A missing key, a non-array value and an empty array all give the same 400.
    if (!names.isArray() || names.toArray().isEmpty())
        return errors::invalidRequest(QStringLiteral("memberUsernames must be a list of user names."),
                                      QStringLiteral("memberUsernames"));
    QStringList ids;
    for (const QJsonValue& name : names.toArray()) {
        if (!name.isString())
            return errors::invalidRequest(QStringLiteral("memberUsernames must be a list of user names."),
                                          QStringLiteral("memberUsernames"));
        // Names are looked up as given; the first unknown name stops the loop with a 404, and
        // later names are not checked.
        const auto user = ctx.users.byUsername(name.toString());
        if (!user)
            return errors::notFound(QStringLiteral("No account is named '%1'.").arg(name.toString()));
        // Duplicates are dropped and the first position is kept: ["ann", "bob", "ann"] gives
        // [ann's id, bob's id]. Order matters because seedServer makes the first id the owner.
        if (!ids.contains(user->user.id))
            ids.append(user->user.id);
    }
    return ids;
}

QHttpServerResponse seedServer(ServiceContext& ctx, const ApiCall& call) {
    const auto name = textMember(call.body, K("name"));
    // The server name must be present and not blank; it is stored trimmed.
    if (!name || name->trimmed().isEmpty())
        return errors::invalidRequest(QStringLiteral("name must be a text."), QStringLiteral("name"));
    auto members = memberIds(ctx, call.body);
    if (auto* failure = std::get_if<QHttpServerResponse>(&members))
        return std::move(*failure);

    const QJsonValue channelsValue = call.body.value(K("channels"));
    // channels may be absent, which means no channels, but when present it must be an array.
    if (!channelsValue.isUndefined() && !channelsValue.isArray())
        return errors::invalidRequest(QStringLiteral("channels must be a list."), QStringLiteral("channels"));
    QList<NewChannel> channels;
    for (const QJsonValue& v : channelsValue.toArray()) {
        // A non-object element becomes an empty object, so its name is empty and it fails the
        // check below with 400.
        const QJsonObject o = v.toObject();
        const QString channelName = o.value(K("name")).toString().trimmed();
        const QString type = o.value(K("type")).toString();
        if (channelName.isEmpty() || !Servers::isChannelType(type))
            return errors::invalidRequest(QStringLiteral("Each channel has a name and a type (text or voice)."),
                                          QStringLiteral("channels"));
        channels.append({channelName, type});
    }

    // std::get cannot throw here, because the error alternative was already returned above.
    const auto created = ctx.servers.create(name->trimmed(), std::get<QStringList>(members), channels,
                                            ServiceContext::now());
    if (!created)
        return errors::internal();
    QJsonArray channelsOut;
    for (const StoredChannel& c : created->channels)
        channelsOut.append(QJsonObject{{QStringLiteral("id"), c.id},
                                       {QStringLiteral("name"), c.name},
                                       {QStringLiteral("type"), c.type}});
    return QHttpServerResponse(
        QJsonObject{{QStringLiteral("serverId"), created->id}, {QStringLiteral("channels"), channelsOut}});
}

QHttpServerResponse seedConversation(ServiceContext& ctx, const ApiCall& call) {
    const QString type = call.body.value(K("type")).toString();
    if (!Conversations::isType(type))
        return errors::invalidRequest(QStringLiteral("type is direct or group."), QStringLiteral("type"));
    const auto name = textMember(call.body, K("name"));
    // Unlike a server name, a conversation name may be empty or blank; it only has to be text, and
    // it is stored untrimmed.
    if (!name)
        return errors::invalidRequest(QStringLiteral("name must be a text."), QStringLiteral("name"));
    auto members = memberIds(ctx, call.body);
    if (auto* failure = std::get_if<QHttpServerResponse>(&members))
        return std::move(*failure);
    const QStringList& ids = std::get<QStringList>(members);
    // The count is taken after duplicates are removed: ["ann", "ann"] yields one id and is refused
    // for a direct conversation.
    if (type == QLatin1String("direct") && ids.size() != 2)
        return errors::invalidRequest(QStringLiteral("A direct conversation has exactly two members."),
                                      QStringLiteral("memberUsernames"));

    const auto id = ctx.conversations.create(type, *name, ids);
    if (!id)
        return errors::internal();
    return QHttpServerResponse(QJsonObject{{QStringLiteral("conversationId"), *id}});
}

} // namespace

// Both routes are Public, so no bearer token is checked.
void installTestSeedRoutes(ApiRouter& router, ServiceContext& ctx) {
    using Access = ApiRouter::Access;
    router.add(Method::Post, QStringLiteral("/test/seed/server"), Access::Public,
               [&ctx](ApiCall& call) { return seedServer(ctx, call); });
    router.add(Method::Post, QStringLiteral("/test/seed/conversation"), Access::Public,
               [&ctx](ApiCall& call) { return seedConversation(ctx, call); });
}

#undef K

} // namespace parlora::service
