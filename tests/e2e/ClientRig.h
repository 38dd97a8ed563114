#pragma once

#include "EventLoop.h"
#include "app/ClientHalf.h"
#include "session/CredentialStore.h"
#include "storage/KeyValueStorage.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

namespace parlora::test {

// One client half against a service, with storage that survives a restart of the client.
class ClientRig {
public:
    explicit ClientRig(QString apiBase, bool realtime = false, double timeScale = 1.0)
        : apiBase_(std::move(apiBase)), realtime_(realtime), timeScale_(timeScale), storage_(dir_.filePath("storage.json")) {
        restart();
    }

    // Tears the client half down and builds it again, as a restart or a reload would.
    void restart() {
        client_.reset();
        client_ = std::make_unique<ClientHalf>(
            ClientEnvironment{&storage_, &session_, nullptr, &credentials_, apiBase_, timeScale_, realtime_});
        QObject::connect(client_.get(), &ClientHalf::reloadRequested, [this] { ++reloads; });
        awaitTask(client_->start());
    }

    ClientHalf* operator->() const { return client_.get(); }
    ClientHalf* get() const { return client_.get(); }
    KeyValueStorage& storage() { return storage_; }
    MemoryCredentialStore& credentials() { return credentials_; }
    SessionStorage& session() { return session_; }

    int reloads = 0;

private:
    QString apiBase_;
    bool realtime_;
    double timeScale_;
    QTemporaryDir dir_;
    KeyValueStorage storage_;
    SessionStorage session_;
    MemoryCredentialStore credentials_;
    std::unique_ptr<ClientHalf> client_;
};

} // namespace parlora::test
