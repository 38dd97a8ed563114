/*
 * Drives a QML view under test. The constructor installs a message handler that gathers QML and JS
 * warnings into a shared list, then builds a client half over the harness's own storage, session
 * and credentials, mounts it on the view's engine and starts it. The destructor clears the view's
 * source before deleting the client, then restores the previous handler.
 */
#include "QmlHarness.h"

#include "EventLoop.h"

#include <QDir>
#include <QQmlEngine>

namespace parlora::test {
namespace {

// Function-local statics are shared by every harness, and each constructor clears the list, so
// only the most recent harness's warnings are kept.
QStringList& collected() {
    static QStringList list;
    return list;
}

QtMessageHandler& previousHandler() {
    static QtMessageHandler h = nullptr;
    return h;
}

// Keeps warnings and criticals whose category starts with "qml" or "js", or whose text mentions
// ".qml", then passes every message on to the previous handler so it still prints.
void collectWarnings(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (type == QtWarningMsg || type == QtCriticalMsg) {
        const QString category = QString::fromLatin1(ctx.category ? ctx.category : "");
        if (category.startsWith(QLatin1String("qml")) || category.startsWith(QLatin1String("js")) ||
            msg.contains(QLatin1String(".qml")))
            collected() << msg;
    }
    if (previousHandler())
        previousHandler()(type, ctx, msg);
}

} // namespace

QmlHarness::QmlHarness(HostBridge* bridge, QSize size, QString apiBase) {
    collected().clear();
    previousHandler() = qInstallMessageHandler(collectWarnings);
    view_.setResizeMode(QQuickView::SizeRootObjectToView);
    view_.resize(size);
    client_ = new ClientHalf(ClientEnvironment{&storage_, &session_, bridge, &credentials_, apiBase});
    client_->mount(view_.engine(), &view_);
    client_->start();
}

QmlHarness::~QmlHarness() {
    // Clearing the source first destroys QML objects that may still refer to the client before it
    // is deleted.
    view_.setSource(QUrl());
    delete client_;
    qInstallMessageHandler(previousHandler());
}

bool QmlHarness::load(const QString& url) {
    view_.setSource(QUrl(url));
    view_.show();
    view_.requestActivate();
    // The wait result is ignored, so a window that never activates within 2000 ms does not fail
    // the load by itself.
    waitUntil([this] { return view_.isActive(); }, 2000);
    settle(100);
    return view_.status() == QQuickView::Ready && view_.rootObject();
}

QQuickItem* QmlHarness::find(const QString& objectName) const {
    auto* root = view_.rootObject();
    if (!root)
        return nullptr;
    // Walk the visual tree: items made by repeaters and loaders are visual children only.
    QList<QQuickItem*> pending{root};
    // Breadth-first, so the match nearest the root wins.
    while (!pending.isEmpty()) {
        QQuickItem* item = pending.takeFirst();
        if (item->objectName() == objectName)
            return item;
        pending += item->childItems();
    }
    // This fallback reaches QObject children that are not in the visual tree.
    return root->findChild<QQuickItem*>(objectName);
}

QString QmlHarness::text(const QString& objectName) const {
    auto* item = find(objectName);
    return item ? item->property("text").toString() : QString();
}

QImage QmlHarness::screenshot(const QString& name) {
    settle();
    const QImage image = view_.grabWindow();
    if (!name.isEmpty()) {
        QDir().mkpath(QStringLiteral(PARLORA_TEST_ARTIFACTS));
        image.save(QStringLiteral(PARLORA_TEST_ARTIFACTS "/") + name + QStringLiteral(".png"));
    }
    return image;
}

void QmlHarness::settle(int ms) { spin(ms); }

const QStringList& QmlHarness::warnings() const { return collected(); }

} // namespace parlora::test
