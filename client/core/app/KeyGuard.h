#pragma once

#include <QObject>

class QKeyEvent;

namespace parlora {

// Swallows the keys that would reload the page, open developer tools or show the source in a
// browser shell, so that muscle memory does nothing surprising. Everything else passes.
class KeyGuard : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static bool isGuarded(const QKeyEvent& event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace parlora
