#pragma once

#include <gst/gst.h>
#ifndef GST_USE_UNSTABLE_API
#define GST_USE_UNSTABLE_API
#endif
#include <gst/webrtc/webrtc.h>

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

namespace parlora::media {

struct IceServer {
    QStringList urls;
    QString username;
    QString credential;
};

// One WebRTC peer connection: its own GStreamer pipeline around one webrtcbin. Offers,
// answers and candidates travel as text; everything webrtcbin reports from its own threads
// is handed to this object's thread. The pipeline is public so owners add their media chains.
//
// webrtcbin 1.22 cannot change the direction of a negotiated transceiver. So a transceiver
// keeps the direction it was first negotiated with, and an m-line that is paused is only
// *signalled* inactive: outgoing descriptions say "inactive" for it, incoming ones that say
// "inactive" for it are applied with the direction it had before. The media is simply not
// sent while paused. Both sides of our system (client and SFU) follow this, and a remote peer
// that re-activates a paused m-line (a reused transceiver) needs nothing from webrtcbin.
class PeerConnection : public QObject {
    Q_OBJECT
public:
    enum class Role { Offerer, Answerer };
    enum class State { New, Connecting, Connected, Failed, Closed };

    PeerConnection(const QString& name, Role role, int latencyMs, QObject* parent = nullptr);
    ~PeerConnection() override;

    bool isValid() const { return webrtc_ != nullptr; }
    GstElement* pipeline() const { return pipeline_; }
    GstElement* webrtc() const { return webrtc_; }
    Role role() const { return role_; }
    State state() const { return state_; }

    void setIceServers(const QList<IceServer>& servers);
    // Answerer: accept the audio-level header extension (under the offerer's id 1, as browsers
    // and our publishers number it) on audio m-lines. Before start.
    void acceptAudioLevelExtension() { acceptAudioLevel_ = true; }
    void createDataChannel(const QString& label, bool ordered, int maxRetransmits = -1);
    // A send pad for an RTP stream with `caps` (direction sendonly); returns the pad (owned by
    // webrtcbin) or null.
    GstPad* addSendPad(GstCaps* caps, const QString& msidStream);
    void start();

    // Offerer: make and apply an offer; `localDescription` follows.
    void negotiate();
    bool negotiating() const { return negotiating_; }
    void applyAnswer(const QString& sdp);
    // Answerer: apply the remote offer, make and apply the answer; `localDescription` follows.
    void applyOffer(const QString& sdp);
    void addRemoteCandidate(const QString& candidateInitJson);

    // Outgoing descriptions say "inactive" for the m-line of this send pad (see the class comment).
    void setPaused(GstPad* sendPad, bool paused);
    // Outgoing descriptions carry this msid (and ssrc lines) for the m-line of this send pad.
    void setOutgoingMsid(GstPad* sendPad, const QString& stream, const QString& track, quint32 ssrc = 0);
    // m-lines the last remote description marked inactive.
    QSet<QString> remotePaused() const { return remotePaused_; }
    QString lastRemoteSdp() const { return lastRemoteSdp_; }

    // Receive jitter buffers: change their delay while running, and the count of packets that
    // arrived too late to be played (over every stream received so far).
    void setLatency(int ms);
    quint64 latePackets() const;

    // The mid of a transceiver's m-line (after negotiation) for a webrtcbin pad.
    static QString midOfPad(GstPad* pad);

Q_SIGNALS:
    void localDescription(const QString& type, const QString& sdp);
    void localCandidate(const QString& candidateInitJson);
    void stateChanged(parlora::media::PeerConnection::State state);
    void negotiationNeeded();
    void failed(const QString& reason);
    void dataChannelOpened(const QString& label);
    // An element of this connection's pipeline (`source`, referenced for the call) stopped with
    // an error: a capture device that failed, a sink whose device went away.
    void elementFailed(GstObject* source, const QString& message);
    // Emitted on a GStreamer streaming thread: link the pad there.
    void srcPadAdded(GstPad* pad);

private:
    struct Outgoing {
        QString stream, track;
        quint32 ssrc = 0;
    };
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer self);
    static void onNegotiationNeeded(GstElement*, gpointer self);
    static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self);
    static void onPadAdded(GstElement*, GstPad* pad, gpointer self);
    static void onConnectionState(GObject*, GParamSpec*, gpointer self);
    static void onDataChannel(GstElement*, GObject* channel, gpointer self);
    static void onNewTransceiver(GstElement*, GObject* transceiver, gpointer self);
    static void onOfferCreated(GstPromise* promise, gpointer self);
    static void onAnswerCreated(GstPromise* promise, gpointer self);
    static void onRemoteSet(GstPromise* promise, gpointer self);
    void watchChannel(GObject* channel);
    void setLocal(GstWebRTCSessionDescription* desc, const QString& type);
    QString prepareRemote(const QString& sdp);
    QString decorateOutgoing(const QString& sdp, bool answer) const;
    void setRemote(const QString& sdp, int type);
    void fail(const QString& reason);

    QString name_;
    Role role_;
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    State state_ = State::New;
    bool negotiating_ = false;
    QHash<QString, QString> pinned_;     // mid -> remote direction first negotiated
    QSet<QString> remotePaused_;
    QSet<GstPad*> localPaused_;
    QHash<GstPad*, Outgoing> outgoing_;
    QString lastRemoteSdp_;
    QString localSdpForMids_;
    QList<GObject*> channels_;
    bool acceptAudioLevel_ = false;
};

} // namespace parlora::media
