// The methods clients may invoke on the hub. Each takes one id (Ping none) and returns an
// error text for the completion, or null.
#include "hub/HubClient.h"
#include "hub/HubServer.h"

namespace parlora::service {

// Maps each invocable target to whether it needs exactly one non-empty string id and to the member
// that runs it. onInvoked() rejects targets missing from this table and checks the arguments
// against the flag before calling the member.
const QHash<QString, HubServer::MethodEntry>& HubServer::methods() {
    static const QHash<QString, MethodEntry> table{
        {QStringLiteral("JoinServer"), {true, &HubServer::joinServer}},
        {QStringLiteral("LeaveServer"), {true, &HubServer::leaveServer}},
        {QStringLiteral("JoinChannel"), {true, &HubServer::joinChannel}},
        {QStringLiteral("LeaveChannel"), {true, &HubServer::leaveChannel}},
        {QStringLiteral("JoinConversation"), {true, &HubServer::joinConversation}},
        {QStringLiteral("LeaveConversation"), {true, &HubServer::leaveConversation}},
        {QStringLiteral("StartTyping"), {true, &HubServer::startTyping}},
        {QStringLiteral("StartConversationTyping"), {true, &HubServer::startConversationTyping}},
        {QStringLiteral("Ping"), {false, &HubServer::ping}},
    };
    return table;
}

// Permission comes only from the mayJoin hook, and the error names the group string rather than
// the raw id. Joining a group the connection is already in changes nothing, as both sides are
// sets.
QString HubServer::join(HubClient& c, HubGroupKind kind, const QString& id, const QString& group) {
    if (!mayJoin(c.userId(), kind, id))
        return QStringLiteral("Forbidden: you cannot join '%1'.").arg(group);
    addToGroup(c, group);
    return {};
}

QString HubServer::typing(HubClient& c, HubGroupKind kind, const QString& id, const QString& event,
                          const char* idField, const QString& group) {
    if (!mayJoin(c.userId(), kind, id))
        return QStringLiteral("Forbidden: you cannot type in '%1'.").arg(group);
    // Without a profile hook the username and displayName are read from an empty object and so
    // carry no values.
    const QJsonObject profile = hooks_.profile ? hooks_.profile(c.userId()) : QJsonObject{};
    // The typer's user id is excluded, so none of that user's connections receive their own typing
    // event. Typing needs permission but not membership of the group.
    sendToGroup(group, event,
                QJsonObject{{QLatin1String(idField), id},
                            {QStringLiteral("userId"), c.userId()},
                            {QStringLiteral("username"), profile.value(QLatin1String("username"))},
                            {QStringLiteral("displayName"), profile.value(QLatin1String("displayName"))}},
                c.userId());
    return {};
}

QString HubServer::joinServer(HubClient& c, const QString& id) { return join(c, HubGroupKind::Server, id, serverGroup(id)); }
QString HubServer::joinChannel(HubClient& c, const QString& id) { return join(c, HubGroupKind::Channel, id, channelGroup(id)); }
QString HubServer::joinConversation(HubClient& c, const QString& id) {
    return join(c, HubGroupKind::Conversation, id, conversationGroup(id));
}

// Leaving needs no permission and succeeds even when the connection was not in the group.
QString HubServer::leaveServer(HubClient& c, const QString& id) {
    removeFromGroup(c, serverGroup(id));
    return {};
}
QString HubServer::leaveChannel(HubClient& c, const QString& id) {
    removeFromGroup(c, channelGroup(id));
    return {};
}
QString HubServer::leaveConversation(HubClient& c, const QString& id) {
    removeFromGroup(c, conversationGroup(id));
    return {};
}

QString HubServer::startTyping(HubClient& c, const QString& id) {
    return typing(c, HubGroupKind::Channel, id, QStringLiteral("TypingStarted"), "channelId", channelGroup(id));
}
QString HubServer::startConversationTyping(HubClient& c, const QString& id) {
    return typing(c, HubGroupKind::Conversation, id, QStringLiteral("ConversationTypingStarted"), "conversationId",
                  conversationGroup(id));
}

// Nothing to do: the text that carried this invocation already restarted the connection's
// time-out.
QString HubServer::ping(HubClient&, const QString&) { return {}; }

} // namespace parlora::service
