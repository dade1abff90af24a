/*
 * Takes a word from request to shown and stored result, and keeps the state that the views read
 * after changed(). lookUp() waits in turn for the definition, the vault's answer and the optional
 * save, and uses m_generation after each wait to tell whether it is still the current lookup. The
 * Save button runs in a separate coroutine that ignores this number, so the two can overlap; they
 * settle the outcome through m_saveState.
 */
#include "lookupsession.h"

#include "authservice.h"
#include "firestoreservice.h"
#include "lookupflow.h"
#include "serviceerror.h"

#include <exception>

namespace quorvi {

namespace {

QString shown(const std::optional<QString> &field)
{
    return field.value_or(QString());
}

// What the user is shown for a failure: a service's own text, else the
// platform's.
QString describe(const std::exception &error)
{
    // The pointer form of dynamic_cast gives null for any other exception instead of throwing,
    // which leads on to the plain what() text.
    if (const auto *service = dynamic_cast<const ServiceError *>(&error))
        return service->description();
    return QString::fromUtf8(error.what());
}

} // namespace

LookupResult LookupResult::from(const DefinitionResponse &response, const QString &targetLanguage)
{
    LookupResult result;
    result.word = response.word;
    result.phonetic = shown(response.phonetic);
    result.partOfSpeechBadge = shown(response.partOfSpeech).toUpper();
    result.sourceLanguageBadge = shown(response.sourceLanguage).toUpper();
    result.definition = shown(response.definition);
    result.translation = shown(response.translation);
    result.example = shown(response.example);
    result.mnemonic = shown(response.mnemonic);
    // The answer does not say why a translation is missing. A word in the
    // language asked for, or English asked for, needs none; otherwise the
    // usual reason is that no dictionary of that language is at hand, and
    // the user can only pick another language.
    const bool expected = !targetLanguage.isEmpty() &&
                          targetLanguage.compare(QLatin1String("English"), Qt::CaseInsensitive) != 0 &&
                          shown(response.sourceLanguage).compare(targetLanguage, Qt::CaseInsensitive) != 0;
    // Asked for "Spanish", a word with source "english" and no translation reports "Spanish"; with
    // source "spanish" the field stays empty. An absent source language compares as different, so
    // it is reported too.
    if (expected && result.translation.isEmpty())
        result.untranslatedLanguage = targetLanguage;
    return result;
}

LookupSession::LookupSession(LookupFlow *flow, VaultCheck vaultCheck, QObject *parent)
    : QObject(parent)
    , m_flow(flow)
    , m_vaultCheck(vaultCheck)
{
    // Signing in and out enables and disables the Save button.
    if (AuthService *auth = flow ? flow->auth() : nullptr)
        connect(auth, &AuthService::isSignedInChanged, this, &LookupSession::changed);
}

LookupSession::~LookupSession()
{
    ++m_generation;
}

std::optional<QString> LookupSession::userId() const
{
    AuthService *auth = m_flow ? m_flow->auth() : nullptr;
    if (!auth)
        return std::nullopt;
    const auto user = auth->user();
    if (!user)
        return std::nullopt;
    return user->uid;
}

// Looks only at sign-in and a running save; save() itself also turns away a press without a result
// or for a word already saved.
bool LookupSession::saveEnabled() const
{
    AuthService *auth = m_flow ? m_flow->auth() : nullptr;
    return m_saveState != SaveState::Saving && auth && auth->isSignedIn();
}

// Emits nothing: the caller sets the save state as well and then sends one changed() for both.
void LookupSession::setResponse(const DefinitionResponse &response, const QString &targetLanguage)
{
    m_response = response;
    m_targetLanguage = targetLanguage;
    m_result = LookupResult::from(response, targetLanguage);
}

// Leaves an earlier result in place, so the error can stand beside it.
void LookupSession::fail(const QString &message)
{
    m_errorMessage = message;
    m_status = Status::Done;
    emit changed();
}

void LookupSession::clearError()
{
    if (!m_errorMessage)
        return;
    m_errorMessage.reset();
    emit changed();
}

void LookupSession::cancel()
{
    ++m_generation;
}

void LookupSession::show(const DefinitionResponse &response, const QString &nativeLanguage, SaveState saveState)
{
    setResponse(response, LookupFlow::targetLanguage(response, nativeLanguage));
    m_saveState = saveState;
    emit changed();
}

QCoro::Task<> LookupSession::lookUp(QString word, QString nativeLanguage, bool autoSave)
{
    // The frame outlives a destroyed session until the step it waits for
    // returns: after every step only `self` and the number may be trusted.
    const QPointer<LookupSession> self(this);
    // If lookup 4 is waiting when a new one raises the number to 5, lookup 4 resumes, finds 4 != 5
    // and leaves without touching the newer state.
    const quint64 generation = ++m_generation;
    // `self` comes first: the other two are members and may be gone with the session.
    const auto cancelled = [&] { return !self || m_generation != generation || !m_flow; };

    m_status = Status::Loading;
    m_errorMessage.reset();
    m_saveState = SaveState::Unsaved;
    emit changed();

    AuthService *auth = m_flow ? m_flow->auth() : nullptr;
    if (!auth || !auth->isSignedIn()) {
        fail(QString::fromLatin1(kSignInMessage));
        co_return;
    }

    DefinitionResponse response;
    try {
        response = co_await m_flow->define(word, nativeLanguage);
    } catch (const std::exception &error) {
        if (!cancelled())
            fail(describe(error));
        co_return;
    }
    if (cancelled())
        co_return;
    const QString targetLanguage = LookupFlow::targetLanguage(response, nativeLanguage);

    const auto showResult = [&](SaveState state) {
        // Text, badge and status all change before the one signal, so no view draws a half-updated
        // result.
        setResponse(response, targetLanguage);
        m_saveState = state;
        m_status = Status::Done;
        emit changed();
    };

    const std::optional<QString> uid = userId();
    // Without a user the vault cannot be asked, so the result then shows at once in either mode.
    if (m_vaultCheck == VaultCheck::AfterResult || !uid)
        showResult(SaveState::Unsaved);
    if (!uid)
        co_return;

    const bool inVault = co_await m_flow->isInVault(word, *uid);
    if (cancelled())
        co_return;
    if (m_vaultCheck == VaultCheck::BeforeResult)
        showResult(inVault ? SaveState::InVault : SaveState::Unsaved);
    if (inVault) {
        m_flow->markSaved(response.word);
        // With BeforeResult the badge is already set, and this avoids a second signal for the same
        // state.
        if (m_saveState != SaveState::InVault) {
            m_saveState = SaveState::InVault;
            emit changed();
        }
        co_return;
    }
    if (!autoSave)
        co_return;

    try {
        // The vault was asked just now: no second query before the write.
        co_await m_flow->save(response, *uid, targetLanguage, LookupFlow::Duplicates::AlreadyChecked);
    } catch (const std::exception &error) {
        // Here fail() leaves the save state alone, so a word still Unsaved can be saved with the
        // button.
        if (!cancelled())
            fail(describe(error));
        co_return;
    }
    if (cancelled())
        co_return;
    // A press of Save that overlapped has said so already.
    if (m_saveState == SaveState::Unsaved || m_saveState == SaveState::Saving)
        m_saveState = SaveState::AutoSaved;
    emit changed();
}

// Only Unsaved passes, and the state turns to Saving before the coroutine starts, so a second
// press finds Saving and returns.
void LookupSession::save()
{
    const auto uid = userId();
    if (!m_response || !uid || !m_flow || m_saveState != SaveState::Unsaved)
        return;
    m_saveState = SaveState::Saving;
    emit changed();
    // QCoro starts the coroutine at once and keeps its frame until it ends, so the returned task
    // need not be held.
    saveFromButton(*m_response, *uid, m_targetLanguage);
}

QCoro::Task<> LookupSession::saveFromButton(DefinitionResponse response, QString userId, QString targetLanguage)
{
    const QPointer<LookupSession> self(this);
    const QPointer<LookupFlow> flow = m_flow;
    std::optional<QString> failure;
    try {
        co_await flow->save(std::move(response), std::move(userId), std::move(targetLanguage),
                            LookupFlow::Duplicates::Check);
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (!self)
        co_return;
    if (failure) {
        m_errorMessage = QString::fromLatin1(kSaveFailedPrefix) + *failure;
        m_saveState = SaveState::Unsaved;
    } else if (m_saveState == SaveState::Saving) {
        // An automatic save that finished first has set AutoSaved, and a newer lookup has reset
        // the state to Unsaved; the test for Saving keeps either from being overwritten.
        m_saveState = SaveState::Saved;
    }
    emit changed();
}

} // namespace quorvi
