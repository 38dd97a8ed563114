// parlora-service: parlora-service [--port N] [--data DIR]
#include "ServiceApp.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};
void onSignal(int sig) {
    const char c = char(sig);
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parlora-service"));

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                               QStringLiteral("port"), QStringLiteral("5080"));
    QCommandLineOption dataOpt(QStringLiteral("data"), QStringLiteral("Folder of the database and stored objects."),
                               QStringLiteral("dir"));
    QCommandLineOption testControlsOpt(QStringLiteral("test-controls"),
                                       QStringLiteral("Enable the routes under /api/test/ that tests use."));
    parser.addOptions({portOpt, dataOpt, testControlsOpt});
    parser.process(app);

    parlora::service::ServiceOptions options;
    bool ok = false;
    options.port = parser.value(portOpt).toUShort(&ok);
    if (!ok) {
        QTextStream(stderr) << "parlora-service: invalid port" << Qt::endl;
        return 2;
    }
    options.testControls = parser.isSet(testControlsOpt);
    options.dataDir = parser.isSet(dataOpt)
                          ? parser.value(dataOpt)
                          : QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);

    // SIGTERM and SIGINT end the event loop, so everything shuts down in order.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char c = 0;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    parlora::service::ServiceApp service(options);
    if (const QString err = service.start(); !err.isNull()) {
        QTextStream(stderr) << "parlora-service: " << err << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << "parlora-service listening on http://127.0.0.1:" << service.port() << Qt::endl;
    const int code = QCoreApplication::exec();
    QTextStream(stderr) << "parlora-service: stopped" << Qt::endl;
    return code;
}
