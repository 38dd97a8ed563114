#pragma once

#include "livekit_signal.pb.h"
#include "media/AccessToken.h"
#include "media/RtpForward.h"
#include "rtc/PeerConnection.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QWebSocket>
#include <memory>

namespace parlora::service {

// A track this participant publishes, once its media arrived.
struct PublishedTrack {
    livekit::TrackInfo info;
    std::shared_ptr<Uptrack> up;
};

// One participant's session on the SFU: its signal socket and its two peer connections
// (publisher: the client offers; subscriber: the SFU offers). Room-wide decisions are the
// SFU's; this object carries them out and reports what the client did.
class SfuParticipant : public QObject {
    Q_OBJECT
public:
    SfuParticipant(std::unique_ptr<QWebSocket> socket, const MediaGrant& grant, const QString& sid, QObject* parent);
    ~SfuParticipant() override;

    const QString& sid() const { return sid_; }
    const MediaGrant& grant() const { return grant_; }
    livekit::ParticipantInfo info() const;
    bool active() const { return state_ == livekit::ParticipantInfo::ACTIVE; }
    QHash<QString, PublishedTrack>& published() { return published_; } // by track sid

    void send(const livekit::SignalResponse& msg);
    void sendJoin(livekit::JoinResponse join);
    // Server-initiated end: `leave` with the reason, then the socket closes.
    void kick(livekit::DisconnectReason reason);

    // Subscription: carry `track` of `publisherSid` on a free m-line of its kind (reusing one
    // freed earlier) or a new one, then renegotiate.
    void subscribe(const QString& publisherSid, const PublishedTrack& track);
    void unsubscribe(const QString& trackSid);
    bool isSubscribed(const QString& trackSid) const;
    void renegotiate();

Q_SIGNALS:
    void trackPublished(const QString& trackSid);
    void trackUnpublished(const QString& trackSid);
    void infoChanged();
    void left();

private:
    struct PendingTrack {
        QString cid;
        livekit::TrackInfo info;
    };
    struct Slot {
        bool video = false;
        GstElement* appsrc = nullptr;
        GstPad* pad = nullptr;
        std::shared_ptr<Downtrack> down;
        QString trackSid; // empty = free
        std::weak_ptr<Uptrack> source;
    };
    void onFrame(const QByteArray& frame);
    void onRequest(const livekit::SignalRequest& req);
    void onAddTrack(const livekit::AddTrackRequest& req);
    void onMute(const livekit::MuteTrackRequest& req);
    void onPublisherOffer(const livekit::SessionDescription& offer);
    void onMediaTrack(const QString& mid, const std::shared_ptr<Uptrack>& up);
    void linkPublisherPad(GstPad* pad); // streaming thread
    void sendTrickle(const QString& json, livekit::SignalTarget target);
    void bumpVersion();
    void requestResponse(livekit::RequestResponse::Reason reason, const QString& message);

    std::unique_ptr<QWebSocket> socket_;
    MediaGrant grant_;
    QString sid_;
    livekit::ParticipantInfo::State state_ = livekit::ParticipantInfo::JOINING;
    quint32 version_ = 1;
    qint64 joinedAt_;
    media::PeerConnection* pub_ = nullptr;
    media::PeerConnection* sub_ = nullptr;
    QList<PendingTrack> pending_;
    QHash<QString, PublishedTrack> published_;
    QHash<QString, QString> midToTrack_; // publisher mid -> track sid
    QList<Slot> slots_;
    quint32 subOfferId_ = 0;
    quint32 pubOfferId_ = 0;
    bool renegotiateQueued_ = false;
    bool renegotiatePending_ = false;
    bool gone_ = false;
};

QString newSid(const QString& prefix);

} // namespace parlora::service
