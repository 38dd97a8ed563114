#pragma once

#include "livekit_signal.pb.h"
#include "room/AudioTracks.h"
#include "room/PlayoutDelay.h"
#include "room/VideoTracks.h"
#include "rtc/PeerConnection.h"
#include "signal/SignalClient.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>

namespace parlora::media {

enum class TrackSource { Unknown, Camera, Microphone, ScreenShare, ScreenShareAudio };
enum class TrackKind { Audio, Video };
enum class ConnectionQuality { Poor, Good, Excellent, Lost };

// A track a participant publishes. Remote publications carry a RemoteAudioTrack or a
// RemoteVideoTrack while subscribed; local ones a LocalAudioTrack or a LocalVideoTrack.
class TrackPublication : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QString sid;
    QString name;
    TrackKind kind = TrackKind::Audio;
    TrackSource source = TrackSource::Unknown;
    bool muted = false;
    QPointer<RemoteAudioTrack> remoteTrack;
    QPointer<LocalAudioTrack> localTrack;
    QPointer<RemoteVideoTrack> remoteVideoTrack;
    QPointer<LocalVideoTrack> localVideoTrack;
};

class Participant : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QString sid;
    QString identity;
    QString name;
    bool isLocal = false;
    bool speaking = false;
    float audioLevel = 0;
    ConnectionQuality quality = ConnectionQuality::Excellent;
    quint32 version = 0;
    QList<TrackPublication*> publications;

    TrackPublication* publication(TrackSource source) const;
    TrackPublication* publicationBySid(const QString& sid) const;
    bool microphoneEnabled() const;
};

struct RoomOptions {
    // Receive jitter buffer: it starts at (and never goes under) jitterLatencyMs and grows up to
    // jitterCeilingMs while packets arrive too late (webrtcbin's fixed default is 200 ms).
    int jitterLatencyMs = 20;
    int jitterCeilingMs = 200;
    // Opus frame length of published audio: 20 ms as browsers send; 10 ms plays about 10 ms
    // sooner at the cost of twice the packets (more CPU here and on the server).
    int opusFrameMs = 20;
    QString outputDevice;     // see RemoteAudioTrack::setOutputDevice
    int timeUnitMs = 1000;    // scales every time-out (tests shrink it)
    int connectTimeoutUnits = 15;
};

// A LiveKit room on our signalling client and two webrtcbin peer connections.
class Room : public QObject {
    Q_OBJECT
public:
    explicit Room(RoomOptions options = {}, QObject* parent = nullptr);
    ~Room() override;

    // Joins; resolves with an empty string once the media connection is up, else the reason.
    QCoro::Task<QString> connectTo(QString serverUrl, QString token);
    void disconnectFromRoom();
    bool isConnected() const { return connected_; }

    // The receive jitter buffer's current delay, and its lowest (a setting: a higher floor trades
    // latency for fewer gaps on links known to be unsteady).
    int playoutDelayMs() const { return playout_.currentMs(); }
    void setMinimumPlayoutDelay(int ms);

    Participant* localParticipant() const { return local_; }
    QList<Participant*> remoteParticipants() const { return remotes_.values(); }
    Participant* remoteParticipant(const QString& identity) const;
    QList<Participant*> activeSpeakers() const { return speakers_; }

    // Publishes an audio track fed through the returned publication's localTrack. Null on failure.
    QCoro::Task<TrackPublication*> publishAudio(TrackSource source, QString name);
    // Publishes a video track (VP8) whose pictures come from `rawSource`, an element or bin with
    // one raw-video src pad (a camera, a screen capture). The room takes the element; it is
    // released if publishing fails. Null on failure.
    QCoro::Task<TrackPublication*> publishVideo(TrackSource source, QString name, GstElement* rawSource,
                                                VideoEncoding encoding = {});
    void unpublish(TrackPublication* publication);
    void setMuted(TrackPublication* publication, bool muted);
    void setMicrophoneEnabled(bool enabled);
    // Moves every remote track's playback, and later ones, to an output device ("" = default).
    // False when the device is not available; playback then stays where it was.
    bool switchOutputDevice(const QString& deviceId);
    QString outputDevice() const;

Q_SIGNALS:
    void participantConnected(parlora::media::Participant* participant);
    void participantDisconnected(parlora::media::Participant* participant);
    void activeSpeakersChanged(const QList<parlora::media::Participant*>& speakers);
    void trackMuted(parlora::media::TrackPublication* publication, parlora::media::Participant* participant);
    void trackUnmuted(parlora::media::TrackPublication* publication, parlora::media::Participant* participant);
    void localTrackPublished(parlora::media::TrackPublication* publication);
    void localTrackUnpublished(parlora::media::TrackPublication* publication);
    // A local track's chain failed (its capture device, its encoder): it is unpublished next.
    void localTrackFailed(parlora::media::TrackPublication* publication, const QString& reason);
    void trackPublished(parlora::media::TrackPublication* publication, parlora::media::Participant* participant);
    void trackSubscribed(parlora::media::RemoteAudioTrack* track, parlora::media::TrackPublication* publication,
                         parlora::media::Participant* participant);
    void trackUnpublished(parlora::media::TrackPublication* publication, parlora::media::Participant* participant);
    void trackUnsubscribed(parlora::media::RemoteAudioTrack* track, parlora::media::TrackPublication* publication,
                           parlora::media::Participant* participant);
    void videoTrackSubscribed(parlora::media::RemoteVideoTrack* track, parlora::media::TrackPublication* publication,
                              parlora::media::Participant* participant);
    void videoTrackUnsubscribed(parlora::media::RemoteVideoTrack* track, parlora::media::TrackPublication* publication,
                                parlora::media::Participant* participant);
    void connectionQualityChanged(parlora::media::ConnectionQuality quality, parlora::media::Participant* participant);
    void disconnected(const QString& reason);

    void connectFinished(const QString& error); // internal: ends connectTo

private:
    struct Chain {
        RemoteAudioTrack* track = nullptr;  // audio m-lines
        RemoteVideoTrack* video = nullptr;  // video m-lines
        QString trackSid; // bound publication, empty = none
    };
    void onJoined(const livekit::JoinResponse& join);
    void onMessage(const livekit::SignalResponse& msg);
    void onSubscriberOffer(const livekit::SessionDescription& offer);
    void onParticipantInfo(const livekit::ParticipantInfo& info, bool announce);
    void removeParticipant(Participant* p);
    void syncPublications(Participant* p, const livekit::ParticipantInfo& info, bool announce);
    void bindChains();
    void unbindTrack(const QString& trackSid);
    void onRemotePad(GstPad* pad); // streaming thread
    void linkRemoteVideo(GstPad* pad); // streaming thread
    QCoro::Task<std::optional<livekit::TrackInfo>> announceTrack(livekit::AddTrackRequest req);
    TrackPublication* addLocalPublication(GstPad* sendPad, const livekit::TrackInfo& info, const QString& name,
                                          TrackKind kind, TrackSource source, QList<GstElement*> chain);
public:
    void negotiatePublisher(); // internal
private:
    void finish(const QString& reason);
    void applyPlayoutDelay();
    void onPublisherElementFailed(GstObject* source, const QString& message);
    TrackPublication* findRemotePublication(const QString& sid, Participant** owner) const;

    RoomOptions options_;
    SignalClient* signal_ = nullptr;
    PeerConnection* pub_ = nullptr;
    PeerConnection* sub_ = nullptr;
    Participant* local_ = nullptr;
    QHash<QString, Participant*> remotes_; // by sid
    QList<Participant*> speakers_;
    QHash<QString, Chain> chains_;        // subscriber mid -> playback chain
    QHash<QString, QString> midToTrack_;  // subscriber mid -> track sid, from the latest offer
    QHash<QString, livekit::TrackInfo> publishedByCid_;
    QHash<TrackPublication*, GstPad*> sendPads_;
    QHash<TrackPublication*, QList<GstElement*>> sendChains_; // elements in the publisher pipeline
    QTimer connectTimer_;
    QTimer playoutTimer_; // adapts the receive delay once a second
    PlayoutDelay playout_;
    bool connected_ = false;
    bool finished_ = false;
    bool pubPending_ = false;
    quint32 pubOfferId_ = 0;
    quint32 lastSubOfferId_ = 0;
    QHash<QString, class OneShot*> publishWaits_; // cid -> the publishing call waiting for it
    mutable QMutex outputMutex_; // options_.outputDevice is read on streaming threads
};

} // namespace parlora::media
