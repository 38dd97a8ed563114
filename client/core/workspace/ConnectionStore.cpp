/*
 * Each setter copies the state, edits the copy and passes it to replace. replace compares the
 * whole states and emits changed only when something differs, so a repeated update stays silent.
 */
#include "workspace/ConnectionStore.h"

namespace parlora {

void ConnectionStore::replace(ConnectionState next) {
    if (next == state_)
        return;
    state_ = std::move(next);
    Q_EMIT changed();
}

void ConnectionStore::setStatus(const QString& status) {
    auto next = state_;
    next.status = status;
    replace(std::move(next));
}

void ConnectionStore::setLatency(std::optional<int> ms) {
    auto next = state_;
    next.latencyMs = ms;
    replace(std::move(next));
}

void ConnectionStore::setTyping(const QString& scopeId, const TypingEntry& entry) {
    auto next = state_;
    auto& list = next.typing[scopeId];
    // Keeps one entry per user per scope: a repeated typing event replaces that user's old entry
    // and moves it to the end.
    list.removeIf([&](const TypingEntry& e) { return e.userId == entry.userId; });
    list.append(entry);
    replace(std::move(next));
}

void ConnectionStore::clearTyping(const QString& scopeId, const QString& userId) {
    // Checked first because typing[scopeId] below would otherwise create an empty scope.
    if (!state_.typing.contains(scopeId))
        return;
    auto next = state_;
    auto& list = next.typing[scopeId];
    list.removeIf([&](const TypingEntry& e) { return e.userId == userId; });
    // Empty scopes are dropped, so a cleared state compares equal to one that never had them.
    if (list.isEmpty())
        next.typing.remove(scopeId);
    replace(std::move(next));
}

void ConnectionStore::reset() { replace(ConnectionState{}); }

} // namespace parlora
