// libsecret pulls in GLib, whose headers use `signals` as an identifier.
#include <libsecret/secret.h>

#include "secretstore.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <functional>
#include <memory>
#include <thread>

namespace quorvi {

namespace {

const SecretSchema *accountSchema()
{
    // Items are matched by this schema name together with the "account" attribute, so changing
    // either would leave stored secrets unfound. The null name ends the attribute list.
    static const SecretSchema schema = {
        .name = "org.quorvi.Account",
        .flags = SECRET_SCHEMA_NONE,
        .attributes = {{"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        .reserved = 0,
        .reserved1 = nullptr,
        .reserved2 = nullptr,
        .reserved3 = nullptr,
        .reserved4 = nullptr,
        .reserved5 = nullptr,
        .reserved6 = nullptr,
        .reserved7 = nullptr,
    };
    return &schema;
}

// Takes ownership of `error`: the message is copied out before the GError is freed, so the caller
// must not use the pointer afterwards.
QString takeError(GError *error)
{
    const QString text = QString::fromUtf8(error ? error->message : "unknown Secret Service error");
    if (error)
        g_error_free(error);
    return text;
}

constexpr std::chrono::seconds kWorkerTimeout{30};

struct Outcome {
    std::optional<QByteArray> value;
    QString error;
    bool failed = false;
};

// Tells the waiting coroutine that the worker is done; the signal is posted
// to the waiter's thread, so it always arrives after the waiter suspended.
class Completion : public QObject
{
    Q_OBJECT
signals:
    void done();
};

// Runs `work` on a thread of its own and resumes the caller on its thread.
QCoro::Task<Outcome> onWorker(std::function<Outcome()> work)
{
    // Shared with the worker, so that a call finishing after the timeout still has somewhere to
    // write its result.
    auto outcome = std::make_shared<Outcome>();
    auto completion = std::make_shared<Completion>();
    QPointer<Completion> notify(completion.get());
    std::thread worker([work = std::move(work), outcome, notify] {
        *outcome = work();
        QObject *target = notify.data();
        if (!target)
            return;
        QMetaObject::invokeMethod(
            target,
            [notify] {
                if (notify)
                    emit notify->done();
            },
            Qt::QueuedConnection);
    });
    // A locked keyring may wait for the user to unlock it; never forever.
    const auto finished = co_await qCoro(completion.get(), &Completion::done, kWorkerTimeout);
    if (!finished) {
        // A std::thread destroyed while joinable ends the program, so one return detaches and the
        // other joins. The detached call runs on: a `save` reported as timed out may still store
        // its secret later.
        worker.detach();
        Outcome late;
        late.failed = true;
        late.error = QStringLiteral("the Secret Service did not answer in time");
        co_return late;
    }
    // `done` is posted after the result was written, so this waits only for the thread's last
    // steps, and the join makes that write visible here.
    worker.join();
    co_return *outcome;
}

} // namespace

SecretStore::SecretStore(const QString &account)
    : m_account(account)
{}

QCoro::Task<std::optional<QByteArray>> SecretStore::load()
{
    // Copied into the lambda, which may outlive this call and the SecretStore after a timeout and
    // so must not reach for `this`.
    const QByteArray account = m_account.toUtf8();
    std::function<Outcome()> lookup = [account] {
        Outcome result;
        GError *error = nullptr;
        // The variadic arguments are attribute name and value pairs closed by a null pointer. A
        // null result without an error means that no item matched, and `value` stays empty.
        gchar *secret =
            secret_password_lookup_sync(accountSchema(), nullptr, &error, "account", account.constData(), nullptr);
        if (error) {
            result.failed = true;
            result.error = takeError(error);
        } else if (secret) {
            result.value = QByteArray(secret);
            secret_password_free(secret);
        }
        return result;
    };
    const Outcome outcome = co_await onWorker(lookup);
    if (outcome.failed)
        throw SecretStoreError(outcome.error);
    co_return outcome.value;
}

QCoro::Task<> SecretStore::save(QByteArray secret)
{
    const QByteArray account = m_account.toUtf8();
    const QByteArray label = "Quorvi sign-in (" + account + ")";
    std::function<Outcome()> store = [account, label, secret] {
        Outcome result;
        GError *error = nullptr;
        // Storing under an account that already has an item replaces it. The secret is passed as a
        // null-terminated string, so it must not contain zero bytes.
        secret_password_store_sync(accountSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(),
                                   nullptr, &error, "account", account.constData(), nullptr);
        if (error) {
            result.failed = true;
            result.error = takeError(error);
        }
        return result;
    };
    const Outcome outcome = co_await onWorker(store);
    if (outcome.failed)
        throw SecretStoreError(outcome.error);
}

void SecretStore::remove()
{
    GError *error = nullptr;
    // Runs on the caller's thread with no timeout. The return value is ignored because false
    // without an error only means there was nothing to remove.
    secret_password_clear_sync(accountSchema(), nullptr, &error, "account", m_account.toUtf8().constData(), nullptr);
    if (error)
        throw SecretStoreError(takeError(error));
}

} // namespace quorvi

#include "secretstore.moc"
