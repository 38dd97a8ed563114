#pragma once

#include "app/ClientHalf.h"
#include "session/CredentialStore.h"
#include "storage/KeyValueStorage.h"

#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QStringList>
#include <memory>

namespace parlora::test {

// Loads the client's root view offscreen with a fresh client half, collects QML warnings,
// finds items by object name and saves screenshots.
class QmlHarness {
public:
    explicit QmlHarness(HostBridge* bridge = nullptr, QSize size = {1280, 800}, QString apiBase = QString());
    ~QmlHarness();

    bool load(const QString& url = QStringLiteral("qrc:/parlora/core/qml/AppRoot.qml"));
    ClientHalf* app() const { return client_; }
    QQuickView& view() { return view_; }
    KeyValueStorage& storage() { return storage_; }
    MemoryCredentialStore& credentials() { return credentials_; }

    QQuickItem* find(const QString& objectName) const;
    QString text(const QString& objectName) const; // the item's "text" property
    // Grabs the window; also writes <artifacts>/<name>.png when a name is given.
    QImage screenshot(const QString& name = {});
    void settle(int ms = 60);

    const QStringList& warnings() const;

private:
    KeyValueStorage storage_{QString()};
    SessionStorage session_;
    MemoryCredentialStore credentials_;
    QQuickView view_;
    ClientHalf* client_ = nullptr;
};

} // namespace parlora::test
