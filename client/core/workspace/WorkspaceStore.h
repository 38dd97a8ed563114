#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace parlora {

// A person shown on the social side whose direct conversation may not exist yet.
struct DirectContact {
    QString userId;
    QString directConversationId; // null when no conversation exists yet
    bool operator==(const DirectContact&) const = default;
};

struct WorkspaceState {
    QString activeWorkspace = QStringLiteral("server"); // "server" or "friends"
    QString selectedFriendId;
    QString selectedConversationId;
    std::optional<DirectContact> selectedDirectContact;
    bool operator==(const WorkspaceState&) const = default;
};

// Which side of the workspace is shown and what is selected there. The three selections
// exclude each other.
class WorkspaceStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString activeWorkspace READ activeWorkspace WRITE setActiveWorkspace NOTIFY changed)
    Q_PROPERTY(QString selectedFriendId READ selectedFriendId NOTIFY changed)
    Q_PROPERTY(QString selectedConversationId READ selectedConversationId NOTIFY changed)

public:
    using QObject::QObject;

    const WorkspaceState& state() const { return state_; }
    QString activeWorkspace() const { return state_.activeWorkspace; }
    QString selectedFriendId() const { return state_.selectedFriendId; }
    QString selectedConversationId() const { return state_.selectedConversationId; }

    Q_INVOKABLE void setActiveWorkspace(const QString& workspace);
    Q_INVOKABLE void setSelectedFriendId(const QString& id);
    Q_INVOKABLE void setSelectedConversationId(const QString& id);
    void setSelectedDirectContact(const std::optional<DirectContact>& contact);
    void updateSelectedDirectConversationId(const QString& userId, const QString& conversationId);
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void changed();

private:
    void replace(WorkspaceState next);
    WorkspaceState state_;
};

} // namespace parlora
