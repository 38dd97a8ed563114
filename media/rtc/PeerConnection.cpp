/*
 * Wraps one webrtcbin in its own pipeline, acting as either the offering or the answering side,
 * and turns webrtcbin's callbacks on GStreamer threads into Qt signals on the object's thread.
 * Each callback goes through post, which checks a global set of live connections under a mutex, so
 * a callback that runs after destruction does nothing. The offerer calls negotiate, receives
 * localDescription and later calls applyAnswer; the answerer calls applyOffer, and its answer is
 * created once the remote offer is applied. decorateOutgoing rewrites msid, ssrc and direction in
 * outgoing descriptions, and prepareRemote restores inactive incoming sections to their first
 * direction.
 */
#include "rtc/PeerConnection.h"

#include "Log.h"
#include "rtc/Gst.h"
#include "rtc/Sdp.h"

#include <gst/sdp/sdp.h>
#include <nice/agent.h>

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkInterface>
#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace parlora::media {
namespace {

// Peer connections still alive; callbacks from GStreamer threads check it before posting.
QMutex liveMutex;
// Holds addresses only; they are compared and never dereferenced. An entry is added once the
// pipeline is built and removed first thing in the destructor.
QSet<const void*> live;

// The lock stays held while the call is queued. The destructor's removal therefore either comes
// before the check, so nothing is posted, or waits until queueing is done. Qt drops a queued call
// whose receiver has since been deleted.
template <typename F>
void post(PeerConnection* pc, F&& fn) {
    QMutexLocker lock(&liveMutex);
    if (!live.contains(pc))
        return;
    QMetaObject::invokeMethod(pc, std::forward<F>(fn), Qt::QueuedConnection);
}

bool isLive(const void* pc) {
    QMutexLocker lock(&liveMutex);
    return live.contains(pc);
}

// Blocks until the promise is answered. Any result other than a reply gives "no reply". A reply
// without an error field, or no reply structure at all, gives an empty string, which callers read
// as success.
QString promiseError(GstPromise* promise) {
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED)
        return QStringLiteral("no reply");
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (!reply)
        return {};
    if (gst_structure_has_field(reply, "error")) {
        GError* err = nullptr;
        gst_structure_get(reply, "error", G_TYPE_ERROR, &err, nullptr);
        const QString text = err ? QString::fromUtf8(err->message) : QStringLiteral("error");
        g_clear_error(&err);
        return text;
    }
    return {};
}

QString sdpText(GstWebRTCSessionDescription* desc) {
    gchar* text = gst_sdp_message_as_text(desc->sdp);
    const QString out = QString::fromUtf8(text);
    g_free(text);
    return out;
}

// Every address of this host, loopback included: libnice leaves loopback out on its own,
// which leaves a host with only `lo` without any candidate.
void addLocalAddresses(GstElement* webrtc) {
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    if (!ice)
        return;
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    if (agent) {
        for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
            // Adds every IPv4 address but, of IPv6, only the loopback; other IPv6 addresses are
            // skipped here.
            if (a.protocol() != QAbstractSocket::IPv4Protocol && !(a.protocol() == QAbstractSocket::IPv6Protocol && a.isLoopback()))
                continue;
            NiceAddress addr;
            nice_address_init(&addr);
            if (nice_address_set_from_string(&addr, a.toString().toUtf8().constData()))
                nice_agent_add_local_address(agent, &addr);
        }
        g_object_unref(agent);
    }
    g_object_unref(ice);
}

} // namespace

// When GStreamer or webrtcbin is missing, the object keeps no pipeline and is never registered as
// live. Methods that check webrtc_ then return early.
PeerConnection::PeerConnection(const QString& name, Role role, int latencyMs, QObject* parent)
    : QObject(parent), name_(name), role_(role) {
    if (!ensureGStreamer())
        return;
    pipeline_ = gst_pipeline_new(name.toUtf8().constData());
    webrtc_ = makeElement("webrtcbin", "webrtc");
    if (!webrtc_) {
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
        return;
    }
    // latency is the delay webrtcbin gives its receive jitter buffers, in milliseconds; setLatency
    // changes it later.
    g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_COMPAT, "latency", guint(latencyMs), nullptr);
    gst_bin_add(GST_BIN(pipeline_), webrtc_);
    addLocalAddresses(webrtc_);
    {
        QMutexLocker lock(&liveMutex);
        // Registered after webrtcbin exists and before any signal is connected, so no callback is
        // dropped for arriving early.
        live.insert(this);
    }
    // Nobody pops this pipeline's bus: its messages are handled as they are posted and dropped,
    // so they neither pile up for the length of a call nor go unnoticed.
    GstBus* bus = gst_element_get_bus(pipeline_);
    // The sync handler runs on whichever thread posts the message, so it only logs and posts work
    // to this object's thread.
    gst_bus_set_sync_handler(bus, &PeerConnection::onBusMessage, this, nullptr);
    gst_object_unref(bus);
    g_signal_connect(webrtc_, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), this);
    g_signal_connect(webrtc_, "on-ice-candidate", G_CALLBACK(onIceCandidate), this);
    g_signal_connect(webrtc_, "pad-added", G_CALLBACK(onPadAdded), this);
    g_signal_connect(webrtc_, "notify::connection-state", G_CALLBACK(onConnectionState), this);
    g_signal_connect(webrtc_, "on-data-channel", G_CALLBACK(onDataChannel), this);
    g_signal_connect(webrtc_, "on-new-transceiver", G_CALLBACK(onNewTransceiver), this);
}

// Leaves the live set first so that callbacks still running stop posting. It then disconnects the
// handlers on webrtcbin and on each channel, and drops the channel references held in channels_
// before stopping the pipeline.
PeerConnection::~PeerConnection() {
    {
        QMutexLocker lock(&liveMutex);
        live.remove(this);
    }
    if (!pipeline_)
        return;
    g_signal_handlers_disconnect_by_data(webrtc_, this);
    for (GObject* ch : channels_) {
        g_signal_handlers_disconnect_by_data(ch, this);
        g_object_unref(ch);
    }
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(pipeline_);
    // The sync handler is removed before the last unref, since its data points at this object.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline_);
}

GstBusSyncReply PeerConnection::onBusMessage(GstBus*, GstMessage* message, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_LATENCY:
        // An element's latency changed (a jitter buffer's delay): play at the new total.
        post(pc, [pc] { gst_bin_recalculate_latency(GST_BIN(pc->pipeline_)); });
        break;
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_WARNING: {
        GError* err = nullptr;
        gchar* debug = nullptr;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
            gst_message_parse_error(message, &err, &debug);
        else
            gst_message_parse_warning(message, &err, &debug);
        qCWarning(lcMedia).noquote() << "[media]" << pc->name_ << GST_OBJECT_NAME(GST_MESSAGE_SRC(message))
                                     << (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR ? "error:" : "warning:")
                                     << (err ? err->message : "") << (debug ? debug : "");
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            // The extra reference keeps the source alive until the queued signal is emitted; the
            // lambda releases it afterwards.
            GstObject* source = GST_OBJECT(gst_object_ref(GST_MESSAGE_SRC(message)));
            const QString text = QString::fromUtf8(err ? err->message : "error");
            post(pc, [pc, source, text] {
                Q_EMIT pc->elementFailed(source, text);
                gst_object_unref(source);
            });
        }
        g_clear_error(&err);
        g_free(debug);
        break;
    }
    default: break;
    }
    return GST_BUS_DROP;
}

void PeerConnection::setLatency(int ms) {
    // Negative values are clamped to 0.
    if (webrtc_)
        g_object_set(webrtc_, "latency", guint(std::max(ms, 0)), nullptr);
}

// Sums num-late over every rtpjitterbuffer found by walking webrtcbin's bins recursively. A jitter
// buffer without stats adds nothing. The loop stops on any result other than OK, including a
// resync.
quint64 PeerConnection::latePackets() const {
    quint64 late = 0;
    if (!webrtc_)
        return late;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(webrtc_));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        GstElementFactory* factory = gst_element_get_factory(element);
        if (factory && g_str_equal(GST_OBJECT_NAME(factory), "rtpjitterbuffer")) {
            GstStructure* stats = nullptr;
            g_object_get(element, "stats", &stats, nullptr);
            guint64 n = 0;
            if (stats && gst_structure_get_uint64(stats, "num-late", &n))
                late += n;
            if (stats)
                gst_structure_free(stats);
        }
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return late;
}

void PeerConnection::setIceServers(const QList<IceServer>& servers) {
    for (const IceServer& s : servers) {
        for (const QString& url : s.urls) {
            if (url.startsWith(QLatin1String("stun:"))) {
                g_object_set(webrtc_, "stun-server", (QStringLiteral("stun://") + url.mid(5)).toUtf8().constData(), nullptr);
            } else if (url.startsWith(QLatin1String("turn:")) || url.startsWith(QLatin1String("turns:"))) {
                // The scheme is everything before the first colon, so both turn and turns keep
                // their own.
                const int colon = url.indexOf(QLatin1Char(':'));
                const QString scheme = url.left(colon);
                QString hostPart = url.mid(colon + 1);
                // Query parameters are cut off: "turn:h:3478?transport=udp" gives the host part
                // "h:3478".
                hostPart = hostPart.left(hostPart.indexOf(QLatin1Char('?')) < 0 ? hostPart.size() : hostPart.indexOf(QLatin1Char('?')));
                // Username and credential are percent-encoded, so a ':' or '@' inside them cannot
                // split the url; user "a@b" becomes "a%40b".
                const QString turn = scheme + QStringLiteral("://") + QString::fromLatin1(QUrl::toPercentEncoding(s.username)) +
                                     QLatin1Char(':') + QString::fromLatin1(QUrl::toPercentEncoding(s.credential)) +
                                     QLatin1Char('@') + hostPart;
                gboolean ok = FALSE;
                g_signal_emit_by_name(webrtc_, "add-turn-server", turn.toUtf8().constData(), &ok);
            }
        }
    }
}

void PeerConnection::createDataChannel(const QString& label, bool ordered, int maxRetransmits) {
    GstStructure* opts = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, gboolean(ordered), nullptr);
    // A negative maxRetransmits leaves the option unset.
    if (maxRetransmits >= 0)
        gst_structure_set(opts, "max-retransmits", G_TYPE_INT, maxRetransmits, nullptr);
    GObject* channel = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", label.toUtf8().constData(), opts, &channel);
    gst_structure_free(opts);
    if (!channel) {
        qCWarning(lcMedia) << "[media]" << name_ << "cannot create data channel" << label;
        return;
    }
    watchChannel(channel);
}

void PeerConnection::watchChannel(GObject* channel) {
    channels_.append(channel);
    // A captureless lambda made into a plain function pointer by unary +, so it can serve as the
    // GObject signal handler and also be called directly below.
    auto opened = +[](GObject* ch, gpointer self) {
        gchar* label = nullptr;
        g_object_get(ch, "label", &label, nullptr);
        const QString l = QString::fromUtf8(label);
        g_free(label);
        auto* pc = static_cast<PeerConnection*>(self);
        post(pc, [pc, l] { Q_EMIT pc->dataChannelOpened(l); });
    };
    g_signal_connect(channel, "on-open", G_CALLBACK(opened), this);
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CONNECTING;
    g_object_get(channel, "ready-state", &state, nullptr);
    // A channel that was already open before the handler was connected would never emit on-open,
    // so it is reported here at once.
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN)
        opened(channel, this);
}

GstPad* PeerConnection::addSendPad(GstCaps* caps, const QString& msidStream) {
    // Each request gives a new sink pad with its own transceiver, which is then set to send only
    // and to prefer exactly the given caps.
    GstPadTemplate* templ = gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(webrtc_), "sink_%u");
    GstPad* pad = gst_element_request_pad(webrtc_, templ, nullptr, caps);
    if (!pad)
        return nullptr;
    // The msid property is set only when this webrtcbin's pads have it; decorateOutgoing writes
    // msid into the SDP in any case.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(pad), "msid"))
        g_object_set(pad, "msid", msidStream.toUtf8().constData(), nullptr);
    GObject* trans = nullptr;
    g_object_get(pad, "transceiver", &trans, nullptr);
    if (trans) {
        g_object_set(trans, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences", caps, nullptr);
        g_object_unref(trans);
    }
    gst_object_unref(pad); // webrtcbin keeps its request pads
    return pad;
}

void PeerConnection::start() {
    // A failed start is reported through fail; without a pipeline nothing happens.
    if (pipeline_ && gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        fail(QStringLiteral("pipeline did not start"));
}

// Returns an empty string when the pad has no transceiver.
QString PeerConnection::midOfPad(GstPad* pad) {
    GObject* trans = nullptr;
    g_object_get(pad, "transceiver", &trans, nullptr);
    if (!trans)
        return {};
    gchar* mid = nullptr;
    g_object_get(trans, "mid", &mid, nullptr);
    const QString out = QString::fromUtf8(mid);
    g_free(mid);
    g_object_unref(trans);
    return out;
}

// Only recorded here: the next description decorateOutgoing writes marks this pad's section
// inactive.
void PeerConnection::setPaused(GstPad* sendPad, bool paused) {
    if (paused)
        localPaused_.insert(sendPad);
    else
        localPaused_.remove(sendPad);
}

void PeerConnection::setOutgoingMsid(GstPad* sendPad, const QString& stream, const QString& track, quint32 ssrc) {
    outgoing_.insert(sendPad, Outgoing{stream, track, ssrc});
}

// --- offer / answer -------------------------------------------------------------------------

void PeerConnection::negotiate() {
    // Ignored on the answering side. negotiating_ stays true until applyAnswer or fail, which is
    // how the room holds back a second offer.
    if (!webrtc_ || role_ != Role::Offerer)
        return;
    negotiating_ = true;
    GstPromise* promise = gst_promise_new_with_change_func(onOfferCreated, this, nullptr);
    g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
}

void PeerConnection::onOfferCreated(GstPromise* promise, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    if (!isLive(pc)) {
        gst_promise_unref(promise);
        return;
    }
    // The offer is read only when the promise gave no error. Otherwise err holds the reason, which
    // may be empty when the reply simply lacks an offer.
    const QString err = promiseError(promise);
    GstWebRTCSessionDescription* offer = nullptr;
    if (err.isEmpty())
        gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(promise);
    if (!offer) {
        post(pc, [pc, err] { pc->fail(QStringLiteral("offer not created: ") + err); });
        return;
    }
    pc->setLocal(offer, QStringLiteral("offer"));
}

void PeerConnection::onAnswerCreated(GstPromise* promise, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    if (!isLive(pc)) {
        gst_promise_unref(promise);
        return;
    }
    const QString err = promiseError(promise);
    GstWebRTCSessionDescription* answer = nullptr;
    if (err.isEmpty())
        gst_structure_get(gst_promise_get_reply(promise), "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(promise);
    if (!answer) {
        post(pc, [pc, err] { pc->fail(QStringLiteral("answer not created: ") + err); });
        return;
    }
    pc->setLocal(answer, QStringLiteral("answer"));
}

// Runs on webrtcbin's thread: apply the description, then hand its text over once applied.
void PeerConnection::setLocal(GstWebRTCSessionDescription* desc, const QString& type) {
    struct Ctx {
        PeerConnection* pc;
        QString type;
        QString sdp;
    };
    // The text is taken now, before the description is freed below. The change callback owns the
    // context and deletes it.
    auto* ctx = new Ctx{this, type, sdpText(desc)};
    GstPromise* done = gst_promise_new_with_change_func(
        [](GstPromise* p, gpointer data) {
            std::unique_ptr<Ctx> c(static_cast<Ctx*>(data));
            const QString err = promiseError(p);
            gst_promise_unref(p);
            PeerConnection* pc = c->pc;
            const QString t = c->type, sdp = c->sdp;
            post(pc, [pc, t, sdp, err] {
                if (!err.isEmpty()) {
                    pc->fail(QStringLiteral("local %1 not applied: %2").arg(t, err));
                    return;
                }
                // Kept undecorated, so candidate m-line indexes map to the mids webrtcbin itself
                // used.
                pc->localSdpForMids_ = sdp;
                // Emitted only after webrtcbin has applied the description, with the msid, ssrc
                // and direction rewrites meant for the server.
                Q_EMIT pc->localDescription(t, pc->decorateOutgoing(sdp, t == QLatin1String("answer")));
            });
        },
        ctx, nullptr);
    g_signal_emit_by_name(webrtc_, "set-local-description", desc, done);
    gst_webrtc_session_description_free(desc);
}

void PeerConnection::applyAnswer(const QString& sdp) {
    if (role_ != Role::Offerer || !webrtc_)
        return;
    // Cleared before the answer is applied; fail also clears it if applying goes wrong.
    negotiating_ = false;
    setRemote(prepareRemote(sdp), GST_WEBRTC_SDP_TYPE_ANSWER);
}

void PeerConnection::applyOffer(const QString& sdp) {
    if (role_ != Role::Answerer || !webrtc_)
        return;
    setRemote(prepareRemote(sdp), GST_WEBRTC_SDP_TYPE_OFFER);
}

void PeerConnection::setRemote(const QString& sdp, int type) {
    GstSDPMessage* msg = nullptr;
    gst_sdp_message_new(&msg);
    const QByteArray bytes = sdp.toUtf8();
    // Text that cannot be parsed, or that has no media section, is reported as a failure instead
    // of being applied.
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(bytes.constData()), guint(bytes.size()), msg) != GST_SDP_OK ||
        gst_sdp_message_medias_len(msg) == 0) {
        gst_sdp_message_free(msg);
        fail(QStringLiteral("remote description unreadable"));
        return;
    }
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GstWebRTCSDPType(type), msg);
    GstPromise* promise = gst_promise_new_with_change_func(onRemoteSet, this, nullptr);
    g_signal_emit_by_name(webrtc_, "set-remote-description", desc, promise);
    gst_webrtc_session_description_free(desc);
}

void PeerConnection::onRemoteSet(GstPromise* promise, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    if (!isLive(pc)) {
        gst_promise_unref(promise);
        return;
    }
    const QString err = promiseError(promise);
    gst_promise_unref(promise);
    if (!err.isEmpty()) {
        post(pc, [pc, err] { pc->fail(QStringLiteral("remote description not applied: ") + err); });
        return;
    }
    // Only the answering side goes on to create an answer, and only after the offer is applied.
    if (pc->role_ == Role::Answerer) {
        GstPromise* next = gst_promise_new_with_change_func(onAnswerCreated, pc, nullptr);
        g_signal_emit_by_name(pc->webrtc_, "create-answer", nullptr, next);
    }
}

// The first non-inactive direction seen for each mid is pinned. A later description that marks
// that mid inactive gets the pinned direction back, and the mid is recorded as remotely paused.
// For example, with mid 1 first sendonly and later inactive, webrtcbin still sees sendonly, while
// the answer decorateOutgoing writes says inactive. Sections without a mid and data sections are
// left alone.
QString PeerConnection::prepareRemote(const QString& sdp) {
    lastRemoteSdp_ = sdp;
    SdpText text = SdpText::parse(sdp);
    // Cleared on every call, so only the latest remote description decides which mids are paused.
    remotePaused_.clear();
    for (SdpText::Section& s : text.sections) {
        const QString mid = s.mid();
        if (mid.isEmpty() || s.kind() == QLatin1String("application"))
            continue;
        const QString dir = s.direction();
        const auto pinned = pinned_.constFind(mid);
        if (dir == QLatin1String("inactive") && pinned != pinned_.constEnd()) {
            s.setDirection(*pinned);
            remotePaused_.insert(mid);
        } else if (pinned == pinned_.constEnd() && dir != QLatin1String("inactive")) {
            pinned_.insert(mid, dir);
        }
    }
    return text.toString();
}

QString PeerConnection::decorateOutgoing(const QString& sdp, bool answer) const {
    SdpText text = SdpText::parse(sdp);
    QHash<QString, Outgoing> byMid;
    // Mids are looked up on the transceivers at this moment, so each pad maps to whatever mid
    // webrtcbin has assigned it so far.
    for (auto it = outgoing_.cbegin(); it != outgoing_.cend(); ++it)
        byMid.insert(midOfPad(it.key()), it.value());
    QSet<QString> pausedMids;
    for (GstPad* pad : localPaused_)
        pausedMids.insert(midOfPad(pad));
    for (SdpText::Section& s : text.sections) {
        const QString mid = s.mid();
        if (mid.isEmpty() || s.kind() == QLatin1String("application"))
            continue;
        if (const auto o = byMid.constFind(mid); o != byMid.constEnd()) {
            // Sets msid on the sections of our own send pads, and adds an ssrc line only when
            // setOutgoingMsid was given a non-zero ssrc.
            s.setMsid(o->stream, o->track);
            if (o->ssrc)
                s.ensureSsrc(o->ssrc, name_);
        }
        // A section becomes inactive when we paused its pad or, in an answer only, when the remote
        // side paused that mid.
        if (pausedMids.contains(mid) || (answer && remotePaused_.contains(mid)))
            s.setDirection(QStringLiteral("inactive"));
        // A stream that never carried media (its source failed before its first caps) has no
        // ssrc lines, and a bundled receiver cannot take it: offered as nothing to send. Live
        // streams always have theirs, as offers wait for every live stream's caps.
        const QString dir = s.direction();
        // Offers only: a sendrecv section without ssrc lines becomes recvonly, and a sendonly one
        // becomes inactive.
        if (!answer && (dir == QLatin1String("sendonly") || dir == QLatin1String("sendrecv")) &&
            !s.lines.join(QLatin1Char('\n')).contains(QLatin1String("a=ssrc:")))
            s.setDirection(dir == QLatin1String("sendrecv") ? QStringLiteral("recvonly") : QStringLiteral("inactive"));
    }
    return text.toString();
}

void PeerConnection::addRemoteCandidate(const QString& candidateInitJson) {
    if (!webrtc_)
        return;
    // Reads the JSON form of an ICE candidate. An empty or missing candidate marks the end of
    // gathering, and nothing is added.
    const QJsonObject o = QJsonDocument::fromJson(candidateInitJson.toUtf8()).object();
    QString candidate = o.value(QLatin1String("candidate")).toString();
    if (candidate.isEmpty())
        return; // end of candidates
    // Without an m-line index, the mid is looked up in the last remote description, and a negative
    // result falls back to index 0.
    int index = o.value(QLatin1String("sdpMLineIndex")).toInt(-1);
    if (index < 0) {
        const QString mid = o.value(QLatin1String("sdpMid")).toString();
        index = qMax(0, SdpText::parse(lastRemoteSdp_).indexOfMid(mid));
    }
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", guint(index), candidate.toUtf8().constData());
}

// --- webrtcbin callbacks (GStreamer threads) ------------------------------------------------

void PeerConnection::onNegotiationNeeded(GstElement*, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    post(pc, [pc] { Q_EMIT pc->negotiationNeeded(); });
}

void PeerConnection::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    const QString cand = QString::fromUtf8(candidate);
    post(pc, [pc, mline, cand] {
        // Builds the same JSON shape that addRemoteCandidate reads. The mid comes from the last
        // applied local description and is left out when the index is past its sections.
        QJsonObject o{{QStringLiteral("candidate"), cand}, {QStringLiteral("sdpMLineIndex"), int(mline)}};
        const SdpText local = SdpText::parse(pc->localSdpForMids_);
        if (int(mline) < local.sections.size())
            o.insert(QStringLiteral("sdpMid"), local.sections[int(mline)].mid());
        Q_EMIT pc->localCandidate(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    });
}

void PeerConnection::onPadAdded(GstElement*, GstPad* pad, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    // Only source pads, i.e. received streams, are passed on. The signal is emitted on webrtcbin's
    // thread rather than posted.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC || !isLive(pc))
        return;
    Q_EMIT pc->srcPadAdded(pad);
}

void PeerConnection::onConnectionState(GObject* webrtc, GParamSpec*, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    GstWebRTCPeerConnectionState s = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &s, nullptr);
    State mapped = State::New;
    switch (s) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: mapped = State::Connecting; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: mapped = State::Connected; break;
    // Disconnected is treated like failed; any state not listed here stays New.
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: mapped = State::Failed; break;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: mapped = State::Closed; break;
    default: break;
    }
    post(pc, [pc, mapped] {
        // Repeats are filtered on this object's thread, so stateChanged fires once per actual
        // change.
        if (pc->state_ == mapped)
            return;
        pc->state_ = mapped;
        Q_EMIT pc->stateChanged(mapped);
    });
}

void PeerConnection::onDataChannel(GstElement*, GObject* channel, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    // This reference is the one channels_ later holds and the destructor releases. It is taken
    // before posting, so the channel still exists when watchChannel runs.
    g_object_ref(channel);
    post(pc, [pc, channel] { pc->watchChannel(channel); });
}

void PeerConnection::onNewTransceiver(GstElement*, GObject* transceiver, gpointer self) {
    auto* pc = static_cast<PeerConnection*>(self);
    // Answering with webrtcbin's defaults picks only the first codec offered (often RED) and
    // no header extension: state what we take.
    QByteArray audio = "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111,encoding-params=(string)2";
    // The audio-level extension is offered only when acceptAudioLevel_ is set; with id 1 the audio
    // caps gain "extmap-1=(string)" followed by the URI.
    if (pc->acceptAudioLevel_)
        audio += ",extmap-" + QByteArray::number(kAudioLevelExtensionId) + "=(string)" + kAudioLevelExtensionUri;
    const QByteArray all = audio + ";application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96,"
                                   "rtcp-fb-nack-pli=(boolean)true,rtcp-fb-ccm-fir=(boolean)true";
    GstCaps* caps = gst_caps_from_string(all.constData());
    GstCaps* current = nullptr;
    g_object_get(transceiver, "codec-preferences", &current, nullptr);
    // Preferences are set only on a transceiver that has none; existing ones are kept and the
    // fetched reference is released.
    if (!current)
        g_object_set(transceiver, "codec-preferences", caps, nullptr);
    else
        gst_caps_unref(current);
    gst_caps_unref(caps);
}

void PeerConnection::fail(const QString& reason) {
    qCWarning(lcMedia) << "[media]" << name_ << reason;
    // Clearing negotiating_ lets a new offer start after any failure.
    negotiating_ = false;
    Q_EMIT failed(reason);
}

} // namespace parlora::media
