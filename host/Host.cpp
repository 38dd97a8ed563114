/*
 * Builds the desktop side in one constructor pass: facilities, the command table, storage and
 * credentials, the main window, the tray, and last the client half loaded into the window. Tray
 * signals become window actions, a process exit, or host events sent to the client. Client calls
 * arrive through invoke, which looks them up in the command table. rebuildClient is the only path
 * that creates the client half, both at start and on each reload request. run wraps all of this in
 * application set-up and the event loop.
 */
#include "Host.h"

#include "Facilities.h"
#include "MainWindow.h"
#include "Tray.h"
#include "app/ClientHalf.h"
#include "storage/KeyValueStorage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <QIcon>
#include <QQmlEngine>
#include <QQuickStyle>

namespace parlora::host {

namespace {
constexpr auto kRootView = "qrc:/parlora/core/qml/AppRoot.qml";
constexpr auto kNotAvailable = "Bu işlem şu anda kullanılamıyor.";
} // namespace

const QStringList& Host::commandNames() {
    static const QStringList names{QStringLiteral("sync_tray_menu_state"), QStringLiteral("check_for_app_update"),
                                   QStringLiteral("install_app_update"),  QStringLiteral("open_external_url"),
                                   QStringLiteral("download_attachment_to_path"),
                                   QStringLiteral("upload_presigned_post")};
    return names;
}

Host::Host(Options options, QObject* parent) : HostBridge(parent), options_(std::move(options)) {
    // Facilities, in start-up order.
    facilities_ << new Facility(QStringLiteral("deep-link"), this) << new Facility(QStringLiteral("notifications"), this)
                << new Facility(QStringLiteral("global-shortcut"), this)
                << new AutostartFacility({QStringLiteral("--hidden")}, this)
                << new Facility(QStringLiteral("updater"), this);
    // The table only captures this; the tray a handler uses is looked up when the command runs, so
    // registering before the tray exists is fine.
    registerCommands();

    // If defaultPath finds no data location, it returns an empty path, and KeyValueStorage then
    // keeps values in memory only.
    storage_ = std::make_unique<KeyValueStorage>(options_.storagePath.isEmpty() ? KeyValueStorage::defaultPath()
                                                                                : options_.storagePath);
    session_ = std::make_unique<SessionStorage>();
    if (options_.memoryCredentials)
        credentials_ = std::make_unique<MemoryCredentialStore>();
    else
        credentials_ = std::make_unique<KeychainCredentialStore>(QStringLiteral("com.vorq.parlora.beta"));
    // PARLORA_API_ORIGIN is a build-time macro, joined with "/api" by literal concatenation.
    if (options_.apiBase.isEmpty())
        options_.apiBase = QStringLiteral(PARLORA_API_ORIGIN "/api");

    window_ = std::make_unique<MainWindow>();
    connect(window_.get(), &MainWindow::resized, this, &HostBridge::windowResized);
    // The window is always shown here; a launch with --hidden hides it again below, after the
    // native window exists.
    window_->show();

    // Setup: the tray, then the hidden start; the client half loads into the window after it.
    tray_ = std::make_unique<Tray>();
    connect(tray_.get(), &Tray::showRequested, this, [this] { showMainWindow(window_.get()); });
    connect(tray_.get(), &Tray::toggleRequested, this, &Host::toggleMainWindow);
    connect(tray_.get(), &Tray::quitRequested, this, [] { QCoreApplication::exit(0); });
    connect(tray_.get(), &Tray::trayAction, this,
            [this](const QJsonObject& payload) { Q_EMIT hostEvent(QStringLiteral("parlora://tray-action"), payload); });
    if (launchedHidden(options_.arguments))
        window_->hide();
    rebuildClient();
}

Host::~Host() {
    // Clearing the root view first lets the QML objects go before the client half they use is
    // deleted.
    if (window_)
        window_->setSource(QUrl());
    delete client_;
}

void Host::registerCommands() {
    commands_.insert(QStringLiteral("sync_tray_menu_state"), [this](QJsonObject args) -> QCoro::Task<HostCommandResult> {
        const auto auth = args.value(QStringLiteral("isAuthenticated"));
        const auto presence = args.value(QStringLiteral("presencePreference"));
        // Wrong or missing argument types fail without touching the tray.
        if (!auth.isBool() || !presence.isString())
            co_return HostCommandResult::failure(QStringLiteral("invalid args for sync_tray_menu_state"));
        if (!tray_)
            co_return HostCommandResult::failure(QString::fromUtf8(Tray::kSyncError));
        const QString error = tray_->sync(auth.toBool(), presence.toString());
        // Tray::sync signals success with a null string, so an empty but non-null error text still
        // counts as a failure.
        co_return error.isNull() ? HostCommandResult::success() : HostCommandResult::failure(error);
    });
    // Only names without a real handler get the stub, so every listed command answers; where
    // nothing is implemented, the answer is the fixed not-available failure.
    for (const auto& name : commandNames()) {
        if (!commands_.contains(name))
            commands_.insert(name, [](QJsonObject) -> QCoro::Task<HostCommandResult> {
                co_return HostCommandResult::failure(QString::fromUtf8(kNotAvailable));
            });
    }
}

QCoro::Task<HostCommandResult> Host::invoke(QString command, QJsonObject args) {
    const auto it = commands_.constFind(command);
    if (it == commands_.cend())
        co_return HostCommandResult::unknown(command);
    co_return co_await it.value()(std::move(args));
}

void Host::minimizeWindow() { window_->showMinimized(); }

void Host::toggleMaximizeWindow() {
    if (window_->windowStates() & Qt::WindowMaximized)
        window_->showNormal();
    else
        window_->showMaximized();
}

void Host::closeWindow() { window_->close(); }
void Host::startWindowDrag() { window_->startSystemMove(); }
bool Host::isWindowMaximized() const { return window_ && (window_->windowStates() & Qt::WindowMaximized); }

void Host::toggleMainWindow() {
    if (!window_)
        return;
    if (window_->isVisible())
        window_->hide();
    else
        showMainWindow(window_.get());
}

void Host::rebuildClient() {
    // Teardown runs in this order: release the root view, delete the old client, and drop cached
    // components so QML files load fresh. The new client is then built, mounted and started before
    // the root view loads against it.
    window_->setSource(QUrl());
    delete client_;
    window_->engine()->clearComponentCache();
    client_ = new ClientHalf(
        ClientEnvironment{storage_.get(), session_.get(), this, credentials_.get(), options_.apiBase}, this);
    connect(client_, &ClientHalf::reloadRequested, this, [this] {
        // Queued so the rebuild runs after the emitting client returns from its signal, not while
        // that client is still on the stack as it is deleted.
        QMetaObject::invokeMethod(this, &Host::rebuildClient, Qt::QueuedConnection);
    });
    client_->mount(window_->engine(), window_.get());
    client_->start();
    window_->setSource(QUrl(QLatin1String(kRootView)));
}

int run(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parlora"));
    QApplication::setOrganizationDomain(QStringLiteral("com.vorq.parlora.beta"));
    QApplication::setApplicationVersion(QStringLiteral(PARLORA_VERSION));
    // Closing the window only hides it, so the process must outlive its last visible window for
    // the tray to keep working.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/parlora/icons/parlora.svg")));
    if (QApplication::windowIcon().isNull())
        qFatal("the application icon is missing");
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    // Only the arguments are given, so storagePath and apiBase take the constructor's defaults.
    Host host(Host::Options{QCoreApplication::arguments(), {}});
    // Start-up measurement (bench/cold-start.sh): report the first frame and leave.
    if (QCoreApplication::arguments().contains(QStringLiteral("--measure-startup"))) {
        QObject::connect(host.window(), &QQuickWindow::frameSwapped, &app, [&sinceStart] {
            // nsecsElapsed divided by 1e6 gives milliseconds with a fraction; for example,
            // 412345678 ns prints 412.345678. The timer started before QApplication, so
            // application set-up is included.
            QTextStream(stdout) << "first-frame-ms " << sinceStart.nsecsElapsed() / 1e6 << Qt::endl;
            QCoreApplication::exit(0);
        }, Qt::SingleShotConnection);
    }
    return QApplication::exec();
}

} // namespace parlora::host
