#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

namespace parlora::test {

// Runs the event loop until `done` holds or `timeoutMs` passes; returns whether it held.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Runs a task to completion on the event loop and returns its value. The driver coroutine
// takes everything as parameters so nothing it uses dies while it is suspended.
template <typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 20000) {
    std::optional<T> out;
    [](std::optional<T>* slot, QCoro::Task<T> t) -> QCoro::Task<> { *slot = co_await std::move(t); }(&out, std::move(task));
    waitUntil([&] { return out.has_value(); }, timeoutMs);
    return std::move(out).value();
}

inline bool awaitTask(QCoro::Task<> task, int timeoutMs = 20000) {
    bool done = false;
    [](bool* flag, QCoro::Task<> t) -> QCoro::Task<> {
        co_await std::move(t);
        *flag = true;
    }(&done, std::move(task));
    return waitUntil([&] { return done; }, timeoutMs);
}

inline void spin(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

} // namespace parlora::test
