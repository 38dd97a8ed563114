#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace parlora::hubproto {

// JSON hub protocol: every message is a JSON object followed by the record separator. Both
// sides of it live here: the client's connection and parlora-service's hub.
inline constexpr char kSeparator = '\x1e';

enum Type { Invocation = 1, StreamItem = 2, Completion = 3, StreamInvocation = 4, CancelInvocation = 5,
            Ping = 6, Close = 7, Ack = 8, Sequence = 9 };

// One received message; fields that its type does not use stay empty.
struct Message {
    int type = 0;
    QString invocationId; // null when absent
    QString target;
    QJsonArray arguments;
    QJsonValue result;    // Completion: undefined when absent
    QString error;        // Completion or Close: null when absent
    bool allowReconnect = false;
};

// Reads one record (the text between separators). Null when it is not a JSON object with a
// numeric "type".
std::optional<Message> parse(QByteArrayView record);

QByteArray handshakeRequest();
QByteArray invocation(const QString& invocationId, const QString& target, const QJsonArray& arguments);
// An invocation nobody answers (what a server sends its clients).
QByteArray event(const QString& target, const QJsonArray& arguments);
QByteArray completion(const QString& invocationId, const QJsonValue& result = QJsonValue::Undefined);
QByteArray completionError(const QString& invocationId, const QString& error);
QByteArray ping();
QByteArray close(const QString& error = {}, bool allowReconnect = false);
QByteArray record(const QJsonObject& message);

// Collects received text and hands out complete records. A record that grows past the limit is
// dropped up to its separator; wasOversized() reports it once.
class RecordBuffer {
public:
    explicit RecordBuffer(qsizetype maxRecordBytes = 1 << 20) : max_(maxRecordBytes) {}

    void append(QByteArrayView data);
    std::optional<QByteArray> next();
    bool takeOversized() { return std::exchange(oversized_, false); }
    void clear();

private:
    QByteArray buf_;
    qsizetype pos_ = 0;
    qsizetype max_;
    bool skipping_ = false; // inside an oversized record, dropping up to its separator
    bool oversized_ = false;
};

} // namespace parlora::hubproto
