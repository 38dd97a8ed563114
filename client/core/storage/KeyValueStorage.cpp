/*
 * Loads one JSON object from the file at construction and keeps it in memory. Every setItem, and
 * every removeItem of a key that is present, rewrites the whole object through flush, while reads
 * never touch the file. available_ starts true and flush sets it from each write's outcome, so a
 * failed write keeps the values in memory and a later successful write marks the storage available
 * again.
 */
#include "storage/KeyValueStorage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcStorage, "parlora.storage")

namespace parlora {

KeyValueStorage::KeyValueStorage(QString filePath) : path_(std::move(filePath)) {
    if (path_.isEmpty()) {
        available_ = false;
        return;
    }
    QFile file(path_);
    if (file.exists()) {
        if (file.open(QIODevice::ReadOnly)) {
            const auto doc = QJsonDocument::fromJson(file.readAll());
            // A missing file, an unreadable one or JSON that is not an object all start empty;
            // only an empty path marks the storage unavailable here.
            if (doc.isObject())
                values_ = doc.object();
            else
                qCWarning(lcStorage) << "[storage] stored data unreadable, starting empty:" << path_;
        } else {
            qCWarning(lcStorage) << "[storage] cannot read" << path_;
        }
    }
}

QString KeyValueStorage::defaultPath() {
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Returns a null path, not a bare file name, when the platform reports no data location; the
    // constructor then treats the storage as memory only.
    return dir.isEmpty() ? QString() : dir + QStringLiteral("/storage.json");
}

QString KeyValueStorage::getItem(const QString& key) const {
    const auto v = values_.value(key);
    // JSON values that are not strings read as absent, the same as missing keys.
    return v.isString() ? v.toString() : QString();
}

bool KeyValueStorage::hasItem(const QString& key) const { return values_.value(key).isString(); }

void KeyValueStorage::setItem(const QString& key, const QString& value) {
    values_.insert(key, value);
    flush();
}

void KeyValueStorage::removeItem(const QString& key) {
    if (!values_.contains(key))
        return;
    values_.remove(key);
    flush();
}

void KeyValueStorage::flush() {
    if (path_.isEmpty()) {
        available_ = false;
        return;
    }
    // The data directory may not exist on first run. QSaveFile writes to a temporary file and
    // replaces the target only on commit, so a failed write leaves the old file whole.
    QDir().mkpath(QFileInfo(path_).absolutePath());
    QSaveFile out(path_);
    if (out.open(QIODevice::WriteOnly) &&
        out.write(QJsonDocument(values_).toJson(QJsonDocument::Compact)) >= 0 && out.commit()) {
        available_ = true;
        return;
    }
    // Logs only when the storage goes from available to unavailable, so repeated failures log once
    // until a write succeeds again.
    if (available_)
        qCWarning(lcStorage) << "[storage] cannot write" << path_ << "- keeping data in memory";
    available_ = false;
}

} // namespace parlora
