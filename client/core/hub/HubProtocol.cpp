/*
 * Encodes and decodes the records of the JSON hub protocol and splits an incoming byte stream into
 * those records. Each builder function assembles a JSON object and passes it to record(), which
 * serialises it compactly and appends the separator. parse() turns one record, with its separator
 * already removed, back into a Message. RecordBuffer sits between the received bytes and parse():
 * append() collects the data, next() hands out complete records starting at pos_, and records over
 * the limit are dropped and flagged in oversized_ until takeOversized() reads the flag.
 */
#include "hub/HubProtocol.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace parlora::hubproto {

std::optional<Message> parse(QByteArrayView record) {
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(record.toByteArray(), &err);
    // Rejects malformed JSON, and also valid JSON whose top level is an array or a scalar.
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue type = o.value(QLatin1String("type"));
    // A string "type" such as "1" is rejected; a non-whole number passes this check, but toInt()
    // then returns 0.
    if (!type.isDouble())
        return std::nullopt;
    Message m;
    m.type = type.toInt();
    // A non-string id, such as a number, leaves invocationId null, exactly as if the field were
    // absent.
    if (const QJsonValue id = o.value(QLatin1String("invocationId")); id.isString())
        m.invocationId = id.toString();
    m.target = o.value(QLatin1String("target")).toString();
    m.arguments = o.value(QLatin1String("arguments")).toArray();
    // Kept as the raw value, so a missing "result" (undefined) stays distinct from an explicit
    // JSON null.
    m.result = o.value(QLatin1String("result"));
    if (const QJsonValue e = o.value(QLatin1String("error")); e.isString())
        m.error = e.toString();
    // Any value other than JSON true, including the string "true", reads as false.
    m.allowReconnect = o.value(QLatin1String("allowReconnect")).toBool(false);
    return m;
}

QByteArray record(const QJsonObject& message) {
    // Compact output has no newlines, and JSON escapes control characters inside strings, so the
    // separator byte can never appear within a record.
    QByteArray out = QJsonDocument(message).toJson(QJsonDocument::Compact);
    out.append(kSeparator);
    return out;
}

QByteArray handshakeRequest() {
    return record({{QStringLiteral("protocol"), QStringLiteral("json")}, {QStringLiteral("version"), 1}});
}

QByteArray invocation(const QString& invocationId, const QString& target, const QJsonArray& arguments) {
    QJsonObject o{{QStringLiteral("type"), Invocation}, {QStringLiteral("target"), target},
                  {QStringLiteral("arguments"), arguments}};
    // A null id leaves the key out; event() relies on this. An empty but non-null id is still
    // sent.
    if (!invocationId.isNull())
        o.insert(QStringLiteral("invocationId"), invocationId);
    return record(o);
}

QByteArray event(const QString& target, const QJsonArray& arguments) { return invocation({}, target, arguments); }

QByteArray completion(const QString& invocationId, const QJsonValue& result) {
    QJsonObject o{{QStringLiteral("type"), Completion}, {QStringLiteral("invocationId"), invocationId}};
    // An undefined result omits the key, while a QJsonValue null is sent as "result": null.
    if (!result.isUndefined())
        o.insert(QStringLiteral("result"), result);
    return record(o);
}

QByteArray completionError(const QString& invocationId, const QString& error) {
    return record({{QStringLiteral("type"), Completion},
                   {QStringLiteral("invocationId"), invocationId},
                   {QStringLiteral("error"), error}});
}

QByteArray ping() { return record({{QStringLiteral("type"), Ping}}); }

QByteArray close(const QString& error, bool allowReconnect) {
    QJsonObject o{{QStringLiteral("type"), Close}};
    if (!error.isNull())
        o.insert(QStringLiteral("error"), error);
    if (allowReconnect)
        o.insert(QStringLiteral("allowReconnect"), true);
    return record(o);
}

void RecordBuffer::append(QByteArrayView data) {
    // While skipping, a chunk with no separator is discarded whole; otherwise only the bytes after
    // the oversized record's separator are kept.
    if (skipping_) {
        const qsizetype sep = data.indexOf(kSeparator);
        if (sep < 0)
            return;
        skipping_ = false;
        data = data.sliced(sep + 1);
    }
    buf_.append(data);
    // A partial record past the limit is hopeless: drop it and skip to its end.
    const qsizetype lastSep = buf_.lastIndexOf(kSeparator);
    // The unfinished tail starts after the last separator, or at pos_ when none exists. Example:
    // max_ 10, buffer "abc" + separator + 12 bytes gives partialStart 4 and a tail of 12 bytes
    // over the limit, so the buffer is cut back to the complete "abc" record.
    const qsizetype partialStart = lastSep < 0 ? pos_ : lastSep + 1;
    if (buf_.size() - partialStart > max_) {
        buf_.truncate(partialStart);
        skipping_ = true;
        oversized_ = true;
    }
}

std::optional<QByteArray> RecordBuffer::next() {
    while (true) {
        const qsizetype sep = buf_.indexOf(kSeparator, pos_);
        if (sep < 0) {
            // Consumed records stay in the buffer until no separator is left, and are then removed
            // in one shift instead of one shift per record.
            buf_.remove(0, pos_);
            pos_ = 0;
            return std::nullopt;
        }
        const qsizetype start = pos_;
        pos_ = sep + 1;
        // A complete record can still exceed max_ if it and its separator arrived in a single
        // append(), because append() measures only the tail after the last separator.
        if (sep - start > max_) {
            oversized_ = true;
            continue;
        }
        return buf_.sliced(start, sep - start);
    }
}

// oversized_ is not reset here, so a pending oversize report survives clear().
void RecordBuffer::clear() {
    buf_.clear();
    pos_ = 0;
    skipping_ = false;
}

} // namespace parlora::hubproto
