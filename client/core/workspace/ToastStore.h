#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

namespace parlora {

struct Toast {
    QString id;
    QString message;
    QString type; // "success", "error" or "info"
};

// Short-lived messages at the bottom right. Each toast is removed after its lifetime or
// when clicked. The store is itself the list model the view shows.
class ToastStore : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    static constexpr int kLifetimeMs = 4000;
    enum Role { IdRole = Qt::UserRole + 1, MessageRole, TypeRole };

    explicit ToastStore(QObject* parent = nullptr, int lifetimeMs = kLifetimeMs);

    const QList<Toast>& toasts() const { return toasts_; }

    Q_INVOKABLE QString add(const QString& message, const QString& type = QStringLiteral("info"));
    Q_INVOKABLE void remove(const QString& id);
    Q_INVOKABLE void success(const QString& message) { add(message, QStringLiteral("success")); }
    Q_INVOKABLE void error(const QString& message) { add(message, QStringLiteral("error")); }
    Q_INVOKABLE void info(const QString& message) { add(message, QStringLiteral("info")); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A random base-36 text: the fractional digits of a random number.
    static QString randomId();

Q_SIGNALS:
    void countChanged();

private:
    QList<Toast> toasts_;
    int lifetimeMs_;
};

} // namespace parlora
