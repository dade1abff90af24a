/*
 * Checks the FSRS scheduler in two ways: against recorded reference results, and against rules
 * that must hold for any card. The reference tests replay histories from fsrsvectors and compare
 * the resulting card after each review. The rule tests go through walkDefaultHistories, which
 * hands a visitor the scheduler, the card before a review and the review itself, so that previews,
 * fuzz, order and caps are tried on realistic cards. The remaining tests feed tables of values to
 * the helpers for labels, mastery levels, state names and parameter bounds. Times are milliseconds
 * since the epoch, while scheduledDays counts days.
 */
#include "fsrs.h"
#include "fsrsvectors.h"

#include <QSet>
#include <QTest>

#include <cmath>

// Lets a ReviewCard travel through a test data column, as masteryLevel needs. The macro has to
// stand at global scope, hence the qualified name before the using directive.
Q_DECLARE_METATYPE(quorvi::ReviewCard)

using namespace quorvi;

namespace {

// One day in milliseconds, 24 * 60 * 60 * 1000.
constexpr qint64 kDay = 86400000;

// Counts the UTC midnights between two times, not spans of 24 hours. From 23:00 to 01:00 the next
// day is 1, although just two hours pass; from 01:00 to 23:00 on the same day is 0.
qint64 calendarDays(qint64 from, qint64 to)
{
    // Floor on a double rounds down for times before the epoch as well: -1 ms falls on day -1,
    // where integer division would give day 0.
    return static_cast<qint64>(std::floor(static_cast<double>(to) / kDay) -
                               std::floor(static_cast<double>(from) / kDay));
}

QString describe(const ReviewCard &card)
{
    // Twelve significant digits, so that a deviation near the 1e-4 tolerance can be seen in the
    // failure message.
    return QStringLiteral("%1 s=%2 d=%3 due=%4 days=%5 reps=%6 lapses=%7 step=%8")
        .arg(reviewStateName(card.state))
        .arg(card.stability, 0, 'g', 12)
        .arg(card.difficulty, 0, 'g', 12)
        .arg(card.due)
        .arg(card.scheduledDays)
        .arg(card.reps)
        .arg(card.lapses)
        .arg(card.step);
}

// Every history of the default set, with the parameters given.
template<typename Visit> void walkDefaultHistories(const FsrsParameters &parameters, Visit visit)
{
    const FsrsScheduler scheduler(parameters);
    const QJsonObject set = fsrsvectors::set(QStringLiteral("defaults"));
    for (const QJsonValue &history : set.value(QLatin1String("histories")).toArray()) {
        // Each history begins with a new card, so nothing carries over from the one before.
        ReviewCard card;
        for (const fsrsvectors::Review &review : fsrsvectors::reviews(history.toObject())) {
            // The visitor runs before the review is applied and so sees the card as it stood when
            // the grade was chosen. The card then moves on by this scheduler's own result, not the
            // recorded one, so with other parameters the path may leave the reference's.
            visit(scheduler, card, review);
            card = scheduler.review(card, static_cast<ReviewRating>(review.rating), review.time);
        }
    }
}

} // namespace

class FsrsTest : public QObject
{
    Q_OBJECT
private slots:
    void publishedHistory();
    void referenceHistories_data();
    void referenceHistories();
    void retrievabilityMatchesReference();
    void fuzzRangeMatchesReference();
    void previewMatchesReview();
    void fuzzStaysInRange();
    void intervalsKeepOrder();
    void maximumInterval_data();
    void maximumInterval();
    void outOfBoundParameters();
    void intervalLabel_data();
    void intervalLabel();
    void masteryLevel_data();
    void masteryLevel();
    void stateNames();
    void boundedRetention_data();
    void boundedRetention();
};

// The published check: Again, then Good five times, each gap counted from the
// review before (days 0, 0, 1, 3, 8, 21 apart).
void FsrsTest::publishedHistory()
{
    FsrsParameters parameters;
    // The expected numbers are exact results, so no fuzz may shift the intervals.
    parameters.enableFuzz = false;
    const FsrsScheduler scheduler(parameters);
    const qint64 gaps[] = {0, 0, 1, 3, 8, 21};
    const ReviewRating ratings[] = {ReviewRating::Again, ReviewRating::Good, ReviewRating::Good,
                                    ReviewRating::Good,  ReviewRating::Good, ReviewRating::Good};
    ReviewCard card;
    qint64 now = 1704110400000; // 2024-01-01T12:00:00Z
    for (int i = 0; i < 6; ++i) {
        // The gaps add up, so the reviews fall on days 0, 0, 1, 4, 12 and 33 after the start.
        now += gaps[i] * kDay;
        card = scheduler.review(card, ratings[i], now);
    }
    QVERIFY2(std::abs(card.stability - 53.62691) < 1e-4, qPrintable(describe(card)));
    QVERIFY2(std::abs(card.difficulty - 6.3574867) < 1e-4, qPrintable(describe(card)));
    QCOMPARE(card.state, ReviewState::Review);
    // The first review, rated Again, counts as a repetition too.
    QCOMPARE(card.reps, 6);
}

// Makes one row for each history, named after its set and index, such as "defaults/0", so a single
// failing history can be run by name.
void FsrsTest::referenceHistories_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QJsonObject>("history");
    for (const QJsonValue &set : fsrsvectors::document().value(QLatin1String("sets")).toArray()) {
        const QJsonObject object = set.toObject();
        const QString name = object.value(QLatin1String("name")).toString();
        const QJsonArray histories = object.value(QLatin1String("histories")).toArray();
        for (qsizetype i = 0; i < histories.size(); ++i)
            QTest::addRow("%s/%d", qPrintable(name), int(i))
                << object.value(QLatin1String("config")).toObject() << histories.at(i).toObject();
    }
}

// Review by review as the reference computed it, fuzz included where the set
// has it on.
void FsrsTest::referenceHistories()
{
    QFETCH(QJsonObject, config);
    QFETCH(QJsonObject, history);
    const FsrsScheduler scheduler(fsrsvectors::parameters(config));
    ReviewCard card;
    int index = 0;
    for (const fsrsvectors::Review &review : fsrsvectors::reviews(history)) {
        // Kept for the failure message, which shows the card before the review beside the result
        // and the expected card.
        const ReviewCard before = card;
        card = scheduler.review(card, static_cast<ReviewRating>(review.rating), review.time);
        const ReviewCard &expected = review.card;
        const QByteArray where = QStringLiteral("review %1 (rating %2 at %3) from %4\n got      %5\n expected %6")
                                     .arg(index++)
                                     .arg(review.rating)
                                     .arg(review.time)
                                     .arg(describe(before), describe(card), describe(expected))
                                     .toUtf8();
        // QVERIFY2 is used instead of QCOMPARE so that a mismatch in one field prints the whole
        // review.
        QVERIFY2(card.state == expected.state, where);
        QVERIFY2(std::abs(card.stability - expected.stability) < 1e-4, where);
        QVERIFY2(std::abs(card.difficulty - expected.difficulty) < 1e-4, where);
        // Compared in whole seconds: 1500 ms and 1900 ms both count as 1, so differences within
        // the same second pass.
        QVERIFY2(card.due / 1000 == expected.due / 1000, where);
        QVERIFY2(card.scheduledDays == expected.scheduledDays, where);
        QVERIFY2(card.reps == expected.reps && card.lapses == expected.lapses, where);
        QVERIFY2(card.step == expected.step, where);
        QVERIFY2(card.lastReview == review.time, where);
        // Carry on from the reference's card, so one slip is reported once.
        card = expected;
    }
}

void FsrsTest::retrievabilityMatchesReference()
{
    const FsrsScheduler scheduler;
    const QJsonArray rows = fsrsvectors::document().value(QLatin1String("retrievability")).toArray();
    // A missing key reads as an empty array, and the loop would then pass without checking a
    // single row.
    QVERIFY(!rows.isEmpty());
    for (const QJsonValue &value : rows) {
        const QJsonArray row = value.toArray();
        ReviewCard card;
        // A row holds the state as a number, the stability, the last review, the time asked about
        // and the expected value. It has no difficulty, so a fixed one is filled in below.
        card.state = static_cast<ReviewState>(row.at(0).toInt());
        card.stability = row.at(1).toDouble();
        card.difficulty = 5;
        card.lastReview = row.at(2).toInteger();
        const double got = scheduler.retrievability(card, row.at(3).toInteger());
        QVERIFY2(std::abs(got - row.at(4).toDouble()) < 1e-9,
                 qPrintable(QStringLiteral("%1 got %2").arg(QString::fromUtf8(QJsonDocument(row).toJson())).arg(got)));
    }
    // A new card has no memory to decay, so the answer is 0 and not a value worked out from its
    // empty fields.
    QCOMPARE(scheduler.retrievability(ReviewCard{}, 1704110400000), 0.0);
}

void FsrsTest::fuzzRangeMatchesReference()
{
    const QJsonArray rows = fsrsvectors::document().value(QLatin1String("fuzzRanges")).toArray();
    QVERIFY(!rows.isEmpty());
    for (const QJsonValue &value : rows) {
        const QJsonArray row = value.toArray();
        // A row holds the interval, the days elapsed and the maximum, followed by the expected
        // lower and upper ends. The interval is read as a double, the others as whole days.
        const FsrsScheduler::FuzzRange range =
            FsrsScheduler::fuzzRange(row.at(0).toDouble(), row.at(1).toInteger(), row.at(2).toInteger());
        const QByteArray where = QJsonDocument(row).toJson(QJsonDocument::Compact);
        QVERIFY2(range.minimum == row.at(3).toInteger(), where);
        QVERIFY2(range.maximum == row.at(4).toInteger(), where);
    }
}

// What the grade buttons show is what the review then does, fuzz and all.
void FsrsTest::previewMatchesReview()
{
    FsrsParameters parameters;
    parameters.enableFuzz = true;
    int checked = 0;
    walkDefaultHistories(
        parameters, [&](const FsrsScheduler &scheduler, const ReviewCard &card, const fsrsvectors::Review &review) {
            const std::array<ReviewCard, 4> preview = scheduler.preview(card, review.time);
            for (int grade = 1; grade <= 4; ++grade) {
                // The preview is indexed by rating minus one, so Again (1) is at index 0 and Easy
                // (4) at index 3. With fuzz on, the two can match because the same card and time
                // give the same fuzz; a fresh random draw in each call would break this.
                QCOMPARE(preview[grade - 1], scheduler.review(card, static_cast<ReviewRating>(grade), review.time));
                ++checked;
            }
        });
    // Four checks are made for each review, so this needs more than 250 reviews and fails if the
    // vectors did not load.
    QVERIFY(checked > 1000);
}

void FsrsTest::fuzzStaysInRange()
{
    FsrsParameters fuzzed;
    fuzzed.enableFuzz = true;
    // Copied from the fuzzed set and then changed in one field, so a difference between the two
    // schedulers can come from fuzz alone.
    FsrsParameters plain = fuzzed;
    plain.enableFuzz = false;
    const FsrsScheduler withoutFuzz(plain);
    QSet<qint64> offsets;
    int checked = 0;
    walkDefaultHistories(fuzzed, [&](const FsrsScheduler &scheduler, const ReviewCard &card,
                                     const fsrsvectors::Review &review) {
        // The ranges are checked for cards in the Review state; others are skipped.
        if (card.state != ReviewState::Review)
            return;
        const std::array<ReviewCard, 4> got = scheduler.preview(card, review.time);
        const std::array<ReviewCard, 4> base = withoutFuzz.preview(card, review.time);
        const qint64 elapsed = calendarDays(card.lastReview, review.time);
        // Hard comes first, so nothing but the fuzz moves it.
        const qint64 hard = base[1].scheduledDays;
        // Intervals under three days are not fuzzed, so 1 and 2 must come through unchanged.
        if (hard >= 3) {
            // The range depends on the unfuzzed interval, the calendar days since the last review
            // and the cap. The cap passed here has to agree with the schedulers' maximum, which
            // this test leaves at its default.
            const FsrsScheduler::FuzzRange range = FsrsScheduler::fuzzRange(double(hard), elapsed, 36500);
            QVERIFY2(got[1].scheduledDays >= range.minimum && got[1].scheduledDays <= range.maximum,
                     qPrintable(QStringLiteral("hard %1 fuzzed to %2").arg(hard).arg(got[1].scheduledDays)));
            // Collects distinct shifts: an interval of 10 fuzzed to 12 adds 2, and a second shift
            // of 2 adds nothing.
            offsets.insert(got[1].scheduledDays - hard);
            ++checked;
        } else {
            QCOMPARE(got[1].scheduledDays, hard);
        }
        // Good and Easy stay in their own range unless pushed a day past the
        // rating below.
        for (int i = 2; i < 4; ++i) {
            const qint64 days = base[i].scheduledDays;
            const FsrsScheduler::FuzzRange range = FsrsScheduler::fuzzRange(double(days), elapsed, 36500);
            const bool inRange = days < 3
                                     ? got[i].scheduledDays == days
                                     : got[i].scheduledDays >= range.minimum && got[i].scheduledDays <= range.maximum;
            // If Hard is fuzzed to 12 and Good would land on 12 or less, Good becomes 13, even
            // where 13 lies outside its own range. Such a push is accepted when it is exactly one
            // day.
            QVERIFY2(inRange || got[i].scheduledDays == got[i - 1].scheduledDays + 1,
                     qPrintable(QStringLiteral("%1 fuzzed to %2").arg(days).arg(got[i].scheduledDays)));
        }
        // Stability and difficulty are not fuzzed.
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(got[i].stability, base[i].stability);
            QCOMPARE(got[i].difficulty, base[i].difficulty);
        }
    });
    QVERIFY(checked > 100);
    // The fuzz really spreads intervals, both ways.
    QVERIFY(offsets.size() >= 5);
    // The size check above returns first when the set is empty, so the iterator can be
    // dereferenced here.
    QVERIFY(*std::min_element(offsets.begin(), offsets.end()) < 0);
    QVERIFY(*std::max_element(offsets.begin(), offsets.end()) > 0);
}

void FsrsTest::intervalsKeepOrder()
{
    // The order must hold both for plain intervals and after fuzz has moved them.
    for (const bool fuzz : {false, true}) {
        FsrsParameters parameters;
        parameters.enableFuzz = fuzz;
        walkDefaultHistories(
            parameters, [&](const FsrsScheduler &scheduler, const ReviewCard &card, const fsrsvectors::Review &review) {
                // Due times may be equal but must not fall from Again up to Easy.
                const std::array<ReviewCard, 4> next = scheduler.preview(card, review.time);
                for (int i = 1; i < 4; ++i)
                    QVERIFY2(next[i - 1].due <= next[i].due, qPrintable(describe(card)));
                // Review intervals are a day apart at least, until they meet the maximum.
                if (card.state == ReviewState::Review) {
                    QVERIFY(next[1].scheduledDays >= 1);
                    // Starts at Good, so Good is compared with Hard and Easy with Good. Two
                    // ratings at 5 days would fail, while two at 36500 pass, as neither can grow
                    // past the cap.
                    for (int i = 2; i < 4; ++i)
                        QVERIFY2(next[i - 1].scheduledDays < next[i].scheduledDays || next[i].scheduledDays == 36500,
                                 qPrintable(describe(next[i])));
                }
            });
    }
}

void FsrsTest::maximumInterval_data()
{
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<bool>("fuzz");
    QTest::addColumn<bool>("shortTerm");
    // The smallest cap leaves Hard, Good and Easy no room to differ, so it must win over the rule
    // that keeps them a day apart.
    QTest::addRow("1 day") << qint64(1) << false << true;
    QTest::addRow("7 days, fuzz") << qint64(7) << true << true;
    QTest::addRow("30 days") << qint64(30) << false << true;
    QTest::addRow("30 days, fuzz") << qint64(30) << true << true;
    QTest::addRow("30 days, long-term") << qint64(30) << false << false;
    QTest::addRow("365 days, fuzz") << qint64(365) << true << true;
}

void FsrsTest::maximumInterval()
{
    QFETCH(qint64, maximum);
    QFETCH(bool, fuzz);
    QFETCH(bool, shortTerm);
    FsrsParameters parameters;
    parameters.maximumInterval = maximum;
    parameters.enableFuzz = fuzz;
    parameters.enableShortTerm = shortTerm;
    qint64 longest = 0;
    walkDefaultHistories(
        parameters, [&](const FsrsScheduler &scheduler, const ReviewCard &card, const fsrsvectors::Review &review) {
            for (const ReviewCard &next : scheduler.preview(card, review.time)) {
                QVERIFY2(next.scheduledDays <= maximum, qPrintable(describe(next)));
                // The due time is checked apart from scheduledDays, so a card whose day count
                // respects the cap cannot still fall due later than it allows.
                QVERIFY2(next.due - review.time <= maximum * kDay, qPrintable(describe(next)));
                // The longest interval over all histories and ratings, compared with the cap at
                // the end.
                longest = std::max(longest, next.scheduledDays);
            }
        });
    // The histories reach the cap, so it was tested and not merely never met.
    QCOMPARE(longest, maximum);
}

void FsrsTest::outOfBoundParameters()
{
    FsrsParameters parameters;
    parameters.weights[0] = 1000;
    parameters.weights[7] = -1;
    // NaN fails every ordered comparison, so it cannot simply be clamped to a bound; the scheduler
    // must turn it into a usable weight, here 0.1.
    parameters.weights[20] = std::nan("");
    parameters.desiredRetention = 1.5;
    parameters.maximumInterval = -3;
    const FsrsScheduler scheduler(parameters);
    QCOMPARE(scheduler.parameters().weights[0], 100.0);
    QCOMPARE(scheduler.parameters().weights[7], 0.001);
    QCOMPARE(scheduler.parameters().weights[20], 0.1);
    // The constructor turns 1.5 into 0.9, not into the nearest bound. boundedRetention behaves
    // differently and brings values that are too high down to 0.97.
    QCOMPARE(scheduler.parameters().desiredRetention, 0.9);
    QCOMPARE(scheduler.parameters().maximumInterval, 1);
    // Three relearning steps hold the short-term weights lower, as the
    // reference does.
    FsrsParameters steps;
    steps.relearningSteps = {600, 3600, 86400};
    QVERIFY(FsrsScheduler(steps).parameters().weights[17] < steps.weights[17]);
    // The default weights lie within their bounds, so building a scheduler must leave them as they
    // are.
    QCOMPARE(FsrsScheduler().parameters().weights, FsrsParameters().weights);
}

void FsrsTest::intervalLabel_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("label");
    // Units in seconds, as the rows count them; intervalLabel() converts to milliseconds.
    const qint64 minute = 60;
    const qint64 hour = 3600;
    const qint64 day = 86400;
    QTest::addRow("due now") << qint64(0) << QStringLiteral("<1m");
    QTest::addRow("overdue") << qint64(-500) << QStringLiteral("<1m");
    // Anything under a full minute, overdue cards included, shares one label; 59 s is not rounded
    // up to "1m".
    QTest::addRow("59 s") << qint64(59) << QStringLiteral("<1m");
    QTest::addRow("1 min") << minute << QStringLiteral("1m");
    QTest::addRow("hard step") << qint64(330) << QStringLiteral("5.5m");
    QTest::addRow("10 min") << 10 * minute << QStringLiteral("10m");
    // 3598 s is 59.97 minutes, which rounds to 60. The label then moves up to the next unit, so
    // "60m" does not appear.
    QTest::addRow("59 min 58 s") << 60 * minute - 2 << QStringLiteral("1h");
    QTest::addRow("1 h") << hour << QStringLiteral("1h");
    QTest::addRow("90 min") << 90 * minute << QStringLiteral("1.5h");
    QTest::addRow("23 h") << 23 * hour << QStringLiteral("23h");
    QTest::addRow("1 d") << day << QStringLiteral("1d");
    QTest::addRow("4 d") << 4 * day << QStringLiteral("4d");
    QTest::addRow("29 d") << 29 * day << QStringLiteral("29d");
    QTest::addRow("30 d") << 30 * day << QStringLiteral("1mo");
    // A month is taken as 30 days, so 45 / 30 gives 1.5.
    QTest::addRow("45 d") << 45 * day << QStringLiteral("1.5mo");
    QTest::addRow("60 d") << 60 * day << QStringLiteral("2mo");
    QTest::addRow("300 d") << 300 * day << QStringLiteral("10mo");
    // Twelve months of 30 days already read as a year, although 360 days are short of 365. In
    // years the divisor fits 365: 548 / 365 is 1.501, shown as "1.5y".
    QTest::addRow("360 d") << 360 * day << QStringLiteral("1y");
    QTest::addRow("548 d") << 548 * day << QStringLiteral("1.5y");
    QTest::addRow("10 y") << 3650 * day << QStringLiteral("10y");
    QTest::addRow("100 y") << 36500 * day << QStringLiteral("100y");
}

void FsrsTest::intervalLabel()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, label);
    const qint64 from = 1704110400000;
    // The start time is arbitrary, since the label depends on the difference between the two
    // times.
    QCOMPARE(FsrsScheduler::intervalLabel(from, from + seconds * 1000), label);
}

void FsrsTest::masteryLevel_data()
{
    QTest::addColumn<ReviewCard>("card");
    QTest::addColumn<qint64>("level");
    // Varies just what the level depends on: state, stability and last review. The default time
    // marks the card as reviewed.
    const auto card = [](ReviewState state, double stability, qint64 lastReview = 1704110400000) {
        ReviewCard card;
        card.state = state;
        card.stability = stability;
        card.difficulty = 5;
        card.lastReview = lastReview;
        return card;
    };
    QTest::addRow("new") << ReviewCard{} << qint64(0);
    // A last review of 0 means no review, so the level stays 0 even with a stability of 30 days in
    // the Review state.
    QTest::addRow("never reviewed") << card(ReviewState::Review, 30, 0) << qint64(0);
    QTest::addRow("learning, hours") << card(ReviewState::Learning, 0.212) << qint64(1);
    // The rows sit on both sides of the steps. Levels 2 to 5 begin at 1, 7, 21 and 90 days of
    // stability, and the bound belongs to the higher level: 0.999 gives 1, and 1 gives 2.
    QTest::addRow("just under a day") << card(ReviewState::Review, 0.999) << qint64(1);
    QTest::addRow("a day") << card(ReviewState::Review, 1) << qint64(2);
    QTest::addRow("under a week") << card(ReviewState::Review, 6.99) << qint64(2);
    QTest::addRow("a week") << card(ReviewState::Review, 7) << qint64(3);
    QTest::addRow("three weeks") << card(ReviewState::Review, 21) << qint64(4);
    QTest::addRow("under 90 days") << card(ReviewState::Review, 89.9) << qint64(4);
    QTest::addRow("90 days") << card(ReviewState::Review, 90) << qint64(5);
    QTest::addRow("years") << card(ReviewState::Review, 36500) << qint64(5);
    // Relearning holds the level at 1 whatever the stability; 50 days would give level 4 in the
    // Review state.
    QTest::addRow("relearning, stable") << card(ReviewState::Relearning, 50) << qint64(1);
    QTest::addRow("relearning, shaky") << card(ReviewState::Relearning, 0.3) << qint64(1);
}

void FsrsTest::masteryLevel()
{
    QFETCH(ReviewCard, card);
    QFETCH(qint64, level);
    QCOMPARE(FsrsScheduler::masteryLevel(card), level);
}

void FsrsTest::stateNames()
{
    // Converts each state to its name and back, so a name missing in either direction is caught.
    for (const ReviewState state :
         {ReviewState::New, ReviewState::Learning, ReviewState::Review, ReviewState::Relearning})
        QCOMPARE(reviewStateFromName(reviewStateName(state)), state);
    // The round trip would pass with any consistent set of names, so one is pinned to its text.
    QCOMPARE(reviewStateName(ReviewState::Relearning), QStringLiteral("Relearning"));
    // Names must match exactly: other case, a trailing space, a shortened name or a number gives
    // no state.
    for (const char *bad : {"", "new", "REVIEW", "Review ", "Learn", "2"})
        QVERIFY2(!reviewStateFromName(QString::fromLatin1(bad)), bad);
}

void FsrsTest::boundedRetention_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("bounded");
    QTest::addRow("default") << 0.9 << 0.9;
    QTest::addRow("lowest") << 0.8 << 0.8;
    QTest::addRow("highest") << 0.97 << 0.97;
    QTest::addRow("too low") << 0.5 << 0.8;
    QTest::addRow("too high") << 0.99 << 0.97;
    // 90 is not read as a percentage and divided; it is just a number above the range, so it
    // becomes 0.97 and not 0.9.
    QTest::addRow("percent") << 90.0 << 0.97;
    QTest::addRow("negative") << -1.0 << 0.8;
    // Values that are not finite fall back to the default 0.9 instead of a bound, so infinity does
    // not become 0.97 as other large values do.
    QTest::addRow("not a number") << std::nan("") << 0.9;
    QTest::addRow("infinite") << HUGE_VAL << 0.9;
}

void FsrsTest::boundedRetention()
{
    QFETCH(double, value);
    QFETCH(double, bounded);
    QCOMPARE(FsrsParameters::boundedRetention(value), bounded);
}

// These tests wait for no events and draw nothing, so a main without a GUI is enough.
QTEST_GUILESS_MAIN(FsrsTest)
#include "tst_fsrs.moc"
