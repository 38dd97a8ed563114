#pragma once

#include "EventLoop.h"
#include "app/ClientHalf.h"
#include "session/CredentialStore.h"
#include "session/LoginForm.h"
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

// Registers through the sign-in screen's form with the given user name, accepting every
// required agreement; the e-mail is the name at example.test. True when signed in.
inline bool registerThroughForm(ClientRig& rig, const QString& username) {
    LoginForm* form = rig->login();
    form->setMode(QStringLiteral("register"));
    if (!waitUntil([&] { return !form->catalogLoading(); }) || !form->catalogError().isEmpty() ||
        form->documents().size() < 2)
        return false;
    for (const auto& d : form->documents())
        form->setAccepted(d.toMap().value(QStringLiteral("slug")).toString(), true);
    form->setUsername(username);
    form->setEmail(username + QStringLiteral("@example.test"));
    form->setPassword(QStringLiteral("correct horse battery"));
    form->submit();
    return waitUntil([&] { return !form->busy() && rig->signedIn(); }, 10000);
}

} // namespace parlora::test
