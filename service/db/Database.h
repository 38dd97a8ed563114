#pragma once

#include <QSqlDatabase>
#include <QString>

namespace parlora::service {

// The service's SQLite database: opened in a folder, migrated to the newest schema.
class Database {
public:
    // Opens <folder>/parlora.db (creating the folder) and applies pending migrations.
    // Returns an error text, or a null string on success.
    QString open(const QString& folder);
    void close();

    QSqlDatabase handle() const { return QSqlDatabase::database(connectionName_); }
    int schemaVersion() const;

private:
    QString migrate();
    QString connectionName_ = QStringLiteral("parlora-service");
};

} // namespace parlora::service
