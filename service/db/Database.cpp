#include "db/Database.h"

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace parlora::service {
namespace {

// Each entry moves the schema one version forward; never edit a released entry.
const QList<QStringList>& migrations() {
    static const QList<QStringList> steps{
        {QStringLiteral("CREATE TABLE IF NOT EXISTS service_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")},
    };
    return steps;
}

} // namespace

QString Database::open(const QString& folder) {
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot create data folder ") + folder;
    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
    db.setDatabaseName(QDir(folder).filePath(QStringLiteral("parlora.db")));
    if (!db.open())
        return QStringLiteral("cannot open database: ") + db.lastError().text();
    QSqlQuery(db).exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    QSqlQuery(db).exec(QStringLiteral("PRAGMA foreign_keys=ON"));
    return migrate();
}

void Database::close() {
    {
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
    const int current = schemaVersion();
    for (int v = current; v < migrations().size(); ++v) {
        db.transaction();
        for (const auto& sql : migrations()[v]) {
            QSqlQuery q(db);
            if (!q.exec(sql)) {
                db.rollback();
                return QStringLiteral("migration %1 failed: %2").arg(v + 1).arg(q.lastError().text());
            }
        }
        QSqlQuery(db).exec(QStringLiteral("PRAGMA user_version = %1").arg(v + 1));
        db.commit();
    }
    return {};
}

} // namespace parlora::service
