// The Practice tab's state against the real quorvi-server and the vault's
// live listener, without QML: which word comes when, what is due, grades
// shown at once and stored behind, undo, and the daily allowance of new
// words. The clock is moved by hand.
#include "clock.h"
#include "popoverstate.h"
#include "practicestate.h"
#include "servicestack.h"

#include <QSignalSpy>
#include <QtTest>

using namespace quorvi;
using namespace quorvi::test;

namespace {

// Drives PracticeState through showAnswer(), grade() and undo(), and compares what it shows at
// once with what the store holds later. Words travel one way: save() writes them through m_stack,
// the listener brings them to the vault words of m_popover, and m_practice picks its card from
// there. Grades go back the other way, so a test waits for writesSettled() before it reads them
// with stored(). Time comes from m_clock, and a test that moves it calls opened() to have the card
// chosen again. Each test signs in with an account of its own, so none sees another's words.
const QString kPassword = QStringLiteral("practice password");
constexpr qint64 kMinute = 60 * 1000;
constexpr qint64 kDay = 24 * 60 * kMinute;

// Stands still until a test moves it, so a time the state took from it can be compared exactly, as
// lastReview is with nowMs().
class ManualClock final : public Clock
{
public:
    qint64 nowMs() const override { return m_now; }
    void set(qint64 ms) { m_now = ms; }
    void advance(qint64 ms) { m_now += ms; }

private:
    qint64 m_now = QDateTime::currentMSecsSinceEpoch();
};

} // namespace

class PracticeStateTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyVaultSaysHowToStart();
    void newWordsComeOldestFirstAndAGradeShowsTheNextAtOnce();
    void storedWordFollowsTheGradeAndLearningWordsComeBack();
    void undoTakesTheLastGradeBackInTheStore();
    void newWordsStopAtTheDailyAllowance();
    void dueCountFollowsTheListener();
    void gradesNeedTheAnswerShown();
    void intervalLabelsMatchWhatEachGradeGives();

private:
    QString newAccount();
    // Saves `words`, the first oldest, and waits until the listener has them.
    void save(const QStringList &words);
    WordEntry stored(const QString &word);

    std::unique_ptr<LocalServer> m_server;
    std::unique_ptr<ServiceStack> m_stack;
    std::unique_ptr<PopoverState> m_popover;
    std::unique_ptr<PracticeState> m_practice;
    // The state reads this clock again after each move, so the clock must outlive it. Members are
    // destroyed in reverse order, the clock before m_practice, which is why cleanup() resets
    // m_practice itself.
    ManualClock m_clock;
    // Raised before it is used: the first test signs up practice1, the next practice2.
    int m_accounts = 0;
};

void PracticeStateTest::initTestCase()
{
    m_server = std::make_unique<LocalServer>();
}

QString PracticeStateTest::newAccount()
{
    const QString email = QStringLiteral("practice%1@example.com").arg(++m_accounts);
    m_server->signUp(email.toStdString(), kPassword.toStdString());
    return email;
}

// Builds each object on the ones before it, since m_practice works on the vault words owned by
// m_popover and on the services of m_stack. The listener starts last, and the wait lets every test
// begin with a loaded, empty vault.
void PracticeStateTest::init()
{
    // The test before may have moved the clock, by 11 minutes in the learning test, so it goes
    // back to the real time.
    m_clock.set(QDateTime::currentMSecsSinceEpoch());
    m_stack = std::make_unique<ServiceStack>(m_server->config());
    m_stack->signIn(newAccount(), kPassword);
    m_popover = std::make_unique<PopoverState>(&m_stack->flow, &m_stack->settings, nullptr, QUrl());
    m_practice = std::make_unique<PracticeState>(m_popover->vaultWords(), &m_stack->practice, &m_stack->auth,
                                                 &m_stack->settings, nullptr, m_clock);
    m_popover->startVaultListener();
    QTRY_VERIFY(!m_popover->vaultIsLoading());
}

// Lets outstanding writes finish while the services still exist, then takes the objects down in
// the reverse of the order in init(), as each uses the ones built before it.
void PracticeStateTest::cleanup()
{
    if (m_practice)
        wait(m_practice->writesSettled());
    m_practice.reset();
    m_popover.reset();
    m_stack.reset();
}

void PracticeStateTest::save(const QStringList &words)
{
    // The words are dated from 1,000 seconds ago, one millisecond apart: of three words the first
    // gets base and the last base + 2. That fixes their order and keeps them all in the past.
    const qint64 base = QDateTime::currentMSecsSinceEpoch() - 1000000;
    for (int i = 0; i < words.size(); ++i) {
        WordEntry entry =
            m_stack->entry(words.at(i), words.at(i) + QStringLiteral(" (de)"), QStringLiteral("meaning"), base + i);
        m_stack->save(entry);
    }
    // Compares the whole count of the vault, not only the new words, so this works for one call
    // per test, on a vault that is still empty.
    QTRY_COMPARE_WITH_TIMEOUT(m_popover->vaultWords()->count(), int(words.size()), 10000);
}

// Searches what the stack returns, not the list kept by the listener, so a test can check a grade
// apart from its delivery. A word that is not found gives a default entry.
WordEntry PracticeStateTest::stored(const QString &word)
{
    for (const WordEntry &entry : m_stack->words()) {
        if (entry.word == word)
            return entry;
    }
    return {};
}

void PracticeStateTest::emptyVaultSaysHowToStart()
{
    QVERIFY(!m_practice->hasCard());
    QCOMPARE(m_practice->dueCount(), 0);
    QCOMPARE(m_practice->emptyTitle(), QStringLiteral("Nothing to practice yet"));
    // Without a card both calls must change nothing: no answer is shown and no grade is left to
    // undo.
    m_practice->showAnswer();
    m_practice->grade(3);
    QVERIFY(!m_practice->answerShown());
    QVERIFY(!m_practice->canUndo());
}

void PracticeStateTest::newWordsComeOldestFirstAndAGradeShowsTheNextAtOnce()
{
    save({QStringLiteral("anchor"), QStringLiteral("bridge"), QStringLiteral("canal")});
    QCOMPARE(m_practice->dueCount(), 3);
    QVERIFY(m_practice->hasCard());
    QCOMPARE(m_practice->word(), QStringLiteral("anchor"));
    QCOMPARE(m_practice->cardState(), QStringLiteral("New"));
    QVERIFY(!m_practice->answerShown());
    QCOMPARE(m_practice->translation(), QStringLiteral("anchor (de)"));

    m_practice->showAnswer();
    QVERIFY(m_practice->answerShown());
    // No event loop turns between the grade and the next card: it is there
    // before the write has been answered.
    m_practice->grade(3);
    QCOMPARE(m_practice->word(), QStringLiteral("bridge"));
    QVERIFY(!m_practice->answerShown());
    QCOMPARE(m_practice->dueCount(), 2);
    QVERIFY(m_practice->canUndo());
    QCOMPARE(m_practice->reviewedThisSession(), 1);

    m_practice->showAnswer();
    m_practice->grade(4);
    m_practice->showAnswer();
    m_practice->grade(2);
    // The clock has not moved since the first grade, so even the words that come back within
    // minutes are not due yet.
    QVERIFY(!m_practice->hasCard());
    QCOMPARE(m_practice->dueCount(), 0);
    QCOMPARE(m_practice->emptyTitle(), QStringLiteral("All caught up"));
    // Hard on a new word is its first learning step over again, in minutes.
    QVERIFY2(m_practice->emptyDetail().startsWith(QStringLiteral("The next word is due in ")) &&
                 m_practice->emptyDetail().contains(QStringLiteral("minute")),
             qPrintable(m_practice->emptyDetail()));
}

// Takes one word through its learning steps: Again at the start, Good after 1 minute, Good again
// 10 minutes later. The second Good moves it from Learning to Review.
void PracticeStateTest::storedWordFollowsTheGradeAndLearningWordsComeBack()
{
    save({QStringLiteral("delta")});
    m_practice->showAnswer();
    m_practice->grade(1);
    wait(m_practice->writesSettled());
    const WordEntry word = stored(QStringLiteral("delta"));
    QCOMPARE(word.practiceCount, 1);
    QCOMPARE(word.incorrectCount, 1);
    QVERIFY(word.review);
    QCOMPARE(word.review->state, ReviewState::Learning);
    QCOMPARE(word.review->lastReview, m_clock.nowMs());
    // The listener brings the same card back; the word stays put.
    QTRY_VERIFY(m_popover->vaultWords()->findWord(QStringLiteral("delta"))->review.has_value());
    QVERIFY(!m_practice->hasCard());

    // Again's step is a minute: then it is due again, without any delivery.
    m_clock.advance(kMinute);
    // Again made the word due 60,000 ms after the grade, and the clock has moved by just that
    // much, so a due time equal to now must count as due.
    QVERIFY(m_practice->nextDueAt() <= m_clock.nowMs());
    m_practice->opened();
    QVERIFY(m_practice->hasCard());
    QCOMPARE(m_practice->word(), QStringLiteral("delta"));
    QCOMPARE(m_practice->cardState(), QStringLiteral("Learning"));
    m_practice->showAnswer();
    m_practice->grade(3);
    // Good on a learning word sets a step of at most ten minutes here, so the word must be back
    // once they have passed.
    m_clock.advance(10 * kMinute);
    m_practice->opened();
    QVERIFY(m_practice->hasCard());
    m_practice->showAnswer();
    m_practice->grade(3);
    wait(m_practice->writesSettled());
    const WordEntry graduated = stored(QStringLiteral("delta"));
    QCOMPARE(graduated.review->state, ReviewState::Review);
    QCOMPARE(graduated.practiceCount, 3);
    // The first interval after learning is at least a whole day. On a failure the message gives
    // the milliseconds left, the scheduled days and the stability.
    QVERIFY2(graduated.review->due >= m_clock.nowMs() + kDay,
             qPrintable(QStringLiteral("%1 %2 %3")
                            .arg(graduated.review->due - m_clock.nowMs())
                            .arg(graduated.review->scheduledDays)
                            .arg(graduated.review->stability)));
    QCOMPARE(graduated.mastery, FsrsScheduler::masteryLevel(*graduated.review));
}

void PracticeStateTest::undoTakesTheLastGradeBackInTheStore()
{
    save({QStringLiteral("echo"), QStringLiteral("foxtrot")});
    m_practice->showAnswer();
    m_practice->grade(4);
    // Taken back before the write was answered, as a quick Ctrl+Z is.
    m_practice->undo();
    // Checked before any wait: the undo has to restore the card, the due count and the session
    // count by itself, while both writes may still be on their way.
    QVERIFY(!m_practice->canUndo());
    QCOMPARE(m_practice->word(), QStringLiteral("echo"));
    QVERIFY(!m_practice->answerShown());
    QCOMPARE(m_practice->dueCount(), 2);
    QCOMPARE(m_practice->reviewedThisSession(), 0);
    wait(m_practice->writesSettled());
    const WordEntry echo = stored(QStringLiteral("echo"));
    // The store must end as if the grade had never been: counts at zero and no review, so the word
    // is new again.
    QCOMPARE(echo.practiceCount, 0);
    QCOMPARE(echo.correctCount, 0);
    QVERIFY(!echo.review);
    // And after it was answered.
    m_practice->showAnswer();
    m_practice->grade(3);
    wait(m_practice->writesSettled());
    QCOMPARE(stored(QStringLiteral("echo")).practiceCount, 1);
    m_practice->undo();
    wait(m_practice->writesSettled());
    QCOMPARE(stored(QStringLiteral("echo")).practiceCount, 0);
    QCOMPARE(m_practice->word(), QStringLiteral("echo"));
    QVERIFY(m_practice->errorMessage().isEmpty());
    // Polled, because the listener may still be delivering the grade and its undo.
    QTRY_COMPARE(m_practice->dueCount(), 2);
}

void PracticeStateTest::newWordsStopAtTheDailyAllowance()
{
    m_stack->settings.setPracticeNewPerDay(2);
    save({QStringLiteral("golf"), QStringLiteral("hotel"), QStringLiteral("india")});
    // Three new words are saved but only two may be started today, so the due count is 2.
    QCOMPARE(m_practice->dueCount(), 2);
    for (int i = 0; i < 2; ++i) {
        m_practice->showAnswer();
        // Easy puts a new word days ahead, so neither word comes back to fill the place of the
        // third.
        m_practice->grade(4);
    }
    QVERIFY(!m_practice->hasCard());
    QCOMPARE(m_practice->emptyTitle(), QStringLiteral("All caught up for today"));
    QVERIFY2(m_practice->emptyDetail().contains(QStringLiteral("1 more waits for tomorrow")),
             qPrintable(m_practice->emptyDetail()));
    wait(m_practice->writesSettled());

    // Another device (a fresh state) knows today's allowance is used up
    // from the day's statistics.
    PracticeState other(m_popover->vaultWords(), &m_stack->practice, &m_stack->auth, &m_stack->settings, nullptr,
                        m_clock);
    // A new state has graded nothing itself. Until this read of the day's count is done it cannot
    // know that both places are taken, so the checks have to wait for it.
    wait(other.refreshNewWordsStarted());
    QVERIFY(!other.hasCard());
    QCOMPARE(other.dueCount(), 0);

    // A raised allowance lets the next one in at once.
    m_stack->settings.setPracticeNewPerDay(3);
    // Two of three places are used, which leaves one, and india is the only word not yet graded.
    QCOMPARE(m_practice->dueCount(), 1);
    QCOMPARE(m_practice->word(), QStringLiteral("india"));
}

void PracticeStateTest::dueCountFollowsTheListener()
{
    save({QStringLiteral("juliet")});
    QSignalSpy due(m_practice.get(), &PracticeState::dueCountChanged);
    // Another device saves a word: the count moves with the delivery.
    ServiceStack other(m_server->config());
    other.signIn(m_stack->auth.email(), kPassword);
    other.save(other.entry(QStringLiteral("kilo")));
    QTRY_COMPARE(m_practice->dueCount(), 2);
    QVERIFY(!due.isEmpty());
    // The word on screen stays while it is still due.
    QCOMPARE(m_practice->word(), QStringLiteral("juliet"));
    // It is graded elsewhere: it leaves the screen.
    const QString id = *m_popover->vaultWords()->findWord(QStringLiteral("juliet"))->id;
    // Easy moves juliet days ahead, so when the delivery arrives only kilo is still due.
    wait(other.practice.review(other.uid(), id, ReviewRating::Easy, m_clock.nowMs(), FsrsParameters{}));
    QTRY_COMPARE(m_practice->word(), QStringLiteral("kilo"));
    QCOMPARE(m_practice->dueCount(), 1);
    // Signing out empties it.
    m_stack->auth.signOut();
    QTRY_COMPARE(m_practice->dueCount(), 0);
    QVERIFY(!m_practice->hasCard());
}

void PracticeStateTest::gradesNeedTheAnswerShown()
{
    save({QStringLiteral("lima")});
    // The answer is still hidden, so this grade must be ignored and the card must stay.
    m_practice->grade(3);
    QCOMPARE(m_practice->word(), QStringLiteral("lima"));
    QVERIFY(!m_practice->canUndo());
    m_practice->showAnswer();
    // Grades run from 1 to 4; the values just outside, a negative one and a large one must all be
    // ignored.
    for (const int bad : {0, 5, -1, 100})
        m_practice->grade(bad);
    QCOMPARE(m_practice->word(), QStringLiteral("lima"));
    QVERIFY(!m_practice->canUndo());
}

void PracticeStateTest::intervalLabelsMatchWhatEachGradeGives()
{
    save({QStringLiteral("mike")});
    // One label per grade, at index grade minus 1: index 0 is Again, index 2 Good and index 3
    // Easy.
    const QStringList labels = m_practice->intervalLabels();
    QCOMPARE(labels.size(), 4);
    QCOMPARE(labels.at(0), QStringLiteral("1m"));
    QCOMPARE(labels.at(2), QStringLiteral("10m"));
    QVERIFY2(labels.at(3).endsWith(QLatin1Char('d')), qPrintable(labels.at(3)));
    // Easy, then the word's next labels are in days and months.
    m_practice->showAnswer();
    m_practice->grade(4);
    wait(m_practice->writesSettled());
    const WordEntry word = stored(QStringLiteral("mike"));
    // Moves the clock to the moment the word is due, so that it can be shown again.
    m_clock.set(word.review->due);
    m_practice->opened();
    QVERIFY(m_practice->hasCard());
    // Works out the four outcomes with the state's own parameters and the same clock, since a
    // label is the time from now to the due time and another now could change it.
    const std::array<ReviewCard, 4> next =
        FsrsScheduler(m_practice->parameters()).preview(*word.review, m_clock.nowMs());
    for (int i = 0; i < 4; ++i)
        QCOMPARE(m_practice->intervalLabels().at(i), FsrsScheduler::intervalLabel(m_clock.nowMs(), next.at(i).due));
}

QTEST_MAIN(PracticeStateTest)
#include "tst_practicestate.moc"
