#pragma once

#include "realtime/EventTargets.h"

#include <QJsonObject>
#include <QObject>
#include <QSet>

namespace parlora {

class HubConnection;
class TokenService;

// What each realtime event does to the stores, in one place. Registered on every new
// connection before it starts.
class EventDispatcher : public QObject {
    Q_OBJECT
public:
    EventDispatcher(TokenService* tokens, EventTargets targets, QObject* parent = nullptr);

    // Every event name the service sends.
    static const QStringList& eventNames();

    void registerOn(HubConnection& connection);
    // Runs one event as if it had arrived (the handlers take the event's single argument).
    void dispatch(const QString& event, const QJsonObject& payload);

    EventTargets& targets() { return targets_; }

    // Follow-up fetches; failures are ignored.
    QCoro::Task<> refreshFriendsFromHub();
    QCoro::Task<> refreshConversationFromHub(QString conversationId);
    QCoro::Task<> markNotificationReadFromHub(QStringList ids);

private:
    void applyProfileUpdate(const QJsonObject& p);
    void dropServer(const QString& serverId);
    void handleNotificationCreated(const QJsonObject& p);
    void handleVoiceState(const QJsonObject& p, bool conversation);
    void handleVoicePing(const QJsonObject& p);
    void handleVoiceMove(const QJsonObject& p);

    TokenService* tokens_;
    EventTargets targets_;
};

} // namespace parlora
