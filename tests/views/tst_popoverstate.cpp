// The popover's state against the real quorvi-server and the real services:
// the dictionary's search (vault first, then the lookup function, saved with
// auto-save), the recent lookups, the streak and the vault listener across
// sign-in and sign-out.
#include "popoverstate.h"
#include "servicestack.h"

#include <QDesktopServices>
#include <QSignalSpy>
#include <QtTest>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Shared by every account the tests create, so a second ServiceStack can sign in as a user the
// first one already uses.
const QString kPassword = QStringLiteral("popover password");

// Leaves the translation unset when none is given, so the response carries no translation at all
// instead of an empty one.
DefinitionResponse response(const QString &word, const QString &translation = {})
{
    DefinitionResponse r;
    r.word = word;
    if (!translation.isEmpty())
        r.translation = translation;
    return r;
}

// Receives the URLs the desktop would open.
class UrlSink : public QObject
{
    Q_OBJECT
public:
    // In order of arrival, so comparing the whole list also catches a page opened twice.
    QList<QUrl> opened;
public slots:
    // QDesktopServices calls this by the name given to setUrlHandler. It has to stay a slot called
    // "open" that takes one QUrl, or the call finds nothing at run time.
    void open(const QUrl &url) { opened << url; }
};

} // namespace

// Each test builds its own PopoverState over the flow and settings of m_stack, drives it as the
// popover would, and then checks both the state and what reached the server. Qt runs init() before
// every test and every data row, while the server lives for the whole run. Results that need the
// network are polled with QTRY_ macros or awaited with wait(); plain checks right after a call
// require the change to be synchronous.
class PopoverStateTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void canSearch_data();
    void canSearch();
    void spacesOnlyDoNothing();
    void savedWordIsAnsweredFromTheVault();
    void newerOfTwoSavedEntriesAnswers();
    void newWordIsLookedUpAndSaved();
    void autoSaveOffShowsWithoutSaving();
    void wordSavedWhileVaultLoadsGetsTheBadgeOnce();
    void returnWhileLookingUpDoesNothing();
    void signedOutSearchShowsTheSignInText();
    void failedLookupKeepsTheResult();
    void recentRowShowsItsResultWithoutRequest();
    void emptyStateFollowsResultAndRecent();
    void statsReadOnAppearingAndAfterSignIn();
    void unreadableStatsLeaveStreakAtZero();
    void aStreakWhoseLastDayIsPastYesterdayShowsZero_data();
    void aStreakWhoseLastDayIsPastYesterdayShowsZero();
    void theServerKeepsTheStreakFromTheDaysWritten();
    void listenerStopsOnSignOutAndStartsOnSignIn();
    void languagePickedInSettingsIsUsedByTheNextSearch();
    void quitAndHomePageAreHandedOn();

private:
    QString newAccount();
    // Counts since the server started, across all tests so far. Tests therefore take a value
    // before the search and compare against it, not against zero.
    int defineRequests() { return m_server->requestCount("POST", "/defineWord"); }

    // Declared before m_stack because members are destroyed in reverse order: the services go
    // first, while their server still exists.
    std::unique_ptr<LocalServer> m_server;
    std::unique_ptr<ServiceStack> m_stack;
    // Never reset, so each account gets an address of its own on the shared server and finds no
    // words or statistics of an earlier test.
    int m_accounts = 0;
};

// Runs once, before the first test. A test that stops this server would take it away from all
// later ones.
void PopoverStateTest::initTestCase()
{
    m_server = std::make_unique<LocalServer>();
}

// Registers the account on the server only; the caller still has to sign a stack in with the
// returned address. The counter is raised first, so the first account has number 1.
QString PopoverStateTest::newAccount()
{
    const QString email = QStringLiteral("popover%1@example.com").arg(++m_accounts);
    m_server->signUp(email.toStdString(), kPassword.toStdString());
    return email;
}

// A fresh stack and user for every test: nothing carries over.
void PopoverStateTest::init()
{
    // The new stack is built before the assignment destroys the previous one, so the two exist
    // side by side for a moment.
    m_stack = std::make_unique<ServiceStack>(m_server->config());
    // Every test starts signed in. Those about the signed-out state call signOut() themselves.
    m_stack->signIn(newAccount(), kPassword);
}

void PopoverStateTest::canSearch_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("canSearch");
    QTest::addRow("empty") << QString() << false;
    QTest::addRow("spaces") << QStringLiteral("   ") << false;
    QTest::addRow("tab") << QStringLiteral("\t ") << false;
    QTest::addRow("word") << QStringLiteral("apple") << true;
    QTest::addRow("padded word") << QStringLiteral("  a  ") << true;
    // Only spaces and tabs count as blank for canSearch(). performSearch() is stricter:
    // spacesOnlyDoNothing expects blank text with a newline in it to start nothing.
    QTest::addRow("newline") << QStringLiteral("\n") << true;
}

void PopoverStateTest::canSearch()
{
    QFETCH(QString, text);
    QFETCH(bool, canSearch);
    // The last argument is the home page; it matters only to openHomePage(), so most tests pass an
    // empty URL.
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    state.setSearchText(text);
    QCOMPARE(state.canSearch(), canSearch);
}

void PopoverStateTest::spacesOnlyDoNothing()
{
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    const int before = defineRequests();
    // Attached before the searches: a loading state that went on and straight off again would
    // still be counted, which a look at isLoading() afterwards would miss.
    QSignalSpy loading(&state, &PopoverState::isLoadingChanged);
    for (const QString &text : {QStringLiteral("   "), QStringLiteral(" \n\t ")}) {
        state.setSearchText(text);
        state.performSearch();
    }
    QCOMPARE(loading.count(), 0);
    QVERIFY(!state.hasResult());
    QCOMPARE(defineRequests(), before);
}

void PopoverStateTest::savedWordIsAnsweredFromTheVault()
{
    WordEntry hello = m_stack->entry(QStringLiteral("hello"), QStringLiteral("hallo"), QStringLiteral("a greeting"));
    hello.phonetic = QStringLiteral("həˈloʊ");
    hello.partOfSpeech = QStringLiteral("interjection");
    // Set empty on purpose, so the check below can tell a field that is present but empty from one
    // that is missing.
    hello.example = QString();
    m_stack->save(hello);
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    wait(state.appear());
    // The list is filled by the listener, which may deliver after appear() has finished, so the
    // count is polled.
    QTRY_COMPARE(state.vaultWords()->count(), 1);
    QVERIFY(!state.vaultIsLoading());

    // Both baselines are taken after appear(), so a difference later can come only from the
    // search.
    const int before = defineRequests();
    const int recent = m_stack->definitions.recentLookups()->count();
    // Padding and capitals differ from the saved entry: the search has to trim the text and ignore
    // case, and the result shows the saved spelling, "hello".
    state.setSearchText(QStringLiteral("  Hello  "));
    state.performSearch();
    // At once: nothing to wait for.
    QVERIFY(!state.isLoading());
    QVERIFY(state.hasResult());
    QVERIFY(state.currentResultAlreadySaved());
    const DefinitionResponse shown = *state.currentResult();
    QCOMPARE(shown.word, QStringLiteral("hello"));
    QCOMPARE(shown.translation, std::optional<QString>(QStringLiteral("hallo")));
    QCOMPARE(shown.phonetic, std::optional<QString>(QStringLiteral("həˈloʊ")));
    // Every field present, the empty ones too.
    QCOMPARE(shown.example, std::optional<QString>(QString()));
    // The badge is the part of speech in capitals: "interjection" becomes "INTERJECTION".
    QCOMPARE(state.session()->result().partOfSpeechBadge, QStringLiteral("INTERJECTION"));
    QCOMPARE(defineRequests(), before);
    // An answer from the vault adds no row to the recent lookups.
    QCOMPARE(m_stack->definitions.recentLookups()->count(), recent);
}

void PopoverStateTest::newerOfTwoSavedEntriesAnswers()
{
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    // Two entries of one word, as another device could write them.
    state.vaultWords()->setWords({[&] {
                                      WordEntry e = m_stack->entry(QStringLiteral("Echo"), QStringLiteral("newer"));
                                      // The ids run against the list order: choosing the lowest id
                                      // would answer with "older".
                                      e.id = QStringLiteral("b");
                                      return e;
                                  }(),
                                  [&] {
                                      WordEntry e = m_stack->entry(QStringLiteral("echo"), QStringLiteral("older"));
                                      e.id = QStringLiteral("a");
                                      return e;
                                  }()});
    // Matches both entries once case is ignored, so the order in the list decides. appear() is not
    // called, so no listener replaces the list set by hand.
    state.setSearchText(QStringLiteral("ECHO"));
    state.performSearch();
    QCOMPARE(state.currentResult()->translation, std::optional<QString>(QStringLiteral("newer")));
}

void PopoverStateTest::newWordIsLookedUpAndSaved()
{
    // "autoSave" never written: saving is on.
    QVERIFY(!m_stack->settings.contains(QStringLiteral("autoSave")));
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    wait(state.appear());
    // Waits for the vault to finish loading, so the search misses in a loaded list and not in one
    // still on its way.
    QTRY_VERIFY(!state.vaultIsLoading());
    const int before = defineRequests();

    state.setSearchText(QStringLiteral("apple"));
    state.performSearch();
    // Loading is set before performSearch() returns; the reply can arrive only once QTRY_VERIFY
    // runs the event loop.
    QVERIFY(state.isLoading());
    QTRY_VERIFY(!state.isLoading());
    QVERIFY2(!state.hasErrorMessage(), qPrintable(state.errorMessageText()));
    QCOMPARE(state.currentResult()->word, QStringLiteral("apple"));
    QCOMPARE(defineRequests(), before + 1);
    // Saving may finish after the result is shown and loading has ended, so the badge is polled
    // separately.
    QTRY_VERIFY(state.currentResultAlreadySaved());
    QCOMPARE(m_stack->countOf(QStringLiteral("apple")), 1);
    // Row 0 is the newest lookup; saving has to mark it as well as the shown result.
    QVERIFY(m_stack->definitions.recentLookups()->entries().first().isSaved);
    // The listener brings the saved word into the vault's list.
    QTRY_VERIFY(state.vaultWords()->findWord(QStringLiteral("apple")).has_value());
    // No language was chosen in these settings, so the word is filed under the default.
    QCOMPARE(m_stack->words().first().targetLanguage, QStringLiteral("Mongolian"));

    // Asked again, the vault answers.
    state.setSearchText(QStringLiteral("Apple"));
    state.performSearch();
    QVERIFY(state.currentResultAlreadySaved());
    QCOMPARE(defineRequests(), before + 1);
}

void PopoverStateTest::autoSaveOffShowsWithoutSaving()
{
    m_stack->settings.setAutoSave(false);
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    state.setSearchText(QStringLiteral("banana"));
    // search() can be awaited, unlike performSearch() as used elsewhere. Once it is done the
    // checks need no polling, and the zero count below is not just a save that has yet to happen.
    wait(state.search());
    QVERIFY(!state.isLoading());
    QCOMPARE(state.currentResult()->word, QStringLiteral("banana"));
    QVERIFY(!state.currentResultAlreadySaved());
    QCOMPARE(m_stack->countOf(QStringLiteral("banana")), 0);
    QVERIFY(!m_stack->definitions.recentLookups()->entries().first().isSaved);
}

void PopoverStateTest::wordSavedWhileVaultLoadsGetsTheBadgeOnce()
{
    // Saved before the state exists. The search misses in the empty list and asks the lookup
    // function, so one request is expected; saving then meets the existing entry, sets the badge
    // and must not write a second one.
    m_stack->save(m_stack->entry(QStringLiteral("cherry")));
    // No listener yet: the vault's list is empty, as while it loads.
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    QCOMPARE(state.vaultWords()->count(), 0);
    const int before = defineRequests();
    state.setSearchText(QStringLiteral("cherry"));
    state.performSearch();
    QTRY_VERIFY(state.currentResultAlreadySaved());
    QCOMPARE(defineRequests(), before + 1);
    QVERIFY(m_stack->definitions.recentLookups()->entries().first().isSaved);
    QCOMPARE(m_stack->countOf(QStringLiteral("cherry")), 1);
}

void PopoverStateTest::returnWhileLookingUpDoesNothing()
{
    m_stack->settings.setAutoSave(false);
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    const int before = defineRequests();
    state.setSearchText(QStringLiteral("orange"));
    state.performSearch();
    QVERIFY(state.isLoading());
    // Ignored while the first lookup runs.
    state.performSearch();
    state.setSearchText(QStringLiteral("lemon"));
    // New text does not change that: the search for "lemon" is dropped, neither replacing the
    // running one nor queued after it. Hence the result "orange" and a single request.
    state.performSearch();
    QTRY_VERIFY(!state.isLoading());
    QCOMPARE(state.currentResult()->word, QStringLiteral("orange"));
    QCOMPARE(defineRequests(), before + 1);
}

void PopoverStateTest::signedOutSearchShowsTheSignInText()
{
    m_stack->auth.signOut();
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    const int before = defineRequests();
    state.setSearchText(QStringLiteral("apple"));
    state.performSearch();
    QTRY_VERIFY(!state.isLoading());
    QCOMPARE(state.errorMessage(), std::optional<QString>(QStringLiteral("Please sign in to look up words.")));
    QVERIFY(!state.hasResult());
    // The sign-in text is produced without asking the server.
    QCOMPARE(defineRequests(), before);
}

// Uses local services in place of m_server and m_stack, since stopping the shared server would
// break the tests that follow.
void PopoverStateTest::failedLookupKeepsTheResult()
{
    // A server of its own, stopped under the search.
    LocalServer server;
    server.signUp("gone@example.com", kPassword.toStdString());
    ServiceStack stack(server.config());
    stack.signIn(QStringLiteral("gone@example.com"), kPassword);
    PopoverState state(&stack.flow, &stack.settings, nullptr, QUrl());
    // The result to be kept comes from a recent row, which is shown without a request.
    stack.definitions.recentLookups()->prepend(CachedLookup::make(response(QStringLiteral("kept"))));
    state.selectRecent(0);
    server.stop();

    state.setSearchText(QStringLiteral("lost"));
    state.performSearch();
    QTRY_VERIFY(!state.isLoading());
    QVERIFY(state.hasErrorMessage());
    QVERIFY(!state.errorMessageText().isEmpty());
    QCOMPARE(state.currentResult()->word, QStringLiteral("kept"));

    // The next search clears the line.
    stack.definitions.recentLookups()->prepend(CachedLookup::make(response(QStringLiteral("x"))));
    // Put straight into the list, so this search is answered from the vault and succeeds although
    // the server is stopped.
    state.vaultWords()->setWords({[] {
        WordEntry e;
        e.id = QStringLiteral("1");
        e.word = QStringLiteral("saved");
        return e;
    }()});
    state.setSearchText(QStringLiteral("saved"));
    state.performSearch();
    QVERIFY(!state.hasErrorMessage());
}

void PopoverStateTest::recentRowShowsItsResultWithoutRequest()
{
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    RecentLookupsModel *recent = m_stack->definitions.recentLookups();
    // Each prepend goes to the top, so word15 ends in row 0, word14 in row 1 and word13 in row 2.
    for (int i = 0; i < 16; ++i)
        recent->prepend(CachedLookup::make(response(QStringLiteral("word%1").arg(i), QStringLiteral("t%1").arg(i))));
    recent->markAsSaved(QStringLiteral("word13"));
    QCOMPARE(recent->count(), 16);

    const int before = defineRequests();
    QSignalSpy loading(&state, &PopoverState::isLoadingChanged);
    QSignalSpy errors(&state, &PopoverState::errorMessageChanged);
    // The third row: the third newest.
    state.selectRecent(2);
    QCOMPARE(state.currentResult()->word, QStringLiteral("word13"));
    QCOMPARE(state.currentResult()->translation, std::optional<QString>(QStringLiteral("t13")));
    // Choosing a row also puts its word into the search field.
    QCOMPARE(state.searchText(), QStringLiteral("word13"));
    QVERIFY(state.currentResultAlreadySaved());
    state.selectRecent(0);
    // Row 0 is word15, which was never marked: the badge follows the chosen row and does not
    // linger from word13.
    QVERIFY(!state.currentResultAlreadySaved());
    QCOMPARE(loading.count(), 0);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(defineRequests(), before);
}

void PopoverStateTest::emptyStateFollowsResultAndRecent()
{
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    QVERIFY(state.showsEmptyState());
    QSignalSpy changes(&state, &PopoverState::showsEmptyStateChanged);
    m_stack->definitions.recentLookups()->prepend(CachedLookup::make(response(QStringLiteral("one"))));
    QVERIFY(!state.showsEmptyState());
    state.selectRecent(0);
    QVERIFY(!state.showsEmptyState());
    // Only the prepend changed the value. Selecting the row adds a result, but the empty state was
    // already gone, so no second signal is due.
    QCOMPARE(changes.count(), 1);

    // The recent lookups belong to the services, not to the state, so a new state over the same
    // flow starts with them.
    PopoverState other(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    QVERIFY(!other.showsEmptyState());
}

void PopoverStateTest::statsReadOnAppearingAndAfterSignIn()
{
    const QString first = m_stack->uid();
    wait(m_stack->db.patchDocument(QStringLiteral("user_stats"), first,
                                   {{QStringLiteral("currentStreak"), qint64(5)},
                                    {QStringLiteral("nativeLanguage"), QStringLiteral("German")},
                                    {QStringLiteral("autoSave"), false},
                                    {QStringLiteral("theme"), QStringLiteral("dark")}}));
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    // Nothing is read before appear(): the streak is zero and the language is the default,
    // although the document is already on the server.
    QCOMPARE(state.streak(), 0);
    QCOMPARE(state.nativeLanguage(), QStringLiteral("Mongolian"));
    wait(state.appear());
    QCOMPARE(state.streak(), 5);
    QCOMPARE(state.nativeLanguage(), QStringLiteral("German"));
    // The statistics document also carries preferences; language, auto-save and theme are copied
    // into the local settings.
    QCOMPARE(m_stack->settings.stringValue(QStringLiteral("nativeLanguage")),
             std::optional<QString>(QStringLiteral("German")));
    QCOMPARE(m_stack->settings.boolValue(QStringLiteral("autoSave")), std::optional<bool>(false));
    QCOMPARE(m_stack->settings.stringValue(QStringLiteral("theme")), std::optional<QString>(QStringLiteral("dark")));

    // Another account signs in: its statistics replace the first one's.
    const QString email = newAccount();
    // A second stack writes the other account's document as that user, while the first stays
    // signed in as its own.
    ServiceStack other(m_server->config());
    other.signIn(email, kPassword);
    wait(other.db.patchDocument(QStringLiteral("user_stats"), other.uid(),
                                {{QStringLiteral("currentStreak"), qint64(2)}}));
    m_stack->auth.signOut();
    // Signing out leaves the old streak in place; it is replaced only when the next account's
    // statistics arrive.
    QCOMPARE(state.streak(), 5);
    // A pattern that ends in the second account's id, so reads of the first account's document are
    // not counted.
    const QString statsPath = QStringLiteral("GET [^ ]*/documents/user_stats/") + other.uid();
    QCOMPARE(requestsMatching(*m_server, statsPath), 0);
    m_stack->signIn(email, kPassword);
    QTRY_COMPARE(state.streak(), 2);
    // Signing in reads the statistics once, without another call to appear().
    QCOMPARE(requestsMatching(*m_server, statsPath), 1);
    // A document without a language leaves the setting alone.
    QCOMPARE(state.nativeLanguage(), QStringLiteral("German"));
}

void PopoverStateTest::unreadableStatsLeaveStreakAtZero()
{
    // A streak of the wrong type reads as none.
    wait(m_stack->db.patchDocument(QStringLiteral("user_stats"), m_stack->uid(),
                                   {{QStringLiteral("currentStreak"), QStringLiteral("lots")}}));
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    wait(state.appear());
    QCOMPARE(state.streak(), 0);
    // A document without a language must not write one into the settings.
    QVERIFY(!m_stack->settings.contains(QStringLiteral("nativeLanguage")));
}

void PopoverStateTest::listenerStopsOnSignOutAndStartsOnSignIn()
{
    // Read while signed in, as it is needed to sign in again later.
    const QString email = m_stack->auth.email();
    m_stack->save(m_stack->entry(QStringLiteral("kiwi")));
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    // A new state reports loading even before it has a listener, so an empty list is not yet taken
    // for an empty vault.
    QVERIFY(state.vaultIsLoading());
    QVERIFY(!state.hasVaultListener());
    wait(state.appear());
    QVERIFY(state.hasVaultListener());
    QTRY_COMPARE(state.vaultWords()->count(), 1);
    QVERIFY(!state.vaultIsLoading());
    // Appearing again keeps the one listener.
    wait(state.appear());
    QVERIFY(state.hasVaultListener());

    m_stack->auth.signOut();
    // Takes effect within signOut(): the listener is gone, the words are cleared, and loading is
    // off because nothing more is coming.
    QVERIFY(!state.hasVaultListener());
    QCOMPARE(state.vaultWords()->count(), 0);
    QVERIFY(!state.vaultIsLoading());
    // Written while signed out, seen after signing in again.
    ServiceStack other(m_server->config());
    other.signIn(email, kPassword);
    other.save(other.entry(QStringLiteral("lime")));

    m_stack->signIn(email, kPassword);
    // Signing in starts the listener again without appear(), and loading lasts until its first
    // delivery.
    QVERIFY(state.hasVaultListener());
    QVERIFY(state.vaultIsLoading());
    QTRY_COMPARE(state.vaultWords()->count(), 2);
    QVERIFY(!state.vaultIsLoading());
    // Newest first: "lime" was written after "kiwi".
    QCOMPARE(state.vaultWords()->words().first().word, QStringLiteral("lime"));
}

void PopoverStateTest::languagePickedInSettingsIsUsedByTheNextSearch()
{
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    // Changed after the state was built, which has to follow the setting rather than keep a copy.
    m_stack->settings.setNativeLanguage(QStringLiteral("French"));
    QCOMPARE(state.nativeLanguage(), QStringLiteral("French"));
    m_stack->settings.setAutoSave(true);
    state.setSearchText(QStringLiteral("water"));
    state.performSearch();
    QTRY_VERIFY(state.currentResultAlreadySaved());
    const QList<WordEntry> saved = m_stack->words();
    QCOMPARE(saved.size(), 1);
    // Filed under the language asked for (or the one the function named).
    const QString target = state.currentResult()->targetLanguage.value_or(QStringLiteral("French"));
    QCOMPARE(saved.first().targetLanguage, target);
    // Whether the function names a language or the fallback is used, it has to be the one picked.
    QCOMPARE(target, QStringLiteral("French"));
}

void PopoverStateTest::quitAndHomePageAreHandedOn()
{
    const QUrl home(QStringLiteral("http://127.0.0.1:%1/").arg(m_server->port()));
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, home);
    QSignalSpy quit(&state, &PopoverState::quitRequested);
    // Only emits the signal; ending the application is left to whoever is connected, so the test
    // carries on.
    state.quit();
    QCOMPARE(quit.count(), 1);

    UrlSink sink;
    // Handlers are registered for the whole process and sink is a local object, so the handler has
    // to be removed before the test returns. While it is set, the URL goes to sink and no browser
    // opens.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &sink, "open");
    state.openHomePage();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    QCOMPARE(sink.opened, QList<QUrl>{home});

    state.signOut();
    QVERIFY(!m_stack->auth.isSignedIn());
}

void PopoverStateTest::aStreakWhoseLastDayIsPastYesterdayShowsZero_data()
{
    // The last day decides whether the stored streak of 4 still shows. Yesterday is the limit: one
    // day ago gives 4, two days ago gives 0. With no last day stored, the number is shown as it
    // stands.
    QTest::addColumn<int>("daysAgo"); // -1: no last day stored
    QTest::addColumn<int>("shown");
    QTest::addRow("today") << 0 << 4;
    QTest::addRow("yesterday") << 1 << 4;
    QTest::addRow("two days ago") << 2 << 0;
    QTest::addRow("a year ago") << 365 << 0;
    QTest::addRow("not stored") << -1 << 4;
}

void PopoverStateTest::aStreakWhoseLastDayIsPastYesterdayShowsZero()
{
    QFETCH(int, daysAgo);
    QFETCH(int, shown);
    QVariantMap fields{{QStringLiteral("currentStreak"), qint64(4)}};
    // For -1 the field is left out altogether, not written as an empty date.
    if (daysAgo >= 0)
        fields.insert(QStringLiteral("lastActiveDay"),
                      QDate::currentDate().addDays(-daysAgo).toString(QStringLiteral("yyyy-MM-dd")));
    wait(m_stack->db.patchDocument(QStringLiteral("user_stats"), m_stack->uid(), fields));
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    wait(state.appear());
    QCOMPARE(state.streak(), shown);
}

void PopoverStateTest::theServerKeepsTheStreakFromTheDaysWritten()
{
    // Three days in a row, the last today: what the local server counts
    // from the days' documents is what the popover shows.
    const QDateTime now = QDateTime::currentDateTime();
    // Oldest day first, as the days would really be written. One fixed time serves all three, so
    // they stay consecutive even if midnight passes during the loop.
    for (const int ago : {2, 1, 0}) {
        // Captures by value, because the vault keeps the clock after this pass of the loop has
        // ended.
        m_stack->vault.setClock([now, ago] { return now.addDays(-ago); });
        // Awaited before the clock moves on, so each count is filed under its own day. Days 2, 1
        // and 0 ago give a streak of 3.
        wait(m_stack->vault.incrementDailyStats(m_stack->uid()));
    }
    PopoverState state(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    wait(state.appear());
    QCOMPARE(state.streak(), 3);
}

// Supplies an application object with GUI support, which QDesktopServices belongs to, and runs the
// slots in the order the class declares them.
QTEST_MAIN(PopoverStateTest)
#include "tst_popoverstate.moc"
