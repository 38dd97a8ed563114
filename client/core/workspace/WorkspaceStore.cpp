/*
 * Follows the same copy-edit-replace pattern as the connection store: each setter builds the next
 * state, and replace emits changed only when that state differs from the current one.
 */
#include "workspace/WorkspaceStore.h"

#include <QLoggingCategory>

namespace parlora {

void WorkspaceStore::replace(WorkspaceState next) {
    if (next == state_)
        return;
    state_ = std::move(next);
    Q_EMIT changed();
}

void WorkspaceStore::setActiveWorkspace(const QString& workspace) {
    // Any other value is ignored and the active side stays as it was.
    if (workspace != QLatin1String("server") && workspace != QLatin1String("friends"))
        return;
    auto next = state_;
    next.activeWorkspace = workspace;
    replace(std::move(next));
}

void WorkspaceStore::setSelectedFriendId(const QString& id) {
    auto next = state_;
    next.selectedFriendId = id;
    // Choosing one kind of selection clears the other two.
    next.selectedConversationId.clear();
    next.selectedDirectContact.reset();
    replace(std::move(next));
}

void WorkspaceStore::setSelectedConversationId(const QString& id) {
    auto next = state_;
    next.selectedConversationId = id;
    next.selectedFriendId.clear();
    next.selectedDirectContact.reset();
    replace(std::move(next));
}

void WorkspaceStore::setSelectedDirectContact(const std::optional<DirectContact>& contact) {
    auto next = state_;
    next.selectedDirectContact = contact;
    next.selectedFriendId.clear();
    next.selectedConversationId.clear();
    replace(std::move(next));
}

void WorkspaceStore::updateSelectedDirectConversationId(const QString& userId, const QString& conversationId) {
    // Applies only while the same contact is still selected, so a late answer for a contact the
    // user has left is dropped. It then writes the conversation id both into the contact and into
    // the conversation selection.
    if (!state_.selectedDirectContact || state_.selectedDirectContact->userId != userId)
        return;
    auto next = state_;
    next.selectedConversationId = conversationId;
    next.selectedDirectContact->directConversationId = conversationId;
    replace(std::move(next));
}

void WorkspaceStore::reset() { replace(WorkspaceState{}); }

} // namespace parlora
