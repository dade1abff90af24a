#pragma once

#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <array>
#include <optional>
#include <vector>

namespace quorvi {

// The spaced-repetition scheduler: FSRS-6 with short-term learning steps. It
// computes what the reference scheduler (ts-fsrs 6) computes for the same card,
// review time and rating; tests/core/fsrs/vectors.json holds histories it produced.

enum class ReviewRating { Again = 1, Hard = 2, Good = 3, Easy = 4 };
enum class ReviewState { New = 0, Learning = 1, Review = 2, Relearning = 3 };

// "New", "Learning", "Review", "Relearning".
QString reviewStateName(ReviewState state);
// Exact names only (case matters): what reviewStateName() gives.
std::optional<ReviewState> reviewStateFromName(QStringView name);

struct ReviewCard {
    ReviewState state = ReviewState::New;
    double stability = 0;
    double difficulty = 0;
    qint64 due = 0;        // ms since 1970 UTC; 0 on a new card = due now
    qint64 lastReview = 0; // ms since 1970 UTC; 0 = never reviewed
    qint64 reps = 0;
    qint64 lapses = 0;
    qint64 step = 0; // index into the learning / relearning steps
    qint64 scheduledDays = 0;
    bool operator==(const ReviewCard &) const = default;
};

struct FsrsParameters {
    static constexpr double kMinimumDesiredRetention = 0.80;
    static constexpr double kMaximumDesiredRetention = 0.97;
    static constexpr double kDefaultDesiredRetention = 0.9;

    std::array<double, 21> weights = {0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194,
                                      0.001,  1.8722, 0.1666, 0.796,  1.4835, 0.0614, 0.2629,
                                      1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};
    double desiredRetention = kDefaultDesiredRetention;
    qint64 maximumInterval = 36500;             // days
    std::vector<qint64> learningSteps{60, 600}; // seconds: 1 min, 10 min
    std::vector<qint64> relearningSteps{600};   // 10 min
    bool enableShortTerm = true;
    bool enableFuzz = true;

    // A retention read from the settings, brought into 0.80–0.97: higher asks for
    // reviews every few days forever, lower forgets too much to be worth it.
    // Anything that is not a number gives the default.
    static double boundedRetention(double retention);
};

class FsrsScheduler
{
public:
    // Weights outside the model's bounds are clipped to them, as the reference
    // does. A desired retention outside (0, 1] falls back to the default, and a
    // maximum interval below one day counts as one day.
    explicit FsrsScheduler(FsrsParameters parameters = {});
    const FsrsParameters &parameters() const;

    // The card after a review at nowMs. Days elapsed are counted between UTC
    // calendar days, as the reference does; a review earlier than the last one
    // counts as the same day. Two differences from the reference, which would
    // throw instead or ignore the cap: a card whose memory state is not valid
    // starts afresh, and no interval ever exceeds maximumInterval. A rating
    // outside 1–4 counts as the nearest one.
    ReviewCard review(const ReviewCard &card, ReviewRating rating, qint64 nowMs) const;
    // index rating-1; identical to review() for each rating, fuzz included
    std::array<ReviewCard, 4> preview(const ReviewCard &card, qint64 nowMs) const;
    // The chance of recalling the card at nowMs, counting whole 24-hour days since
    // its last review; 0 for a card never reviewed.
    double retrievability(const ReviewCard &card, qint64 nowMs) const;

    // "10m", "1h", "1d", "4d", "2mo", "1.5y"-style short labels of the interval
    // from `fromMs` to `dueMs` for the grade buttons. Below a minute "<1m"; one
    // decimal below ten of a unit ("5.5m", "1.5y"), whole numbers above; days are
    // whole, a month is 30 days, a year 365.
    static QString intervalLabel(qint64 fromMs, qint64 dueMs);

    // 0–5 learning level from the card:
    //   0  new or never reviewed
    //   1  stability below 1 day
    //   2  below 7 days
    //   3  below 21 days
    //   4  below 90 days
    //   5  90 days or more
    // A card relearning after a lapse is at most 1.
    static qint64 masteryLevel(const ReviewCard &card);

    // The days a fuzzed interval may take, for an interval of `interval` days
    // reviewed after `elapsedDays`: a day either way, plus 15% of the part
    // between 2.5 and 7 days, 10% of the part between 7 and 20 and 5% of the
    // rest; rounded, at least 2 days, never more than the maximum and, while
    // the interval is longer than the time already waited, longer than that.
    struct FuzzRange {
        qint64 minimum = 0;
        qint64 maximum = 0;
    };
    static FuzzRange fuzzRange(double interval, qint64 elapsedDays, qint64 maximumInterval);

private:
    struct Memory {
        double stability = 0;
        double difficulty = 0;
    };

    Memory nextMemory(const ReviewCard &card, qint64 elapsedDays, int grade, std::optional<double> recall) const;
    double forgettingCurve(double elapsedDays, double stability) const;
    qint64 intervalDays(double stability, qint64 elapsedDays, const ReviewCard &before, qint64 nowMs) const;
    std::array<ReviewCard, 4> scheduleShortTerm(const ReviewCard &card, qint64 nowMs) const;
    std::array<ReviewCard, 4> scheduleLongTerm(const ReviewCard &card, qint64 nowMs) const;

    FsrsParameters m_parameters;
    double m_decay = 0;
    double m_factor = 0;
};

} // namespace quorvi
