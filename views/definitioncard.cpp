#include "definitioncard.h"

#include "audioservice.h"
#include "authservice.h"
#include "firestoreservice.h"
#include "lookupflow.h"
#include "serviceerror.h"
#include "settingsstore.h"

#include <exception>

namespace quorvi {

namespace {

QString describe(const std::exception &error)
{
    return QString::fromUtf8(error.what());
}

} // namespace

DefinitionCard::DefinitionCard(QString word, LookupFlow *flow, AudioService *audio, SettingsStore *settings,
                               QObject *parent)
    : QObject(parent)
    , m_word(std::move(word))
    , m_flow(flow)
    , m_audio(audio)
    , m_nativeLanguage(settings ? settings->nativeLanguage()
                                : QString::fromLatin1(SettingsStore::kDefaultNativeLanguage))
    , m_autoSave(settings ? settings->autoSave() : true)
{
    // Signing out and in again switches between the prompt and what was
    // there before, without a new lookup.
    if (AuthService *auth = flow ? flow->auth() : nullptr) {
        connect(auth, &AuthService::isSignedInChanged, this, &DefinitionCard::contentChanged);
        connect(auth, &AuthService::userChanged, this, &DefinitionCard::contentChanged);
    }
}

DefinitionCard::~DefinitionCard()
{
    *m_cancelled = true;
}

void DefinitionCard::start()
{
    if (m_started)
        return;
    m_started = true;
    lookUp();
}

void DefinitionCard::cancel()
{
    *m_cancelled = true;
}

bool DefinitionCard::isSignedIn() const
{
    AuthService *auth = m_flow ? m_flow->auth() : nullptr;
    return auth && auth->isSignedIn();
}

std::optional<QString> DefinitionCard::userId() const
{
    AuthService *auth = m_flow ? m_flow->auth() : nullptr;
    if (!auth)
        return std::nullopt;
    const auto user = auth->user();
    if (!user)
        return std::nullopt;
    return user->uid;
}

DefinitionCard::Content DefinitionCard::content() const
{
    if (m_isLoading)
        return Content::Loading;
    if (!isSignedIn())
        return Content::SignedOutPrompt;
    if (m_errorMessage)
        return Content::Error;
    if (m_result)
        return Content::Result;
    return Content::Nothing;
}

DefinitionCard::Status DefinitionCard::status() const
{
    if (m_isFromVault)
        return Status::InVault;
    if (m_autoSaved)
        return Status::AutoSaved;
    if (m_isSaved)
        return Status::Saved;
    return m_isSaving ? Status::Saving : Status::SaveButton;
}

bool DefinitionCard::saveEnabled() const
{
    return !m_isSaving && isSignedIn();
}

QString DefinitionCard::shown(const std::optional<QString> &field)
{
    return field.value_or(QString());
}

QString DefinitionCard::badge(const std::optional<QString> &field)
{
    return shown(field).toUpper();
}

QString DefinitionCard::resultWord() const
{
    return m_result ? m_result->word : QString();
}

QString DefinitionCard::phonetic() const
{
    return m_result ? shown(m_result->phonetic) : QString();
}

QString DefinitionCard::partOfSpeechBadge() const
{
    return m_result ? badge(m_result->partOfSpeech) : QString();
}

QString DefinitionCard::sourceLanguageBadge() const
{
    return m_result ? badge(m_result->sourceLanguage) : QString();
}

QString DefinitionCard::definition() const
{
    return m_result ? shown(m_result->definition) : QString();
}

QString DefinitionCard::translation() const
{
    return m_result ? shown(m_result->translation) : QString();
}

QString DefinitionCard::example() const
{
    return m_result ? shown(m_result->example) : QString();
}

QString DefinitionCard::mnemonic() const
{
    return m_result ? shown(m_result->mnemonic) : QString();
}

void DefinitionCard::changed()
{
    emit stateChanged();
    emit contentChanged();
}

void DefinitionCard::fail(const QString &message)
{
    m_errorMessage = message;
    m_isLoading = false;
    changed();
}

QCoro::Task<> DefinitionCard::lookUp()
{
    // The frame outlives a closed card until the step it waits for returns:
    // after every step, only these two locals may be trusted.
    const QPointer<DefinitionCard> self(this);
    const std::shared_ptr<bool> cancelled = m_cancelled;
    auto gone = [&] { return !self || *cancelled; };

    if (!isSignedIn() || !m_flow) {
        fail(QString::fromLatin1(kSignInMessage));
        co_return;
    }

    DefinitionResponse response;
    try {
        response = co_await m_flow->define(m_word, m_nativeLanguage);
    } catch (const ServiceError &error) {
        if (!gone())
            fail(error.description());
        co_return;
    } catch (const std::exception &error) {
        if (!gone())
            fail(describe(error));
        co_return;
    }
    if (gone() || !m_flow)
        co_return;
    const QString targetLanguage = LookupFlow::targetLanguage(response, m_nativeLanguage);

    // The vault is asked for the word as the host passed it.
    if (const auto uid = userId()) {
        const bool inVault = co_await m_flow->isInVault(m_word, *uid);
        if (gone() || !m_flow)
            co_return;
        m_isFromVault = inVault;
    }

    m_result = response;
    m_isLoading = false;
    changed();

    const auto uid = userId();
    if (!m_autoSave || m_isFromVault || !uid)
        co_return;
    try {
        co_await m_flow->save(response, *uid, targetLanguage);
    } catch (const ServiceError &error) {
        if (!gone())
            fail(error.description());
        co_return;
    } catch (const std::exception &error) {
        if (!gone())
            fail(describe(error));
        co_return;
    }
    if (gone())
        co_return;
    m_autoSaved = true;
    changed();
}

void DefinitionCard::save()
{
    const auto uid = userId();
    if (!m_result || !uid || !m_flow)
        return;
    m_isSaving = true;
    changed();
    saveFromButton(this, m_flow, *m_result, *uid, LookupFlow::targetLanguage(*m_result, m_nativeLanguage));
}

QCoro::Task<> DefinitionCard::saveFromButton(QPointer<DefinitionCard> card, QPointer<LookupFlow> flow,
                                             DefinitionResponse response, QString userId, QString targetLanguage)
{
    std::optional<QString> failure;
    try {
        co_await flow->save(std::move(response), std::move(userId), std::move(targetLanguage));
    } catch (const ServiceError &error) {
        failure = error.description();
    } catch (const std::exception &error) {
        failure = describe(error);
    }
    if (!card)
        co_return;
    if (failure) {
        card->m_errorMessage = QString::fromLatin1(kSaveFailedPrefix) + *failure;
    } else {
        card->m_isSaved = true;
    }
    card->m_isSaving = false;
    card->changed();
}

void DefinitionCard::speak()
{
    if (m_result && m_audio)
        m_audio->speak(m_result->word, QString::fromLatin1(kSpeechLanguage));
}

void DefinitionCard::close()
{
    emit dismissRequested();
}

} // namespace quorvi
