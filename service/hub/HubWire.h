#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// The service's side of the JSON hub protocol: JSON objects ended by the record separator.
namespace parlora::service::hubwire {

inline constexpr char kSeparator = '\x1e';

QByteArray record(const QJsonObject& message);
QByteArray event(const QString& target, const QJsonArray& arguments);
QByteArray completion(const QString& invocationId, const QJsonValue& result = QJsonValue::Undefined);
QByteArray completionError(const QString& invocationId, const QString& error);
QByteArray ping();
QByteArray close(const QString& error, bool allowReconnect);

// Splits received text into records; a record longer than the limit is skipped.
class RecordReader {
public:
    explicit RecordReader(qsizetype maxRecordBytes) : max_(maxRecordBytes) {}
    void append(QByteArrayView data);
    std::optional<QByteArray> next();
    bool takeOversized() { return std::exchange(oversized_, false); }

private:
    QByteArray buf_;
    qsizetype max_;
    bool skipping_ = false;
    bool oversized_ = false;
};

} // namespace parlora::service::hubwire
