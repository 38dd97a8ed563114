#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace parlora {

// The message a reply points at.
struct MessageReference {
    QString authorId;
    QString authorDisplayName;
    QString authorAvatarUrl; // null when none
    QString content;
    bool isDeleted = false;

    static MessageReference fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const MessageReference&) const = default;
};

// Where a forwarded copy came from.
struct ForwardOrigin {
    QString channelName;
    QString authorDisplayName;

    static ForwardOrigin fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const ForwardOrigin&) const = default;
};

struct MessageAttachment {
    QString id;
    QString fileName;
    QString contentType; // MIME type
    qint64 sizeBytes = 0;
    QString url; // may need a fresh access URL before use
    bool isImage = false;

    static MessageAttachment fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const MessageAttachment&) const = default;
};

struct CustomEmoji {
    QString id;
    QString name;
    QString imageUrl;

    static CustomEmoji fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const CustomEmoji&) const = default;
};

// One aggregated reaction. `key` is the emoji text for unicode, the emoji id for custom.
struct MessageReaction {
    QString key;
    QString kind = QStringLiteral("unicode"); // "unicode" or "custom"
    QString unicodeEmoji;                     // null unless unicode
    std::optional<CustomEmoji> customEmoji;   // set for custom
    int count = 0;
    bool reactedByCurrentUser = false;

    static MessageReaction fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const MessageReaction&) const = default;
};

struct LinkPreview {
    QString url;
    QString siteName; // each null when unknown
    QString title;
    QString description;
    QString imageUrl;

    static LinkPreview fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const LinkPreview&) const = default;
};

struct PollOption {
    QString id;
    QString label;
    int voteCount = 0;
    bool votedByCurrentUser = false;

    static PollOption fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const PollOption&) const = default;
};

struct Poll {
    QString question;
    bool multipleChoice = false;
    QString closesAt; // null: open until closed by hand
    bool isClosed = false;
    int totalVoters = 0;
    QList<PollOption> options;

    static Poll fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Poll&) const = default;
};

// A message of a channel (channelId set) or of a conversation (conversationId set). Pins,
// forwards, attachments and polls exist on channel messages only.
struct Message {
    QString id;
    QString channelId;
    QString conversationId;
    QString authorId;
    QString authorUsername;
    QString authorDisplayName;
    QString authorAvatarUrl; // null when none
    QString content;         // may hold <@userId> and <@&roleId> mentions
    QString createdAt;
    QString editedAt; // null until edited
    bool isDeleted = false;
    QString pinnedAt; // null unless pinned
    std::optional<MessageReference> replyTo;
    std::optional<ForwardOrigin> forwardedFrom;
    QList<MessageAttachment> attachments;
    QList<MessageReaction> reactions;
    std::optional<Poll> poll;
    std::optional<LinkPreview> linkPreview;

    bool isConversationMessage() const { return channelId.isNull() && !conversationId.isNull(); }

    static Message fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const Message&) const = default;
};

// A page of history, oldest first.
struct MessagePage {
    QList<Message> messages;
    bool hasMore = false;
    QString oldestId; // null when the page is empty

    static MessagePage fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const MessagePage&) const = default;
};

// The messages around one message, for a jump to it.
struct MessageContextPage {
    QList<Message> messages;
    bool hasOlder = false;
    QString messageId;

    static MessageContextPage fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    bool operator==(const MessageContextPage&) const = default;
};

} // namespace parlora
