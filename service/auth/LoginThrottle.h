#pragma once

#include <QHash>
#include <QString>

namespace parlora::service {

// Failed sign-in attempts per identifier in a fixed window: after `maxFailures` failures the
// identifier is refused until the window that began with its first failure has passed.
// A limit of 0 turns the throttle off. Times are milliseconds since the epoch, passed in by the caller.
class LoginThrottle {
public:
    LoginThrottle(int maxFailures, int windowSeconds) : maxFailures_(maxFailures), windowMs_(qint64(windowSeconds) * 1000) {}

    // Whole seconds the identifier must wait (at least 1), or 0 when it may try now.
    int retryAfterSeconds(const QString& identifier, qint64 nowMs);
    void recordFailure(const QString& identifier, qint64 nowMs);
    void recordSuccess(const QString& identifier);

private:
    struct Window {
        qint64 startedMs = 0;
        int failures = 0;
    };
    static QString keyOf(const QString& identifier);
    void forgetExpired(qint64 nowMs);

    int maxFailures_;
    qint64 windowMs_;
    QHash<QString, Window> windows_;
};

} // namespace parlora::service
