// Header-extension ids as offers declare them.
#include "rtc/Sdp.h"

#include <gtest/gtest.h>

using parlora::media::extmapId;
using parlora::media::SdpText;

TEST(Sdp, FindsTheIdOfAHeaderExtension) {
    const QString uri = QStringLiteral("urn:ietf:params:rtp-hdrext:ssrc-audio-level");
    // Each case wraps one line in a single audio section, and 0 means the extension is absent: a
    // different URI, a longer URI sharing the prefix, or a line that is not an extmap. Extra
    // attributes after the URI and a /direction suffix on the id still match.
    struct Case {
        const char* line;
        int id;
    } cases[] = {
        {"a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level", 1},
        {"a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level vad=on", 1},
        {"a=extmap:7/sendonly urn:ietf:params:rtp-hdrext:ssrc-audio-level", 7},
        {"a=extmap:2 http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", 0},
        {"a=extmap:3 urn:ietf:params:rtp-hdrext:ssrc-audio-level-extended", 0},
        {"a=mid:0", 0},
    };
    for (const Case& c : cases) {
        const SdpText sdp = SdpText::parse(QStringLiteral("v=0\r\nm=audio 9 UDP/TLS/RTP/SAVPF 111\r\n") + QLatin1String(c.line) + "\r\n");
        ASSERT_EQ(sdp.sections.size(), 1);
        EXPECT_EQ(extmapId(sdp.sections[0], uri), c.id) << c.line;
    }
}
