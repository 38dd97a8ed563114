#pragma once

#include <gst/gst.h>

#include <QString>

namespace parlora::media {

// Initialises GStreamer once per process; returns false (and logs) when elements the media
// layer needs are missing.
bool ensureGStreamer();

// Builds an element or logs "[media] missing element NAME" and returns null.
GstElement* makeElement(const char* factory, const char* name = nullptr);

// RTP caps of the Opus stream both sides use (payload type 111, as browsers and the SFU agree).
GstCaps* opusRtpCaps(quint32 ssrc = 0);
inline constexpr int kOpusPayloadType = 111;
// The audio-level header extension (RFC 6464) publishers send so that the server can tell who
// speaks without decoding anything; id 1, as browsers number it.
inline constexpr auto kAudioLevelExtensionUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
inline constexpr int kAudioLevelExtensionId = 1;
// RTP caps of VP8 video (payload type 96), with picture-loss feedback so key frames can be asked for.
GstCaps* vp8RtpCaps(quint32 ssrc = 0);
inline constexpr int kVp8PayloadType = 96;

// The codec of an RTP pad webrtcbin added (from its caps, queried when not yet set).
enum class RtpCodec { Opus, Vp8, Other };
RtpCodec rtpCodecOf(GstPad* pad);
// Ends a received stream nobody uses in a sink that drops it (linked on the caller's thread).
void discardPad(GstElement* pipeline, GstPad* pad);

} // namespace parlora::media
