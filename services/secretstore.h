#pragma once

#include "serviceerror.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace quorvi {

// The secret-store failure: no Secret Service on the session bus, a locked
// collection the user declined to unlock, or a D-Bus error on the way.
class SecretStoreError : public ServiceError
{
public:
    explicit SecretStoreError(const QString &message)
        : ServiceError(Kind::SecretStore, message)
    {}
};

// One secret item of the desktop's Secret Service (org.freedesktop.secrets),
// found by its schema and one attribute. Reads and writes run on a worker
// thread because the Secret Service may block on an unlock prompt; removal is
// quick and synchronous so that signing out can stay synchronous.
class SecretStore
{
public:
    // `account` tells items of different deployments apart (the project id).
    explicit SecretStore(const QString &account);
    virtual ~SecretStore() = default;

    // Nothing when no item exists. Throws SecretStoreError.
    virtual QCoro::Task<std::optional<QByteArray>> load();
    // Throws SecretStoreError.
    virtual QCoro::Task<> save(QByteArray secret);
    // Removing an item that does not exist succeeds. Throws SecretStoreError.
    virtual void remove();

private:
    QString m_account;
};

} // namespace quorvi
