/*
 * Fetches an ID token, passes it to the definition service, and later checks and stores the word
 * through the vault. The steps that wait are coroutines which take their arguments by value, so
 * the values last as long as the step. The services sit behind guarded pointers that are tested
 * again after a wait before their next use, because the flow or a service may be destroyed
 * meanwhile.
 */
#include "lookupflow.h"

#include "authservice.h"
#include "errors.h"
#include "firestoreerror.h"
#include "firestoreservice.h"
#include "wordentry.h"

namespace quorvi {

namespace {

[[noreturn]] void gone()
{
    throw DefinitionError::networkError(QStringLiteral("The lookup was cancelled."));
}

} // namespace

LookupFlow::LookupFlow(AuthService *auth, DefinitionService *definitions, FirestoreService *vault, QObject *parent)
    : QObject(parent)
    , m_auth(auth)
    , m_definitions(definitions)
    , m_vault(vault)
{}

QCoro::Task<DefinitionResponse> LookupFlow::define(QString word, QString nativeLanguage)
{
    QPointer<LookupFlow> self(this);
    if (!m_auth)
        gone();
    const std::optional<QString> token = co_await m_auth->getIDToken();
    if (!token)
        throw DefinitionError::notSignedIn();
    // `self` must be tested first: once the flow is destroyed, reading m_definitions would touch
    // freed memory.
    if (!self || !m_definitions)
        gone();
    co_return co_await m_definitions->define(word, nativeLanguage, *token);
}

QCoro::Task<DefinitionService::Answer> LookupFlow::defineWithBody(QString word, QString nativeLanguage)
{
    QPointer<LookupFlow> self(this);
    if (!m_auth)
        gone();
    const std::optional<QString> token = co_await m_auth->getIDToken();
    if (!token)
        throw DefinitionError::notSignedIn();
    if (!self || !m_definitions)
        gone();
    co_return co_await m_definitions->defineWithBody(word, nativeLanguage, *token);
}

QString LookupFlow::targetLanguage(const DefinitionResponse &response, const QString &nativeLanguage)
{
    return response.targetLanguage.value_or(nativeLanguage);
}

QCoro::Task<bool> LookupFlow::isInVault(QString word, QString userId)
{
    if (!m_vault)
        co_return false;
    // Nothing of the flow is used after this wait, so no guard is needed here.
    co_return co_await m_vault->wordExists(word, userId);
}

QCoro::Task<> LookupFlow::save(DefinitionResponse response, QString userId, QString targetLanguage,
                               Duplicates duplicates)
{
    QPointer<LookupFlow> self(this);
    if (!m_vault)
        throw FirestoreError(0, QStringLiteral("CANCELLED"), QStringLiteral("The vault went away."));
    WordEntry entry = WordEntry::fromResponse(response, userId, targetLanguage);
    if (duplicates == Duplicates::Check)
        co_await m_vault->saveWord(std::move(entry));
    else
        co_await m_vault->addWord(std::move(entry));
    // The word's save has returned by now, so a vanished flow or vault ends the step quietly; only
    // the day's count and the mark are left out.
    if (!self || !m_vault)
        co_return;
    co_await m_vault->incrementDailyStats(userId);
    if (self)
        markSaved(response.word);
}

void LookupFlow::markSaved(const QString &word)
{
    if (m_definitions)
        m_definitions->markAsSaved(word);
}

} // namespace quorvi
