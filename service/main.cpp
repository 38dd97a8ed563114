// parlora-service [--port N] [--data DIR] [--jwt-secret SECRET] [--access-token-seconds N]
//                 [--password-cost interactive|minimum] [--login-max-failures N] [--login-window-seconds N]
//                 [--media-api-key K --media-api-secret S] [--media-quality-interval-ms N] [--test-controls]
// parlora-service admin <handoff|ban> [--data DIR] --user USERNAME
//                 [--media-api-key K --media-api-secret S]
#include "ServiceApp.h"
#include "admin/AdminCommand.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>
#include <csignal>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Socket pair used to leave signal context: the handler writes one byte to the second descriptor,
// and a notifier on the first wakes the event loop, because only async-signal-safe calls such as
// write may run inside a handler.
int signalPipe[2] = {-1, -1};
// Sends the signal number as a single byte; the result of write is discarded, the attribute only
// silencing the unused-value warning.
void onSignal(int sig) {
    const char c = char(sig);
    [[maybe_unused]] auto n = ::write(signalPipe[1], &c, 1);
}

// Accepts the text only as an integer of at least min; non-numeric text, values too large for int
// and values below min all give nullopt. Example: ("0", 1) fails, ("0", 0) gives 0.
std::optional<int> wholeNumber(const QString& text, int min) {
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok && value >= min ? std::optional<int>(value) : std::nullopt;
}

// Prints the message with the program prefix to stderr and returns 2, the exit code for bad
// command lines, while start-up failures below return 1.
int usageError(const QString& message) {
    QTextStream(stderr) << "parlora-service: " << message << Qt::endl;
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("parlora-service"));
    const QString defaultDataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);

    const QStringList arguments = QCoreApplication::arguments();
    // The admin subcommand is dispatched before any option parsing, so its own arguments such as
    // --user never reach this parser, and it returns without starting the service.
    if (arguments.value(1) == u"admin")
        return parlora::service::runAdminCommand(arguments, defaultDataDir);

    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (0: any free port)."),
                               QStringLiteral("port"), QStringLiteral("5080"));
    QCommandLineOption dataOpt(QStringLiteral("data"), QStringLiteral("Folder of the database and stored objects."),
                               QStringLiteral("dir"));
    QCommandLineOption secretOpt(QStringLiteral("jwt-secret"),
                                 QStringLiteral("Key that signs access tokens (default: a development key, with a "
                                                "warning)."),
                                 QStringLiteral("secret"));
    QCommandLineOption lifetimeOpt(QStringLiteral("access-token-seconds"),
                                   QStringLiteral("Lifetime of access tokens in seconds."), QStringLiteral("seconds"),
                                   QStringLiteral("900"));
    QCommandLineOption costOpt(QStringLiteral("password-cost"),
                               QStringLiteral("Argon2id limits: interactive, or minimum (tests only: fast and weak)."),
                               QStringLiteral("cost"), QStringLiteral("interactive"));
    QCommandLineOption failuresOpt(QStringLiteral("login-max-failures"),
                                   QStringLiteral("Failed sign-ins per identifier before further attempts are refused "
                                                  "(0: no limit)."),
                                   QStringLiteral("count"), QStringLiteral("5"));
    QCommandLineOption windowOpt(QStringLiteral("login-window-seconds"),
                                 QStringLiteral("Window in which failed sign-ins are counted."),
                                 QStringLiteral("seconds"), QStringLiteral("60"));
    QCommandLineOption keyOpt(QStringLiteral("media-api-key"), QStringLiteral("API key of media access tokens."),
                              QStringLiteral("key"));
    QCommandLineOption mediaSecretOpt(QStringLiteral("media-api-secret"),
                                 QStringLiteral("API secret that signs media access tokens."), QStringLiteral("secret"));
    QCommandLineOption qualityOpt(QStringLiteral("media-quality-interval-ms"),
                                  QStringLiteral("How often the media server judges and reports connection quality."),
                                  QStringLiteral("ms"), QStringLiteral("5000"));
    QCommandLineOption testControlsOpt(QStringLiteral("test-controls"),
                                       QStringLiteral("Enable the routes under /api/test/ that tests use."));
    parser.addOptions({portOpt, dataOpt, secretOpt, lifetimeOpt, costOpt, failuresOpt, windowOpt, keyOpt, mediaSecretOpt,
                       qualityOpt, testControlsOpt});
    // For --help, or for unknown options and missing option values, process prints help or an
    // error and exits the program itself.
    parser.process(app);

    parlora::service::ServiceOptions options;
    bool ok = false;
    // toUShort sets ok to false for text and for values outside 0 to 65535; 0 passes and, per the
    // option text, asks for any free port.
    options.port = parser.value(portOpt).toUShort(&ok);
    if (!ok)
        return usageError(QStringLiteral("invalid port"));
    options.dataDir = parser.isSet(dataOpt) ? parser.value(dataOpt) : defaultDataDir;
    options.jwtSecret = parser.value(secretOpt).toUtf8();
    const auto lifetime = wholeNumber(parser.value(lifetimeOpt), 1);
    const auto failures = wholeNumber(parser.value(failuresOpt), 0);
    const auto window = wholeNumber(parser.value(windowOpt), 1);
    // Lower bounds: token lifetime and window at least 1 second, failures at least 0 (0 meaning no
    // limit), quality interval at least 100 ms; all four are checked before any of them is stored.
    const auto qualityMs = wholeNumber(parser.value(qualityOpt), 100);
    if (!lifetime || !failures || !window || !qualityMs)
        return usageError(QStringLiteral("invalid number in the token, sign-in or media limits"));
    options.mediaQualityIntervalMs = *qualityMs;
    options.accessTokenSeconds = *lifetime;
    options.loginMaxFailures = *failures;
    options.loginWindowSeconds = *window;
    const QString cost = parser.value(costOpt);
    // Only minimum replaces the cost in options; interactive keeps the ServiceOptions default, and
    // any other text is a usage error.
    if (cost == u"minimum")
        options.passwordCost = parlora::service::PasswordCost::minimum();
    else if (cost != u"interactive")
        return usageError(QStringLiteral("--password-cost is interactive or minimum"));

    // Key and secret are copied only when given, so an absent option leaves the ServiceOptions
    // default untouched.
    if (parser.isSet(keyOpt))
        options.mediaApiKey = parser.value(keyOpt);
    if (parser.isSet(mediaSecretOpt))
        options.mediaApiSecret = parser.value(mediaSecretOpt);
    options.testControls = parser.isSet(testControlsOpt);

    // SIGTERM and SIGINT end the event loop, so everything shuts down in order.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return 1;
    // Reading the byte drains the socket so the notifier does not fire again for the same signal;
    // quit then makes exec return normally instead of the process being killed mid-work.
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char c = 0;
        [[maybe_unused]] auto n = ::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    // Installed before the service starts, so a signal during start leaves its byte pending, and
    // the loop quits as soon as exec begins processing events.
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    parlora::service::ServiceApp service(options);
    // A non-null error text from start means the service did not come up; it is printed and the
    // process exits with 1.
    if (const QString err = service.start(); !err.isNull()) {
        QTextStream(stderr) << "parlora-service: " << err << Qt::endl;
        return 1;
    }
    QTextStream(stdout) << "parlora-service listening on http://127.0.0.1:" << service.port() << Qt::endl;
    // Blocks until quit is called from the notifier; its exit code becomes the program's.
    const int code = QCoreApplication::exec();
    QTextStream(stderr) << "parlora-service: stopped" << Qt::endl;
    return code;
}
