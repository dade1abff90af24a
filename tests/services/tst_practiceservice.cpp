// Grades written to the real quorvi-server: the word, the review history
// and the day's counts in one commit, concurrent grades from two devices,
// and taking a grade back.
#include "authservice.h"
#include "awaittask.h"
#include "firestoreclient.h"
#include "firestoreerror.h"
#include "firestoreservice.h"
#include "httptransport.h"
#include "identityclient.h"
#include "localserver.h"
#include "practiceservice.h"
#include "secretstore.h"

#include <QCoroTask>
#include <QtTest>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Shared by every account that newAccount() signs up, so a Device needs only the email to sign in.
const std::string kPassword = "practice password";
// Raised once per newAccount() call, so accounts made on the one shared server never collide on
// their email.
int accountCounter = 0;

// One device of a signed-in user.
struct Device {
    Device(const HostingConfig &config, const QString &email)
        : identity(config, nullptr, transport)
        , auth(&identity, nullptr)
        , db(
              config, [this](bool refresh) { return auth.getIDToken(refresh); }, transport)
        , vault(&db)
        , practice(&vault)
    {
        // Sign-in has to finish before the constructor returns, because the methods below need a
        // user id and a token. Its outcome is read from isSignedIn(), and a failure is thrown so
        // that a test stops here rather than at a confusing later call.
        wait(auth.signIn(email, QString::fromStdString(kPassword)));
        if (!auth.isSignedIn())
            throw std::runtime_error("sign-in failed: " + auth.errorMessageText().toStdString());
    }
    QString uid() const { return auth.userId(); }

    // A saved word's document id.
    QString save(const QString &word)
    {
        // The id is left unset here; it is learned by reading the list back and matching on the
        // word's text. Use a different word for each save within an account, since the first match
        // is the one returned. If nothing matches, the result is an empty string.
        WordEntry entry;
        entry.word = word;
        entry.definition = QStringLiteral("definition of ") + word;
        entry.userId = uid();
        entry.createdAt = QDateTime::currentMSecsSinceEpoch();
        wait(vault.addWord(entry));
        for (const WordEntry &saved : wait(vault.fetchWords(uid()))) {
            if (saved.word == word)
                return *saved.id;
        }
        return {};
    }
    // Dereferences the result directly, so the document must exist and be readable by this user.
    FirestoreDocument word(const QString &id) { return *wait(db.getDocument(QStringLiteral("words"), id)); }
    QList<FirestoreDocument> reviews()
    {
        // A structured query for the documents in reviews whose userId equals this user's. The
        // owner filter keeps the counts exact although the tests share one server: grades from
        // other accounts do not show up.
        const QJsonObject query{
            {QStringLiteral("from"),
             QJsonArray{QJsonObject{{QStringLiteral("collectionId"), QStringLiteral("reviews")}}}},
            {QStringLiteral("where"),
             QJsonObject{
                 {QStringLiteral("fieldFilter"),
                  QJsonObject{
                      {QStringLiteral("field"), QJsonObject{{QStringLiteral("fieldPath"), QStringLiteral("userId")}}},
                      {QStringLiteral("op"), QStringLiteral("EQUAL")},
                      {QStringLiteral("value"), QJsonObject{{QStringLiteral("stringValue"), uid()}}}}}}}};
        return wait(db.runQuery(query));
    }
    // The document id is derived from the user and the local date that ms falls on. A day without
    // a document gives an empty map, whose missing counters then read as 0 through toLongLong().
    QVariantMap today(qint64 ms)
    {
        const auto day = wait(db.getDocument(
            QStringLiteral("dailyStats"), FirestoreService::dailyStatsId(uid(), QDateTime::fromMSecsSinceEpoch(ms))));
        return day ? day->fields : QVariantMap();
    }

    // Members are built in declaration order and each one takes a pointer or reference to an
    // earlier one: transport serves identity and db, db serves vault, vault serves practice.
    // Reordering them would hand out objects that are not yet constructed, and would also upset
    // the reverse order of destruction.
    HttpTransport transport;
    IdentityClient identity;
    AuthService auth;
    FirestoreClient db;
    FirestoreService vault;
    PracticeService practice;
};

// Fuzz varies the scheduled interval, so with it off the same card, rating and time give the same
// result. That lets a test run the scheduler itself and compare whole cards for equality.
FsrsParameters noFuzz()
{
    FsrsParameters parameters;
    parameters.enableFuzz = false;
    return parameters;
}

} // namespace

// One server serves all the tests, and each test signs up fresh accounts, so no test sees
// another's words, reviews or day counts.
class PracticeServiceTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void aGradeChangesTheWordKeepsTheReviewAndCountsTheDay();
    void gradesFromTwoDevicesAtOnceAreBothKept();
    void undoPutsEverythingBackUnlessTheWordChangedSince();
    void aWordThatIsGoneCannotBeGraded();
    void reviewsCountTowardTheStreak();

private:
    // Only registers the account on the server; signing in is left to Device, which lets a test
    // open several devices on one email.
    QString newAccount()
    {
        const std::string email = "learner" + std::to_string(++accountCounter) + "@example.com";
        m_server->signUp(email, kPassword);
        return QString::fromStdString(email);
    }
    // Created once before the first test and kept until the test object goes, so it outlives the
    // Devices, which are local to the test functions.
    std::unique_ptr<LocalServer> m_server;
};

void PracticeServiceTest::initTestCase()
{
    m_server = std::make_unique<LocalServer>();
}

void PracticeServiceTest::aGradeChangesTheWordKeepsTheReviewAndCountsTheDay()
{
    Device device(m_server->config(), newAccount());
    const QString id = device.save(QStringLiteral("garden"));
    // Taken before any grade, as the reference for the fields that grading must leave alone.
    const QVariantMap savedFields = device.word(id).fields;
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();

    const ReviewRecord first = wait(device.practice.review(device.uid(), id, ReviewRating::Good, t0, noFuzz()));
    // A word that was never graded starts from a default card, and firstReview marks it as newly
    // started.
    QCOMPARE(first.before, ReviewCard{});
    QVERIFY(first.firstReview);
    // The expected card is worked out locally from the same start, rating, time and parameters, so
    // service and scheduler must agree on every field that the comparison covers.
    QCOMPARE(first.after, FsrsScheduler(noFuzz()).review(ReviewCard{}, ReviewRating::Good, t0));

    WordEntry stored = WordEntry::fromDocument(id, device.word(id).fields);
    QCOMPARE(stored.practiceCount, 1);
    QCOMPARE(stored.correctCount, 1);
    QCOMPARE(stored.incorrectCount, 0);
    QCOMPARE(stored.review, std::optional<ReviewCard>(first.after));
    QCOMPARE(stored.mastery, FsrsScheduler::masteryLevel(first.after));
    // Nothing else of the word moved.
    for (const QString &key : {QStringLiteral("word"), QStringLiteral("definition"), QStringLiteral("createdAt"),
                               QStringLiteral("userId"), QStringLiteral("tags")})
        QCOMPARE(device.word(id).fields.value(key), savedFields.value(key));
    // Looks at the stored map itself rather than the parsed card, because the types matter here:
    // due has to come back as an integer and stability as a double, with the state written as its
    // name.
    const QVariantMap review = device.word(id).fields.value(QStringLiteral("review")).toMap();
    QCOMPARE(review.value(QStringLiteral("state")).toString(), QStringLiteral("Learning"));
    QCOMPARE(review.value(QStringLiteral("due")).typeId(), QMetaType::LongLong);
    QCOMPARE(review.value(QStringLiteral("stability")).typeId(), QMetaType::Double);

    // The second grade comes one minute (60000 ms) after the first and must start from the card
    // the first one left. Again raises incorrectCount and leaves correctCount at 1, so the two
    // still add up to practiceCount, 1 + 1 = 2.
    const ReviewRecord second =
        wait(device.practice.review(device.uid(), id, ReviewRating::Again, t0 + 60000, noFuzz()));
    QCOMPARE(second.before, first.after);
    QVERIFY(!second.firstReview);
    stored = WordEntry::fromDocument(id, device.word(id).fields);
    QCOMPARE(stored.practiceCount, 2);
    QCOMPARE(stored.correctCount, 1);
    QCOMPARE(stored.incorrectCount, 1);

    // Every grade is kept, with what it changed.
    const QList<FirestoreDocument> reviews = device.reviews();
    QCOMPARE(reviews.size(), 2);
    // The query asks for no order, so ratings are gathered in a set and the first grade is picked
    // out by its reviewId instead of its position.
    QSet<qint64> ratings;
    for (const FirestoreDocument &doc : reviews) {
        QCOMPARE(doc.fields.value(QStringLiteral("wordId")).toString(), id);
        QCOMPARE(doc.fields.value(QStringLiteral("userId")).toString(), device.uid());
        ratings.insert(doc.fields.value(QStringLiteral("rating")).toLongLong());
        if (doc.id() == first.reviewId) {
            QCOMPARE(doc.fields.value(QStringLiteral("reviewedAt")).toLongLong(), t0);
            QCOMPARE(doc.fields.value(QStringLiteral("stateBefore")).toMap().value(QStringLiteral("state")),
                     QVariant(QStringLiteral("New")));
            QCOMPARE(WordEntry::reviewFromDocument(doc.fields.value(QStringLiteral("stateAfter"))),
                     std::optional<ReviewCard>(first.after));
        }
    }
    // Ratings are stored as numbers: 1 is the Again grade and 3 the Good one.
    QCOMPARE(ratings, (QSet<qint64>{1, 3}));

    const QVariantMap day = device.today(t0);
    // Both grades count as reviews done, but only the first one started a new word, hence 2 and 1.
    QCOMPARE(day.value(QStringLiteral("reviewsDone")).toLongLong(), 2);
    QCOMPARE(day.value(QStringLiteral("newWordsStarted")).toLongLong(), 1);
    // The service's own reader has to agree with the raw document checked just above.
    QCOMPARE(wait(device.practice.newWordsStartedOn(device.uid(), QDateTime::fromMSecsSinceEpoch(t0))), 1);
}

// Runs five rounds, each on a new word, because which device commits first can differ from round
// to round. The checks hold for either winner.
void PracticeServiceTest::gradesFromTwoDevicesAtOnceAreBothKept()
{
    const QString email = newAccount();
    Device laptop(m_server->config(), email);
    Device desktop(m_server->config(), email);
    for (int round = 0; round < 5; ++round) {
        const QString id = laptop.save(QStringLiteral("word%1").arg(round));
        const qint64 t = QDateTime::currentMSecsSinceEpoch();
        // Both read the word before either writes.
        QCoro::Task<ReviewRecord> a = laptop.practice.review(laptop.uid(), id, ReviewRating::Good, t, noFuzz());
        // A QCoro task starts running when it is called, so both grades are under way before the
        // first wait. Waiting for a before creating b would make them sequential and test nothing
        // about conflicts.
        QCoro::Task<ReviewRecord> b = desktop.practice.review(desktop.uid(), id, ReviewRating::Hard, t + 1, noFuzz());
        const ReviewRecord first = wait(std::move(a));
        const ReviewRecord second = wait(std::move(b));
        const WordEntry stored = WordEntry::fromDocument(id, laptop.word(id).fields);
        QCOMPARE(stored.practiceCount, 2);
        // Good and Hard both count as correct. A lost update would leave the counts and reps at 1.
        QCOMPARE(stored.correctCount, 2);
        QCOMPARE(stored.review->reps, 2);
        // One of them was worked out on top of the other.
        QVERIFY(second.before == first.after || first.before == second.after);
        QVERIFY(stored.review == first.after || stored.review == second.after);
    }
    // Five rounds with two grades each: 10 history entries, so a retried grade must not leave a
    // second one behind.
    QCOMPARE(laptop.reviews().size(), 10);
}

void PracticeServiceTest::undoPutsEverythingBackUnlessTheWordChangedSince()
{
    const QString email = newAccount();
    Device device(m_server->config(), email);
    const QString id = device.save(QStringLiteral("harbour"));
    const QVariantMap before = device.word(id).fields;
    const qint64 t0 = QDateTime::currentMSecsSinceEpoch();

    const ReviewRecord record = wait(device.practice.review(device.uid(), id, ReviewRating::Again, t0, noFuzz()));
    wait(device.practice.undo(record));
    // Compares the complete field map, so a leftover review card or a counter written as 0 where
    // there was none would show up as a difference.
    QCOMPARE(device.word(id).fields, before);
    QVERIFY(device.reviews().isEmpty());
    // Passes whether the day's document was removed or its counters went back to 0, since a
    // missing value also reads as 0.
    QCOMPARE(device.today(t0).value(QStringLiteral("reviewsDone")).toLongLong(), 0);
    QCOMPARE(device.today(t0).value(QStringLiteral("newWordsStarted")).toLongLong(), 0);

    // A grade that another device built on cannot be taken back.
    Device other(m_server->config(), email);
    const ReviewRecord mine = wait(device.practice.review(device.uid(), id, ReviewRating::Good, t0, noFuzz()));
    // Ten minutes (600000 ms) later the other device grades on top of mine, so the word no longer
    // holds the card that mine.after describes.
    wait(other.practice.review(other.uid(), id, ReviewRating::Good, t0 + 600000, noFuzz()));
    const QVariantMap afterBoth = device.word(id).fields;
    // Caught by hand because the status matters, not just the type. QFAIL returns from the test
    // and throws nothing, so the handler cannot swallow it.
    try {
        wait(device.practice.undo(mine));
        QFAIL("undo went through");
    } catch (const FirestoreError &error) {
        QCOMPARE(error.status(), QStringLiteral("FAILED_PRECONDITION"));
    }
    // The refused undo must write nothing: the word keeps both grades and both history entries
    // remain.
    QCOMPARE(device.word(id).fields, afterBoth);
    QCOMPARE(device.reviews().size(), 2);
}

void PracticeServiceTest::aWordThatIsGoneCannotBeGraded()
{
    Device device(m_server->config(), newAccount());
    const QString id = device.save(QStringLiteral("ephemeral"));
    wait(device.vault.deleteWord(id));
    try {
        wait(device.practice.review(device.uid(), id, ReviewRating::Good, QDateTime::currentMSecsSinceEpoch(),
                                    noFuzz()));
        QFAIL("a deleted word was graded");
    } catch (const FirestoreError &error) {
        // A missing word has no owner to check against, so the rules refuse
        // reading it as they refuse another user's.
        QVERIFY2(error.status() == QLatin1String("NOT_FOUND") || error.status() == QLatin1String("PERMISSION_DENIED"),
                 qPrintable(error.description()));
    }
    // The grade failed as a whole, so no history entry was left for the missing word.
    QVERIFY(device.reviews().isEmpty());
    // Nobody else's word either.
    Device stranger(m_server->config(), newAccount());
    const QString theirs = stranger.save(QStringLiteral("private"));
    QVERIFY_THROWS_EXCEPTION(FirestoreError,
                             wait(device.practice.review(device.uid(), theirs, ReviewRating::Good,
                                                         QDateTime::currentMSecsSinceEpoch(), noFuzz())));
    // Read through the owner's device, since the other account may not read this word.
    QCOMPARE(WordEntry::fromDocument(theirs, stranger.word(theirs).fields).practiceCount, 0);
}

void PracticeServiceTest::reviewsCountTowardTheStreak()
{
    Device device(m_server->config(), newAccount());
    const QString id = device.save(QStringLiteral("streak"));
    // Saving a word is not enough to start a streak; only the grade below does.
    QCOMPARE(wait(device.vault.loadUserStats(device.uid())).currentStreak, 0);
    wait(device.practice.review(device.uid(), id, ReviewRating::Good, QDateTime::currentMSecsSinceEpoch(), noFuzz()));
    const UserStats stats = wait(device.vault.loadUserStats(device.uid()));
    QCOMPARE(stats.currentStreak, 1);
    QCOMPARE(stats.lastActiveDay, std::optional<QDate>(QDate::currentDate()));
    // A streak survives the day after the last activity, because that day can still be practised,
    // and is 0 once a full day has been missed: active today gives 1 tomorrow and 0 the day after.
    QCOMPARE(stats.streakOn(QDate::currentDate().addDays(1)), 1);
    QCOMPARE(stats.streakOn(QDate::currentDate().addDays(2)), 0);
}

QTEST_GUILESS_MAIN(PracticeServiceTest)
#include "tst_practiceservice.moc"
