/*
 * Turns a server address and access token into the LiveKit signal WebSocket URL, and turns a
 * signal URL into the HTTP address that explains a refused connection. signalUrl normalises the
 * scheme, appends "rtc" to the path and replaces the query and fragment. validateUrl maps the
 * scheme back to HTTP and appends "/validate".
 */
#include "signal/SignalUrl.h"

#include <QUrlQuery>

namespace parlora::media {

QUrl signalUrl(const QString& serverUrl, const QString& token, const SignalUrlOptions& options) {
    QUrl url(serverUrl.trimmed());
    const QString scheme = url.scheme().toLower();
    // Schemes map case-insensitively: http and ws become ws, and https and wss become wss. Any
    // other scheme, or none, yields an invalid URL.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("ws"))
        url.setScheme(QStringLiteral("ws"));
    else if (scheme == QLatin1String("https") || scheme == QLatin1String("wss"))
        url.setScheme(QStringLiteral("wss"));
    else
        return {};
    if (url.host().isEmpty())
        return {};
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("rtc"));

    QUrlQuery query;
    query.addQueryItem(QStringLiteral("access_token"), token); // JWT text is URL-safe
    query.addQueryItem(QStringLiteral("auto_subscribe"), options.autoSubscribe ? QStringLiteral("1") : QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    query.addQueryItem(QStringLiteral("version"), options.sdkVersion);
    query.addQueryItem(QStringLiteral("protocol"), QString::number(kSignalProtocol));
    // reconnect and sid are only ever added together, and only for a resume.
    if (!options.resumeSid.isEmpty()) {
        query.addQueryItem(QStringLiteral("reconnect"), QStringLiteral("1"));
        query.addQueryItem(QStringLiteral("sid"), options.resumeSid);
    }
    url.setQuery(query);
    url.setFragment({});
    return url;
}

QUrl validateUrl(const QUrl& signal) {
    QUrl url = signal;
    // Every scheme except "wss" maps to http. For example, "/rtc" becomes "/rtc/validate", which
    // is one of the routes ServiceApp serves.
    url.setScheme(signal.scheme() == QLatin1String("wss") ? QStringLiteral("https") : QStringLiteral("http"));
    url.setPath(signal.path() + QStringLiteral("/validate"));
    return url;
}

} // namespace parlora::media
