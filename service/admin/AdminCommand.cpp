/*
 * Runs the admin command line: it parses the action, the data folder and the user name, opens the
 * database, looks the account up, and then either prints a new handoff code or bans the account.
 * The exit code is 2 for usage errors, 1 for any failure after parsing and 0 on success. Messages
 * go to standard error and only the handoff code goes to standard output, so the code can be
 * captured on its own.
 */
#include "admin/AdminCommand.h"

#include "accounts/HandoffCodes.h"
#include "accounts/Users.h"
#include "db/Database.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QTextStream>

namespace parlora::service {
namespace {

int fail(const QString& message, int code) {
    QTextStream(stderr) << "parlora-service admin: " << message << Qt::endl;
    return code;
}

} // namespace

int runAdminCommand(const QStringList& arguments, const QString& defaultDataDir) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Account administration on the service's data folder."));
    parser.addPositionalArgument(QStringLiteral("admin"), QStringLiteral("The word admin."));
    parser.addPositionalArgument(QStringLiteral("action"),
                                 QStringLiteral("handoff: print a one-time handoff code; ban: restrict platform-wide."));
    const QCommandLineOption dataOpt(QStringLiteral("data"), QStringLiteral("The service's data folder."),
                                     QStringLiteral("dir"), defaultDataDir);
    const QCommandLineOption userOpt(QStringLiteral("user"), QStringLiteral("User name of the account."),
                                     QStringLiteral("username"));
    parser.addOptions({dataOpt, userOpt});
    // parse reports unknown options and missing option values through errorText instead of exiting
    // the process.
    if (!parser.parse(arguments))
        return fail(parser.errorText(), 2);
    const QStringList positional = parser.positionalArguments();
    // The first positional argument is expected to be the word admin but is not checked. value(1)
    // yields an empty string when absent, which then fails the action test.
    const QString action = positional.value(1);
    if (positional.size() != 2 || (action != u"handoff" && action != u"ban") || !parser.isSet(userOpt))
        return fail(QStringLiteral("usage: parlora-service admin <handoff|ban> [--data DIR] --user USERNAME"), 2);

    Database db;
    if (const QString err = db.open(parser.value(dataOpt)); !err.isNull())
        return fail(err, 1);
    int code = 0;
    {
        Users users(db);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // byUsername trims and lower-cases the given name, so '--user Ann' finds the account ann.
        const auto stored = users.byUsername(parser.value(userOpt));
        if (!stored) {
            code = fail(QStringLiteral("no account named ") + parser.value(userOpt), 1);
        } else if (action == u"handoff") {
            const QByteArray handoff = HandoffCodes(db).issue(stored->user.id, now);
            // An empty code means the code could not be stored, so nothing is printed to standard
            // output.
            if (handoff.isEmpty())
                code = fail(QStringLiteral("could not store the handoff code"), 1);
            else
                QTextStream(stdout) << handoff << Qt::endl;
        } else if (!users.ban(stored->user.id, now)) {
            code = fail(QStringLiteral("could not ban ") + stored->user.username, 1);
        } else {
            QTextStream(stderr) << "parlora-service admin: " << stored->user.username
                                << " is restricted platform-wide" << Qt::endl;
        }
    }
    db.close();
    return code;
}

} // namespace parlora::service
