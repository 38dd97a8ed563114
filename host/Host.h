#pragma once

#include "app/ClientHalf.h"
#include "bridge/HostBridge.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

#include "session/CredentialStore.h"
#include "storage/KeyValueStorage.h"


namespace parlora::host {

class Facility;
class MainWindow;
class Tray;

// The desktop host: facilities, the command table, the main window, the tray and the client
// half loaded into the window. It is also the client's HostBridge.
class Host : public HostBridge {
    Q_OBJECT
public:
    using Command = std::function<QCoro::Task<HostCommandResult>(QJsonObject)>;

    struct Options {
        QStringList arguments;
        QString storagePath; // empty = the user's data directory
        QString apiBase;     // empty = the build's apiOrigin + "/api"
        bool memoryCredentials = false; // tests: keep tokens in process memory
    };

    explicit Host(Options options, QObject* parent = nullptr);
    ~Host() override;

    // The six command names the client may call.
    static const QStringList& commandNames();

    QCoro::Task<HostCommandResult> invoke(QString command, QJsonObject args) override;
    void minimizeWindow() override;
    void toggleMaximizeWindow() override;
    void closeWindow() override;
    void startWindowDrag() override;
    bool isWindowMaximized() const override;

    MainWindow* window() const { return window_.get(); }
    Tray* tray() const { return tray_.get(); }
    ClientHalf* client() const { return client_; }
    const QList<Facility*>& facilities() const { return facilities_; }

    // Tears the client half down and builds it again (what reloading the page is).
    void rebuildClient();
    void toggleMainWindow();

private:
    void registerCommands();

    Options options_;
    QList<Facility*> facilities_;
    QHash<QString, Command> commands_;
    std::unique_ptr<KeyValueStorage> storage_;
    std::unique_ptr<CredentialStore> credentials_;
    std::unique_ptr<SessionStorage> session_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<Tray> tray_;
    QPointer<ClientHalf> client_;
};

// The process entry: assembles the host and runs the event loop.
int run(int argc, char** argv);

} // namespace parlora::host
