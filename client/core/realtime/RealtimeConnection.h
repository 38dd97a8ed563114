#pragma once

#include "hub/HubConnection.h"
#include "util/SingleFlight.h"
#include "workspace/ConnectionStore.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <memory>

namespace parlora {

class TokenService;

// The one realtime connection of the client: its start, stop and restart, the groups the
// client wants and has joined, latency pings, typing indicators and presence announcement.
class RealtimeConnection : public QObject {
    Q_OBJECT
public:
    static constexpr int kPingPeriodMs = 20000;
    static constexpr int kTypingLifetimeMs = 3000;

    struct Options {
        QUrl hubUrl;
        double reconnectScale = 1.0; // scales the reconnect delays (tests make them short)
        int typingLifetimeMs = kTypingLifetimeMs;
        int pingPeriodMs = kPingPeriodMs;
    };

    RealtimeConnection(TokenService* tokens, ConnectionStore* store, Options options, QObject* parent = nullptr);
    ~RealtimeConnection() override;

    QCoro::Task<> startSignalR();
    QCoro::Task<> stopSignalR();
    QCoro::Task<> restartSignalR();

    QCoro::Task<> joinServer(QString serverId);
    QCoro::Task<> leaveServer(QString serverId);
    QCoro::Task<> joinChannel(QString channelId);
    QCoro::Task<> leaveChannel(QString channelId);
    QCoro::Task<> joinConversation(QString conversationId);
    QCoro::Task<> leaveConversation(QString conversationId);
    void sendTyping(const QString& channelId);
    void sendConversationTyping(const QString& conversationId);
    // Shows a typing entry for 3 s; a new signal of the same user in the same scope restarts it.
    void recordTyping(const QString& scopeId, const TypingEntry& entry);

    // PATCH /users/me with the presence preference, then show it as the own status.
    QCoro::Task<> announcePresence();
    void publishOwnStatus(const QString& status);

    HubConnection* connection() const { return connection_.get(); }
    const QSet<QString>& desiredServerIds() const { return desiredServers_; }
    const QSet<QString>& joinedServerIds() const { return joinedServers_; }
    QString joinedChannelId() const { return joinedChannel_; }
    QString joinedConversationId() const { return joinedConversation_; }

    // Filled by the parts that own them.
    std::function<void(HubConnection&)> registerHandlers;   // the event table
    std::function<QString()> presencePreference;            // "online" when unset
    std::function<QString()> ownUserId;                     // from the stored user
    std::function<void(QString userId, QString status)> updateMemberStatus; // member lists

private:
    bool isConnected() const;
    bool hasStoredToken() const;
    QCoro::Task<bool> synchronizeGroups();
    QCoro::Task<> applyWanted();
    QCoro::Task<> stopConnection(bool keepWanted);
    QCoro::Task<bool> runStartAttempt(std::shared_ptr<HubConnection> connection);
    QCoro::Task<bool> afterConnected(std::shared_ptr<HubConnection> connection);
    void startPinging();
    void stopPinging();
    QCoro::Task<> measureLatency();
    void forgetJoined();

    TokenService* tokens_;
    ConnectionStore* store_;
    Options options_;
    std::shared_ptr<HubConnection> connection_;
    SingleFlight<bool> starting_;
    QSet<QString> desiredServers_;
    QSet<QString> joinedServers_;
    QString desiredChannel_, joinedChannel_;
    QString desiredConversation_, joinedConversation_;
    QTimer pingTimer_;
    QHash<QString, QTimer*> typingTimers_;
};

} // namespace parlora
