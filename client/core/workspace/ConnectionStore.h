/*
 * Plain value types for the connection state, plus a store that exposes status and latency to
 * views. Typing entries are read through state(), and every change, whatever the field, is
 * reported by the single changed signal.
 */
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <optional>

namespace parlora {

struct TypingEntry {
    QString channelId;
    QString userId;
    QString username;
    QString displayName;
    // The defaulted equality lets ConnectionStore skip changed when an update repeats an entry it
    // already holds.
    bool operator==(const TypingEntry&) const = default;
};

struct ConnectionState {
    QString status = QStringLiteral("disconnected"); // disconnected, connecting, connected, error
    std::optional<int> latencyMs;
    // Each scope's list keeps arrival order, so the most recent typer in a scope is last.
    QMap<QString, QList<TypingEntry>> typing; // scope id → entries
    bool operator==(const ConnectionState&) const = default;
};

// State of the realtime connection that the views read: status, latency, who is typing.
class ConnectionStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(QVariant latencyMs READ latencyMs NOTIFY changed)

public:
    using QObject::QObject;

    const ConnectionState& state() const { return state_; }
    QString status() const { return state_.status; }
    // Gives an invalid QVariant when latency is unknown, so a binding can tell "not measured"
    // apart from 0 ms.
    QVariant latencyMs() const { return state_.latencyMs ? QVariant(*state_.latencyMs) : QVariant(); }

    Q_INVOKABLE void setStatus(const QString& status);
    void setLatency(std::optional<int> ms);
    void setTyping(const QString& scopeId, const TypingEntry& entry);
    void clearTyping(const QString& scopeId, const QString& userId);
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void changed();

private:
    void replace(ConnectionState next);
    ConnectionState state_;
};

} // namespace parlora
