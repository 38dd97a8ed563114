#pragma once

#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

namespace parlora {

// Outcome of one credential-store operation. `value` is null when the key holds nothing.
struct CredentialResult {
    bool ok = true;
    QString value;
    QString error; // why the store could not be used (for diagnostics, never a secret)
};

// The platform's secure credential store, one secret per key.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    virtual QCoro::Task<CredentialResult> read(QString key) = 0;
    virtual QCoro::Task<CredentialResult> write(QString key, QString value) = 0;
    virtual QCoro::Task<CredentialResult> remove(QString key) = 0;
};

// The system keychain (Secret Service or KWallet on Linux, Keychain on macOS), one item per
// key under the service name `service`.
class KeychainCredentialStore : public CredentialStore {
public:
    explicit KeychainCredentialStore(QString service) : service_(std::move(service)) {}
    QCoro::Task<CredentialResult> read(QString key) override;
    QCoro::Task<CredentialResult> write(QString key, QString value) override;
    QCoro::Task<CredentialResult> remove(QString key) override;

private:
    QString service_;
};

// Process memory only: for tests, and never used as a fallback for real tokens.
class MemoryCredentialStore : public CredentialStore {
public:
    QCoro::Task<CredentialResult> read(QString key) override;
    QCoro::Task<CredentialResult> write(QString key, QString value) override;
    QCoro::Task<CredentialResult> remove(QString key) override;

    QHash<QString, QString> items;
    bool failing = false; // simulate an unreachable store
};

} // namespace parlora
