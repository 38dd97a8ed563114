#include "db/Database.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace parlora::service {
namespace {

// Each entry moves the schema one version forward; never edit a released entry.
const QList<QStringList>& migrations() {
    // Each inner list is one version, and its index plus one is the user_version written after it
    // runs. Appending a list raises the newest version by one. Statements in a list run in order,
    // so each table is created before the indexes on it.
    static const QList<QStringList> steps{
        {QStringLiteral("CREATE TABLE IF NOT EXISTS service_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")},
        // Accounts, signed-in devices, one-time handoff codes and accepted agreements.
        {QStringLiteral("CREATE TABLE users ("
                        " id TEXT PRIMARY KEY,"
                        " username TEXT NOT NULL UNIQUE,"
                        " email TEXT NOT NULL,"
                        " email_key TEXT NOT NULL UNIQUE,"
                        " display_name TEXT NOT NULL,"
                        " password_hash TEXT NOT NULL,"
                        " avatar_url TEXT, banner_url TEXT, about_me TEXT, pronouns TEXT,"
                        " status TEXT NOT NULL DEFAULT 'online',"
                        " is_platform_admin INTEGER NOT NULL DEFAULT 0,"
                        " allow_dms_from_non_friends INTEGER NOT NULL DEFAULT 1,"
                        " banned_at TEXT,"
                        " created_at TEXT NOT NULL)"),
         QStringLiteral("CREATE TABLE auth_sessions ("
                        " id TEXT PRIMARY KEY,"
                        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                        " refresh_token_hash TEXT NOT NULL UNIQUE,"
                        " refresh_expires_at INTEGER NOT NULL,"
                        " device_label TEXT, user_agent TEXT, ip_address TEXT,"
                        " created_at TEXT NOT NULL,"
                        " last_seen_at TEXT NOT NULL)"),
         QStringLiteral("CREATE INDEX auth_sessions_by_user ON auth_sessions(user_id)"),
         QStringLiteral("CREATE TABLE handoff_codes ("
                        " code_hash TEXT PRIMARY KEY,"
                        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                        " expires_at INTEGER NOT NULL)"),
         QStringLiteral("CREATE TABLE legal_acceptances ("
                        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                        " slug TEXT NOT NULL,"
                        " version TEXT NOT NULL,"
                        " accepted_at TEXT NOT NULL,"
                        " PRIMARY KEY (user_id, slug, version))")},
        // Servers with their members and channels; conversations with their members.
        {QStringLiteral("CREATE TABLE servers ("
                        " id TEXT PRIMARY KEY,"
                        " name TEXT NOT NULL,"
                        " owner_id TEXT NOT NULL REFERENCES users(id),"
                        " created_at TEXT NOT NULL)"),
         QStringLiteral("CREATE TABLE server_members ("
                        " server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
                        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                        " joined_at TEXT NOT NULL,"
                        " PRIMARY KEY (server_id, user_id))"),
         QStringLiteral("CREATE INDEX server_members_by_user ON server_members(user_id)"),
         QStringLiteral("CREATE TABLE channels ("
                        " id TEXT PRIMARY KEY,"
                        " server_id TEXT NOT NULL REFERENCES servers(id) ON DELETE CASCADE,"
                        " name TEXT NOT NULL,"
                        " type TEXT NOT NULL CHECK (type IN ('text', 'voice')),"
                        " position INTEGER NOT NULL)"),
         QStringLiteral("CREATE INDEX channels_by_server ON channels(server_id, position)"),
         QStringLiteral("CREATE TABLE conversations ("
                        " id TEXT PRIMARY KEY,"
                        " type TEXT NOT NULL CHECK (type IN ('direct', 'group')),"
                        " name TEXT)"),
         QStringLiteral("CREATE TABLE conversation_members ("
                        " conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,"
                        " user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                        " PRIMARY KEY (conversation_id, user_id))"),
         QStringLiteral("CREATE INDEX conversation_members_by_user ON conversation_members(user_id)")},
    };
    return steps;
}

} // namespace

QString Database::open(const QString& folder) {
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create data folder ") + folder;
    // Registered under connectionName_ so that handle(), schemaVersion() and close() all reach
    // this same connection later.
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db.setDatabaseName(QDir(folder).filePath(QStringLiteral("parlora.db")));
    // The admin command may write while the service runs: wait for the other writer.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return QStringLiteral("cannot open database: ") + db.lastError().text();
    // WAL lets readers keep reading while another connection writes.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // SQLite enforces foreign keys only when this is switched on for the connection; without it
    // the REFERENCES and ON DELETE CASCADE clauses in the schema have no effect.
    QSqlQuery(db).exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    // A successful migrate() returns a null QString, which is the success value open() promises.
    return migrate();
}

void Database::close() {
    {
        // The copy lives in its own block so it is destroyed before removeDatabase(), since Qt
        // warns and treats the connection as still in use while any QSqlDatabase copy of it
        // exists; false looks the connection up without opening it.
        auto db = QSqlDatabase::database(connectionName_, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

int Database::schemaVersion() const {
    QSqlQuery q(handle());
    q.exec(QStringLiteral("PRAGMA user_version"));
    return q.next() ? q.value(0).toInt() : -1;
}

QString Database::migrate() {
    auto db = handle();
    // Example: a file at user_version 1 has only service_meta, so the loop runs v = 1 and v = 2
    // and leaves user_version at 3; at 3 the loop does not run at all.
    const int current = schemaVersion();
    for (int v = current; v < migrations().size(); ++v) {
        // Each version is all or nothing: a failing statement rolls back that version's earlier
        // statements, so the file stays at the last fully applied version and the next open()
        // starts again from there. The error text numbers the version as v + 1.
        db.transaction();
        for (const auto& sql : migrations()[v]) {
            QSqlQuery q(db);
            if (!q.exec(sql)) {
                db.rollback();
                return QStringLiteral("migration %1 failed: %2").arg(v + 1).arg(q.lastError().text());
            }
        }
        // The new version is written inside the same transaction, so it commits together with the
        // statements it counts.
        QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = %1").arg(v + 1));
        db.commit();
    }
    return {};
}

} // namespace parlora::service
