#include "session/CredentialStore.h"

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace parlora {
namespace {

QCoro::Task<CredentialResult> runJob(QKeychain::Job* job) {
    job->setAutoDelete(false);
    std::unique_ptr<QKeychain::Job> owner(job);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    CredentialResult result;
    if (job->error() == QKeychain::EntryNotFound)
        co_return result;
    if (job->error() != QKeychain::NoError) {
        result.ok = false;
        result.error = job->errorString();
        co_return result;
    }
    if (auto* reader = qobject_cast<QKeychain::ReadPasswordJob*>(job))
        result.value = reader->textData();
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
