// libsecret pulls in GLib, whose headers use `signals` as an identifier.
#include <libsecret/secret.h>

#include "secretstore.h"

#include <QThread>

#include <qcoro/qcorothread.h>

#include <memory>

namespace quorvi {

namespace {

const SecretSchema *accountSchema()
{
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

QString takeError(GError *error)
{
    const QString text = QString::fromUtf8(error ? error->message : "unknown Secret Service error");
    if (error)
        g_error_free(error);
    return text;
}

struct Outcome {
    std::optional<QByteArray> value;
    QString error;
    bool failed = false;
};

// Runs `work` on a thread of its own and resumes the caller on its thread.
QCoro::Task<Outcome> onWorker(std::function<Outcome()> work)
{
    auto outcome = std::make_shared<Outcome>();
    std::unique_ptr<QThread> thread(QThread::create([work, outcome] { *outcome = work(); }));
    thread->start();
    co_await qCoro(thread.get()).waitForFinished();
    co_return *outcome;
}

} // namespace

SecretStore::SecretStore(const QString &account)
    : m_account(account)
{}

QCoro::Task<std::optional<QByteArray>> SecretStore::load()
{
    const QByteArray account = m_account.toUtf8();
    const Outcome outcome = co_await onWorker([account] {
        Outcome result;
        GError *error = nullptr;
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
    });
    if (outcome.failed)
        throw SecretStoreError(outcome.error);
    co_return outcome.value;
}

QCoro::Task<> SecretStore::save(const QByteArray &secret)
{
    const QByteArray account = m_account.toUtf8();
    const QByteArray label = "Quorvi sign-in (" + account + ")";
    const Outcome outcome = co_await onWorker([account, label, secret] {
        Outcome result;
        GError *error = nullptr;
        secret_password_store_sync(accountSchema(), SECRET_COLLECTION_DEFAULT, label.constData(), secret.constData(),
                                   nullptr, &error, "account", account.constData(), nullptr);
        if (error) {
            result.failed = true;
            result.error = takeError(error);
        }
        return result;
    });
    if (outcome.failed)
        throw SecretStoreError(outcome.error);
}

void SecretStore::remove()
{
    GError *error = nullptr;
    secret_password_clear_sync(accountSchema(), nullptr, &error, "account", m_account.toUtf8().constData(), nullptr);
    if (error)
        throw SecretStoreError(takeError(error));
}

} // namespace quorvi
