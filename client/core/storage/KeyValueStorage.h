#pragma once

#include <QJsonObject>
#include <QString>

namespace parlora {

// Persistent key-value storage of the client: one JSON object in one file, written
// atomically. When the file cannot be written the storage keeps working in memory
// and says so through available().
class KeyValueStorage {
public:
    // An empty path means "memory only".
    explicit KeyValueStorage(QString filePath);

    // The default location: <user data dir>/storage.json.
    static QString defaultPath();

    QString getItem(const QString& key) const; // null QString when absent
    bool hasItem(const QString& key) const;
    void setItem(const QString& key, const QString& value);
    void removeItem(const QString& key);

    // False once a write failed or no file is configured; values then live in memory.
    bool available() const { return available_; }

private:
    void flush();

    QString path_;
    QJsonObject values_;
    bool available_ = true;
};

// Per-window session storage: survives a rebuild of the client half, ends with the process.
class SessionStorage {
public:
    QString getItem(const QString& key) const { return values_.value(key).toString(); }
    void setItem(const QString& key, const QString& value) { values_.insert(key, value); }
    void removeItem(const QString& key) { values_.remove(key); }

private:
    QJsonObject values_;
};

} // namespace parlora
