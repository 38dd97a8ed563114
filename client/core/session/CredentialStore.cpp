/*
 * Implements the credential stores. The keychain store wraps each read, write or delete in a
 * QtKeychain job, and runJob turns the job's finished signal into an awaited CredentialResult. The
 * memory store works on a plain hash and can be told to fail.
 */
#include "session/CredentialStore.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace parlora {
namespace {

// Signals the end of one keychain job after its outcome has been copied out. The job deletes
// itself once it has finished; nothing here touches it afterwards.
class JobWaiter : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void done();
};

// A missing entry is not treated as an error: reading an absent key returns ok with a null value,
// and deleting an absent key succeeds.
QCoro::Task<CredentialResult> runJob(QKeychain::Job* job) {
    CredentialResult result;
    // result and waiter live in this coroutine frame and the lambda captures them by reference.
    // This holds because the frame stays suspended on done until the lambda has run, and the
    // connection is tied to waiter.
    JobWaiter waiter;
    QObject::connect(
        job, &QKeychain::Job::finished, &waiter,
        [&result, &waiter](QKeychain::Job* finished) {
            if (finished->error() != QKeychain::NoError && finished->error() != QKeychain::EntryNotFound) {
                result.ok = false;
                result.error = finished->errorString();
            } else if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(finished);
                       reader && finished->error() == QKeychain::NoError) {
                result.value = reader->textData();
            }
            // Queuing done means it is delivered from the event loop, after the co_await below has
            // started listening, even if finished fires during start().
            QMetaObject::invokeMethod(&waiter, &JobWaiter::done, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    // Auto-delete leaves freeing the job to QtKeychain; the job created in read, write and remove
    // is never deleted here.
    job->setAutoDelete(true);
    job->start();
    co_await qCoro(&waiter, &JobWaiter::done);
    co_return result;
}

} // namespace

QCoro::Task<CredentialResult> KeychainCredentialStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    co_return co_await runJob(job);
}

QCoro::Task<CredentialResult> KeychainCredentialStore::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(value);
    co_return co_await runJob(job);
}

QCoro::Task<CredentialResult> KeychainCredentialStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    co_return co_await runJob(job);
}

QCoro::Task<CredentialResult> MemoryCredentialStore::read(QString key) {
    if (failing)
        co_return CredentialResult{false, {}, QStringLiteral("unavailable")};
    // An absent key gives ok with a null value, which matches how the keychain store treats a
    // missing entry.
    co_return CredentialResult{true, items.value(key), {}};
}

QCoro::Task<CredentialResult> MemoryCredentialStore::write(QString key, QString value) {
    if (failing)
        co_return CredentialResult{false, {}, QStringLiteral("unavailable")};
    items.insert(key, value);
    co_return CredentialResult{};
}

QCoro::Task<CredentialResult> MemoryCredentialStore::remove(QString key) {
    if (failing)
        co_return CredentialResult{false, {}, QStringLiteral("unavailable")};
    items.remove(key);
    co_return CredentialResult{};
}

} // namespace parlora

#include "CredentialStore.moc"
