#pragma once

#include <QObject>
#include <QString>

namespace parlora::media {

// Something a coroutine awaits that happens once: `fired` is emitted at most one time. (An
// awaited signal emitted twice before the awaiter resumes reaches an awaiter that is gone.)
class OneShot : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void fire(const QString& value) {
        if (done_)
            return;
        done_ = true;
        Q_EMIT fired(value);
    }
    bool done() const { return done_; }

Q_SIGNALS:
    void fired(const QString& value);

private:
    bool done_ = false;
};

} // namespace parlora::media
