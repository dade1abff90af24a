// The vault store against the real quorvi-server.
#include "authservice.h"
#include "awaittask.h"
#include "firestoreclient.h"
#include "firestoreerror.h"
#include "firestoreservice.h"
#include "httptransport.h"
#include "identityclient.h"
#include "localserver.h"
#include "secretstore.h"
#include "stdoutcapture.h"

#include <QCoroTask>
#include <QtTest>

#include <atomic>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Shared by newAccount, which signs the user up with it, and Vault, which signs in with it; the
// two must agree or the Vault constructor throws.
const std::string kPassword = "vault password";

// One signed-in user with the service stack the application builds.
struct Vault {
    // Signs in before the constructor returns, so a test that holds a Vault can use uid() and the
    // service at once. The token callback keeps `this` and asks auth for a token at the time of a
    // request, so a Vault must stay where it was built.
    Vault(const HostingConfig &config, const QString &email)
        : identity(config, nullptr, transport)
        , auth(&identity, nullptr)
        , db(
              config, [this](bool refresh) { return auth.getIDToken(refresh); }, transport)
        , service(&db)
    {
        wait(auth.signIn(email, QString::fromStdString(kPassword)));
        // Throws because a QVERIFY here would only return from the constructor and let the test
        // carry on with a user who is not signed in.
        if (!auth.isSignedIn())
            throw std::runtime_error("sign-in failed: " + auth.errorMessageText().toStdString());
    }
    QString uid() const { return auth.userId(); }

    // Builds an entry without an id, owned by the signed-in user. Tests that depend on order pass
    // small fixed times such as 1000 and 2000, since two entries stamped with the current time
    // could fall in the same millisecond.
    WordEntry entry(const QString &word, qint64 createdAt = QDateTime::currentMSecsSinceEpoch()) const
    {
        WordEntry e;
        e.word = word;
        e.definition = QStringLiteral("definition of ") + word;
        e.targetLanguage = QStringLiteral("German");
        e.userId = uid();
        e.createdAt = createdAt;
        e.tags = QStringList{QStringLiteral("t")};
        return e;
    }
    QList<WordEntry> words() { return wait(service.fetchWords(uid())); }

    // Members are built in this order and destroyed in reverse. The transport comes first because
    // identity and db are both given it, auth needs identity, and service points to db.
    HttpTransport transport;
    IdentityClient identity;
    AuthService auth;
    FirestoreClient db;
    FirestoreService service;
};

// Records every delivery of a listener.
struct Deliveries {
    // The returned function holds `this`, so the Deliveries must not move and must outlive the
    // listener. The tests declare it before the registration, which is therefore destroyed first.
    std::function<void(const QList<WordEntry> &)> handler()
    {
        return [this](const QList<WordEntry> &words) {
            // A failed check returns from the lambda, so a delivery on the wrong thread marks the
            // test as failed and is not recorded.
            QVERIFY(QThread::currentThread() == QCoreApplication::instance()->thread());
            lists.append(words);
        };
    }
    // Needs at least one delivery, because lists.last() must not be called on an empty list; wait
    // for the count first.
    QStringList last() const
    {
        QStringList out;
        for (const WordEntry &e : lists.last())
            out << e.word;
        return out;
    }
    // One element per delivery, so its size counts calls and not words. An empty vault still adds
    // an element, which is itself an empty list.
    QList<QList<WordEntry>> lists;
};

// Never reset, so each data row and each test gets an address of its own on the shared server.
int accountCounter = 0;

} // namespace

// The tests share one server, started once, and are kept apart by accounts: each vault belongs to
// a freshly signed-up user and starts empty. Only the restart test brings up a server of its own,
// so that stopping it disturbs no other test.
class FirestoreServiceTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void saveSkipsTheMatchingForms_data();
    void saveSkipsTheMatchingForms();
    void wordExistsTrimsWhiteSpace();
    void withoutNetworkNothingFailsLoudly();
    void dailyStatsCountAndRollOverAtMidnight();
    void userStatsWithMergeAndTypeChecks();
    void listenerFirstAndNextDeliveries();
    void listenerDeliversMistypedAndBareDocumentsWithDefaults();
    void removedListenerStopsAtOnce();
    void listenerSurvivesAServerRestart();
    void oneUserNeverSeesAnothersWords();
    void hostedConfigurationPolls();
    void unauthenticatedRequestIsRetriedWithAFreshToken();
    void documentIdsCannotLeaveTheirCollection_data();
    void documentIdsCannotLeaveTheirCollection();

private:
    // Registers the user on the shared server and returns the address for Vault to sign in with.
    // It relies on initTestCase having created m_server.
    QString newAccount()
    {
        const std::string email = "user" + std::to_string(++accountCounter) + "@example.com";
        m_server->signUp(email, kPassword);
        return QString::fromStdString(email);
    }
    std::unique_ptr<LocalServer> m_server;
};

// QtTest runs this before the first test function, which is why the others use m_server without
// checking it.
void FirestoreServiceTest::initTestCase()
{
    m_server = std::make_unique<LocalServer>();
}

void FirestoreServiceTest::saveSkipsTheMatchingForms_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("saved");
    // How many words the vault holds after both saves: 1 if the second was skipped as a duplicate,
    // 2 if it was added.
    QTest::addColumn<int>("documents");
    QTest::addRow("same") << "apple"
                          << "apple" << 1;
    QTest::addRow("vault lower, saved upper") << "apple"
                                              << "APPLE" << 1;
    QTest::addRow("vault upper, saved lower") << "APPLE"
                                              << "apple" << 1;
    QTest::addRow("vault capitalised") << "Apple"
                                       << "apple" << 1;
    QTest::addRow("saved with white space") << "apple"
                                            << "  apple\n"
                                            << 1;
    // The check is not a plain comparison that ignores case: a stored word in mixed case such as
    // "aPPle" is not found when "apple" is saved, so both are kept.
    QTest::addRow("mixed case is another word") << "aPPle"
                                                << "apple" << 2;
    QTest::addRow("another word") << "apple"
                                  << "pear" << 2;
}

void FirestoreServiceTest::saveSkipsTheMatchingForms()
{
    QFETCH(QString, stored);
    QFETCH(QString, saved);
    QFETCH(int, documents);
    Vault vault(m_server->config(), newAccount());
    // Each word added is announced with its new id (Anki's sender takes it
    // from there); a skipped one is not.
    QList<WordEntry> announced;
    connect(&vault.service, &FirestoreService::wordAdded, this,
            [&announced](const WordEntry &entry) { announced << entry; });
    // The times 1000 and 2000 fix the order. Words come back newest first, so the first one saved
    // is last in the list whether or not the second was added: "apple" then "pear" gives pear,
    // apple.
    wait(vault.service.saveWord(vault.entry(stored, 1000)));
    wait(vault.service.saveWord(vault.entry(saved, 2000)));
    const QList<WordEntry> words = vault.words();
    QCOMPARE(words.size(), documents);
    QCOMPARE(words.last().word, stored);
    QVERIFY(words.last().id.has_value());
    QCOMPARE(words.last().tags, QStringList{QStringLiteral("t")});
    QCOMPARE(announced.size(), documents);
    // The last word is the first one saved, so it must equal the first announcement, id included,
    // for one document as well as for two.
    QCOMPARE(announced.first(), words.last());
}

void FirestoreServiceTest::wordExistsTrimsWhiteSpace()
{
    Vault vault(m_server->config(), newAccount());
    QVERIFY(!wait(vault.service.wordExists(QStringLiteral("apple"), vault.uid())));
    wait(vault.service.saveWord(vault.entry(QStringLiteral("apple"))));
    QVERIFY(wait(vault.service.wordExists(QStringLiteral("  apple \n"), vault.uid())));
    QVERIFY(wait(vault.service.wordExists(QStringLiteral("Apple"), vault.uid())));
    QVERIFY(wait(vault.service.wordExists(QStringLiteral("aPPle"), vault.uid())));
    // A stored word in another mixture of cases is another word.
    wait(vault.service.saveWord(vault.entry(QStringLiteral("kIwI"))));
    // The match depends on direction: above, asking for "aPPle" found the stored "apple", but
    // asking for "kiwi" does not find the stored "kIwI".
    QVERIFY(!wait(vault.service.wordExists(QStringLiteral("kiwi"), vault.uid())));
}

// Pins down three ways to meet an unreachable database: lookups answer with a default, saving a
// word throws so that the caller learns of the loss, and the statistics and settings updates print
// one line and return normally.
void FirestoreServiceTest::withoutNetworkNothingFailsLoudly()
{
    Vault vault(m_server->config(), newAccount());
    // The same user's token, but a database nobody answers at.
    FirestoreClient dead(
        HostingConfig::localDefaults(1), [&vault](bool r) { return vault.auth.getIDToken(r); }, vault.transport);
    FirestoreService service(&dead);

    QVERIFY(!wait(service.wordExists(QStringLiteral("apple"), vault.uid())));
    QCOMPARE(wait(service.loadUserStats(vault.uid())), UserStats{});
    // Without this flag a save that returned normally would pass unnoticed, as the checks in the
    // catch block would not run.
    bool thrown = false;
    try {
        wait(service.saveWord(vault.entry(QStringLiteral("apple"))));
    } catch (const FirestoreError &error) {
        thrown = true;
        QCOMPARE(error.status(), QStringLiteral("UNAVAILABLE"));
    }
    QVERIFY(thrown);

    StdoutCapture capture;
    wait(service.incrementDailyStats(vault.uid()));
    wait(service.updateUserSetting(vault.uid(), QStringLiteral("nativeLanguage"), QStringLiteral("German")));
    // Skipping empty parts keeps the final line break from counting as a third line.
    const QStringList lines = capture.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith(QStringLiteral("Failed to update daily stats: UNAVAILABLE: ")),
             qPrintable(lines.at(0)));
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("Failed to update nativeLanguage: UNAVAILABLE: ")),
             qPrintable(lines.at(1)));
    // Nothing reached the real database.
    QCOMPARE(wait(vault.service.loadUserStats(vault.uid())), UserStats{});
}

// Moves a fake clock across midnight and reads the stored documents directly. The document id is
// the user id, an underscore and the date, so a new day starts a new document instead of resetting
// the old one.
void FirestoreServiceTest::dailyStatsCountAndRollOverAtMidnight()
{
    Vault vault(m_server->config(), newAccount());
    // Local time matters, because the day is the user's and not that of UTC: four hours behind
    // UTC, this moment is already 10 March there.
    QDateTime now(QDate(2025, 3, 9), QTime(23, 59, 59, 500), Qt::LocalTime);
    // Holds `now` by reference, so each assignment to it below moves the service's clock too.
    vault.service.setClock([&now] { return now; });
    wait(vault.service.incrementDailyStats(vault.uid()));
    // 23:59:59.600, still the same day, so the second call must raise the count in the same
    // document to 2.
    now = now.addMSecs(100);
    wait(vault.service.incrementDailyStats(vault.uid()));

    const auto day = wait(vault.db.getDocument(QStringLiteral("dailyStats"), vault.uid() + "_2025-03-09"));
    QVERIFY(day);
    QCOMPARE(day->fields.value("wordsAdded"), QVariant::fromValue<qint64>(2));
    QCOMPARE(day->fields.value("userId").toString(), vault.uid());
    QCOMPARE(day->fields.value("date").toString(), QStringLiteral("2025-03-09"));
    // `now` already stands at the second call, so this shows that the later increment also renewed
    // the time stamp.
    QCOMPARE(day->fields.value("lastUpdated"), QVariant::fromValue<qint64>(now.toMSecsSinceEpoch()));

    now = now.addMSecs(500); // 00:00:00.100 the next day
    wait(vault.service.incrementDailyStats(vault.uid()));
    const auto next = wait(vault.db.getDocument(QStringLiteral("dailyStats"), vault.uid() + "_2025-03-10"));
    QVERIFY(next);
    QCOMPARE(next->fields.value("wordsAdded"), QVariant::fromValue<qint64>(1));
    QCOMPARE(next->fields.value("date").toString(), QStringLiteral("2025-03-10"));
    // The finished day keeps its count of 2 after the next day has begun.
    const auto before = wait(vault.db.getDocument(QStringLiteral("dailyStats"), vault.uid() + "_2025-03-09"));
    QCOMPARE(before->fields.value("wordsAdded"), QVariant::fromValue<qint64>(2));
}

// Writes settings one at a time to show that each update leaves the other fields alone, and that a
// field of the wrong type is read as unset instead of being converted or failing the whole load.
void FirestoreServiceTest::userStatsWithMergeAndTypeChecks()
{
    Vault vault(m_server->config(), newAccount());
    // A user with no stored statistics gets the defaults, not an error.
    QCOMPARE(wait(vault.service.loadUserStats(vault.uid())), UserStats{});

    wait(vault.service.updateUserSetting(vault.uid(), QStringLiteral("currentStreak"), QVariant::fromValue<qint64>(7)));
    wait(vault.service.updateUserSetting(vault.uid(), QStringLiteral("theme"), QStringLiteral("dark")));
    wait(vault.service.updateUserSetting(vault.uid(), QStringLiteral("autoSave"), QStringLiteral("yes")));
    wait(vault.service.updateUserSetting(vault.uid(), QStringLiteral("nativeLanguage"), QStringLiteral("German")));
    UserStats stats = wait(vault.service.loadUserStats(vault.uid()));
    QCOMPARE(stats.currentStreak, 7);
    // The fallback "-" makes an unset value fail the comparison, where dereferencing an empty
    // optional would be undefined.
    QCOMPARE(stats.nativeLanguage.value_or("-"), QStringLiteral("German"));
    QCOMPARE(stats.theme.value_or("-"), QStringLiteral("dark"));
    QVERIFY(!stats.autoSave); // stored as a string

    wait(vault.service.updateUserSetting(vault.uid(), QStringLiteral("autoSave"), false));
    stats = wait(vault.service.loadUserStats(vault.uid()));
    // Compared as an optional, because a stored false and a missing value are different results; a
    // plain `!stats.autoSave` is true only for the missing one.
    QCOMPARE(stats.autoSave, std::optional<bool>(false));
    QCOMPARE(stats.nativeLanguage.value_or("-"), QStringLiteral("German"));
}

// Follows one listener through an empty start, two saves and a delete. Each change must bring
// exactly one delivery holding the full list, newest first, not just the difference.
void FirestoreServiceTest::listenerFirstAndNextDeliveries()
{
    Vault vault(m_server->config(), newAccount());
    Deliveries seen;
    auto registration = vault.service.listenToWords(vault.uid(), seen.handler());
    // The empty first delivery has to arrive before anything is saved; otherwise it could already
    // contain the first word and the counts below would be off by one.
    QTRY_COMPARE(seen.lists.size(), 1);
    QVERIFY(seen.lists.first().isEmpty());

    wait(vault.service.saveWord(vault.entry(QStringLiteral("first"), 1000)));
    QTRY_COMPARE(seen.lists.size(), 2);
    QCOMPARE(seen.last(), QStringList{QStringLiteral("first")});

    wait(vault.service.saveWord(vault.entry(QStringLiteral("second"), 2000)));
    QTRY_COMPARE(seen.lists.size(), 3);
    QCOMPARE(seen.last(), (QStringList{QStringLiteral("second"), QStringLiteral("first")}));
    // A copy, since a new delivery appends to lists and may move its elements while the delete is
    // still running.
    const WordEntry newest = seen.lists.last().first();
    QCOMPARE(newest.definition, QStringLiteral("definition of second"));
    QCOMPARE(newest.createdAt, 2000);
    QCOMPARE(newest.userId, vault.uid());

    wait(vault.service.deleteWord(*newest.id));
    QTRY_COMPARE(seen.lists.size(), 4);
    QCOMPARE(seen.last(), QStringList{QStringLiteral("first")});
    // With the server's own configuration the changes come over a stream; hostedConfigurationPolls
    // covers the other way.
    QVERIFY(!registration->isPolling());
}

void FirestoreServiceTest::listenerDeliversMistypedAndBareDocumentsWithDefaults()
{
    Vault vault(m_server->config(), newAccount());
    // Only what the query needs to find it: the owner and the ordering field.
    wait(vault.db.createDocument(
        QStringLiteral("words"),
        {{QStringLiteral("userId"), vault.uid()}, {QStringLiteral("createdAt"), QVariant::fromValue<qint64>(5)}}));
    // Written through db because the service would only store well-typed entries. The createdAt of
    // 9 against 5 puts this document at index 0 and the bare one at index 1.
    wait(
        vault.db.createDocument(QStringLiteral("words"), {{QStringLiteral("userId"), vault.uid()},
                                                          {QStringLiteral("createdAt"), QVariant::fromValue<qint64>(9)},
                                                          {QStringLiteral("word"), QVariant::fromValue<qint64>(12)},
                                                          {QStringLiteral("mastery"), QStringLiteral("high")},
                                                          {QStringLiteral("tags"), QStringLiteral("not a list")},
                                                          {QStringLiteral("translation"), QStringLiteral("kept")}}));
    Deliveries seen;
    auto registration = vault.service.listenToWords(vault.uid(), seen.handler());
    QTRY_COMPARE(seen.lists.size(), 1);
    const QList<WordEntry> words = seen.lists.first();
    QCOMPARE(words.size(), 2);
    // The number 12 becomes an empty word, not "12", and the mistyped fields do not keep the valid
    // translation from being read.
    QCOMPARE(words.at(0).word, QString());
    QCOMPARE(words.at(0).mastery, 0);
    QVERIFY(words.at(0).tags.isEmpty());
    QCOMPARE(words.at(0).translation, QStringLiteral("kept"));
    QCOMPARE(words.at(1).word, QString());
    QCOMPARE(words.at(1).definition, QString());
    QCOMPARE(words.at(1).practiceCount, 0);
    QVERIFY(words.at(1).tags.isEmpty());
    // No id field was written, so the id has to come from the document itself.
    QVERIFY(words.at(1).id.has_value());
}

// Uses a second listener on the same words as a yardstick: once that one has received a change,
// the removed one has had its chance to receive it too.
void FirestoreServiceTest::removedListenerStopsAtOnce()
{
    Vault vault(m_server->config(), newAccount());
    Deliveries removed;
    Deliveries kept;
    auto gone = vault.service.listenToWords(vault.uid(), removed.handler());
    auto stays = vault.service.listenToWords(vault.uid(), kept.handler());
    QTRY_COMPARE(removed.lists.size(), 1);
    QTRY_COMPARE(kept.lists.size(), 1);
    // Takes effect within the call, with no need to run the event loop before isActive() turns
    // false.
    gone->remove();
    QVERIFY(!gone->isActive());
    wait(vault.service.saveWord(vault.entry(QStringLiteral("later"))));
    QTRY_COMPARE(kept.lists.size(), 2);
    // Destroying works as well as removing.
    gone.reset();
    stays.reset();
    wait(vault.service.saveWord(vault.entry(QStringLiteral("later still"))));
    // A fresh listener shows when both saves are visible and gives a late delivery to the two old
    // ones time to arrive before their counts are checked.
    Deliveries witness;
    auto third = vault.service.listenToWords(vault.uid(), witness.handler());
    QTRY_COMPARE(witness.lists.size(), 1);
    QCOMPARE(witness.lists.first().size(), 2);
    // The removed listener has only its empty first list, the other one that list and the one with
    // "later".
    QCOMPARE(removed.lists.size(), 1);
    QCOMPARE(kept.lists.size(), 2);
}

// Restarts the server under an open listener, then saves again. The final list must hold the words
// from before and after, so the data has to outlast the restart and the listener has to connect
// again by itself.
void FirestoreServiceTest::listenerSurvivesAServerRestart()
{
    LocalServer server;
    server.signUp("restart@example.com", kPassword);
    Vault vault(server.config(), QStringLiteral("restart@example.com"));
    Deliveries seen;
    auto registration = vault.service.listenToWords(vault.uid(), seen.handler());
    // Counts only the openings that happen after this point.
    QSignalSpy opened(registration.get(), &ListenRegistration::streamOpened);
    QTRY_COMPARE(seen.lists.size(), 1);
    wait(vault.service.saveWord(vault.entry(QStringLiteral("before"), 1)));
    QTRY_COMPARE(seen.lists.size(), 2);

    server.restart();
    QCOMPARE(server.port(), vault.db.databaseName().isEmpty() ? 0 : server.port());
    wait(vault.service.saveWord(vault.entry(QStringLiteral("after"), 2)));
    // A lower bound, because connecting again may deliver a list more than once. The timeout is
    // longer than QtTest's default of five seconds to leave time for the new connection.
    QTRY_VERIFY_WITH_TIMEOUT(seen.lists.size() >= 3, 30000);
    QCOMPARE(seen.last(), (QStringList{QStringLiteral("after"), QStringLiteral("before")}));
    QVERIFY(opened.count() >= 1);
}

// Covers listening, looking up, deleting and listening on a foreign id, each with Alice's token
// against Bob's data.
void FirestoreServiceTest::oneUserNeverSeesAnothersWords()
{
    Vault alice(m_server->config(), newAccount());
    Vault bob(m_server->config(), newAccount());
    Deliveries aliceSees;
    auto registration = alice.service.listenToWords(alice.uid(), aliceSees.handler());
    QTRY_COMPARE(aliceSees.lists.size(), 1);

    // Bob saves first on purpose: if his word reached Alice's listener, the count would pass 2 or
    // the list would show "secret" beside "mine".
    wait(bob.service.saveWord(bob.entry(QStringLiteral("secret"))));
    wait(alice.service.saveWord(alice.entry(QStringLiteral("mine"))));
    QTRY_COMPARE(aliceSees.lists.size(), 2);
    QCOMPARE(aliceSees.last(), QStringList{QStringLiteral("mine")});
    QVERIFY(!wait(alice.service.wordExists(QStringLiteral("secret"), alice.uid())));
    // Asking about Bob's vault with Alice's token is refused, so: false.
    QVERIFY(!wait(alice.service.wordExists(QStringLiteral("secret"), bob.uid())));
    const QString bobsWord = *bob.words().first().id;
    bool refused = false;
    try {
        wait(alice.service.deleteWord(bobsWord));
    } catch (const FirestoreError &error) {
        refused = error.status() == QLatin1String("PERMISSION_DENIED");
    }
    QVERIFY(refused);
    // The word is still there, so the refusal was real and not only reported.
    QCOMPARE(bob.words().size(), 1);
    // Alice's listener on Bob's id is refused by the server and stays silent.
    Deliveries spying;
    auto spy = alice.service.listenToWords(bob.uid(), spying.handler());
    // The refusal ends the registration without a call to remove(). No empty list is delivered, so
    // it cannot be mistaken for an empty vault.
    QTRY_VERIFY(!spy->isActive());
    QVERIFY(spying.lists.isEmpty());
}

void FirestoreServiceTest::hostedConfigurationPolls()
{
    HostingConfig hosted = m_server->config();
    // This flag alone makes the listener poll; the addresses still lead to the local server.
    hosted.fromFile = true; // as if read from a hosting file
    const QString email = newAccount();
    Vault vault(hosted, email);
    Vault elsewhere(m_server->config(), email); // the same user on another machine

    Deliveries seen;
    auto registration = vault.service.listenToWords(vault.uid(), seen.handler());
    // An hour is longer than the test runs, so the delivery after our own write cannot come from a
    // scheduled round.
    registration->setPollInterval(std::chrono::hours(1));
    QTRY_COMPARE(seen.lists.size(), 1);
    QVERIFY(registration->isPolling());
    QVERIFY(seen.lists.first().isEmpty());

    // Our own write shows at once, without waiting for the next round.
    wait(vault.service.saveWord(vault.entry(QStringLiteral("own"), 1)));
    QTRY_COMPARE(seen.lists.size(), 2);
    QCOMPARE(seen.last(), QStringList{QStringLiteral("own")});

    // Another client's write shows with the next round; unchanged rounds
    // deliver nothing.
    wait(elsewhere.service.saveWord(elsewhere.entry(QStringLiteral("theirs"), 2)));
    // The new interval must replace the hour already running, or the other client's word would not
    // show up in time.
    registration->setPollInterval(std::chrono::milliseconds(50));
    QTRY_COMPARE(seen.lists.size(), 3);
    QCOMPARE(seen.last(), (QStringList{QStringLiteral("theirs"), QStringLiteral("own")}));
    // Counts the queries so far, then waits for three more, for example from 10 to 13. Since the
    // number of lists stays at 3, the repeated results were recognised as unchanged.
    const int polls = m_server->requestCount("POST", "/v1/projects/quorvi-local/databases/quorvi/documents:runQuery");
    QTRY_VERIFY(m_server->requestCount("POST", "/v1/projects/quorvi-local/databases/quorvi/documents:runQuery") >=
                polls + 3);
    QCOMPARE(seen.lists.size(), 3);
}

// Gives the client a bad token until it asks for a refreshed one, and records each request for a
// token to show the order of attempts.
void FirestoreServiceTest::unauthenticatedRequestIsRetriedWithAFreshToken()
{
    Vault vault(m_server->config(), newAccount());
    QList<bool> asked;
    FirestoreClient db(
        m_server->config(),
        [&](bool refresh) -> QCoro::Task<std::optional<QString>> {
            // The flag tells the first attempt (false) from the retry after a 401 (true).
            asked.append(refresh);
            if (!refresh)
                co_return QStringLiteral("stale.token.value");
            // The vault has just signed in, so its current token is good and needs no real
            // refresh.
            co_return co_await vault.auth.getIDToken(false);
        },
        vault.transport);
    FirestoreService service(&db);
    wait(service.saveWord(vault.entry(QStringLiteral("retry"))));
    // Read through the vault's own client, which has a valid token, so the check does not depend
    // on the retry it is testing.
    QCOMPARE(vault.words().size(), 1);
    // The duplicate check and the add each met a 401 once.
    QCOMPARE(asked, (QList<bool>{false, true, false, true}));
}

void FirestoreServiceTest::documentIdsCannotLeaveTheirCollection_data()
{
    QTest::addColumn<QString>("id");
    // Joined to a path unchecked, this would step out of the words collection into user_stats.
    QTest::addRow("parent") << "../user_stats/x";
    QTest::addRow("slash") << "a/b";
    QTest::addRow("dot dot") << "..";
    // An empty id would leave a path that names the collection instead of a document.
    QTest::addRow("empty") << "";
    // Firestore limits a document id to 1500 bytes.
    QTest::addRow("huge") << QString(5000, QLatin1Char('a'));
}

// Each id must be turned down on the client: the error is INVALID_ARGUMENT and the server's count
// of DELETE requests stays the same, so nothing was sent.
void FirestoreServiceTest::documentIdsCannotLeaveTheirCollection()
{
    QFETCH(QString, id);
    Vault vault(m_server->config(), newAccount());
    // Taken as a baseline because the server is shared and other tests have deleted words on it.
    const int deletes = m_server->requestCount("DELETE", "/v1/projects");
    bool refused = false;
    try {
        wait(vault.service.deleteWord(id));
    } catch (const FirestoreError &error) {
        refused = error.status() == QLatin1String("INVALID_ARGUMENT");
    }
    QVERIFY(refused);
    QCOMPARE(m_server->requestCount("DELETE", "/v1/projects"), deletes);
}

// Creates a QCoreApplication without a GUI, so the tests run without a display but still have the
// event loop that the network code and the QTRY macros need.
QTEST_GUILESS_MAIN(FirestoreServiceTest)
#include "tst_firestoreservice.moc"
