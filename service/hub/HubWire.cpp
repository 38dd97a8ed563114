/*
 * Builds outgoing hub protocol records, each a compact JSON object followed by the separator byte,
 * and splits incoming bytes back into records. RecordReader keeps partial input across append
 * calls; the caller then calls next until it yields nothing, and takeOversized reports, once,
 * whether any record was discarded for exceeding the limit.
 */
#include "hub/HubWire.h"

#include <QJsonDocument>

namespace parlora::service::hubwire {

QByteArray record(const QJsonObject& message) {
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + kSeparator;
}

QByteArray event(const QString& target, const QJsonArray& arguments) {
    return record({{QStringLiteral("type"), 1}, {QStringLiteral("target"), target},
                   {QStringLiteral("arguments"), arguments}});
}

QByteArray completion(const QString& invocationId, const QJsonValue& result) {
    QJsonObject o{{QStringLiteral("type"), 3}, {QStringLiteral("invocationId"), invocationId}};
    // An undefined result leaves the key out entirely, while a null result is still sent as
    // result: null.
    if (!result.isUndefined())
        o.insert(QStringLiteral("result"), result);
    return record(o);
}

QByteArray completionError(const QString& invocationId, const QString& error) {
    return record({{QStringLiteral("type"), 3}, {QStringLiteral("invocationId"), invocationId},
                   {QStringLiteral("error"), error}});
}

QByteArray ping() { return record({{QStringLiteral("type"), 6}}); }

QByteArray close(const QString& error, bool allowReconnect) {
    QJsonObject o{{QStringLiteral("type"), 7}};
    // An empty error and a false allowReconnect are both omitted, so a plain close record holds
    // only the type field.
    if (!error.isEmpty())
        o.insert(QStringLiteral("error"), error);
    if (allowReconnect)
        o.insert(QStringLiteral("allowReconnect"), true);
    return record(o);
}

void RecordReader::append(QByteArrayView data) {
    // After an oversized record, bytes are dropped up to the next separator, which ends the
    // discarded record; whatever follows it is buffered normally.
    if (skipping_) {
        const qsizetype sep = data.indexOf(kSeparator);
        if (sep < 0)
            return;
        skipping_ = false;
        data = data.sliced(sep + 1);
    }
    buf_.append(data);
    const qsizetype lastSep = buf_.lastIndexOf(kSeparator);
    // Example: limit 10 and 12 bytes after the last separator; the tail is cut back to that
    // separator and skipping starts. With no separator at all lastSep is -1, so the whole buffer
    // counts as unfinished.
    if (buf_.size() - (lastSep + 1) > max_) { // the unfinished record is already too long
        buf_.truncate(lastSep + 1);
        skipping_ = true;
        oversized_ = true;
    }
}

std::optional<QByteArray> RecordReader::next() {
    while (true) {
        const qsizetype sep = buf_.indexOf(kSeparator);
        if (sep < 0)
            return std::nullopt;
        QByteArray rec = buf_.left(sep);
        buf_.remove(0, sep + 1);
        if (rec.size() <= max_)
            return rec;
        oversized_ = true;
    }
}

} // namespace parlora::service::hubwire
