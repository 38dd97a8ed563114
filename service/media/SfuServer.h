#pragma once

#include "media/SfuParticipant.h"

#include <QHash>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QObject>
#include <QTimer>
#include <memory>

namespace parlora::service {

// The development key pair of the media server; real deployments pass their own.
inline constexpr auto kDevelopmentMediaApiKey = "parlora-dev";
inline constexpr auto kDevelopmentMediaApiSecret = "parlora-development-media-secret-change-me";

struct SfuOptions {
    QString apiKey = QString::fromLatin1(kDevelopmentMediaApiKey);
    QString apiSecret = QString::fromLatin1(kDevelopmentMediaApiSecret);
    int speakerIntervalMs = 400;
    int qualityIntervalMs = 5000;
};

// The LiveKit-protocol SFU of parlora-service (two peer connections per participant, the
// server offering on the subscriber one). Rooms exist while someone is in them.
class SfuServer : public QObject {
    Q_OBJECT
public:
    explicit SfuServer(SfuOptions options, QObject* parent = nullptr);
    ~SfuServer() override;

    // A WebSocket upgraded on /rtc: checks the token, then joins the room or closes.
    void accept(std::unique_ptr<QWebSocket> socket);
    // GET /rtc/validate: what the upgrade with the same query would have met.
    QHttpServerResponse validate(const QHttpServerRequest& request) const;

    int participantCount() const;

private:
    struct Room {
        QString sid;
        QString name;
        qint64 createdAt = 0;
        QList<SfuParticipant*> participants;
        QHash<QString, float> speakerLevels; // participant sid -> last level sent (active only)
        QHash<QString, int> quality;         // participant sid -> last quality sent
    };
    void join(std::unique_ptr<QWebSocket> socket, const MediaGrant& grant);
    void remove(SfuParticipant* p);
    void broadcastUpdate(Room& room, const livekit::ParticipantInfo& info, SfuParticipant* except);
    void onTrackPublished(SfuParticipant* publisher, const QString& trackSid);
    void onTrackUnpublished(SfuParticipant* publisher, const QString& trackSid);
    void updateSpeakers();
    void updateQuality();
    Room* roomOf(SfuParticipant* p);
    livekit::Room roomInfo(const Room& room) const;

    SfuOptions options_;
    QHash<QString, Room> rooms_; // by name
    QTimer speakerTimer_;
    QTimer qualityTimer_;
};

} // namespace parlora::service
