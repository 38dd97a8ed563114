#pragma once

#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace parlora {

// A value that arrives once and is awaited by at most one coroutine. Copies share the value.
// set() resumes the waiting coroutine at once, inside the caller; later calls do nothing.
template <typename T>
class OneShot {
public:
    OneShot() : state_(std::make_shared<State>()) {}

    bool isSet() const { return state_->value.has_value(); }

    void set(T value) const {
        auto state = state_; // keeps the state alive while the waiter runs
        if (state->value)
            return;
        state->value = std::move(value);
        if (auto waiter = std::exchange(state->waiter, {}))
            waiter.resume();
    }

    auto operator co_await() const noexcept {
        struct Awaiter {
            std::shared_ptr<typename OneShot::State> state;
            bool await_ready() const noexcept { return state->value.has_value(); }
            void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
            T await_resume() { return *state->value; }
        };
        return Awaiter{state_};
    }

private:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };
    std::shared_ptr<State> state_;
};

} // namespace parlora
