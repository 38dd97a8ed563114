/*
 * Shared GStreamer helpers for the media layer. They cover one-time initialisation with a check
 * for the element factories calls need, and element creation that logs failures. They also build
 * RTP caps for the Opus and VP8 streams, detect the codec on pads webrtcbin adds, and end unused
 * received streams in a dropping sink. Both caps builders return new caps the caller must unref,
 * and they leave out the ssrc field when it is zero.
 */
#include "rtc/Gst.h"

#include "Log.h"

#include <mutex>

namespace parlora::media {

bool ensureGStreamer() {
    static std::once_flag once;
    static bool ok = false;
    // call_once makes concurrent first callers wait for a single initialisation; every later call
    // just returns the stored result.
    std::call_once(once, [] {
        GError* err = nullptr;
        if (!gst_init_check(nullptr, nullptr, &err)) {
            qCWarning(lcMedia) << "[media] GStreamer unavailable:" << (err ? err->message : "");
            g_clear_error(&err);
            return;
        }
        // Set before the checks, so any one missing factory turns it false while the remaining
        // names are still checked and logged.
        ok = true;
        for (const char* f : {"webrtcbin", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay", "appsrc", "appsink",
                              "nicesrc", "dtlssrtpenc", "sctpenc"}) {
            // This is only a lookup, so the factory reference is dropped at once.
            if (GstElementFactory* fac = gst_element_factory_find(f))
                gst_object_unref(fac);
            else {
                qCWarning(lcMedia) << "[media] missing GStreamer element" << f;
                ok = false;
            }
        }
    });
    return ok;
}

GstElement* makeElement(const char* factory, const char* name) {
    GstElement* e = gst_element_factory_make(factory, name);
    if (!e)
        qCWarning(lcMedia) << "[media] missing element" << factory;
    return e;
}

GstCaps* opusRtpCaps(quint32 ssrc) {
    GstCaps* caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "audio", "encoding-name",
                                        G_TYPE_STRING, "OPUS", "clock-rate", G_TYPE_INT, 48000, "payload", G_TYPE_INT,
                                        kOpusPayloadType, "encoding-params", G_TYPE_STRING, "2", nullptr);
    if (ssrc != 0)
        gst_caps_set_simple(caps, "ssrc", G_TYPE_UINT, ssrc, nullptr);
    return caps;
}

RtpCodec rtpCodecOf(GstPad* pad) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // Falls back to the caps the pad could take when none are fixed yet. Either way the reference
    // is released below.
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    // Only the first structure counts, and encoding names are compared ignoring case, so "opus"
    // and "OPUS" both give Opus.
    const GstStructure* s = gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const gchar* media = s ? gst_structure_get_string(s, "media") : nullptr;
    const gchar* name = s ? gst_structure_get_string(s, "encoding-name") : nullptr;
    RtpCodec codec = RtpCodec::Other;
    if (g_strcmp0(media, "audio") == 0 && name && g_ascii_strcasecmp(name, "OPUS") == 0)
        codec = RtpCodec::Opus;
    else if (g_strcmp0(media, "video") == 0 && name && g_ascii_strcasecmp(name, "VP8") == 0)
        codec = RtpCodec::Vp8;
    gst_caps_unref(caps);
    return codec;
}

void discardPad(GstElement* pipeline, GstPad* pad) {
    GstElement* sink = makeElement("fakesink");
    if (!sink)
        return;
    // The sink neither syncs to the clock nor waits for preroll, so the dropped stream never holds
    // back the pipeline's state changes.
    g_object_set(sink, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline), sink);
    // Brought to the pipeline's current state before linking, so data arriving on the pad is
    // consumed at once.
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkPad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkPad);
    gst_object_unref(sinkPad);
}

GstCaps* vp8RtpCaps(quint32 ssrc) {
    GstCaps* caps = gst_caps_new_simple("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name",
                                        G_TYPE_STRING, "VP8", "clock-rate", G_TYPE_INT, 90000, "payload", G_TYPE_INT,
                                        kVp8PayloadType, "rtcp-fb-nack-pli", G_TYPE_BOOLEAN, TRUE, "rtcp-fb-ccm-fir",
                                        G_TYPE_BOOLEAN, TRUE, nullptr);
    if (ssrc != 0)
        gst_caps_set_simple(caps, "ssrc", G_TYPE_UINT, ssrc, nullptr);
    return caps;
}

} // namespace parlora::media
