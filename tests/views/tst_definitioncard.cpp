// The definition card's state and its lookup, against the real quorvi-server
// and the real services, without QML.
#include "cardstack.h"
#include "definitioncard.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

using namespace quorvi;
using namespace quorvi::test;

using Content = DefinitionCard::Content;
using Status = DefinitionCard::Status;

namespace {

// A base URL on loopback where nothing listens.
QString unreachableUrl()
{
    // No port is given, so the system picks a free one, and closing the probe frees it again. The
    // port is not reserved: the URL stays unreachable only as long as no other program starts to
    // listen there before the test is done.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1/v1").arg(port);
}

} // namespace

// One server process serves all tests, while each test that needs accounts, settings or a vault
// builds its own CardStack. Server counts therefore run on from test to test, and a test that
// checks them takes a reading first and compares the difference. Q_OBJECT in a .cpp file needs the
// .moc include at the end.
class DefinitionCardTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void signedOutShowsThePromptWithoutALookup();
    void noTokenAsksToSignIn();
    void lookupErrorShowsItsText();
    void resultShowsItsFields_data();
    void resultShowsItsFields();
    void emptyFieldsCountAsAbsent();
    void autoSaveSavesANewWord();
    void wordAlreadyInTheVaultIsNotSavedAgain();
    void withoutAutoSaveTheSaveButtonSaves();
    void failedSaveShowsItsError();
    void saveWithoutResultOrUserDoesNothing();
    void signingOutAndInShowsTheSameResultWithoutALookup();
    void closedCardWritesNothingAfterwards_data();
    void closedCardWritesNothingAfterwards();
    void settingsAreReadOnceAtCreation();
    void speaksInAmericanEnglish();

private:
    // A running total over the whole test program, not per test, so it means something only
    // against an earlier reading.
    int defineRequests() const { return m_server->requestCount("POST", "/defineWord"); }
    // Questions to the vault: whether it holds a word, and its words.
    int vaultQueries() const
    {
        // Counts the matches in the server's log text. Each search starts one character after the
        // last match, so a log that names the query twice gives 2, and npos ends the loop. Like
        // defineRequests() this is a running total.
        const std::string log = m_server->process().log();
        int count = 0;
        for (auto at = log.find("documents:runQuery"); at != std::string::npos;
             at = log.find("documents:runQuery", at + 1))
            ++count;
        return count;
    }
    // Runs the card's lookup to its end.
    static void showAndWait(DefinitionCard &card)
    {
        // The card reports loading from its creation on, so the wait cannot pass before the lookup
        // has begun. It ends with the lookup, not with an automatic save, which needs its own
        // wait. On a timeout the macro returns from this helper only; the test goes on and has to
        // fail in its own checks.
        card.start();
        QTRY_VERIFY_WITH_TIMEOUT(!card.isLoading(), 20000);
    }

    std::unique_ptr<LocalServer> m_server;
};

void DefinitionCardTest::initTestCase()
{
    // Qt Test calls this once before the first test, not before each one.
    m_server = std::make_unique<LocalServer>();
}

void DefinitionCardTest::signedOutShowsThePromptWithoutALookup()
{
    CardStack stack(m_server->config());
    const int sent = defineRequests();
    // The card gets pointers to members of the stack, so the stack is declared first and destroyed
    // last. The other tests keep the same order.
    DefinitionCard card(QStringLiteral("apple"), &stack.flow, &stack.audio, &stack.settings);
    QCOMPARE(card.content(), Content::Loading);
    QVERIFY(card.isLoading());
    // The check follows without a turn of the event loop: start() itself must settle that nobody
    // is signed in.
    card.start();
    QCOMPARE(card.content(), Content::SignedOutPrompt);
    QCOMPARE(card.errorMessage(), std::optional<QString>(QStringLiteral("Please sign in to look up words.")));
    QVERIFY(!card.saveEnabled());

    // Signing in shows the reason, not a lookup.
    QSignalSpy content(&card, &DefinitionCard::contentChanged);
    // No second start() follows. The card must react to the sign-in itself, and the message set
    // while signed out is kept and now shown as an error.
    stack.signUpAndIn(*m_server);
    QVERIFY(!content.isEmpty());
    QCOMPARE(card.content(), Content::Error);
    QCOMPARE(card.errorMessageText(), QStringLiteral("Please sign in to look up words."));
    // One turn of the event loop lets a lookup that the sign-in had merely queued begin, so that
    // the two checks below would catch it.
    QTest::qWait(0);
    QVERIFY(!card.isLoading());
    QCOMPARE(defineRequests(), sent);
}

void DefinitionCardTest::noTokenAsksToSignIn()
{
    // Signed in, but the token has run out and no new one can be had: the
    // token service cannot be reached.
    HostingConfig config = m_server->config();
    // Only this address is replaced. Signing up still goes to the local server and succeeds; what
    // fails is getting a new token later.
    config.secureTokenUrl = unreachableUrl();
    CardStack stack(config);
    stack.signUpAndIn(*m_server);
    // The clock is moved after the sign-in, so the token was issued two hours (7200 seconds)
    // before the time the identity service now sees. The lambda holds a copy of one fixed moment,
    // so this clock stands still.
    const QDateTime later = QDateTime::currentDateTimeUtc().addSecs(2 * 3600);
    stack.identity.setClock([later] { return later; });
    const int sent = defineRequests();

    DefinitionCard card(QStringLiteral("apple"), &stack.flow, &stack.audio, &stack.settings);
    showAndWait(card);
    // The user still counts as signed in, so the card shows an error and not the signed-out
    // prompt, though the text is the same. The unchanged count shows that the lookup gave up
    // before any request for a definition.
    QVERIFY(stack.auth.isSignedIn());
    QCOMPARE(card.content(), Content::Error);
    QCOMPARE(card.errorMessageText(), QStringLiteral("Please sign in to look up words."));
    QCOMPARE(defineRequests(), sent);
}

void DefinitionCardTest::lookupErrorShowsItsText()
{
    CardStack stack(m_server->config());
    stack.signUpAndIn(*m_server);
    DefinitionCard card(QStringLiteral("petrichor"), &stack.flow, &stack.audio, &stack.settings);
    showAndWait(card);
    QCOMPARE(card.content(), Content::Error);
    QCOMPARE(card.errorMessageText(), QStringLiteral("No definition found for “petrichor”."));
    QVERIFY(!card.result());
}

void DefinitionCardTest::resultShowsItsFields_data()
{
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("language");
    // The order must match the list of getters in resultShowsItsFields(), which is compared as a
    // whole. An absent field keeps its place as an empty string: the second row has them at
    // indexes 2, 5, 6 and 7.
    QTest::addColumn<QStringList>("shown"); // word, phonetic, badges, then the four sections
    QTest::addRow("everything, Cyrillic") << "book"
                                          << "Russian"
                                          << QStringList{"book",
                                                         "/bˈʊk/",
                                                         "NOUN",
                                                         "ENGLISH",
                                                         "a written work or composition that has been published "
                                                         "(printed on pages bound together)",
                                                         "книга, литературное произведение",
                                                         "I am reading a good book on economics",
                                                         "From Old English book; compare German “Buch”."};
    // No part of speech, translation, example or mnemonic.
    QTest::addRow("sparse, foreign") << "bonjour"
                                     << "Mongolian"
                                     << QStringList{"bonjour", "/bɔ̃ʒˈuʁ/", "", "FRENCH", "good morning; good day",
                                                    "",        "",         ""};
}

void DefinitionCardTest::resultShowsItsFields()
{
    QFETCH(QString, word);
    QFETCH(QString, language);
    QFETCH(QStringList, shown);
    CardStack stack(m_server->config());
    stack.signUpAndIn(*m_server);
    stack.settings.setNativeLanguage(language);
    // With auto-save on, the status could move on from the Save button before it is checked below.
    stack.settings.setAutoSave(false);
    DefinitionCard card(word, &stack.flow, &stack.audio, &stack.settings);
    showAndWait(card);
    QCOMPARE(card.content(), Content::Result);
    // The extra parentheses keep the macro from splitting the list at its commas. A null and an
    // empty QString compare equal, so a field the server left out matches "" in the row.
    QCOMPARE((QStringList{card.resultWord(), card.phonetic(), card.partOfSpeechBadge(), card.sourceLanguageBadge(),
                          card.definition(), card.translation(), card.example(), card.mnemonic()}),
             shown);
    QCOMPARE(card.status(), Status::SaveButton);
    QVERIFY(card.saveEnabled());
}

void DefinitionCardTest::emptyFieldsCountAsAbsent()
{
    // The view hides a field whose text is empty: present but empty and
    // absent come out the same.
    DefinitionResponse response;
    // The conversion is called directly, so this test needs neither server nor card. The
    // definition is never set and the phonetic is set to a null string; both must come out empty.
    response.word = QStringLiteral("word");
    response.phonetic = QString();
    response.partOfSpeech = QString();
    const LookupResult empty = LookupResult::from(response, QStringLiteral("English"));
    QCOMPARE(empty.phonetic, QString());
    QCOMPARE(empty.definition, QString());
    QCOMPARE(empty.partOfSpeechBadge, QString());
    response.partOfSpeech = QStringLiteral("noun");
    // Upper-casing can lengthen a text: ß becomes SS, so six letters turn into seven. A conversion
    // letter by letter would fail here.
    response.sourceLanguage = QStringLiteral("Straße");
    const LookupResult badges = LookupResult::from(response, QStringLiteral("English"));
    QCOMPARE(badges.partOfSpeechBadge, QStringLiteral("NOUN"));
    QCOMPARE(badges.sourceLanguageBadge, QStringLiteral("STRASSE"));
}

void DefinitionCardTest::autoSaveSavesANewWord()
{
    CardStack stack(m_server->config());
    stack.signUpAndIn(*m_server);
    DefinitionCard card(QStringLiteral("ephemeral"), &stack.flow, &stack.audio, &stack.settings);
    // Nothing has touched the setting, so this also pins down that auto-save is on by default.
    QVERIFY(card.autoSave());
    QList<Status> statuses;
    // Connected before start(), so no state is missed. The signal may come without a new status,
    // so repeats in a row are dropped: SaveButton, SaveButton, AutoSaved is recorded as two
    // entries.
    connect(&card, &DefinitionCard::stateChanged, this, [&] {
        if (card.content() == Content::Result && (statuses.isEmpty() || statuses.last() != card.status()))
            statuses.append(card.status());
    });
    card.start();
    QTRY_COMPARE_WITH_TIMEOUT(card.status(), Status::AutoSaved, 20000);
    // The result came first, with the Save button, then the badge.
    QCOMPARE(statuses, (QList<Status>{Status::SaveButton, Status::AutoSaved}));
    QCOMPARE(card.content(), Content::Result);
    QVERIFY(card.autoSaved());
    QCOMPARE(stack.savedWords(), 1);
    QCOMPARE(stack.wordsAddedToday(), 1);
    QVERIFY(stack.recentLookupSaved());
}

void DefinitionCardTest::wordAlreadyInTheVaultIsNotSavedAgain()
{
    CardStack stack(m_server->config());
    stack.signUpAndIn(*m_server);
    {
        // The block destroys the first card before the second is made, so what the second knows of
        // the word must reach it through the stack. Waiting for AutoSaved makes sure the word is
        // in the vault by then.
        DefinitionCard first(QStringLiteral("gentle"), &stack.flow, &stack.audio, &stack.settings);
        first.start();
        QTRY_COMPARE_WITH_TIMEOUT(first.status(), Status::AutoSaved, 20000);
    }
    DefinitionCard card(QStringLiteral("gentle"), &stack.flow, &stack.audio, &stack.settings);
    // Repeats are kept here, since the only question is whether the Save button ever appeared with
    // the result.
    QList<Status> statuses;
    connect(&card, &DefinitionCard::stateChanged, this, [&] {
        if (card.content() == Content::Result)
            statuses.append(card.status());
    });
    showAndWait(card);
    QCOMPARE(card.status(), Status::InVault);
    QVERIFY(card.isFromVault());
    // Straight to the badge: no Save button on the way.
    QVERIFY(!statuses.contains(Status::SaveButton));
    QCOMPARE(stack.savedWords(), 1);
    QCOMPARE(stack.wordsAddedToday(), 1);
    // The word was saved automatically, but by the first card; this flag speaks only of the card's
    // own save.
    QVERIFY(!card.autoSaved());
}

void DefinitionCardTest::withoutAutoSaveTheSaveButtonSaves()
{
    CardStack stack(m_server->config());
    stack.signUpAndIn(*m_server);
    // Must come before the card is made, because a card reads the setting only at creation.
    stack.settings.setAutoSave(false);
    DefinitionCard card(QStringLiteral("heart"), &stack.flow, &stack.audio, &stack.settings);
    QVERIFY(!card.autoSave());
    showAndWait(card);
    QCOMPARE(card.status(), Status::SaveButton);
    QCOMPARE(stack.savedWords(), 0);
    QVERIFY(!stack.recentLookupSaved());

    card.save();
    // save() changes the status before it returns, with the write still under way. Saving is
    // disabled meanwhile.
    QCOMPARE(card.status(), Status::Saving);
    QVERIFY(card.isSaving());
    QVERIFY(!card.saveEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(card.status(), Status::Saved, 20000);
    QVERIFY(card.isSaved());
    QVERIFY(!card.isSaving());
    QCOMPARE(card.content(), Content::Result);
    QCOMPARE(stack.savedWords(), 1);
    // Counted once: nothing saved on its own besides.
    QCOMPARE(stack.wordsAddedToday(), 1);
    QVERIFY(stack.recentLookupSaved());
}

void DefinitionCardTest::failedSaveShowsItsError()
{
    // The lookup works; the vault cannot be reached.
    HostingConfig config = m_server->config();
    // Only the vault's address is replaced, so signing up and the lookup still reach the local
    // server.
    config.firestoreUrl = unreachableUrl();
    CardStack stack(config);
    stack.signUpAndIn(*m_server);
    stack.settings.setAutoSave(false);
    DefinitionCard card(QStringLiteral("run"), &stack.flow, &stack.audio, &stack.settings);
    showAndWait(card);
    QCOMPARE(card.content(), Content::Result);

    // What the vault client says when it cannot reach the vault.
    QString reason;
    // The same failure is provoked directly to learn its wording, so the test need not spell out a
    // network error text. If the call did not throw, the reason would stay empty and the check
    // after it would fail. The content check above guards the dereference of the result.
    try {
        wait(stack.vault.saveWord(WordEntry::fromResponse(*card.result(), stack.auth.userId(), "Mongolian")));
    } catch (const ServiceError &error) {
        reason = error.description();
    }
    QVERIFY(!reason.isEmpty());

    card.save();
    QCOMPARE(card.status(), Status::Saving);
    // Saving is already reported at this point, so the wait cannot end too early. Afterwards the
    // error takes the place of the result.
    QTRY_VERIFY_WITH_TIMEOUT(!card.isSaving(), 20000);
    QCOMPARE(card.content(), Content::Error);
    QCOMPARE(card.errorMessageText(), QStringLiteral("Failed to save: ") + reason);
    QVERIFY(!card.isSaved());
    QVERIFY(!stack.recentLookupSaved());
}

void DefinitionCardTest::saveWithoutResultOrUserDoesNothing()
{
    CardStack stack(m_server->config());
    DefinitionCard signedOut(QStringLiteral("apple"), &stack.flow, &stack.audio, &stack.settings);
    // This card lacks both a user and a result; the second one below has a user but was never
    // started. save() reports Saving at once when it does act, so checking right after the call is
    // enough.
    signedOut.start();
    signedOut.save();
    QVERIFY(!signedOut.isSaving());

    stack.signUpAndIn(*m_server);
    DefinitionCard unstarted(QStringLiteral("apple"), &stack.flow, &stack.audio, &stack.settings);
    unstarted.save();
    QVERIFY(!unstarted.isSaving());
    // The Save button is the status a card begins with, even while its content is still loading.
    QCOMPARE(unstarted.status(), Status::SaveButton);
}

void DefinitionCardTest::signingOutAndInShowsTheSameResultWithoutALookup()
{
    CardStack stack(m_server->config());
    stack.signUpAndIn(*m_server);
    stack.settings.setAutoSave(false);
    DefinitionCard card(QStringLiteral("time"), &stack.flow, &stack.audio, &stack.settings);
    showAndWait(card);
    QCOMPARE(card.content(), Content::Result);
    const int sent = defineRequests();

    // The card follows the sign-out at once, without a wait. It keeps its result while the prompt
    // is shown, which is why signing in again needs no new request.
    stack.auth.signOut();
    QCOMPARE(card.content(), Content::SignedOutPrompt);
    QVERIFY(!card.saveEnabled());
    stack.signInAgain();
    QCOMPARE(card.content(), Content::Result);
    QCOMPARE(card.resultWord(), QStringLiteral("time"));
    QVERIFY(!card.isLoading());
    QCOMPARE(defineRequests(), sent);
}

void DefinitionCardTest::closedCardWritesNothingAfterwards_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::addRow("removed by its host") << true;
    QTest::addRow("closed, not yet removed") << false;
}

void DefinitionCardTest::closedCardWritesNothingAfterwards()
{
    QFETCH(bool, deleted);
    CardStack stack(m_server->config());
    stack.signUpAndIn(*m_server);
    // Both readings are taken after signing up, so whatever that sent is not counted.
    const int sent = defineRequests();
    const int queries = vaultQueries();
    auto card = std::make_unique<DefinitionCard>(QStringLiteral("light"), &stack.flow, &stack.audio, &stack.settings);
    // The event loop does not turn between here and the closing, so no answer can reach the card
    // first. Auto-save is left on, so a card that stayed open would go on to save the word.
    card->start();
    if (deleted)
        card.reset();
    else
        card->cancel();

    // The lookup itself was on its way and finishes in the lookup client.
    QTRY_COMPARE_WITH_TIMEOUT(stack.recentLookupCount(), 1, 20000);
    // Closing the card does not call the request back: it still goes out, exactly once.
    QCOMPARE(defineRequests(), sent + 1);
    // Anything the card still did would be sent before these questions.
    QCOMPARE(stack.savedWords(), 0);
    QCOMPARE(stack.wordsAddedToday(), 0);
    QVERIFY(!stack.recentLookupSaved());
    // Not even the vault was asked: the one query is the test's own.
    QCOMPARE(vaultQueries(), queries + 1);
    // After reset() the pointer is null, so only the cancelled card can be looked at. It stays as
    // it was at closing: the answer arrived, but the card did not take it in.
    if (!deleted) {
        QCOMPARE(card->content(), Content::Loading);
        QVERIFY(!card->result());
    }
}

void DefinitionCardTest::settingsAreReadOnceAtCreation()
{
    CardStack stack(m_server->config());
    stack.signUpAndIn(*m_server);
    // This card is not started until much later; creating it is enough to fix its language and
    // auto-save.
    DefinitionCard defaults(QStringLiteral("apple"), &stack.flow, &stack.audio, &stack.settings);
    QCOMPARE(defaults.nativeLanguage(), QStringLiteral("Mongolian"));
    QVERIFY(defaults.autoSave());

    stack.settings.setNativeLanguage(QStringLiteral("French"));
    // Written by key instead of through setAutoSave(). The later card reads it as off, which ties
    // the key to the setting.
    stack.settings.setValue(QStringLiteral("autoSave"), false);
    QCOMPARE(defaults.nativeLanguage(), QStringLiteral("Mongolian"));
    QVERIFY(defaults.autoSave());
    DefinitionCard later(QStringLiteral("apple"), &stack.flow, &stack.audio, &stack.settings);
    QCOMPARE(later.nativeLanguage(), QStringLiteral("French"));
    QVERIFY(!later.autoSave());

    // The lookup asks for the language read at creation, and files the
    // saved word under it.
    stack.settings.setValue(QStringLiteral("autoSave"), true);
    showAndWait(defaults);
    // Loading may end before the automatic save does, and the vault is read next.
    QTRY_COMPARE_WITH_TIMEOUT(defaults.status(), Status::AutoSaved, 20000);
    QCOMPARE(defaults.result()->targetLanguage, std::optional<QString>(QStringLiteral("Mongolian")));
    const QList<WordEntry> words = wait(stack.vault.fetchWords(stack.auth.userId()));
    // A mismatch leaves the test here, so first() is not called on an empty list.
    QCOMPARE(words.size(), 1);
    QCOMPARE(words.first().targetLanguage, QStringLiteral("Mongolian"));
}

void DefinitionCardTest::speaksInAmericanEnglish()
{
    CardStack stack(m_server->config());
    stack.signUpAndIn(*m_server);
    stack.settings.setAutoSave(false);
    DefinitionCard card(QStringLiteral("bonjour"), &stack.flow, &stack.audio, &stack.settings);
    // The test hears the request for speech that the service announces; it does not check that any
    // sound is made.
    QSignalSpy spoken(&stack.audio, &AudioService::speechRequested);
    card.speak(); // nothing to speak yet
    QCOMPARE(spoken.size(), 0);
    showAndWait(card);
    QCOMPARE(card.sourceLanguageBadge(), QStringLiteral("FRENCH"));
    card.speak();
    QCOMPARE(spoken.size(), 1);
    // The word was recognised as French, yet the voice asked for is en-US: the language of the
    // word plays no part.
    QCOMPARE(spoken.first(), (QVariantList{QStringLiteral("bonjour"), QStringLiteral("en-US")}));
    QCOMPARE(card.content(), Content::Result);
}

// The guiless main creates a QCoreApplication: there is an event loop for the network and the
// timed waits, but nothing here may need a window system.
QTEST_GUILESS_MAIN(DefinitionCardTest)
#include "tst_definitioncard.moc"
