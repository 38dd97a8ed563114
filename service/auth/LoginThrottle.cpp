/*
 * Counts failed sign-ins per normalized identifier in a hash of windows. Each query and each
 * recorded failure first drops windows whose length has run out, so stale entries are pruned
 * lazily, without a timer.
 */
#include "auth/LoginThrottle.h"

namespace parlora::service {

// Trimming and case folding put " Ann" and "ann" in one window.
QString LoginThrottle::keyOf(const QString& identifier) { return identifier.trimmed().toCaseFolded(); }

void LoginThrottle::forgetExpired(qint64 nowMs) {
    windows_.removeIf([&](const auto& it) { return nowMs - it.value().startedMs >= windowMs_; });
}

int LoginThrottle::retryAfterSeconds(const QString& identifier, qint64 nowMs) {
    if (maxFailures_ <= 0)
        return 0;
    forgetExpired(nowMs);
    const auto it = windows_.constFind(keyOf(identifier));
    // An unknown identifier, or one below the limit, may try now.
    if (it == windows_.cend() || it->failures < maxFailures_)
        return 0;
    const qint64 remainingMs = it->startedMs + windowMs_ - nowMs;
    // Rounds up to whole seconds: 1500 ms left gives (1500 + 999) / 1000 = 2. The result is never
    // below 1 while blocked.
    return int(qMax<qint64>(1, (remainingMs + 999) / 1000));
}

void LoginThrottle::recordFailure(const QString& identifier, qint64 nowMs) {
    forgetExpired(nowMs);
    Window& w = windows_[keyOf(identifier)];
    // The window starts at the first failure; later failures do not extend it.
    if (w.failures == 0)
        w.startedMs = nowMs;
    ++w.failures;
}

void LoginThrottle::recordSuccess(const QString& identifier) { windows_.remove(keyOf(identifier)); }

} // namespace parlora::service
