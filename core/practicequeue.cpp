/*
 * Works out in one pass over the words how much is due and which word to show next. Each word with
 * an id is counted as new, not yet due or due, and the best candidate of each kind is remembered
 * by index. The choice between candidates comes after the loop, so learning steps beat reviews
 * wherever they stand in the list.
 */
#include "practicequeue.h"

#include <algorithm>
#include <limits>

namespace quorvi {

PracticeQueue PracticeQueue::build(const QList<WordEntry> &words, qint64 nowMs, qint64 newAllowed,
                                   const QHash<QString, ReviewCard> &overrides, const QString &skipId)
{
    PracticeQueue queue;
    qsizetype learning = -1;
    qint64 learningDue = std::numeric_limits<qint64>::max();
    qsizetype review = -1;
    qint64 reviewDue = std::numeric_limits<qint64>::max();
    qsizetype oldestNew = -1;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const WordEntry &entry = words.at(i);
        if (!entry.id)
            continue;
        const auto overridden = overrides.constFind(*entry.id);
        const ReviewCard card = overridden != overrides.constEnd() ? *overridden : entry.reviewCard();
        const bool skipped = !skipId.isEmpty() && *entry.id == skipId;
        if (card.state == ReviewState::New) {
            ++queue.newWords;
            // The words come newest first: the last new one is the oldest.
            if (skipped)
                queue.skippedStillDue = newAllowed > 0;
            else
                oldestNew = i;
            continue;
        }
        if (card.due > nowMs) {
            // Zero means nothing found yet, so it must not enter the minimum.
            queue.nextDueAt = queue.nextDueAt == 0 ? card.due : std::min(queue.nextDueAt, card.due);
            continue;
        }
        ++queue.dueReviews;
        if (skipped) {
            queue.skippedStillDue = true;
        } else if (card.state == ReviewState::Learning || card.state == ReviewState::Relearning) {
            // The strict comparison keeps the earlier word in the list when two are due at the
            // same moment.
            if (card.due < learningDue) {
                learningDue = card.due;
                learning = i;
            }
        } else if (card.due < reviewDue) {
            reviewDue = card.due;
            review = i;
        }
    }
    // With 5 reviews, 30 new words and 10 allowed, 15 are due; a negative allowance counts as 0.
    const qint64 due = queue.dueReviews + std::min(queue.newWords, std::max<qint64>(newAllowed, 0));
    queue.dueCount = int(std::min<qint64>(due, std::numeric_limits<int>::max()));
    if (learning >= 0)
        queue.next = learning;
    else if (review >= 0)
        queue.next = review;
    else if (oldestNew >= 0 && newAllowed > 0)
        queue.next = oldestNew;
    return queue;
}

} // namespace quorvi
