/*
 * Runs one word's lookup through a LookupSession and reduces the session's state to what the view
 * draws: one body and one status control. start() hands over the word with the language and
 * auto-save choice read at construction; the session's changes come back as signals, on which
 * bindings read content() and status() again. Whether someone is signed in is not stored but asked
 * of the flow's AuthService on every call.
 */
#include "definitioncard.h"

#include "audioservice.h"
#include "authservice.h"
#include "firestoreservice.h"
#include "lookupflow.h"
#include "settingsstore.h"

namespace quorvi {

DefinitionCard::DefinitionCard(QString word, LookupFlow *flow, AudioService *audio, SettingsStore *settings,
                               QObject *parent)
    : QObject(parent)
    , m_word(std::move(word))
    , m_flow(flow)
    , m_audio(audio)
    , m_nativeLanguage(settings ? settings->nativeLanguage()
                                : QString::fromLatin1(SettingsStore::kDefaultNativeLanguage))
    , m_autoSave(settings ? settings->autoSave() : true)
    , m_session(flow, LookupSession::VaultCheck::BeforeResult)
{
    // One session change can move both groups of properties: content and saveEnabled are notified
    // by contentChanged, while status, isLoading and errorMessage are notified by stateChanged.
    connect(&m_session, &LookupSession::changed, this, [this] {
        emit stateChanged();
        emit contentChanged();
    });
    // Signing out and in again switches between the prompt and what was
    // there before, without a new lookup.
    if (AuthService *auth = flow ? flow->auth() : nullptr) {
        connect(auth, &AuthService::isSignedInChanged, this, &DefinitionCard::contentChanged);
        connect(auth, &AuthService::userChanged, this, &DefinitionCard::contentChanged);
    }
}

DefinitionCard::~DefinitionCard() = default;

void DefinitionCard::start()
{
    if (m_started)
        return;
    m_started = true;
    m_session.lookUp(m_word, m_nativeLanguage, m_autoSave);
}

void DefinitionCard::cancel()
{
    m_session.cancel();
}

bool DefinitionCard::isSignedIn() const
{
    AuthService *auth = m_flow ? m_flow->auth() : nullptr;
    return auth && auth->isSignedIn();
}

DefinitionCard::Content DefinitionCard::content() const
{
    if (isLoading())
        return Content::Loading;
    // Tested after loading and before the outcome: a finished result gives way to the prompt on
    // sign-out and is back on sign-in, since the session still holds it.
    if (!isSignedIn())
        return Content::SignedOutPrompt;
    if (m_session.hasError())
        return Content::Error;
    if (m_session.hasResult())
        return Content::Result;
    return Content::Nothing;
}

DefinitionCard::Status DefinitionCard::status() const
{
    switch (m_session.saveState()) {
    case LookupSession::SaveState::InVault:
        return Status::InVault;
    case LookupSession::SaveState::AutoSaved:
        return Status::AutoSaved;
    case LookupSession::SaveState::Saved:
        return Status::Saved;
    case LookupSession::SaveState::Saving:
        return Status::Saving;
    case LookupSession::SaveState::Unsaved:
        break;
    }
    return Status::SaveButton;
}

void DefinitionCard::save()
{
    m_session.save();
}

void DefinitionCard::speak()
{
    // Speaks the word as the result spells it, not m_word, so there is nothing to speak before a
    // result.
    if (m_session.hasResult() && m_audio)
        m_audio->speak(m_session.result().word, QString::fromLatin1(kSpeechLanguage));
}

void DefinitionCard::close()
{
    emit dismissRequested();
}

} // namespace quorvi
