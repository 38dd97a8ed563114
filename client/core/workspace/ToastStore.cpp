/*
 * Keeps toasts in a list that is also the view's model. add appends a row and arms a single-shot
 * timer that removes it by id after the lifetime; remove finds the row by id. Both emit
 * countChanged alongside the row signals.
 */
#include "workspace/ToastStore.h"

#include <QPointer>
#include <QRandomGenerator>
#include <QTimer>

namespace parlora {

ToastStore::ToastStore(QObject* parent, int lifetimeMs) : QAbstractListModel(parent), lifetimeMs_(lifetimeMs) {}

QString ToastStore::randomId() {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    double f = QRandomGenerator::global()->generateDouble();
    QString id;
    // Each round shifts one base-36 digit out of the fraction. For example, 0.5 becomes 18, giving
    // digit 'i' and leaving 0, so the result is "i". A fraction of exactly 0 yields "0".
    for (int i = 0; i < 11 && f > 0; ++i) {
        f *= 36;
        const int d = int(f);
        id += QLatin1Char(digits[d]);
        f -= d;
    }
    return id.isEmpty() ? QStringLiteral("0") : id;
}

QString ToastStore::add(const QString& message, const QString& type) {
    // Any type other than success or error is stored as info.
    const QString t = (type == QLatin1String("success") || type == QLatin1String("error")) ? type : QStringLiteral("info");
    Toast toast{randomId(), message, t};
    beginInsertRows({}, int(toasts_.size()), int(toasts_.size()));
    toasts_.append(toast);
    endInsertRows();
    Q_EMIT countChanged();
    // The timer is tied to the store, so it never fires after the store is gone. If the toast was
    // already removed, for example by a click, remove finds nothing and does nothing.
    QTimer::singleShot(lifetimeMs_, this, [this, id = toast.id] { remove(id); });
    return toast.id;
}

void ToastStore::remove(const QString& id) {
    for (int i = 0; i < toasts_.size(); ++i) {
        if (toasts_[i].id == id) {
            beginRemoveRows({}, i, i);
            toasts_.removeAt(i);
            endRemoveRows();
            Q_EMIT countChanged();
            return;
        }
    }
}

int ToastStore::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(toasts_.size()); }

QVariant ToastStore::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= toasts_.size())
        return {};
    const Toast& t = toasts_[index.row()];
    switch (role) {
    case IdRole:
        return t.id;
    case MessageRole:
        return t.message;
    case TypeRole:
        return t.type;
    default:
        return {};
    }
}

QHash<int, QByteArray> ToastStore::roleNames() const {
    return {{IdRole, "toastId"}, {MessageRole, "message"}, {TypeRole, "toastType"}};
}

} // namespace parlora
