/*
 * Converts each message record between its JSON object and its struct through the tolerant
 * readers, so a missing or mistyped key reads as the field's default instead of failing. Each
 * fromJson fills the struct by brace initialization, so its reader calls must follow the header's
 * member order exactly. Nested records go through list, nullableRecord, array and orNull, which
 * call the nested type's own fromJson and toJson. Message::toJson is the only writer whose set of
 * keys varies, by where the message lives.
 */
#include "records/Message.h"

#include "records/Json.h"

namespace parlora {

using namespace json;
// K turns a literal into the QLatin1String key that every json reader takes; the macro is
// undefined at the end of the file.
#define K(name) QLatin1String(name)

// A missing avatar stays a null QString, which toJson writes back as JSON null through orNull; the
// other text fields are written as plain strings.
MessageReference MessageReference::fromJson(const QJsonObject& o) {
    return {text(o, K("authorId")), text(o, K("authorDisplayName")), nullableText(o, K("authorAvatarUrl")),
            text(o, K("content")), flag(o, K("isDeleted"))};
}

QJsonObject MessageReference::toJson() const {
    return {{K("authorId"), authorId},
            {K("authorDisplayName"), authorDisplayName},
            {K("authorAvatarUrl"), orNull(authorAvatarUrl)},
            {K("content"), content},
            {K("isDeleted"), isDeleted}};
}

ForwardOrigin ForwardOrigin::fromJson(const QJsonObject& o) {
    return {text(o, K("channelName")), text(o, K("authorDisplayName"))};
}

QJsonObject ForwardOrigin::toJson() const {
    return {{K("channelName"), channelName}, {K("authorDisplayName"), authorDisplayName}};
}

MessageAttachment MessageAttachment::fromJson(const QJsonObject& o) {
    // sizeBytes is read as qint64, so sizes past the int range survive; a fraction is cut off and
    // a missing size reads as 0.
    return {text(o, K("id")),
            text(o, K("fileName")),
            text(o, K("contentType")),
            integer<qint64>(o, K("sizeBytes")),
            text(o, K("url")),
            flag(o, K("isImage"))};
}

QJsonObject MessageAttachment::toJson() const {
    return {{K("id"), id},   {K("fileName"), fileName}, {K("contentType"), contentType},
            {K("sizeBytes"), sizeBytes}, {K("url"), url},  {K("isImage"), isImage}};
}

CustomEmoji CustomEmoji::fromJson(const QJsonObject& o) {
    return {text(o, K("id")), text(o, K("name")), text(o, K("imageUrl"))};
}

QJsonObject CustomEmoji::toJson() const {
    return {{K("id"), id}, {K("name"), name}, {K("imageUrl"), imageUrl}};
}

// kind is kept only when it is "unicode" or "custom"; a missing or other word, such as "sticker",
// reads as "unicode". customEmoji is set only when its key holds an object.
MessageReaction MessageReaction::fromJson(const QJsonObject& o) {
    return {text(o, K("key")),
            oneOf(o, K("kind"), {K("unicode"), K("custom")}),
            nullableText(o, K("unicodeEmoji")),
            nullableRecord<CustomEmoji>(o, K("customEmoji")),
            integer(o, K("count")),
            flag(o, K("reactedByCurrentUser"))};
}

QJsonObject MessageReaction::toJson() const {
    return {{K("key"), key},
            {K("kind"), kind},
            {K("unicodeEmoji"), orNull(unicodeEmoji)},
            {K("customEmoji"), orNull(customEmoji)},
            {K("count"), count},
            {K("reactedByCurrentUser"), reactedByCurrentUser}};
}

LinkPreview LinkPreview::fromJson(const QJsonObject& o) {
    return {text(o, K("url")), nullableText(o, K("siteName")), nullableText(o, K("title")),
            nullableText(o, K("description")), nullableText(o, K("imageUrl"))};
}

QJsonObject LinkPreview::toJson() const {
    return {{K("url"), url},
            {K("siteName"), orNull(siteName)},
            {K("title"), orNull(title)},
            {K("description"), orNull(description)},
            {K("imageUrl"), orNull(imageUrl)}};
}

PollOption PollOption::fromJson(const QJsonObject& o) {
    return {text(o, K("id")), text(o, K("label")), integer(o, K("voteCount")), flag(o, K("votedByCurrentUser"))};
}

QJsonObject PollOption::toJson() const {
    return {{K("id"), id}, {K("label"), label}, {K("voteCount"), voteCount}, {K("votedByCurrentUser"), votedByCurrentUser}};
}

// Option entries that are not objects are skipped, so options may be shorter than the list that
// was sent.
Poll Poll::fromJson(const QJsonObject& o) {
    return {text(o, K("question")),       flag(o, K("multipleChoice")), nullableText(o, K("closesAt")),
            flag(o, K("isClosed")),       integer(o, K("totalVoters")), list<PollOption>(o, K("options"))};
}

QJsonObject Poll::toJson() const {
    return {{K("question"), question}, {K("multipleChoice"), multipleChoice}, {K("closesAt"), orNull(closesAt)},
            {K("isClosed"), isClosed}, {K("totalVoters"), totalVoters},       {K("options"), array(options)}};
}

// channelId and conversationId stay null when absent or not strings; isConversationMessage tests
// exactly those nulls.
Message Message::fromJson(const QJsonObject& o) {
    return {text(o, K("id")),
            nullableText(o, K("channelId")),
            nullableText(o, K("conversationId")),
            text(o, K("authorId")),
            text(o, K("authorUsername")),
            text(o, K("authorDisplayName")),
            nullableText(o, K("authorAvatarUrl")),
            text(o, K("content")),
            text(o, K("createdAt")),
            nullableText(o, K("editedAt")),
            flag(o, K("isDeleted")),
            nullableText(o, K("pinnedAt")),
            nullableRecord<MessageReference>(o, K("replyTo")),
            nullableRecord<ForwardOrigin>(o, K("forwardedFrom")),
            list<MessageAttachment>(o, K("attachments")),
            list<MessageReaction>(o, K("reactions")),
            nullableRecord<Poll>(o, K("poll")),
            nullableRecord<LinkPreview>(o, K("linkPreview"))};
}

QJsonObject Message::toJson() const {
    // These keys are written for every message, whether it lives in a channel or in a
    // conversation.
    QJsonObject o{{K("id"), id},
                  {K("authorId"), authorId},
                  {K("authorUsername"), authorUsername},
                  {K("authorDisplayName"), authorDisplayName},
                  {K("authorAvatarUrl"), orNull(authorAvatarUrl)},
                  {K("content"), content},
                  {K("createdAt"), createdAt},
                  {K("editedAt"), orNull(editedAt)},
                  {K("isDeleted"), isDeleted},
                  {K("replyTo"), orNull(replyTo)},
                  {K("reactions"), array(reactions)},
                  {K("linkPreview"), orNull(linkPreview)}};
    // Each message names the one place it lives in; the channel-only fields go with channelId.
    if (!conversationId.isNull())
        o.insert(K("conversationId"), conversationId);
    // For a conversation message, the channel-only keys are left out entirely rather than written
    // as null. Example: channelId null and conversationId "c1" gives conversationId but no
    // channelId, pinnedAt, forwardedFrom, attachments or poll. With both ids null, the message
    // counts as a channel message, so channelId is written as null and conversationId is omitted.
    if (!isConversationMessage()) {
        o.insert(K("channelId"), orNull(channelId));
        o.insert(K("pinnedAt"), orNull(pinnedAt));
        o.insert(K("forwardedFrom"), orNull(forwardedFrom));
        o.insert(K("attachments"), array(attachments));
        o.insert(K("poll"), orNull(poll));
    }
    return o;
}

MessagePage MessagePage::fromJson(const QJsonObject& o) {
    return {list<Message>(o, K("messages")), flag(o, K("hasMore")), nullableText(o, K("oldestId"))};
}

QJsonObject MessagePage::toJson() const {
    return {{K("messages"), array(messages)}, {K("hasMore"), hasMore}, {K("oldestId"), orNull(oldestId)}};
}

// messageId is written as a plain string, not through orNull, so it never comes out as JSON null.
MessageContextPage MessageContextPage::fromJson(const QJsonObject& o) {
    return {list<Message>(o, K("messages")), flag(o, K("hasOlder")), text(o, K("messageId"))};
}

QJsonObject MessageContextPage::toJson() const {
    return {{K("messages"), array(messages)}, {K("hasOlder"), hasOlder}, {K("messageId"), messageId}};
}

#undef K

} // namespace parlora
