// The steps every lookup takes, against the real quorvi-server.
#include "authservice.h"
#include "awaittask.h"
#include "definitionservice.h"
#include "errors.h"
#include "firestoreclient.h"
#include "firestoreservice.h"
#include "identityclient.h"
#include "localserver.h"
#include "lookupflow.h"
#include "lookupsession.h"
#include "secretstore.h"
#include "wordentry.h"

#include <QtTest>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// The services as the application wires them, on one transport.
struct Stack {
    // The first nullptr leaves the identity client without a secret store, the second leaves
    // AuthService without a Google client; password sign-in needs neither. The token lambda
    // captures `this` and the services hold each other's addresses, so a Stack has to stay where
    // it was built: a copy would go on using the first one's auth.
    explicit Stack(const HostingConfig &config)
        : identity(config, nullptr, transport)
        , auth(&identity, nullptr)
        , db(
              config, [this](bool refresh) { return auth.getIDToken(refresh); }, transport)
        , vault(&db)
        , definitions(config.defineUrl, transport)
        , flow(&auth, &definitions, &vault)
    {}
    // Members are built in this order and destroyed in reverse. The transport comes first because
    // three of the others are handed it, and flow comes last because it is given pointers to auth,
    // definitions and vault.
    HttpTransport transport;
    IdentityClient identity;
    AuthService auth;
    FirestoreClient db;
    FirestoreService vault;
    DefinitionService definitions;
    LookupFlow flow;
};

} // namespace

// One server serves all the tests, so its request log and accounts carry over from one to the
// next. Tests therefore compare request counts before and after a step, or use an account of their
// own.
class LookupFlowTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    // Qt Test runs slots in the order declared here. This one expects a total of zero definition
    // requests, so it has to stay ahead of the tests that look words up.
    void signedOutSendsNothing();
    void lookUpThenSaveCountsAndMarks();
    void targetLanguageFallsBackToTheOneAskedFor();
    void untranslatedLanguage_data();
    void untranslatedLanguage();
    void sessionSavesANewWordAfterOneVaultQuery_data();
    void sessionSavesANewWordAfterOneVaultQuery();
    void sessionShowsTheBadgeBeforeOrAfterTheResult_data();
    void sessionShowsTheBadgeBeforeOrAfterTheResult();
    void cancelledSessionShowsNothingAndNoError();
    void sessionFailureIsItsDescription();

private:
    // A fresh account, signed in on `stack`; its uid.
    QString signUpAndIn(Stack &stack);
    // Questions to the vault so far: whether it holds a word, and its words.
    int vaultQueries();
    // Until the session's lookup has ended.
    static void finish(LookupSession &session);

    std::unique_ptr<LocalServer> m_server;
    // Numbers the addresses made by signUpAndIn, so that each data row also starts with an empty
    // vault and no daily statistics.
    int m_accounts = 0;
};

QString LookupFlowTest::signUpAndIn(Stack &stack)
{
    const std::string email = "session" + std::to_string(++m_accounts) + "@example.com";
    // The account is made on the server directly; the stack under test only signs in to it.
    m_server->signUp(email, "session password");
    wait(stack.auth.signIn(QString::fromStdString(email), QStringLiteral("session password")));
    return stack.auth.userId();
}

// Counts the query calls in the server's log since it started. The number only grows and includes
// the queries of earlier tests, so only the difference between two readings means anything.
int LookupFlowTest::vaultQueries()
{
    const std::string log = m_server->process().log();
    int count = 0;
    // Searching on from at + 1 moves past the match just counted; starting again at `at` would
    // find the same one for ever.
    for (auto at = log.find("documents:runQuery"); at != std::string::npos; at = log.find("documents:runQuery", at + 1))
        ++count;
    return count;
}

void LookupFlowTest::finish(LookupSession &session)
{
    QTRY_VERIFY_WITH_TIMEOUT(session.status() == LookupSession::Status::Done, 20000);
}

void LookupFlowTest::initTestCase()
{
    m_server = std::make_unique<LocalServer>();
    // lookUpThenSaveCountsAndMarks expects exactly one word and one addition for this account, so
    // other tests should not save under it.
    m_server->signUp("flow@example.com", "flow password");
}

void LookupFlowTest::signedOutSendsNothing()
{
    Stack stack(m_server->config());
    try {
        wait(stack.flow.define(QStringLiteral("apple"), QStringLiteral("French")));
        // Reached only if define returns normally. A signed-out lookup has to throw, not return an
        // empty response.
        QFAIL("no error");
    } catch (const ServiceError &error) {
        QCOMPARE(error.kind(), ServiceError::Kind::NotSignedIn);
        QCOMPARE(error.description(), QStringLiteral("Please sign in to look up words."));
    }
    QCOMPARE(m_server->requestCount("POST", "/defineWord"), 0);
    // Unlike define, the vault check does not throw when signed out: it answers no, so a caller
    // can ask without handling an error.
    QVERIFY(!wait(stack.flow.isInVault(QStringLiteral("apple"), QStringLiteral("nobody"))));
}

void LookupFlowTest::lookUpThenSaveCountsAndMarks()
{
    Stack stack(m_server->config());
    wait(stack.auth.signIn(QStringLiteral("flow@example.com"), QStringLiteral("flow password")));
    QVERIFY(stack.auth.isSignedIn());
    const QString uid = stack.auth.userId();

    // Asked with a capital, answered in lower case. The vault checks below still ask for "Apple"
    // and have to match the stored "apple".
    const DefinitionResponse response = wait(stack.flow.define(QStringLiteral("Apple"), QStringLiteral("French")));
    QCOMPARE(response.word, QStringLiteral("apple"));
    QVERIFY(!wait(stack.flow.isInVault(QStringLiteral("Apple"), uid)));
    // define has already put the word at the head of the recent lookups. The flag is read before
    // and after the save to show that saving is what changes it.
    QCOMPARE(stack.definitions.recentLookups()->entries().first().isSaved, false);

    // save does three things, checked in turn below: it writes the word to the vault, marks the
    // recent lookup as saved, and counts the word in the day's statistics.
    wait(stack.flow.save(response, uid, LookupFlow::targetLanguage(response, QStringLiteral("French"))));
    QVERIFY(wait(stack.flow.isInVault(QStringLiteral("Apple"), uid)));
    QCOMPARE(stack.definitions.recentLookups()->entries().first().isSaved, true);
    const QList<WordEntry> words = wait(stack.vault.fetchWords(uid));
    QCOMPARE(words.size(), 1);
    QCOMPARE(words.first().targetLanguage, QStringLiteral("French"));
    // The statistics document is keyed by user and day, so its id is worked out here the way the
    // service does it and fetched directly.
    const QString today = FirestoreService::dailyStatsId(uid, QDateTime::currentDateTime());
    const auto day = wait(stack.db.getDocument(QStringLiteral("dailyStats"), today));
    QVERIFY(day);
    // Firestore integers decode to qint64, hence the explicit type.
    QCOMPARE(day->fields.value("wordsAdded"), QVariant::fromValue<qint64>(1));

    // The cache answers a second lookup without a request.
    const int sent = m_server->requestCount("POST", "/defineWord");
    // The first lookup asked for "Apple" and this one asks for "apple", so the cached answer has
    // to be found whatever the case typed.
    wait(stack.flow.define(QStringLiteral("apple"), QStringLiteral("French")));
    QCOMPARE(m_server->requestCount("POST", "/defineWord"), sent);
}

void LookupFlowTest::targetLanguageFallsBackToTheOneAskedFor()
{
    // A response without a language of its own takes the one asked for; once German is set on it,
    // German wins over the Mongolian asked for.
    DefinitionResponse response;
    response.word = QStringLiteral("apple");
    QCOMPARE(LookupFlow::targetLanguage(response, QStringLiteral("Mongolian")), QStringLiteral("Mongolian"));
    response.targetLanguage = QStringLiteral("German");
    QCOMPARE(LookupFlow::targetLanguage(response, QStringLiteral("Mongolian")), QStringLiteral("German"));
}

// `untranslated` is the language to report as lacking a translation, empty when there is nothing
// to report. English to Mongolian with no translation gives "Mongolian"; with a translation it
// gives nothing.
void LookupFlowTest::untranslatedLanguage_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("untranslated");
    QTest::addRow("none into Mongolian") << "English"
                                         << ""
                                         << "Mongolian"
                                         << "Mongolian";
    QTest::addRow("one into Mongolian") << "English"
                                        << "сайн"
                                        << "Mongolian"
                                        << "";
    // English as the target is not reported, even though the French word has no translation.
    QTest::addRow("none into English") << "French"
                                       << ""
                                       << "English"
                                       << "";
    // Source and target are the same language, so a missing translation is no gap.
    QTest::addRow("a word of the language asked") << "French"
                                                  << ""
                                                  << "French"
                                                  << "";
    // An unknown source cannot be shown to equal the target, so the gap is still reported.
    QTest::addRow("no source, none") << ""
                                     << ""
                                     << "German"
                                     << "German";
    QTest::addRow("nothing asked") << "English"
                                   << ""
                                   << ""
                                   << "";
}

void LookupFlowTest::untranslatedLanguage()
{
    QFETCH(QString, source);
    QFETCH(QString, translation);
    QFETCH(QString, target);
    QFETCH(QString, untranslated);
    DefinitionResponse response;
    response.word = QStringLiteral("word");
    // An empty cell leaves the field as it was constructed, so the row tests an absent value
    // rather than an empty string.
    if (!source.isEmpty())
        response.sourceLanguage = source;
    if (!translation.isEmpty())
        response.translation = translation;
    QCOMPARE(LookupResult::from(response, target).untranslatedLanguage, untranslated);
}

// The two orders of checking the vault differ in what is shown first, but must end in the same
// save and the same number of queries.
void LookupFlowTest::sessionSavesANewWordAfterOneVaultQuery_data()
{
    QTest::addColumn<LookupSession::VaultCheck>("vaultCheck");
    QTest::addRow("card") << LookupSession::VaultCheck::BeforeResult;
    QTest::addRow("popover") << LookupSession::VaultCheck::AfterResult;
}

void LookupFlowTest::sessionSavesANewWordAfterOneVaultQuery()
{
    QFETCH(LookupSession::VaultCheck, vaultCheck);
    Stack stack(m_server->config());
    const QString uid = signUpAndIn(stack);
    LookupSession session(&stack.flow, vaultCheck);
    // Read after signing in and just before the lookup, so that the difference belongs to the
    // session alone.
    const int before = vaultQueries();
    // The last argument asks the session to save a new word by itself, which is why the state ends
    // at AutoSaved without a call to save.
    wait(session.lookUp(QStringLiteral("gentle"), QStringLiteral("French"), true));
    QCOMPARE(session.saveState(), LookupSession::SaveState::AutoSaved);
    QVERIFY(!session.hasError());
    QCOMPARE(session.result().word, QStringLiteral("gentle"));
    // Asked once whether the vault holds it, then written without asking again.
    QCOMPARE(vaultQueries(), before + 1);
    // fetchWords queries the vault too, so it has to come after the count has been compared.
    const QList<WordEntry> words = wait(stack.vault.fetchWords(uid));
    QCOMPARE(words.size(), 1);
    QCOMPARE(words.first().targetLanguage, QStringLiteral("French"));
    QVERIFY(stack.definitions.recentLookups()->entries().first().isSaved);
    const auto day = wait(stack.db.getDocument(QStringLiteral("dailyStats"),
                                               FirestoreService::dailyStatsId(uid, QDateTime::currentDateTime())));
    QVERIFY(day);
    QCOMPARE(day->fields.value("wordsAdded"), QVariant::fromValue<qint64>(1));
}

void LookupFlowTest::sessionShowsTheBadgeBeforeOrAfterTheResult_data()
{
    QTest::addColumn<LookupSession::VaultCheck>("vaultCheck");
    QTest::addColumn<LookupSession::SaveState>("firstShown");
    // `firstShown` is the save state at the first change that carries a result. BeforeResult
    // already knows the word is in the vault by then; AfterResult still shows Unsaved and corrects
    // it later.
    QTest::addRow("card: the badge with the result")
        << LookupSession::VaultCheck::BeforeResult << LookupSession::SaveState::InVault;
    QTest::addRow("popover: the result, then the badge")
        << LookupSession::VaultCheck::AfterResult << LookupSession::SaveState::Unsaved;
}

void LookupFlowTest::sessionShowsTheBadgeBeforeOrAfterTheResult()
{
    QFETCH(LookupSession::VaultCheck, vaultCheck);
    QFETCH(LookupSession::SaveState, firstShown);
    Stack stack(m_server->config());
    const QString uid = signUpAndIn(stack);
    const DefinitionResponse saved = wait(stack.flow.define(QStringLiteral("heart"), QStringLiteral("French")));
    // Saved elsewhere: neither counted nor marked here.
    wait(stack.vault.saveWord(WordEntry::fromResponse(saved, uid, QStringLiteral("French"))));
    // Confirms the starting point: writing through the vault service bypasses LookupFlow, so the
    // recent lookup stays unmarked until the session finds the word.
    QVERIFY(!stack.definitions.recentLookups()->entries().first().isSaved);

    LookupSession session(&stack.flow, vaultCheck);
    std::optional<LookupSession::SaveState> shownWith;
    connect(&session, &LookupSession::changed, this, [&] {
        // Only the first change with a result is recorded. Later ones are ignored, or the popover
        // row would end with InVault and the two orders would look alike.
        if (session.hasResult() && !shownWith)
            shownWith = session.saveState();
    });
    // As typed: the vault matches it all the same.
    wait(session.lookUp(QStringLiteral("Heart"), QStringLiteral("French"), true));
    QCOMPARE(shownWith, std::optional(firstShown));
    QCOMPARE(session.saveState(), LookupSession::SaveState::InVault);
    // Not saved twice, not counted; marked saved in the recent lookups.
    QCOMPARE(wait(stack.vault.fetchWords(uid)).size(), 1);
    const auto day = wait(stack.db.getDocument(QStringLiteral("dailyStats"),
                                               FirestoreService::dailyStatsId(uid, QDateTime::currentDateTime())));
    // No document at all, rather than a count of zero: the account is new, and neither the direct
    // write nor the session added to the statistics.
    QVERIFY(!day);
    QVERIFY(stack.definitions.recentLookups()->entries().first().isSaved);
}

void LookupFlowTest::cancelledSessionShowsNothingAndNoError()
{
    Stack stack(m_server->config());
    const QString uid = signUpAndIn(stack);
    LookupSession session(&stack.flow, LookupSession::VaultCheck::BeforeResult);
    // The task is not waited for, so the cancel below reaches a lookup that has not finished.
    session.lookUp(QStringLiteral("light"), QStringLiteral("French"), true);
    session.cancel();
    // The lookup itself was on its way and ends in the lookup client.
    QTRY_COMPARE_WITH_TIMEOUT(stack.definitions.recentLookups()->count(), 1, 20000);
    // Absence can only be checked after some time: the pause gives a late result, or the automatic
    // save asked for above, a chance to appear.
    QTest::qWait(200);
    QVERIFY(!session.hasResult());
    QVERIFY(!session.hasError());
    QCOMPARE(session.saveState(), LookupSession::SaveState::Unsaved);
    // Saving was requested, so an empty vault shows that cancelling stopped the save as well as
    // the display.
    QVERIFY(wait(stack.vault.fetchWords(uid)).isEmpty());
}

void LookupFlowTest::sessionFailureIsItsDescription()
{
    Stack stack(m_server->config());
    LookupSession session(&stack.flow, LookupSession::VaultCheck::AfterResult);
    // Signed out: nothing is sent.
    const int sent = m_server->requestCount("POST", "/defineWord");
    // The error does not leave lookUp as an exception. The session catches it and keeps its text,
    // and Done covers failure as well as success.
    wait(session.lookUp(QStringLiteral("apple"), QStringLiteral("French"), true));
    QCOMPARE(session.status(), LookupSession::Status::Done);
    QCOMPARE(session.errorMessage(), std::optional<QString>(QStringLiteral("Please sign in to look up words.")));
    QCOMPARE(m_server->requestCount("POST", "/defineWord"), sent);

    // A word the function does not know: its text; the next lookup clears it.
    signUpAndIn(stack);
    // The same session goes on after the sign-in, so whether the user is signed in has to be
    // judged at each lookup and not when the session is made.
    wait(session.lookUp(QStringLiteral("petrichor"), QStringLiteral("French"), true));
    QCOMPARE(session.errorMessageText(), QStringLiteral("No definition found for “petrichor”."));
    QVERIFY(!session.hasResult());
    wait(session.lookUp(QStringLiteral("apple"), QStringLiteral("French"), false));
    QVERIFY(!session.hasError());
    QCOMPARE(session.result().word, QStringLiteral("apple"));
    // The last lookup passed false, so nothing is saved automatically, and the new account has no
    // "apple" in its vault that could turn this into InVault.
    QCOMPARE(session.saveState(), LookupSession::SaveState::Unsaved);
}

QTEST_GUILESS_MAIN(LookupFlowTest)
#include "tst_lookupflow.moc"
