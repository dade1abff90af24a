/*
 * Computes what each of the four grades would do to a flashcard: its new memory state, its place
 * in the learning steps and its due time. The constructor clips the weights and derives the two
 * constants of the forgetting curve, on which the later calculations rest. A review goes through
 * preview(), which builds four candidate cards by the short-term or the long-term path; both take
 * the memory state from nextMemory() and whole days from intervalDays(). Nothing is kept between
 * calls: a card and a time come in and changed copies go out, so equal inputs give equal results.
 */
#include "fsrs.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quorvi {

namespace {

constexpr qint64 kMsPerDay = 86400000;
constexpr qint64 kSecondsPerDay = 86400;
// The lower limit also keeps zero out of the model, where stability is a divisor and is raised to
// negative powers.
constexpr double kMinStability = 0.001;
constexpr double kMaxStability = 36500;

// The reference is written in JavaScript; its rounding sends halves up, also
// for negative numbers, which std::round does not.
double jsRound(double value)
{
    // The floor is never above the value, so the difference is the fraction for either sign: -2.5
    // has floor -3 and fraction 0.5, giving -2, where std::round gives -3.
    const double down = std::floor(value);
    return value - down >= 0.5 ? down + 1 : down;
}

// Results are kept to eight decimals at the same points as in the reference,
// so that long histories do not drift apart in the last digits.
double round8(double value)
{
    return jsRound(value * 1e8) / 1e8;
}

double clampTo(double value, double low, double high)
{
    // NaN passes through, since comparisons with it are false, so it has to be dealt with before
    // the call.
    return std::min(std::max(value, low), high);
}

// Division that rounds towards minus infinity, so that times before 1970 fall in the right day: -1
// ms divided by a day has quotient 0 and remainder -1, hence day -1 and not day 0.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// A number as JavaScript prints it, for the fuzz seed: shortest digits that read
// back the same, without an exponent in the range memory states take.
QByteArray jsNumber(double value)
{
    // Catches -0 as well, which to_chars would print with its sign.
    if (value == 0)
        return QByteArrayLiteral("0");
    char buffer[64];
    const double magnitude = std::fabs(value);
    const auto format =
        magnitude >= 1e-7 && magnitude < 1e21 ? std::chars_format::fixed : std::chars_format::scientific;
    // to_chars writes no terminating zero, so the length has to come from result.ptr.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    return QByteArray(buffer, result.ptr - buffer);
}

// FNV-1a over the seed, then the first draw of mulberry32: the same fuzz for the
// same review, so a preview shows what the review will do.
double fuzzFactor(const QByteArray &seed)
{
    // Both algorithms count on unsigned 32-bit arithmetic wrapping round; a wider type would give
    // other draws.
    quint32 hash = 2166136261u;
    for (const char c : seed) {
        // The cast keeps a byte above 127 from being sign-extended where char is signed.
        hash ^= static_cast<quint8>(c);
        hash *= 16777619u;
    }
    quint32 t = hash + 0x6d2b79f5u;
    t = (t ^ (t >> 15)) * (t | 1u);
    t ^= t + (t ^ (t >> 7)) * (t | 61u);
    // Dividing by 2^32 gives a value from 0 up to but not including 1, which intervalDays() needs
    // to stay inside its range.
    return static_cast<double>(t ^ (t >> 14)) / 4294967296.0;
}

// The review time, the review count and the memory state before the review,
// as the reference seeds its fuzz.
QByteArray fuzzSeed(const ReviewCard &card, qint64 nowMs)
{
    // A new card reviewed at 1000 gives "1000_1_0". The grade has no part in the seed, so the four
    // candidates of one preview share a single fuzz factor.
    return QByteArray::number(nowMs) + '_' + QByteArray::number(card.reps + 1) + '_' +
           jsNumber(card.difficulty * card.stability);
}

// The bounds the reference clips weights to. With more than one relearning step
// the short-term weights are held lower, so that stepping through them cannot
// leave a lapsed card more stable than before.
std::array<double, 21> clippedWeights(const std::array<double, 21> &weights, std::size_t relearningSteps,
                                      bool shortTerm)
{
    std::array<std::array<double, 2>, 21> bounds = {{{kMinStability, 100},
                                                     {kMinStability, 100},
                                                     {kMinStability, 100},
                                                     {kMinStability, 100},
                                                     {1, 10},
                                                     {0.001, 4},
                                                     {0.001, 4},
                                                     {0.001, 0.75},
                                                     {0, 4.5},
                                                     {0, 0.8},
                                                     {0.001, 3.5},
                                                     {0.001, 5},
                                                     {0.001, 0.25},
                                                     {0.001, 0.9},
                                                     {0, 4},
                                                     {0, 1},
                                                     {1, 6},
                                                     {0, 2},
                                                     {0, 2},
                                                     {shortTerm ? 0.01 : 0, 0.8},
                                                     {0.1, 0.8}}};
    // Captures the bounds by reference, so the ceilings set below for weights 17 and 18 count in
    // the final pass. NaN becomes 0 first, because clampTo() would let it through, and is then
    // raised to the lower bound if that is higher.
    auto clip = [&](std::size_t i) {
        const double value = std::isnan(weights[i]) ? 0 : weights[i];
        return clampTo(value, bounds[i][0], bounds[i][1]);
    };
    if (relearningSteps > 1) {
        // The clipped values keep both logarithms finite: w11 and w13 are at least 0.001, so w11
        // and 2^w13 - 1 are above zero.
        const double w11 = clip(11);
        const double w13 = clip(13);
        const double w14 = clip(14);
        const double value =
            -(std::log(w11) + std::log(std::pow(2.0, w13) - 1) + w14 * 0.3) / static_cast<double>(relearningSteps);
        // With the default weights and two relearning steps, value is about 0.3606 and the ceiling
        // about 0.60, so the defaults 0.5425 and 0.0912 stay as they are. A negative value counts
        // as 0 and gives the lowest ceiling, 0.01.
        const double ceiling = clampTo(round8(std::sqrt(std::max(value, 0.0))), 0.01, 2);
        bounds[17][1] = ceiling;
        bounds[18][1] = ceiling;
    }
    std::array<double, 21> clipped{};
    for (std::size_t i = 0; i < clipped.size(); ++i)
        clipped[i] = clip(i);
    return clipped;
}

// The wait in seconds that a step asks for, and the step index the card holds meanwhile.
struct StepOutcome {
    qint64 seconds = 0;
    qint64 nextStep = 0;
};

// Where the learning (or relearning) steps send a card in `state` at `step` for
// `grade`; nothing when the grade leaves the steps and the card graduates.
std::optional<StepOutcome> stepOutcome(const FsrsParameters &parameters, ReviewState state, qint64 step, int grade)
{
    // A Review card can enter the steps only by lapsing, so it reads the relearning list.
    const bool relearning = state == ReviewState::Relearning || state == ReviewState::Review;
    const std::vector<qint64> &steps = relearning ? parameters.relearningSteps : parameters.learningSteps;
    const auto count = static_cast<qint64>(steps.size());
    step = std::max<qint64>(step, 0);
    // An index past the end, for instance after the list of steps was shortened, lets the card
    // graduate instead of reading outside the vector.
    if (count == 0 || step >= count)
        return std::nullopt;
    std::optional<StepOutcome> outcome;
    // Hard, Good and Easy on a Review card get no step; scheduleShortTerm() gives them intervals
    // itself and asks here only about Again.
    if (state == ReviewState::Review) {
        if (grade == 1)
            outcome = StepOutcome{steps[step], 0};
    } else if (grade == 1) {
        outcome = StepOutcome{steps[0], 0};
    } else if (grade == 2) {
        // Hard stays on its step, but the wait comes from the start of the list whatever the
        // index: steps of 60 and 600 seconds give 330, and a single step of 600 gives 900.
        const double seconds = count > 1 ? (steps[0] + steps[1]) / 2.0 : steps[0] * 1.5;
        outcome = StepOutcome{static_cast<qint64>(jsRound(seconds)), step};
    } else if (grade == 3 && step + 1 < count && steps[step + 1] > 0) {
        // Easy, and Good on the last step, match no branch, so the outcome stays empty and the
        // card graduates.
        outcome = StepOutcome{steps[step + 1], step + 1};
    }
    // A step of zero or less would make the card due at once; it graduates instead.
    if (outcome && outcome->seconds <= 0)
        return std::nullopt;
    return outcome;
}

// Longer ratings never come due before shorter ones: each is at least a day
// after the one below it, up to the maximum.
void keepOrdered(std::array<qint64, 4> &days, std::size_t first, qint64 maximum)
{
    // With 5, 5, 6 the result is 5, 6, 7; with a maximum of 6 it is 5, 6, 6, as the cap wins over
    // the one-day gap. Each entry builds on the corrected one before it, so the loop has to run
    // upwards.
    days[first] = std::min(days[first], maximum);
    for (std::size_t i = first + 1; i < days.size(); ++i)
        days[i] = std::min(std::max(days[i], days[i - 1] == 0 ? 0 : days[i - 1] + 1), maximum);
}

} // namespace

QString reviewStateName(ReviewState state)
{
    switch (state) {
    case ReviewState::New:
        return QStringLiteral("New");
    case ReviewState::Learning:
        return QStringLiteral("Learning");
    case ReviewState::Review:
        return QStringLiteral("Review");
    case ReviewState::Relearning:
        return QStringLiteral("Relearning");
    }
    // Reached only by a number cast to the enum that matches none of its states.
    return {};
}

std::optional<ReviewState> reviewStateFromName(QStringView name)
{
    // Comparing with reviewStateName() keeps the two directions in agreement, but a new state has
    // to be added to this list as well.
    for (const ReviewState state :
         {ReviewState::New, ReviewState::Learning, ReviewState::Review, ReviewState::Relearning}) {
        if (name == reviewStateName(state))
            return state;
    }
    return std::nullopt;
}

double FsrsParameters::boundedRetention(double retention)
{
    // Infinities give the default too, not the nearer limit.
    if (!std::isfinite(retention))
        return kDefaultDesiredRetention;
    return clampTo(retention, kMinimumDesiredRetention, kMaximumDesiredRetention);
}

FsrsScheduler::FsrsScheduler(FsrsParameters parameters)
    : m_parameters(std::move(parameters))
{
    // The weights go first: the decay below comes from the clipped weight 20, which lies between
    // 0.1 and 0.8 and so is never zero as a divisor.
    m_parameters.weights =
        clippedWeights(m_parameters.weights, m_parameters.relearningSteps.size(), m_parameters.enableShortTerm);
    // Written as a negation so that NaN, which fails both comparisons, falls back as well.
    if (!(m_parameters.desiredRetention > 0 && m_parameters.desiredRetention <= 1))
        m_parameters.desiredRetention = FsrsParameters::kDefaultDesiredRetention;
    m_parameters.maximumInterval = std::max<qint64>(m_parameters.maximumInterval, 1);
    // A negative exponent makes recall fall as days pass. With the default weight of 0.1542 the
    // factor below comes to about 0.980.
    m_decay = -m_parameters.weights[20];
    // Chosen so that recall falls to 90% after `stability` days.
    m_factor = round8(std::exp(std::log(0.9) / m_decay) - 1);
}

const FsrsParameters &FsrsScheduler::parameters() const
{
    return m_parameters;
}

double FsrsScheduler::forgettingCurve(double elapsedDays, double stability) const
{
    // At 0 days the result is 1, and after `stability` days it is (1 + m_factor)^m_decay, which is
    // 0.9. A stability of zero would divide by zero.
    return round8(std::pow(1 + m_factor * elapsedDays / stability, m_decay));
}

// Works out stability and difficulty for one grade along one of four paths: first review, same-day
// review, lapse or successful recall. `recall` spares the curve when the caller has already
// evaluated it. The grade must be 1 to 4, as it picks a weight by index.
FsrsScheduler::Memory FsrsScheduler::nextMemory(const ReviewCard &card, qint64 elapsedDays, int grade,
                                                std::optional<double> recall) const
{
    const auto &w = m_parameters.weights;
    // Not clamped here: the default weights give about -4.77 for Easy, which a first review raises
    // to 1 but the reversion at the end uses as it is.
    const auto initialDifficulty = [&](int g) { return round8(w[4] - std::exp((g - 1) * w[5]) + 1); };
    const double d = card.difficulty;
    const double s = card.stability;
    // A card that was never reviewed, or whose state is not one the model can
    // continue from, starts with the first-review values.
    if ((d == 0 && s == 0) || d < 1 || s < kMinStability || !std::isfinite(d) || !std::isfinite(s))
        return {clampTo(w[grade - 1], kMinStability, kMaxStability), clampTo(initialDifficulty(grade), 1, 10)};

    const double r = recall.value_or(forgettingCurve(static_cast<double>(elapsedDays), s));
    double stability = 0;
    if (elapsedDays == 0 && m_parameters.enableShortTerm) {
        const double increase = std::pow(s, -w[19]) * std::exp(w[17] * (grade - 3 + w[18]));
        // On the same day Hard, Good and Easy cannot lower stability, whereas Again can, since its
        // factor is used unchanged.
        const double masked = grade >= 2 ? std::max(increase, 1.0) : increase;
        stability = round8(clampTo(s * masked, kMinStability, kMaxStability));
    } else if (grade == 1) {
        const double afterLapse =
            round8(clampTo(w[11] * std::pow(d, -w[12]) * (std::pow(s + 1, w[13]) - 1) * std::exp((1 - r) * w[14]),
                           kMinStability, kMaxStability));
        // A lapse never leaves the card more stable than the short-term
        // steps would bring it back to.
        const double shortTerm = m_parameters.enableShortTerm ? w[17] * w[18] : 0;
        // Without short-term steps the divisor is exp(0) = 1, so the limit is the old stability
        // itself.
        stability = std::min(std::max(round8(s / std::exp(shortTerm)), kMinStability), afterLapse);
    } else {
        const double hardPenalty = grade == 2 ? w[15] : 1;
        const double easyBonus = grade == 4 ? w[16] : 1;
        // The growth is larger the further recall had fallen. At r = 1, as on a same-day review
        // without short-term scheduling, the bracket with r is 0 and stability stays as it was.
        stability = round8(clampTo(s * (1 + std::exp(w[8]) * (11 - d) * std::pow(s, -w[9]) *
                                                (std::exp((1 - r) * w[10]) - 1) * hardPenalty * easyBonus),
                                   kMinStability, kMaxStability));
    }
    // Difficulty moves less the closer it is to 10, then reverts a little
    // towards the difficulty of a first Easy.
    const double step = -w[6] * (grade - 3);
    // With the default weights, Again on difficulty 5 has a step of 6.0388 and moves to 5 + 6.0388
    // * 5 / 9 = 8.355, then to about 8.342 by the reversion. For Good the step is 0, which leaves
    // just the reversion.
    const double moved = d + round8(step * (10 - d) / 9);
    const double difficulty = clampTo(round8(w[7] * initialDifficulty(4) + (1 - w[7]) * moved), 1, 10);
    return {stability, difficulty};
}

FsrsScheduler::FuzzRange FsrsScheduler::fuzzRange(double interval, qint64 elapsedDays, qint64 maximumInterval)
{
    struct Band {
        double start;
        double end;
        double factor;
    };
    static constexpr Band kBands[] = {{2.5, 7, 0.15}, {7, 20, 0.1}, {20, HUGE_VAL, 0.05}};
    double delta = 1;
    // An interval of 10 days gives 1 + 0.15 * 4.5 + 0.1 * 3 = 1.975, so the range below runs from
    // 8 to 12.
    for (const Band &band : kBands)
        delta += band.factor * std::max(std::min(interval, band.end) - band.start, 0.0);
    const double capped = std::min(interval, static_cast<double>(maximumInterval));
    auto minimum = static_cast<qint64>(std::max(2.0, jsRound(capped - delta)));
    const auto maximum = static_cast<qint64>(std::min(jsRound(capped + delta), static_cast<double>(maximumInterval)));
    // If 9 days have already passed, the range for 10 days narrows from 8–12 to 10–12.
    if (capped > static_cast<double>(elapsedDays))
        minimum = std::max(minimum, elapsedDays + 1);
    // A maximum interval of 1 leaves the minimum of 2 above the maximum; taking the smaller one
    // keeps the range from turning round.
    return {std::min(minimum, maximum), maximum};
}

qint64 FsrsScheduler::intervalDays(double stability, qint64 elapsedDays, const ReviewCard &before, qint64 nowMs) const
{
    // Solves the forgetting curve for the day on which recall reaches the desired retention. At
    // 0.9 the bracket equals m_factor, so the interval is the stability itself, apart from
    // rounding.
    const double raw = stability / m_factor * (std::pow(m_parameters.desiredRetention, 1 / m_decay) - 1);
    const double interval = std::max(jsRound(raw), 1.0);
    // This cap comes before the cast because converting a double too large for qint64 is
    // undefined; the configured maximum is applied at the end.
    qint64 days = static_cast<qint64>(std::min(interval, static_cast<double>(kMaxStability) * 10));
    // The interval is already a whole number, so fuzz in effect starts at 3 days.
    if (m_parameters.enableFuzz && interval >= 2.5) {
        const FuzzRange range = fuzzRange(interval, elapsedDays, m_parameters.maximumInterval);
        // The + 1 gives the top day the same share as the others: for 8 to 12 days and a factor of
        // 0.5, floor(0.5 * 5 + 8) is 10.
        days = static_cast<qint64>(
            std::floor(fuzzFactor(fuzzSeed(before, nowMs)) * static_cast<double>(range.maximum - range.minimum + 1) +
                       static_cast<double>(range.minimum)));
    }
    return std::min(days, m_parameters.maximumInterval);
}

// Works out the memory state for the four grades first, from the untouched `card`. Afterwards each
// candidate gets its state, step and due time, either from the steps or from an interval.
std::array<ReviewCard, 4> FsrsScheduler::scheduleShortTerm(const ReviewCard &card, qint64 nowMs) const
{
    const bool reviewed = card.state != ReviewState::New && card.lastReview != 0;
    // Two minutes across midnight UTC count as one day, and twenty hours within one date as none.
    const qint64 elapsed =
        reviewed ? std::max<qint64>(floorDiv(nowMs, kMsPerDay) - floorDiv(card.lastReview, kMsPerDay), 0) : 0;
    ReviewCard current = card;
    current.lastReview = nowMs;
    current.reps = card.reps + 1;

    std::optional<double> recall;
    if (card.state == ReviewState::Review)
        recall = forgettingCurve(static_cast<double>(elapsed), card.stability);

    std::array<ReviewCard, 4> next;
    for (int grade = 1; grade <= 4; ++grade) {
        const Memory memory = nextMemory(card, elapsed, grade, recall);
        ReviewCard &out = next[grade - 1];
        out = current;
        out.stability = memory.stability;
        out.difficulty = memory.difficulty;
    }

    // Cards in the steps go where the steps say, or graduate to the interval
    // their stability earns.
    const auto applySteps = [&](ReviewCard &out, int grade, ReviewState stepState) {
        // State and step are read from `card`, since they must be those from before the review.
        const std::optional<StepOutcome> outcome = stepOutcome(m_parameters, card.state, card.step, grade);
        if (outcome && outcome->seconds < kSecondsPerDay) {
            out.step = outcome->nextStep;
            out.scheduledDays = 0;
            out.state = stepState;
            out.due = nowMs + outcome->seconds * 1000;
            return;
        }
        // A step of a day or more makes a Review card but keeps its own wait and index: 129600
        // seconds is due after 36 hours, with scheduledDays 1.
        out.state = ReviewState::Review;
        if (outcome) {
            out.step = outcome->nextStep;
            out.due = nowMs + outcome->seconds * 1000;
            out.scheduledDays = outcome->seconds / kSecondsPerDay;
        } else {
            out.step = 0;
            out.scheduledDays = intervalDays(out.stability, elapsed, card, nowMs);
            out.due = nowMs + out.scheduledDays * kMsPerDay;
        }
    };

    if (card.state != ReviewState::Review) {
        // Learning and Relearning cards keep their own state while steps remain.
        const ReviewState stepState = card.state == ReviewState::New ? ReviewState::Learning : card.state;
        for (int grade = 1; grade <= 4; ++grade)
            applySteps(next[grade - 1], grade, stepState);
        return next;
    }

    std::array<qint64, 4> days{};
    for (int grade = 2; grade <= 4; ++grade)
        days[grade - 1] = intervalDays(next[grade - 1].stability, elapsed, card, nowMs);
    // Ordering starts at Hard; the entry for Again stays 0 and is not used, as applySteps() places
    // that card below.
    keepOrdered(days, 1, m_parameters.maximumInterval);
    for (int grade = 2; grade <= 4; ++grade) {
        ReviewCard &out = next[grade - 1];
        out.state = ReviewState::Review;
        out.step = 0;
        out.scheduledDays = days[grade - 1];
        out.due = nowMs + out.scheduledDays * kMsPerDay;
    }
    // Again sends a Review card to relearning or, when no usable step exists, leaves it in Review
    // with the interval of its new stability. Both count as a lapse.
    applySteps(next[0], 1, ReviewState::Relearning);
    next[0].lapses += 1;
    return next;
}

// Without short-term scheduling every review, the first one included, sets a
// whole number of days.
std::array<ReviewCard, 4> FsrsScheduler::scheduleLongTerm(const ReviewCard &card, qint64 nowMs) const
{
    const bool reviewed = card.state != ReviewState::New && card.lastReview != 0;
    const qint64 elapsed =
        reviewed ? std::max<qint64>(floorDiv(nowMs, kMsPerDay) - floorDiv(card.lastReview, kMsPerDay), 0) : 0;
    ReviewCard current = card;
    current.lastReview = nowMs;
    current.reps = card.reps + 1;

    std::array<ReviewCard, 4> next;
    std::array<qint64, 4> days{};
    for (int grade = 1; grade <= 4; ++grade) {
        const Memory memory = nextMemory(card, card.state == ReviewState::New ? 0 : elapsed, grade, std::nullopt);
        ReviewCard &out = next[grade - 1];
        out = current;
        out.stability = memory.stability;
        out.difficulty = memory.difficulty;
        // The fuzz is seeded from `card`, not `out`, whose review count has already been raised
        // and would be raised again in the seed.
        days[grade - 1] = intervalDays(out.stability, elapsed, card, nowMs);
    }
    // Again takes part in the ordering here, so it can push the other three back when their days
    // meet.
    keepOrdered(days, 0, m_parameters.maximumInterval);
    for (int grade = 1; grade <= 4; ++grade) {
        ReviewCard &out = next[grade - 1];
        out.state = ReviewState::Review;
        out.step = 0;
        out.scheduledDays = days[grade - 1];
        out.due = nowMs + out.scheduledDays * kMsPerDay;
    }
    // A failed first review is no lapse. In the other states Again counts as one, while the
    // short-term path counts it for Review cards only.
    if (card.state != ReviewState::New)
        next[0].lapses += 1;
    return next;
}

std::array<ReviewCard, 4> FsrsScheduler::preview(const ReviewCard &card, qint64 nowMs) const
{
    return m_parameters.enableShortTerm ? scheduleShortTerm(card, nowMs) : scheduleLongTerm(card, nowMs);
}

// Builds the four candidates and returns one, so a preview and the review agree as long as nowMs
// is the same in both calls; the fuzz depends on it.
ReviewCard FsrsScheduler::review(const ReviewCard &card, ReviewRating rating, qint64 nowMs) const
{
    const int grade = std::clamp(static_cast<int>(rating), 1, 4);
    return preview(card, nowMs)[grade - 1];
}

double FsrsScheduler::retrievability(const ReviewCard &card, qint64 nowMs) const
{
    // The negated comparison also turns away a NaN stability.
    if (card.state == ReviewState::New || !(card.stability >= kMinStability))
        return 0;
    // This is not the calendar-day count used for scheduling: two hours across midnight UTC are 0
    // days here and 1 there.
    const qint64 days = std::max<qint64>(floorDiv(nowMs - card.lastReview, kMsPerDay), 0);
    return forgettingCurve(static_cast<double>(days), card.stability);
}

QString FsrsScheduler::intervalLabel(qint64 fromMs, qint64 dueMs)
{
    // A due time already past counts as zero and reads "<1m".
    const double seconds = static_cast<double>(std::max<qint64>(dueMs - fromMs, 0)) / 1000;
    if (seconds < 60)
        return QStringLiteral("<1m");
    struct Unit {
        double seconds;
        double limit; // in this unit; at or past it the next unit reads better
        const char *suffix;
        bool wholeOnly;
    };
    static constexpr Unit kUnits[] = {{60, 60, "m", false},
                                      {3600, 24, "h", false},
                                      {86400, 30, "d", true},
                                      {30 * 86400.0, 12, "mo", false},
                                      {365 * 86400.0, HUGE_VAL, "y", false}};
    for (const Unit &unit : kUnits) {
        // Rounding comes before the limit test, so 59.7 minutes round to 60, miss the limit for
        // minutes and read "1h" instead of "60m".
        const double value = seconds / unit.seconds;
        // From 9.95 on, one decimal would already show 10, so whole numbers begin there. 330
        // seconds are below that and read "5.5m".
        const double shown = unit.wholeOnly || value >= 9.95 ? jsRound(value) : jsRound(value * 10) / 10;
        if (shown >= unit.limit)
            continue;
        return QString::number(shown, 'g', 6) + QLatin1String(unit.suffix);
    }
    return {};
}

qint64 FsrsScheduler::masteryLevel(const ReviewCard &card)
{
    if (card.state == ReviewState::New || card.lastReview == 0)
        return 0;
    const double s = card.stability;
    // The limits belong to the higher level: exactly 7 days gives 3.
    const qint64 level = s < 1 ? 1 : s < 7 ? 2 : s < 21 ? 3 : s < 90 ? 4 : 5;
    return card.state == ReviewState::Relearning ? std::min<qint64>(level, 1) : level;
}

} // namespace quorvi
