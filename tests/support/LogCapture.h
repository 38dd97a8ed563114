/*
 * Captures Qt log messages for the lifetime of one object. The constructor makes it the current
 * instance and installs a static handler. That handler appends each message under a mutex and then
 * forwards it to whichever handler was installed before. The destructor restores that earlier
 * handler, and copying is disabled.
 */
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace parlora::test {

// Collects every log message of the process while it lives (and still passes them on).
class LogCapture {
public:
    LogCapture() {
        current() = this;
        // current() is set before the handler is installed, so a message arriving right after
        // installation already finds an instance.
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    // Whether one message holds every part.
    bool has(const QStringList& parts) const {
        QMutexLocker lock(&mutex_);
        for (const QString& line : lines_) {
            bool all = true;
            for (const QString& p : parts)
                all = all && line.contains(p);
            if (all)
                return true;
        }
        return false;
    }
    void clear() {
        QMutexLocker lock(&mutex_);
        lines_.clear();
    }

private:
    // A plain function pointer cannot carry an object, so the handler finds it through this
    // function-local static.
    static LogCapture*& current() {
        static LogCapture* instance = nullptr;
        return instance;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        LogCapture* self = current();
        // A null current() means no capture is active, and the message is dropped.
        if (!self)
            return;
        {
            // The lock is released before forwarding, so the previous handler never runs while the
            // mutex is held.
            QMutexLocker lock(&self->mutex_);
            self->lines_.append(message);
        }
        if (self->previous_)
            self->previous_(type, context, message);
    }

    mutable QMutex mutex_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

} // namespace parlora::test
