#pragma once

#include <QObject>
#include <QStringList>

namespace parlora::host {

// The platform facilities the host assembles at start, in this order. Each is a named slot
// that its own module fills: deep links, desktop notifications, global shortcuts, launch on
// login and the updater.
class Facility : public QObject {
    Q_OBJECT
public:
    explicit Facility(const QString& name, QObject* parent = nullptr) : QObject(parent) { setObjectName(name); }
};

class AutostartFacility : public Facility {
    Q_OBJECT
public:
    explicit AutostartFacility(QStringList launchArguments, QObject* parent = nullptr)
        : Facility(QStringLiteral("autostart"), parent), args_(std::move(launchArguments)) {}
    const QStringList& launchArguments() const { return args_; }

private:
    QStringList args_;
};

} // namespace parlora::host
