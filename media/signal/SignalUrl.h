#pragma once

#include <QString>
#include <QUrl>

namespace parlora::media {

// Protocol version this client speaks (server feature gates compare against it).
inline constexpr int kSignalProtocol = 17;

struct SignalUrlOptions {
    bool autoSubscribe = true;
    QString sdkVersion = QStringLiteral("0.1");
    // Resume of an existing session (sid of the participant) — empty for a fresh join.
    QString resumeSid;
};

// ws(s)://host[:port]/<path>/rtc?access_token=…&… from the server URL (http, https, ws or wss).
// Returns an invalid URL for anything else.
QUrl signalUrl(const QString& serverUrl, const QString& token, const SignalUrlOptions& options = {});

// The HTTP URL the server answers with the reason a signal connection was refused.
QUrl validateUrl(const QUrl& signal);

} // namespace parlora::media
