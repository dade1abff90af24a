// Writes the review histories that tst_fsrs and tst_reviewreplay replay, as the
// reference scheduler computes them. Regenerate (needs network, never run by the tests):
//   mkdir /tmp/fsrsref && cp make-vectors.mjs /tmp/fsrsref && cd /tmp/fsrsref
//   npm install ts-fsrs@6.0.1 && node make-vectors.mjs > <repo>/tests/core/fsrs/vectors.json
//
// Each set holds one scheduler configuration (steps in seconds) and histories of
// reviews; a review is [time ms, rating, state, stability, difficulty, due ms,
// scheduledDays, reps, lapses, step] with the card as it is after that review.
import { createEmptyCard, fsrs, get_fuzz_range } from 'ts-fsrs';

// A small seeded generator so the table is the same on every run.
function rng(seed) {
    let a = seed >>> 0;
    return () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

const random = rng(20240611);
const pick = (weights) => {
    const total = weights.reduce((a, b) => a + b, 0);
    let x = random() * total;
    for (let i = 0; i < weights.length; ++i) {
        x -= weights[i];
        if (x < 0)
            return i;
    }
    return weights.length - 1;
};
const between = (lo, hi) => lo + Math.floor(random() * (hi - lo + 1));

// How long after the previous review (or since the card was due) the next one comes.
function nextGap(card, now, style) {
    const untilDue = card.due.getTime() - now;
    switch (pick(style.gapWeights)) {
    case 0: return between(0, 90) * SECOND;                 // the same sitting
    case 1: return between(1, 59) * MINUTE + between(0, 59) * SECOND;
    case 2: return between(1, 23) * HOUR + between(0, 3599) * SECOND;
    case 3: return Math.max(0, untilDue) + between(0, 6 * HOUR); // on time
    case 4: return Math.max(0, Math.floor(untilDue * random())); // early
    case 5: return between(1, 30) * DAY + between(0, DAY);
    case 6: return between(31, 400) * DAY + between(0, DAY); // long gap
    default: return between(401, 3000) * DAY;                // years away
    }
}

const styles = [
    { ratingWeights: [1, 1, 5, 1], gapWeights: [2, 2, 2, 6, 1, 2, 1, 0.2] },
    { ratingWeights: [4, 2, 3, 1], gapWeights: [3, 3, 2, 4, 2, 2, 1, 0.2] }, // lapses and relearning
    { ratingWeights: [3, 4, 1, 0.5], gapWeights: [6, 4, 1, 1, 1, 0.5, 0.2, 0] }, // stuck in learning steps
    { ratingWeights: [0.5, 1, 3, 3], gapWeights: [0.5, 0.5, 1, 4, 1, 3, 3, 1] }, // long gaps, easy cards
    { ratingWeights: [1, 1, 1, 1], gapWeights: [1, 1, 1, 1, 1, 1, 1, 1] },
];

function history(scheduler, count) {
    const style = styles[between(0, styles.length - 1)];
    // Any second of any day, so reviews cross midnight UTC in every way.
    let now = Date.UTC(2020, 0, 1) + between(0, 4 * 365) * DAY + between(0, 86399) * SECOND;
    const start = now;
    let card = createEmptyCard(new Date(now));
    const reviews = [];
    for (let i = 0; i < count; ++i) {
        if (i > 0)
            now += nextGap(card, now, style);
        const rating = pick(style.ratingWeights) + 1;
        card = scheduler.next(card, new Date(now), rating).card;
        reviews.push([now, rating, card.state, card.stability, card.difficulty, card.due.getTime(),
                      card.scheduled_days, card.reps, card.lapses, card.learning_steps]);
    }
    return { start, reviews };
}

function set(name, config, histories, minReviews, maxReviews) {
    const scheduler = fsrs({
        request_retention: 0.9,
        maximum_interval: config.maximumInterval,
        enable_fuzz: config.enableFuzz,
        enable_short_term: config.enableShortTerm,
        learning_steps: config.learningSteps.map((s) => `${s / 60}m`),
        relearning_steps: config.relearningSteps.map((s) => `${s / 60}m`),
    });
    const out = [];
    for (let i = 0; i < histories; ++i)
        out.push(history(scheduler, between(minReviews, maxReviews)));
    return { name, config, histories: out };
}

const defaults = {
    maximumInterval: 36500,
    enableFuzz: false,
    enableShortTerm: true,
    learningSteps: [60, 600],
    relearningSteps: [600],
};

const sets = [
    set('defaults', defaults, 260, 3, 22),
    set('long-term', { ...defaults, enableShortTerm: false }, 30, 3, 15),
    set('many-steps', { ...defaults, learningSteps: [30, 300, 3600, 86400], relearningSteps: [600, 3600, 2 * 86400] },
        30, 5, 18),
    set('no-steps', { ...defaults, learningSteps: [], relearningSteps: [] }, 20, 3, 12),
    set('fuzz', { ...defaults, enableFuzz: true }, 40, 3, 15),
];

// [interval, elapsed days, maximum interval, lowest fuzzed interval, highest]
const fuzzRanges = [];
for (const interval of [2.5, 3, 4.4, 7, 10, 19.5, 20, 33, 100, 365, 1000, 36500])
    for (const elapsed of [0, 5, 50])
        for (const maximum of [36500, 30]) {
            const { min_ivl, max_ivl } = get_fuzz_range(interval, elapsed, maximum);
            fuzzRanges.push([interval, elapsed, maximum, min_ivl, max_ivl]);
        }

// [state, stability, last review ms, now ms, retrievability]
const retrievability = [];
{
    const scheduler = fsrs();
    const last = Date.UTC(2024, 2, 10, 22, 30);
    for (const state of [1, 2, 3])
        for (const stability of [0.2, 1, 3.7, 30, 400])
            for (const later of [0, 5 * HOUR, 2 * HOUR + DAY, 10 * DAY, 400 * DAY]) {
                const card = { ...createEmptyCard(new Date(last)), state, stability, difficulty: 5,
                               last_review: new Date(last) };
                retrievability.push([state, stability, last, last + later,
                                     scheduler.retrievability(card, new Date(last + later))]);
            }
}

process.stdout.write(JSON.stringify({ generator: 'ts-fsrs 6.0.1', sets, fuzzRanges, retrievability }) + '\n');
