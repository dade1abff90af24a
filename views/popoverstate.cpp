/*
 * Answers the popover's clicks and typing, and merges what the session, the recent lookups, the
 * sign-in and the settings report into change signals for the view. A search tries the listener's
 * words first and goes to the session's lookup if they lack the word; both ways the result reaches
 * the view through sessionChanged. Opening the popover reads the statistics and then starts the
 * listener, while a change of sign-in starts or stops it without waiting for that read. The flow,
 * settings and audio are held by guarded pointers, so methods test them before use.
 */
#include "popoverstate.h"

#include "audioservice.h"
#include "authservice.h"
#include "espeakpronunciation.h"
#include "firestoreservice.h"
#include "lookupflow.h"
#include "recentlookupsmodel.h"
#include "settingsstore.h"

#include <QDesktopServices>

#include <algorithm>
#include <limits>

namespace quorvi {

namespace {

// A saved word as a lookup result: every field present, empty ones too.
DefinitionResponse responseFrom(const WordEntry &entry)
{
    DefinitionResponse response;
    response.word = entry.word;
    response.sourceLanguage = entry.sourceLanguage;
    response.targetLanguage = entry.targetLanguage;
    response.phonetic = entry.phonetic;
    response.partOfSpeech = entry.partOfSpeech;
    response.definition = entry.definition;
    response.translation = entry.translation;
    response.example = entry.example;
    response.mnemonic = entry.mnemonic;
    return response;
}

} // namespace

// Members are set up in their order of declaration, so m_vaultWords exists before m_vaultExport
// takes its address, and outlives it. No listener starts here, even for a user already signed in:
// that waits for appeared() or a change of sign-in.
PopoverState::PopoverState(LookupFlow *flow, SettingsStore *settings, AudioService *audio, QUrl homePage,
                           QObject *parent)
    : QObject(parent)
    , m_flow(flow)
    , m_settings(settings)
    , m_audio(audio)
    , m_homePage(std::move(homePage))
    , m_session(flow, LookupSession::VaultCheck::AfterResult)
    , m_nativeLanguage(settings ? settings->nativeLanguage()
                                : QString::fromLatin1(SettingsStore::kDefaultNativeLanguage))
    , m_vaultExport(&m_vaultWords, settings, std::make_shared<EspeakPronunciation>())
{
    connect(&m_session, &LookupSession::changed, this, &PopoverState::sessionChanged);
    if (AuthService *auth = authService())
        connect(auth, &AuthService::isSignedInChanged, this, &PopoverState::signedInChanged);
    if (RecentLookupsModel *recent = recentLookups())
        connect(recent, &RecentLookupsModel::countChanged, this, &PopoverState::updateShowsEmptyState);
    // The settings' language picker changes what the next search asks for
    // at once, not only after the statistics are read again.
    if (m_settings)
        connect(m_settings, &SettingsStore::nativeLanguageChanged, this,
                [this] { setNativeLanguage(m_settings->nativeLanguage()); });
    updateShowsEmptyState();
}

PopoverState::~PopoverState() = default;

RecentLookupsModel *PopoverState::recentLookups() const
{
    return m_flow && m_flow->definitions() ? m_flow->definitions()->recentLookups() : nullptr;
}

AuthService *PopoverState::authService() const
{
    return m_flow ? m_flow->auth() : nullptr;
}

FirestoreService *PopoverState::firestoreService() const
{
    return m_flow ? m_flow->vault() : nullptr;
}

void PopoverState::setActiveTab(Tab tab)
{
    if (tab == m_activeTab)
        return;
    m_activeTab = tab;
    emit activeTabChanged();
}

void PopoverState::setSearchText(const QString &text)
{
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
}

bool PopoverState::canSearch() const
{
    return std::any_of(m_searchText.cbegin(), m_searchText.cend(),
                       [](QChar c) { return c != QLatin1Char(' ') && c != QLatin1Char('\t'); });
}

bool PopoverState::showsEmptyState() const
{
    const RecentLookupsModel *recent = recentLookups();
    return !m_session.hasResult() && (!recent || recent->count() == 0);
}

// The answer hangs on two sources, the result and the number of recent lookups, so the last value
// told is kept and the signal goes out only when it flips.
void PopoverState::updateShowsEmptyState()
{
    const bool shows = showsEmptyState();
    if (shows == m_showsEmptyState)
        return;
    m_showsEmptyState = shows;
    emit showsEmptyStateChanged();
}

// The session has one signal for whatever changed, so each value is compared with the copy last
// shown. The copy is renewed before its signal goes out: a handler that changes the session again
// then compares against the new value instead of announcing the old change twice.
void PopoverState::sessionChanged()
{
    if (m_session.response() != m_shownResult) {
        m_shownResult = m_session.response();
        emit currentResultChanged();
        updateShowsEmptyState();
    }
    if (m_session.isSaved() != m_shownSaved) {
        m_shownSaved = m_session.isSaved();
        emit currentResultAlreadySavedChanged();
    }
    if (m_session.isLoading() != m_shownLoading) {
        m_shownLoading = m_session.isLoading();
        emit isLoadingChanged();
    }
    if (m_session.errorMessage() != m_shownError) {
        m_shownError = m_session.errorMessage();
        emit errorMessageChanged();
    }
}

void PopoverState::setStreak(int streak)
{
    if (streak == m_streak)
        return;
    m_streak = streak;
    emit streakChanged();
}

void PopoverState::setNativeLanguage(const QString &language)
{
    if (language == m_nativeLanguage)
        return;
    m_nativeLanguage = language;
    emit nativeLanguageChanged();
}

void PopoverState::setVaultIsLoading(bool loading)
{
    if (loading == m_vaultIsLoading)
        return;
    m_vaultIsLoading = loading;
    emit vaultIsLoadingChanged();
}

void PopoverState::performSearch()
{
    // Dropping the task does not cancel it: a QCoro task runs at once up to its first wait and
    // goes on from the event loop.
    search();
}

QCoro::Task<> PopoverState::search()
{
    if (m_session.isLoading())
        co_return;
    const QString query = m_searchText.trimmed();
    if (query.isEmpty())
        co_return;

    // A saved word needs no request. An error left by an earlier lookup is cleared first, so that
    // it does not stand beside the result.
    if (const std::optional<WordEntry> saved = m_vaultWords.findWord(query)) {
        m_session.clearError();
        m_session.show(responseFrom(*saved), m_nativeLanguage, LookupSession::SaveState::InVault);
        co_return;
    }
    // The setting may have changed since the last search.
    const bool autoSave = m_settings ? m_settings->autoSave() : true;
    co_await m_session.lookUp(query, m_nativeLanguage, autoSave);
}

void PopoverState::selectRecent(int row)
{
    const RecentLookupsModel *recent = recentLookups();
    if (!recent || row < 0 || row >= recent->count())
        return;
    // A copy stays valid for the last line even if the list changes while the result is shown.
    const CachedLookup entry = recent->entries().at(row);
    m_session.show(entry.response, m_nativeLanguage,
                   entry.isSaved ? LookupSession::SaveState::InVault : LookupSession::SaveState::Unsaved);
    setSearchText(entry.response.word);
}

void PopoverState::appeared()
{
    emit shown();
    appear();
}

QCoro::Task<> PopoverState::appear()
{
    // The object may be destroyed during the wait; the guarded pointer then turns null and the
    // rest is skipped.
    QPointer<PopoverState> self(this);
    co_await refreshStats();
    if (self)
        startVaultListener();
}

QCoro::Task<> PopoverState::refreshStats()
{
    AuthService *auth = authService();
    FirestoreService *vault = firestoreService();
    if (!auth || !auth->user() || !vault)
        co_return;
    QPointer<PopoverState> self(this);
    const UserStats stats = co_await vault->loadUserStats(auth->user()->uid);
    if (!self)
        co_return;
    const QDate today = vault->now().toLocalTime().date();
    // The clamp keeps the narrowing to int from wrapping, and shows a negative streak as 0.
    setStreak(int(std::clamp<qint64>(stats.streakOn(today), 0, std::numeric_limits<int>::max())));
    if (!m_settings)
        co_return;
    // A value the statistics lack leaves the local setting alone. The language is set here before
    // it goes to the settings, so when their change signal calls setNativeLanguage again it finds
    // nothing new.
    if (stats.nativeLanguage) {
        setNativeLanguage(*stats.nativeLanguage);
        m_settings->setNativeLanguage(*stats.nativeLanguage);
    }
    if (stats.autoSave)
        m_settings->setAutoSave(*stats.autoSave);
    if (stats.theme)
        m_settings->setTheme(*stats.theme);
}

// Opening the popover calls this each time; an existing listener ends the call, so there is one at
// most.
void PopoverState::startVaultListener()
{
    AuthService *auth = authService();
    FirestoreService *vault = firestoreService();
    if (!auth || !auth->user() || !vault || m_vaultListener)
        return;
    // Set before the registration, so that words delivered during that call would still leave the
    // flag false.
    setVaultIsLoading(true);
    // The registration is ours and goes before we do: the handler may hold
    // this object.
    m_vaultListener = vault->listenToWords(auth->user()->uid, [this](const QList<WordEntry> &words) {
        m_vaultWords.setWords(words);
        setVaultIsLoading(false);
    });
}

void PopoverState::stopVaultListener()
{
    if (m_vaultListener) {
        m_vaultListener->remove();
        m_vaultListener.reset();
    }
    // Cleared even without a listener, so one user's words do not remain for the next.
    m_vaultWords.clear();
}

void PopoverState::signedInChanged()
{
    // Not awaited: the listener starts or stops at once, whereas appear() holds it back until the
    // statistics are read.
    refreshStats();
    const AuthService *auth = authService();
    if (auth && auth->isSignedIn())
        startVaultListener();
    else
        stopVaultListener();
}

void PopoverState::speak(const QString &word)
{
    if (m_audio)
        m_audio->speak(word, QStringLiteral("en-US"));
}

void PopoverState::signOut() const
{
    if (AuthService *auth = authService())
        auth->signOut();
}

void PopoverState::openHomePage()
{
    if (m_homePage.isValid())
        QDesktopServices::openUrl(m_homePage);
}

} // namespace quorvi
