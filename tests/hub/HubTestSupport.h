#pragma once

#include "hub/HubConnection.h"

#include <QCoroTask>
#include <optional>

namespace parlora::test {

// Runs `task` in the background and stores its result in `*out` when it ends.
template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>* out) {
    *out = co_await std::move(task);
}

// The reconnecting/reconnected/closed reports of a connection, in order, with their times.
struct Lifecycle {
    struct Entry {
        QString kind;   // "reconnecting", "reconnected", "closed"
        QString detail; // error text or connection id
    };
    QList<Entry> entries;

    void watch(HubConnection& hub) {
        QObject::connect(&hub, &HubConnection::reconnecting, &hub,
                         [this](const QString& e) { entries.append({QStringLiteral("reconnecting"), e}); });
        QObject::connect(&hub, &HubConnection::reconnected, &hub,
                         [this](const QString& id) { entries.append({QStringLiteral("reconnected"), id}); });
        QObject::connect(&hub, &HubConnection::closed, &hub,
                         [this](const QString& e) { entries.append({QStringLiteral("closed"), e}); });
    }
    QStringList kinds() const {
        QStringList out;
        for (const Entry& e : entries)
            out.append(e.kind);
        return out;
    }
};

} // namespace parlora::test
