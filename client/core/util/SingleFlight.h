#pragma once

#include <QObject>
#include <memory>
#include <optional>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

namespace parlora {

class FlightSignal : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void done();
};

// One piece of work shared by every caller that arrives while it runs: the first caller
// starts it, the others wait for its result. The work itself decides what a rerun means.
template <typename T>
class SingleFlight {
public:
    struct State {
        std::optional<T> result;
        bool finished = false;
        FlightSignal signal;
    };
    using Handle = std::shared_ptr<State>;

    // The flight in progress, or null.
    Handle current() const { return state_ && !state_->finished ? state_ : nullptr; }

    Handle begin() {
        state_ = std::make_shared<State>();
        return state_;
    }

    // Makes the result known before the flight ends: callers arriving from work the flight
    // still does (for instance a restart it triggers) take it at once instead of waiting on
    // the flight that waits on them.
    void publish(const Handle& flight, T value) { flight->result = std::move(value); }

    void finish(const Handle& flight, T value) {
        flight->result = std::move(value);
        flight->finished = true;
        if (state_ == flight)
            state_.reset();
        Q_EMIT flight->signal.done();
    }

    // Waits for a flight's end and returns its result. Every waiter gets its own copy.
    static QCoro::Task<T> wait(Handle flight) {
        if (!flight->finished && !flight->result)
            co_await qCoro(&flight->signal, &FlightSignal::done);
        T copy = *flight->result;
        co_return copy;
    }

private:
    Handle state_;
};

} // namespace parlora
